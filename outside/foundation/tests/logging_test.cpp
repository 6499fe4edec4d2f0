/*
 * Tests the logger's threshold check and its bounded ring. The logger's state is one process-wide
 * object, so the fixture turns off the stderr echo and empties the ring before each test, and
 * restores the warn threshold and the echo after it.
 */
#include "foundation/logging.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::set_echo(false);
    logging::clear_records();
  }
  void TearDown() override {
    logging::set_level(logging::Level::warn);
    logging::set_echo(true);
  }
};

TEST_F(LoggingTest, ThresholdDecidesWhatIsEnabled) {
  logging::set_level(logging::Level::warn);
  EXPECT_FALSE(logging::is_enabled_for(logging::Level::info, "unit"));
  EXPECT_TRUE(logging::is_enabled_for(logging::Level::warn, "unit"));
  EXPECT_TRUE(logging::is_enabled_for(logging::Level::error, "unit"));
  logging::set_level(logging::Level::trace);
  EXPECT_TRUE(logging::is_enabled_for(logging::Level::trace, "unit"));
}

TEST_F(LoggingTest, RingKeepsTheLatestRecordsOldestFirst) {
  // 4106 warnings overflow the ring by 10, so records "0" to "9" are gone and the kept ones run
  // from "10" to "4105".
  for (int i = 0; i < 4096 + 10; ++i) logging::log(logging::Level::warn, "unit", std::to_string(i));
  const auto records = logging::records();
  ASSERT_EQ(records.size(), 4096U);
  EXPECT_EQ(records.front().message, "10");
  EXPECT_EQ(records.back().message, std::to_string(4096 + 9));
  EXPECT_EQ(records.back().file, "unit");
  EXPECT_EQ(records.back().level, logging::Level::warn);
}

}  // namespace
