#pragma once
// Lets an event through at most once per interval, on a clock the caller reads.

#include <cstdint>
#include <optional>

namespace libvorn::localization {

class RateLimit {
 public:
  explicit RateLimit(std::int64_t intervalNs);
  // True for the first event and for each one at least an interval after the last let through.
  bool admit(std::int64_t nowNs);

 private:
  std::int64_t intervalNs;
  std::optional<std::int64_t> lastAdmittedNs;
};

}  // namespace libvorn::localization
