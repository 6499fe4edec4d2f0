#pragma once
// The refusals of NaN and infinite numbers in what a caller hands the service: each throws
// std::invalid_argument naming the field, before the service changes anything.

#include <optional>

#include "libvorn/localization/LocalizationConfig.hpp"
#include "libvorn/localization/Observation.hpp"
#include "libvorn/map/WorldMap.hpp"

namespace libvorn::localization {

// A copy of `config`, when its noises and ratios are finite.
LocalizationConfig requireFiniteConfig(const LocalizationConfig& config);
// Returns `tableMap` when its size and every segment's coordinates and width are finite.
std::optional<map::WorldMap> requireFiniteMap(std::optional<map::WorldMap> tableMap);
// The pose and every surface measurement's offsets. The sigmas may be anything: a non-finite
// pose sigma leaves its axis untouched, an infinite sigma_cm makes the reading weigh nothing and
// a NaN one is used as the smallest sigma.
void requireFiniteObservation(const Observation& observation);

}  // namespace libvorn::localization
