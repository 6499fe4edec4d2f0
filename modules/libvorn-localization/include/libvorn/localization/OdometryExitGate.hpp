#pragma once

#include <atomic>
#include <shared_mutex>

namespace libvorn::localization {

// Keeps workers that are still running at process exit from reading their odometry after
// the objects behind it are destroyed: closed once at interpreter exit, before the static
// destructors run. Never reopens.
class OdometryExitGate {
 public:
  // Leaked on purpose: it must outlive every static destructor.
  static OdometryExitGate& instance();

  // Held across one odometry read; does not own the lock once the gate is closed.
  std::shared_lock<std::shared_mutex> enter();
  // Waits for the reads under way, then refuses every later one.
  void close() noexcept;
  // Around fork(): no read is under way while the process is copied. In the child the lock is
  // made anew, since its holder there has another thread id than the one that took it.
  void holdAcrossFork() noexcept;
  void releaseInParent() noexcept;
  void renewInChild() noexcept;

 private:
  std::shared_mutex readMutex;
  std::atomic<bool> closed{false};
};

}  // namespace libvorn::localization
