#pragma once

#include <cstdint>

namespace libvorn::localization {

// Settings of the background tick loop and the particle filter. No checks of its own: the
// service refuses NaN and infinite numbers, and the filter applies its own floors.
struct LocalizationConfig {
  std::int32_t tick_period_ms = 10;  // read once when the worker starts
  std::int32_t particle_count = 128;  // below 1 gives a cloud of one particle
  double process_translation_noise_m = 0.002;
  double process_translation_noise_per_m = 0.02;
  double process_heading_noise_rad = 0.01;
  double process_heading_noise_per_rad = 0.05;
  double observation_injection_ratio = 0.35;      // share of the cloud re-drawn per observation
  double resample_effective_sample_ratio = 0.5;   // resample when ESS drops below this share
  std::uint32_t rng_seed = 0x5eed1234;
};

}  // namespace libvorn::localization
