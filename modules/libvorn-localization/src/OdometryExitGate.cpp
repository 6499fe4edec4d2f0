#include "libvorn/localization/OdometryExitGate.hpp"

#include <mutex>
#include <new>

namespace libvorn::localization {

OdometryExitGate& OdometryExitGate::instance() {
  static OdometryExitGate* const gate = new OdometryExitGate;
  return *gate;
}

std::shared_lock<std::shared_mutex> OdometryExitGate::enter() {
  std::shared_lock lock(readMutex);
  if (closed.load()) lock.unlock();
  return lock;
}

void OdometryExitGate::close() noexcept {
  closed.store(true);
  std::unique_lock wait(readMutex);
}

void OdometryExitGate::holdAcrossFork() noexcept { readMutex.lock(); }

void OdometryExitGate::releaseInParent() noexcept { readMutex.unlock(); }

void OdometryExitGate::renewInChild() noexcept { new (&readMutex) std::shared_mutex; }

}  // namespace libvorn::localization
