#pragma once

#include <vector>

#include "libvorn/async/AsyncAlgorithm.hpp"

namespace libvorn::async::samples {

// Yields each value but the last, then returns the last; `playBack({5})` returns 5 at
// once, and an empty list returns 0.
AsyncAlgorithm<int> playBack(std::vector<int> values);

// Frames of `playBack` that exist right now, finished or suspended.
int livePlayBackFrames();

// co_awaits its own `playBack(values)` `awaits` times; yields each value received but the
// last, which it returns.
AsyncAlgorithm<int> relay(std::vector<int> values, int awaits);

}  // namespace libvorn::async::samples
