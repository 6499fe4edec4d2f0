#pragma once

// The one way the system logs: ask the logger first, format only when it will be kept.
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "foundation/logging.hpp"

namespace libvorn::log {

inline void write(logging::Level level, const char* unit, std::string_view message) {
  if (logging::is_enabled_for(level, unit)) logging::log(level, unit, message);
}

template <typename... Args>
  requires(sizeof...(Args) > 0)
void write(logging::Level level, const char* unit, fmt::format_string<Args...> format,
           Args&&... args) {
  if (logging::is_enabled_for(level, unit))
    logging::log(level, unit, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace libvorn::log

// VORN_SOURCE_UNIT is the calling source's repository path without extension, set by the build.
#define VORN_LOG_INFO(...) \
  ::libvorn::log::write(::logging::Level::info, VORN_SOURCE_UNIT, __VA_ARGS__)
#define VORN_LOG_WARN(...) \
  ::libvorn::log::write(::logging::Level::warn, VORN_SOURCE_UNIT, __VA_ARGS__)
