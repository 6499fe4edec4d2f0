#include "libvorn/sim/ConfigCheck.hpp"

#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace libvorn::sim {

namespace {

void requireFinite(const char* field, float value) {
  if (std::isfinite(value)) return;
  std::ostringstream message;
  message.imbue(std::locale::classic());
  message << field << " must be finite, got " << value;
  throw std::invalid_argument(message.str());
}

}  // namespace

void requireFiniteConfig(const RobotConfig& config, const SimMotorMap& motorMap) {
  const std::pair<const char*, float> fields[] = {
      {"RobotConfig.widthCm", config.widthCm},
      {"RobotConfig.lengthCm", config.lengthCm},
      {"RobotConfig.rotationCenterForwardCm", config.rotationCenterForwardCm},
      {"RobotConfig.rotationCenterStrafeCm", config.rotationCenterStrafeCm},
      {"RobotConfig.wheelRadiusM", config.wheelRadiusM},
      {"RobotConfig.trackWidthM", config.trackWidthM},
      {"RobotConfig.wheelBaseM", config.wheelBaseM},
      {"SimMotorMap.maxWheelSpeed", motorMap.maxWheelSpeed},
      {"SimMotorMap.ticksToRad", motorMap.ticksToRad},
      {"SimMotorMap.sampleRateHz", motorMap.sampleRateHz},
      {"SimMotorMap.viscousFriction", motorMap.viscousFriction},
      {"SimMotorMap.coulombFriction", motorMap.coulombFriction},
  };
  for (const auto& [field, value] : fields) requireFinite(field, value);
}

}  // namespace libvorn::sim
