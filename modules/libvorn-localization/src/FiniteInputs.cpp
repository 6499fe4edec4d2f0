/*
 * Runs the caller's config, map and observation through field-by-field finiteness checks, so the
 * filter only ever sees finite noises, ratios, coordinates, headings and sensor offsets. The
 * config and the map come back as return values, so a caller can check and keep them in one
 * expression; the observation is only inspected.
 */
#include "FiniteInputs.hpp"

#include <cstddef>

#include "libvorn/geometry/RequireFinite.hpp"
#include "libvorn/map/MapCheck.hpp"

namespace libvorn::localization {

using geometry::requireFinite;
using geometry::requireFiniteAt;

// The integer fields (tick period, particle count, seed) cannot be NaN or infinite and go
// unchecked.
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
  // An empty optional passes unchecked, meaning the service runs without a map.
  if (tableMap) map::requireFiniteMap(*tableMap, "table_map");
  return tableMap;
}

void requireFiniteObservation(const Observation& observation) {
  const foundation::Pose& pose = observation.pose;
  requireFinite("Observation.pose.position[0]", pose.position.x());
  requireFinite("Observation.pose.position[1]", pose.position.y());
  // z is checked too: initialisation copies it into every particle.
  requireFinite("Observation.pose.position[2]", pose.position.z());
  requireFinite("Observation.pose.heading", pose.heading);
  const auto& measurements = observation.surface_measurements;
  for (std::size_t i = 0; i < measurements.size(); ++i) {
    const Observation::SurfaceMeasurement& m = measurements[i];
    // The index names which measurement failed; the sensor kind and the detected flag are not
    // numbers and need no check.
    requireFiniteAt("Observation.surface_measurements", i, "forward_cm", m.sensor.forward_cm);
    requireFiniteAt("Observation.surface_measurements", i, "strafe_cm", m.sensor.strafe_cm);
  }
}

}  // namespace libvorn::localization
