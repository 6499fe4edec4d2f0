#pragma once
// The plain definitions that the fast code is held to bit for bit, written as plainly as they
// are defined, once for the geometry, map and localization tests.

#include <cmath>
#include <cstring>
#include <numbers>

namespace libvorn::geometry::testing {

// Same bits, so that -0 differs from +0 and a NaN matches only its own pattern.
template <class T>
bool sameBits(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

namespace plain {

// Into [-pi, pi) by fmod in double: fmod(a + pi, 2 pi), a turn added when negative, minus pi.
inline double wrapAngle(double a) {
  constexpr double kPi = std::numbers::pi;
  double w = std::fmod(a + kPi, 2.0 * kPi);
  if (w < 0.0) w += 2.0 * kPi;
  return w - kPi;
}

// Distance from P to the segment AB in single precision, branch by branch, lengths by hypotf.
inline float segmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax;
  const float dy = by - ay;
  const float t = dx * (px - ax) + dy * (py - ay);
  if (t <= 0.0F) return std::hypotf(px - ax, py - ay);
  const float len2 = dx * dx + dy * dy;
  if (t >= len2) return std::hypotf(px - bx, py - by);
  const float u = t / len2;
  return std::hypotf(px - (ax + u * dx), py - (ay + u * dy));
}

}  // namespace plain

}  // namespace libvorn::geometry::testing
