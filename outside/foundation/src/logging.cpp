// The stand-in logger: a threshold, an optional stderr echo and a ring of recent records.
#include "foundation/logging.hpp"

#include <cstdio>
#include <deque>
#include <mutex>

namespace logging {
namespace {

// Capacity of the ring: once full, each new record drops the oldest.
constexpr std::size_t kRingSize = 4096;

// One mutex guards every field. The threshold is read only by is_enabled_for; log itself never
// consults it.
struct State {
  std::mutex mutex;
  Level threshold = Level::warn;
  bool echo = true;
  std::deque<Record> ring;
};

State& state() {
  // Leaked on purpose: modules may still log while the process tears down statics.
  static State* s = new State;
  return *s;
}

// An int cast to Level outside 0 to 4 falls through to "?".
const char* levelName(Level level) {
  switch (level) {
    case Level::trace:
      return "trace";
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warn:
      return "warn";
    case Level::error:
      return "error";
  }
  return "?";
}

}  // namespace

// The file argument is ignored; only the level is compared.
bool is_enabled_for(Level level, const char*) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return static_cast<int>(level) >= static_cast<int>(s.threshold);
}

void log(Level level, const char* file, std::string_view message) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Popping before the push keeps the ring at most kRingSize long.
  if (s.ring.size() == kRingSize) s.ring.pop_front();
  s.ring.push_back({level, file ? file : "", std::string(message)});
  if (s.echo) {
    // %.*s with an explicit length prints the view without needing a terminating null.
    std::fprintf(stderr, "[%s] %s: %.*s\n", levelName(level), file ? file : "",
                 static_cast<int>(message.size()), message.data());
  }
}

void set_level(Level threshold) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.threshold = threshold;
}

Level get_level() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.threshold;
}

void set_echo(bool on) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.echo = on;
}

std::vector<Record> records() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return {s.ring.begin(), s.ring.end()};
}

void clear_records() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.ring.clear();
}

}  // namespace logging
