#include "libvorn/log/log.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

// Counts how often fmt formats it, to see that a disabled level never formats.
struct Counted {
  static inline int formatted = 0;
};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  auto format(const Counted&, fmt::format_context& ctx) const {
    return fmt::formatter<int>::format(++Counted::formatted, ctx);
  }
};

namespace {

TEST(LogTest, FormatsOnlyWhenTheLevelIsEnabledAndNamesTheSourceUnit) {
  logging::set_echo(false);
  logging::set_level(logging::Level::warn);
  logging::clear_records();

  VORN_LOG_INFO("value {}", Counted{});
  EXPECT_EQ(Counted::formatted, 0);
  EXPECT_TRUE(logging::records().empty());

  VORN_LOG_WARN("value {} and {}", Counted{}, true);
  VORN_LOG_WARN("plain {} text");  // no arguments: passed on as it stands
  const auto records = logging::records();
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].message, "value 1 and true");
  EXPECT_EQ(records[0].file, "modules/libvorn-log/tests/log_test");
  EXPECT_EQ(records[1].message, "plain {} text");
  logging::set_echo(true);
}

}  // namespace
