/*
 * Gathers every float field of RobotConfig and SimMotorMap with its qualified name and hands each
 * pair to geometry::requireFinite in list order; ports, flags and the layout are integers or
 * booleans and need no check.
 */
#include "libvorn/sim/ConfigCheck.hpp"

#include <utility>

#include "libvorn/geometry/RequireFinite.hpp"

namespace libvorn::sim {

void requireFiniteConfig(const RobotConfig& config, const SimMotorMap& motorMap) {
  // A float field added to either record is checked only once it is listed here.
  const std::pair<const char*, float> fields[] = {
      {"RobotConfig.widthCm", config.widthCm},
      {"RobotConfig.lengthCm", config.lengthCm},
      {"RobotConfig.rotationCenterForwardCm", config.rotationCenterForwardCm},
      {"RobotConfig.rotationCenterStrafeCm", config.rotationCenterStrafeCm},
      {"RobotConfig.wheelRadiusM", config.wheelRadiusM},
      {"RobotConfig.trackWidthM", config.trackWidthM},
      {"RobotConfig.wheelBaseM", config.wheelBaseM},
      {"SimMotorMap.maxWheelSpeed", motorMap.maxWheelSpeed},
      {"SimMotorMap.motorTimeConstantS", motorMap.motorTimeConstantS},
      {"SimMotorMap.ticksToRad", motorMap.ticksToRad},
      {"SimMotorMap.sampleRateHz", motorMap.sampleRateHz},
      {"SimMotorMap.viscousFriction", motorMap.viscousFriction},
      {"SimMotorMap.coulombFriction", motorMap.coulombFriction},
      {"SimMotorMap.bemfNoiseStd", motorMap.bemfNoiseStd},
  };
  // List order decides which bad field is reported when several are.
  for (const auto& [field, value] : fields) geometry::requireFinite(field, value);
}

}  // namespace libvorn::sim
