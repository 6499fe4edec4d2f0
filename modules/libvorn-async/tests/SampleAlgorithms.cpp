#include "SampleAlgorithms.hpp"

#include <cstddef>
#include <utility>

namespace libvorn::async::samples {
namespace {

int liveFrames = 0;

// Every instance counts. Passed by value to a coroutine, its copy in the frame lives as
// long as the frame itself (a local would go when the body ends, before the frame).
struct FrameCounter {
  FrameCounter() { ++liveFrames; }
  FrameCounter(const FrameCounter&) { ++liveFrames; }
  ~FrameCounter() { --liveFrames; }
  FrameCounter& operator=(const FrameCounter&) = default;
};

AsyncAlgorithm<int> countedPlayBack(std::vector<int> values, FrameCounter /*counter*/) {
  if (values.empty()) co_return 0;
  for (std::size_t i = 0; i + 1 < values.size(); ++i) co_yield values[i];
  co_return values.back();
}

}  // namespace

AsyncAlgorithm<int> playBack(std::vector<int> values) {
  return countedPlayBack(std::move(values), FrameCounter{});
}

int livePlayBackFrames() { return liveFrames; }

AsyncAlgorithm<int> relay(std::vector<int> values, int awaits) {
  AsyncAlgorithm<int> child = playBack(std::move(values));
  for (int i = 1; i < awaits; ++i) co_yield co_await child;
  co_return co_await child;
}

}  // namespace libvorn::async::samples
