// Test-only preload. It holds the motor fail-safe's re-raise of a stop signal for a moment, so a
// control loop still running gets its chance to command the motors, then prints what each motor's
// platform slot and simulated wheel target hold as the process dies. With
// STOP_SIGNAL_PROBE_RETURN_ONCE set, the first re-raise returns instead, as one of a signal that
// does not end the process would.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "libvorn/mock/MockPlatform.hpp"
#include "libvorn/sim/SimWorld.hpp"

using platform::mock::core::MockPlatform;

namespace {

bool returnThisOnce() {
  static std::atomic<bool> returned{false};
  return std::getenv("STOP_SIGNAL_PROBE_RETURN_ONCE") != nullptr && !returned.exchange(true);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int raise(int signalNumber) {
  if (returnThisOnce()) {
    std::fprintf(stderr, "re-raise returned\n");
    return 0;
  }
  timespec pause{0, 50'000'000};
  nanosleep(&pause, nullptr);
  MockPlatform& platform = MockPlatform::instance();
  for (std::uint8_t port = 0; port < MockPlatform::kMotorPorts; ++port) {
    const auto slot = platform.motorSlot(port);
    const float target = platform.withSimLocked(
        [port](libvorn::sim::SimWorld* w) { return w ? w->portTargetOmega[port] : 0.0F; });
    std::fprintf(stderr, "at death: port=%d dir=%d duty=%u target=%g\n", port,
                 static_cast<int>(slot.dir), slot.duty, static_cast<double>(target));
  }
  std::fflush(stderr);
  using Raise = int (*)(int);
  static const auto next = reinterpret_cast<Raise>(dlsym(RTLD_NEXT, "raise"));
  return next(signalNumber);
}
