#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/export.hpp"

namespace logging {

enum class Level : std::int32_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

// True when `level` is at or above the current threshold.
FOUNDATION_API bool is_enabled_for(Level level, const char* file);

// Appends a record to the in-memory ring and, when echo is on, writes it to stderr.
FOUNDATION_API void log(Level level, const char* file, std::string_view message);

struct Record {
  Level level;
  std::string file;
  std::string message;
};

// Controls the stand-in offers to tests and to the Python module.
FOUNDATION_API void set_level(Level threshold);
FOUNDATION_API Level get_level();
FOUNDATION_API void set_echo(bool on);
FOUNDATION_API std::vector<Record> records();  // oldest first
FOUNDATION_API void clear_records();

}  // namespace logging
