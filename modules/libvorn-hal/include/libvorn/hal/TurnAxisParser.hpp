#pragma once

// Turns a turn-axis text such as "-body_z" or "Yaw" into the IMU's turn-axis setting.
#include <stdexcept>
#include <string>

#include "libvorn/hal/IIMU.hpp"

namespace libvorn::hal::imu {

// A leading '-' flips the sign; '-' and ' ' elsewhere read as '_' and letters fold to lower
// case. Nothing is trimmed, so stray whitespace is an error rather than silently accepted.
inline TurnAxisConfig parseTurnAxisConfig(const std::string& value) {
  const bool negative = !value.empty() && value.front() == '-';
  const float sign = negative ? -1.0F : 1.0F;

  std::string text;
  text.reserve(value.size());
  for (std::size_t i = negative ? 1 : 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '-' || c == ' ')
      text.push_back('_');
    else if (c >= 'A' && c <= 'Z')
      text.push_back(static_cast<char>(c - 'A' + 'a'));
    else
      text.push_back(c);
  }

  if (text.empty() || text == "world_z" || text == "yaw" || text == "heading")
    return {TurnAxisMode::world_z, sign};
  if (text == "body_x" || text == "x") return {TurnAxisMode::body_x, sign};
  if (text == "body_y" || text == "y") return {TurnAxisMode::body_y, sign};
  if (text == "body_z" || text == "z") return {TurnAxisMode::body_z, sign};

  throw std::invalid_argument("Invalid turn axis mode '" + value +
                              "'. Expected one of: [-]world_z, [-]body_x, [-]body_y, [-]body_z");
}

}  // namespace libvorn::hal::imu
