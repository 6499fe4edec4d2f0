#pragma once

#include <array>
#include <cstdint>

namespace libvorn::sim {

// Where the robot stands: its rotation centre in table centimetres, heading in radians
// counter-clockwise from +x.
struct Pose2D {
  float x = 0.0F;
  float y = 0.0F;
  float theta = 0.0F;
};

// The robot's footprint and wheel geometry. The body frame has x forward and y to the left,
// with its origin at the footprint centre.
struct RobotConfig {
  float widthCm = 18.0F;   // across the robot (body y)
  float lengthCm = 18.0F;  // along the heading (body x)
  // Body-frame position of the rotation centre, the point that Pose2D places on the table.
  float rotationCenterForwardCm = 0.0F;
  float rotationCenterStrafeCm = 0.0F;  // positive to the left
  float wheelRadiusM = 0.03F;
  float trackWidthM = 0.15F;  // left to right wheel
  float wheelBaseM = 0.15F;   // front to rear wheel; four-wheel layout only
};

// Wheel layout, motor-port map and motor model of the simulated robot.
struct SimMotorMap {
  std::uint8_t wheelLayout = 0;  // 1: four wheels; anything else: two wheels

  // Two-wheel layout: wheel 0 is the left wheel, wheel 1 the right one.
  std::uint8_t leftPort = 0;
  std::uint8_t rightPort = 1;
  bool leftInverted = false;  // inversion negates commands, never readings
  bool rightInverted = false;

  // Four-wheel layout: wheels 0 and 2 on the left, 1 and 3 on the right.
  std::array<std::uint8_t, 4> wheelPorts{0, 1, 2, 3};
  std::array<bool, 4> wheelInverted{false, false, false, false};

  float maxWheelSpeed = 30.0F;       // rad/s at a 100 % power command
  float motorTimeConstantS = 0.1F;   // first-order wheel response
  float ticksToRad = 0.0043633231F;  // 2π / 1440 per encoder tick
  // Velocity commands and back-EMF count encoder ticks per 1/sampleRateHz seconds.
  float sampleRateHz = 200.0F;
  float viscousFriction = 0.0F;  // 1/s
  float coulombFriction = 0.0F;  // rad/s²
  float bemfNoiseStd = 0.0F;     // in back-EMF units
};

}  // namespace libvorn::sim
