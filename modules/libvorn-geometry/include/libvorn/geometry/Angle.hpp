#pragma once
// Angle helpers shared by the simulator, the coprocessor odometry and the particle filter.

#include <cmath>
#include <limits>

namespace libvorn::geometry {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2.0 * kPi;

// Into [-pi, pi), in double precision: the same value as fmod(a + pi, 2 pi), shifted up by a
// turn when negative, minus pi.
inline double wrapAngleHalfOpen(double a) {
  double w = a + kPi;
  // fmod is the identity here, and costly.
  if (!(std::fabs(w) < kTwoPi)) w = std::fmod(w, kTwoPi);
  if (w < 0.0) w += kTwoPi;
  return w - kPi;
}

// Into [-pi, pi] in single precision, by subtracting or adding whole turns one at a time;
// angles beyond 65536 rad are reduced first. Not-a-number and infinite angles give
// not-a-number.
inline float wrapAngleClosed(float angle) {
  constexpr float pi = static_cast<float>(kPi);
  constexpr float twoPi = static_cast<float>(kTwoPi);
  // Beyond this the one-turn-at-a-time loop takes too long, and from about 1.3e8 on it never
  // ends because a turn no longer changes the float.
  constexpr float loopedWrapLimit = 65536.0F;
  if (!std::isfinite(angle)) return std::numeric_limits<float>::quiet_NaN();
  if (std::fabs(angle) > loopedWrapLimit)
    angle = static_cast<float>(std::remainder(static_cast<double>(angle), kTwoPi));
  while (angle > pi) angle -= twoPi;
  while (angle < -pi) angle += twoPi;
  return angle;
}

}  // namespace libvorn::geometry
