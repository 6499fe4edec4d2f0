// parseTurnAxisConfig: every accepted spelling and the texts it must refuse.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "libvorn/hal/TurnAxisParser.hpp"

namespace {

using libvorn::hal::imu::parseTurnAxisConfig;
using libvorn::hal::imu::TurnAxisMode;

struct Accepted {
  std::string text;
  TurnAxisMode mode;
  float sign;
};

TEST(TurnAxisParser, AcceptsEverySpelling) {
  const Accepted cases[] = {
      {"", TurnAxisMode::world_z, 1.0f},        {"-", TurnAxisMode::world_z, -1.0f},
      {"world_z", TurnAxisMode::world_z, 1.0f}, {"Yaw", TurnAxisMode::world_z, 1.0f},
      {"HEADING", TurnAxisMode::world_z, 1.0f}, {"World Z", TurnAxisMode::world_z, 1.0f},
      {"world-z", TurnAxisMode::world_z, 1.0f}, {"-heading", TurnAxisMode::world_z, -1.0f},
      {"x", TurnAxisMode::body_x, 1.0f},        {"X", TurnAxisMode::body_x, 1.0f},
      {"body_x", TurnAxisMode::body_x, 1.0f},   {"Body-X", TurnAxisMode::body_x, 1.0f},
      {"BODY X", TurnAxisMode::body_x, 1.0f},   {"y", TurnAxisMode::body_y, 1.0f},
      {"-y", TurnAxisMode::body_y, -1.0f},      {"body_y", TurnAxisMode::body_y, 1.0f},
      {"z", TurnAxisMode::body_z, 1.0f},        {"-z", TurnAxisMode::body_z, -1.0f},
      {"-Body_Z", TurnAxisMode::body_z, -1.0f},
  };
  for (const auto& c : cases) {
    const auto config = parseTurnAxisConfig(c.text);
    EXPECT_EQ(config.mode, c.mode) << "text '" << c.text << "'";
    EXPECT_EQ(config.sign, c.sign) << "text '" << c.text << "'";
  }
}

TEST(TurnAxisParser, RefusesOtherTextsQuotingThemAsGiven) {
  const std::string cases[] = {"--x", " x", "x ", "body x ", "\tx", "x\t", "yaw\t",
                               "body_w", "xy", "_x", "bodyx", "z_axis", "-Body_W"};
  for (const auto& text : cases) {
    try {
      parseTurnAxisConfig(text);
      ADD_FAILURE() << "text '" << text << "' was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "Invalid turn axis mode '" + text +
                    "'. Expected one of: [-]world_z, [-]body_x, [-]body_y, [-]body_z");
    }
  }
}

}  // namespace
