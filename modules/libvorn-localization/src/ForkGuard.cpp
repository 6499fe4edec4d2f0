#include "ForkGuard.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "libvorn/localization/Localization.hpp"
#include "libvorn/localization/OdometryExitGate.hpp"

namespace libvorn::localization {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<Localization*> services;
};

// Leaked on purpose: a fork may come at any time until the process ends.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

}  // namespace

void ForkGuard::enrol(Localization& service) {
  static std::once_flag handlers;
  std::call_once(handlers, [] { ::pthread_atfork(&prepare, &resumeParent, &resumeChild); });
  std::lock_guard lock(registry().mutex);
  registry().services.push_back(&service);
}

void ForkGuard::withdraw(Localization& service) noexcept {
  std::lock_guard lock(registry().mutex);
  auto& services = registry().services;
  services.erase(std::remove(services.begin(), services.end(), &service), services.end());
}

// Lifecycle locks first: a stop() under way joins a worker that may still need the gate and
// the state lock.
void ForkGuard::prepare() noexcept {
  registry().mutex.lock();
  for (Localization* s : registry().services) s->lifecycleMutex.lock();
  OdometryExitGate::instance().holdAcrossFork();
  for (Localization* s : registry().services) {
    s->stateMutex.lock();
    s->wakeMutex.lock();
  }
}

void ForkGuard::resumeParent() noexcept {
  for (Localization* s : registry().services) {
    s->wakeMutex.unlock();
    s->stateMutex.unlock();
  }
  OdometryExitGate::instance().releaseInParent();
  for (Localization* s : registry().services) s->lifecycleMutex.unlock();
  registry().mutex.unlock();
}

// Everything taken in prepare() is made anew rather than unlocked: the one thread of the child
// has another id than the one that took the locks. The worker handles name threads that do not
// exist here: replaced, never joined or destroyed.
void ForkGuard::resumeChild() noexcept {
  for (Localization* s : registry().services) {
    s->running.store(false);
    new (&s->worker) std::thread;
    new (&s->wakeWorker) std::condition_variable;
    new (&s->wakeMutex) std::mutex;
    new (&s->stateMutex) std::mutex;
    new (&s->lifecycleMutex) std::mutex;
  }
  OdometryExitGate::instance().renewInChild();
  new (&registry().mutex) std::mutex;
}

}  // namespace libvorn::localization
