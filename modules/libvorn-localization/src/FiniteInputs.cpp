#include "FiniteInputs.hpp"

#include <cmath>
#include <string>

#include "libvorn/geometry/RequireFinite.hpp"

namespace libvorn::localization {

using geometry::requireFinite;

namespace {

// requireFinite for a field of an element of a list; the name is only spelled for a refusal.
void requireFiniteIn(const char* list, std::size_t index, const char* field, double value) {
  if (std::isfinite(value)) return;
  requireFinite(std::string(list) + "[" + std::to_string(index) + "]." + field, value);
}

}  // namespace

LocalizationConfig requireFiniteConfig(const LocalizationConfig& config) {
  requireFinite("LocalizationConfig.process_translation_noise_m",
                config.process_translation_noise_m);
  requireFinite("LocalizationConfig.process_translation_noise_per_m",
                config.process_translation_noise_per_m);
  requireFinite("LocalizationConfig.process_heading_noise_rad", config.process_heading_noise_rad);
  requireFinite("LocalizationConfig.process_heading_noise_per_rad",
                config.process_heading_noise_per_rad);
  requireFinite("LocalizationConfig.observation_injection_ratio",
                config.observation_injection_ratio);
  requireFinite("LocalizationConfig.resample_effective_sample_ratio",
                config.resample_effective_sample_ratio);
  return config;
}

std::optional<map::WorldMap> requireFiniteMap(std::optional<map::WorldMap> tableMap) {
  if (!tableMap) return tableMap;
  requireFinite("table_map.widthCm", tableMap->widthCm);
  requireFinite("table_map.heightCm", tableMap->heightCm);
  for (std::size_t i = 0; i < tableMap->segments.size(); ++i) {
    const map::MapSegment& s = tableMap->segments[i];
    requireFiniteIn("table_map.segments", i, "startX", s.startX);
    requireFiniteIn("table_map.segments", i, "startY", s.startY);
    requireFiniteIn("table_map.segments", i, "endX", s.endX);
    requireFiniteIn("table_map.segments", i, "endY", s.endY);
    requireFiniteIn("table_map.segments", i, "widthCm", s.widthCm);
  }
  return tableMap;
}

void requireFiniteObservation(const Observation& observation) {
  const foundation::Pose& pose = observation.pose;
  requireFinite("Observation.pose.position[0]", pose.position.x());
  requireFinite("Observation.pose.position[1]", pose.position.y());
  requireFinite("Observation.pose.position[2]", pose.position.z());
  requireFinite("Observation.pose.heading", pose.heading);
  const auto& measurements = observation.surface_measurements;
  for (std::size_t i = 0; i < measurements.size(); ++i) {
    const Observation::SurfaceMeasurement& m = measurements[i];
    requireFiniteIn("Observation.surface_measurements", i, "forward_cm", m.sensor.forward_cm);
    requireFiniteIn("Observation.surface_measurements", i, "strafe_cm", m.sensor.strafe_cm);
    requireFiniteIn("Observation.surface_measurements", i, "sigma_cm", m.sigma_cm);
  }
}

}  // namespace libvorn::localization
