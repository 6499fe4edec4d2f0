#include "libvorn/localization/OdometryExitGate.hpp"

#include <mutex>
#include <new>

namespace libvorn::localization {

OdometryExitGate& OdometryExitGate::instance() {
  static OdometryExitGate* const gate = new OdometryExitGate;
  return *gate;
}

std::shared_lock<std::shared_mutex> OdometryExitGate::enter() {
  std::shared_lock lock(mutex_);
  if (closed_.load()) lock.unlock();
  return lock;
}

void OdometryExitGate::close() noexcept {
  closed_.store(true);
  std::unique_lock wait(mutex_);
}

void OdometryExitGate::holdAcrossFork() noexcept { mutex_.lock(); }

void OdometryExitGate::releaseInParent() noexcept { mutex_.unlock(); }

void OdometryExitGate::renewInChild() noexcept { new (&mutex_) std::shared_mutex; }

}  // namespace libvorn::localization
