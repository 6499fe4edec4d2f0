// The limit that keeps a warning to one a second, on a clock the test sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "libvorn/localization/RateLimit.hpp"

using libvorn::localization::RateLimit;

// The first event passes at any time. After that an event passes only once a full interval has
// gone since the last one let through. In the last case, kSecond passes because it lies exactly
// one interval after 0; refused kSecond / 2 leaves the mark at 0.
TEST(RateLimitTest, LetsOneEventThroughPerInterval) {
  // The clock counts in nanoseconds.
  constexpr std::int64_t kSecond = 1'000'000'000;
  struct Case {
    const char* what;
    std::vector<std::int64_t> eventsNs;
    std::vector<bool> admitted;
  };
  const Case cases[] = {
      {"the first event passes, at any time", {-5 * kSecond}, {true}},
      {"a burst passes once", {0, 1, 2, kSecond - 1}, {true, false, false, false}},
      {"an interval after the last one let through",
       {0, kSecond, 2 * kSecond + 7},
       {true, true, true}},
      {"refused events do not restart the interval",
       {0, kSecond / 2, kSecond, kSecond + 1},
       {true, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh limit for each case, so no case inherits another's last admitted time.
    RateLimit limit(kSecond);
    for (std::size_t i = 0; i < c.eventsNs.size(); ++i)
      EXPECT_EQ(limit.admit(c.eventsNs[i]), c.admitted[i]) << "event " << i;
  }
}
