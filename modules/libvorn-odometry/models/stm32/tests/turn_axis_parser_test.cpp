// parseTurnAxisConfig: every accepted spelling and the texts it must refuse.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "libvorn/hal/TurnAxisParser.hpp"

namespace {

using libvorn::hal::imu::parseTurnAxisConfig;
using libvorn::hal::imu::TurnAxisMode;

// One accepted text, with the mode and sign it must parse to.
struct Accepted {
  std::string text;
  TurnAxisMode mode;
  float sign;
};

// Case makes no difference, and space, underscore or hyphen may separate the parts. 'yaw' and
// 'heading' mean world_z, as does the empty text; a lone '-' is its negation, and a leading '-'
// flips the sign of any form.
TEST(TurnAxisParserTest, AcceptsEverySpelling) {
  const Accepted cases[] = {
      {"", TurnAxisMode::world_z, 1.0F},        {"-", TurnAxisMode::world_z, -1.0F},
      {"world_z", TurnAxisMode::world_z, 1.0F}, {"Yaw", TurnAxisMode::world_z, 1.0F},
      {"HEADING", TurnAxisMode::world_z, 1.0F}, {"World Z", TurnAxisMode::world_z, 1.0F},
      {"world-z", TurnAxisMode::world_z, 1.0F}, {"-heading", TurnAxisMode::world_z, -1.0F},
      {"x", TurnAxisMode::body_x, 1.0F},        {"X", TurnAxisMode::body_x, 1.0F},
      {"body_x", TurnAxisMode::body_x, 1.0F},   {"Body-X", TurnAxisMode::body_x, 1.0F},
      {"BODY X", TurnAxisMode::body_x, 1.0F},   {"y", TurnAxisMode::body_y, 1.0F},
      {"-y", TurnAxisMode::body_y, -1.0F},      {"body_y", TurnAxisMode::body_y, 1.0F},
      {"z", TurnAxisMode::body_z, 1.0F},        {"-z", TurnAxisMode::body_z, -1.0F},
      {"-Body_Z", TurnAxisMode::body_z, -1.0F},
  };
  for (const auto& c : cases) {
    const auto config = parseTurnAxisConfig(c.text);
    EXPECT_EQ(config.mode, c.mode) << "text '" << c.text << "'";
    EXPECT_EQ(config.sign, c.sign) << "text '" << c.text << "'";
  }
}

// Outer whitespace, a doubled sign, unknown axes, missing or stray separators and extra suffixes
// are refused. The message quotes the text exactly as given and lists the four modes.
TEST(TurnAxisParserTest, RefusesOtherTextsQuotingThemAsGiven) {
  const std::string cases[] = {"--x",    " x", "x ", "body x ", "\tx",    "x\t",    "yaw\t",
                               "body_w", "xy", "_x", "bodyx",   "z_axis", "-Body_W"};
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
