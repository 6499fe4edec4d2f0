/*
 * Checks the three coordinates and, if any is not finite, throws std::invalid_argument with all
 * three printed.
 */
#include "libvorn/sim/PoseCheck.hpp"

#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace libvorn::sim {

void requireFinitePose(const Pose2D& pose, const char* what) {
  if (std::isfinite(pose.x) && std::isfinite(pose.y) && std::isfinite(pose.theta)) return;
  std::ostringstream message;
  // The classic locale keeps the number format independent of the global locale.
  message.imbue(std::locale::classic());
  message << what << " must be finite, got (" << pose.x << ", " << pose.y << ", " << pose.theta
          << ")";
  throw std::invalid_argument(message.str());
}

}  // namespace libvorn::sim
