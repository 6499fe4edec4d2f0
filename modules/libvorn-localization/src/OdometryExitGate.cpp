#include "libvorn/localization/OdometryExitGate.hpp"

#include <mutex>
#include <new>

namespace libvorn::localization {

// No wake-up is lost: the counts and the flag change only under `mutex`, every waiter tests
// its condition under `mutex` before it sleeps (the wait releases it atomically), and every
// change that can make a condition true is notified to all before `mutex` is let go.

OdometryExitGate& OdometryExitGate::instance() {
  static OdometryExitGate* const gate = new OdometryExitGate;
  return *gate;
}

OdometryExitGate::Pass::~Pass() {
  if (gate) gate->leave();
}

OdometryExitGate::Pass OdometryExitGate::enter() {
  std::unique_lock lock(mutex);
  changed.wait(lock, [this] { return forking == 0; });
  if (closed) return Pass(nullptr);
  ++reading;
  return Pass(this);
}

void OdometryExitGate::leave() noexcept {
  std::lock_guard lock(mutex);
  if (--reading == 0) changed.notify_all();
}

void OdometryExitGate::close() noexcept {
  std::unique_lock lock(mutex);
  closed = true;
  changed.wait(lock, [this] { return reading == 0; });
}

void OdometryExitGate::holdAcrossFork() noexcept {
  std::unique_lock lock(mutex);
  ++forking;
  changed.wait(lock, [this] { return reading == 0; });
}

void OdometryExitGate::releaseInParent() noexcept {
  std::lock_guard lock(mutex);
  if (--forking == 0) changed.notify_all();
}

// No read is under way in the child: the hold waited for them all.
void OdometryExitGate::renewInChild() noexcept {
  new (&mutex) std::mutex;
  new (&changed) std::condition_variable;
  forking = 0;
}

}  // namespace libvorn::localization
