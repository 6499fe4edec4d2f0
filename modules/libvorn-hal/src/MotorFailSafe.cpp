// Switches every motor off once per process: on SIGINT or SIGTERM, or else at normal exit.
// Linked into the drive module only; loading it starts the fail-safe.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <new>
#include <thread>

#include <pthread.h>

#include "libvorn/hal/Motor.hpp"
#include "libvorn/hal/MotorFailSafe.hpp"

namespace {

using libvorn::hal::motor::Motor;

// Written only by the signal handler.
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free store");

// Whoever switches it to true performs the final shut-off.
std::atomic<bool> motorsDisabled{false};
// True once the final shut-off is over.
std::atomic<bool> motorsOff{false};

void disableAllOnce() {
  bool expected = false;
  if (!motorsDisabled.compare_exchange_strong(expected, true)) {
    // Under way on another thread: ending the process before it is over would leave motors on.
    motorsOff.wait(false);
    return;
  }
  struct MarkOff {
    ~MarkOff() {
      motorsOff.store(true);
      motorsOff.notify_all();
    }
  } markOff;
  Motor::refuseLaterCommands();
  Motor::disableAll();
}

void onSignal(int signalNumber) { pendingSignal.store(signalNumber); }

void disableAllOnExit() { disableAllOnce(); }

// 5 ms, resumed after an interruption by a signal.
void sleepPollInterval() {
  timespec request{0, 5'000'000};
  timespec remaining{};
  while (nanosleep(&request, &remaining) == -1 && errno == EINTR) request = remaining;
}

struct MotorFailSafe {
  std::atomic<bool> running{true};
  std::thread worker;

  MotorFailSafe() {
    // Naming the registry here builds it before the fail-safe, so its destructor is registered
    // first and it is destroyed last, after the final shut-off.
    static_cast<void>(Motor::registry_);
    // What the final shut-off goes through is built first, so its destructor is registered
    // before our exit work and runs after it.
    Motor::prepareFinalShutOff();
    std::atexit(disableAllOnExit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    worker = std::thread([this] { run(); });
    // A forked child has no worker; without one it would ignore SIGINT and SIGTERM for good.
    pthread_atfork(nullptr, nullptr, restartWorkerInChild);
  }

  ~MotorFailSafe() {
    running.store(false);
    if (worker.joinable()) worker.join();
    disableAllOnce();
  }

  MotorFailSafe(const MotorFailSafe&) = delete;
  MotorFailSafe& operator=(const MotorFailSafe&) = delete;

  static void restartWorkerInChild();

  void run() {
    // The re-raised signal is aimed at this thread, so it must not be blocked here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);

    while (running.load()) {
      if (const int signalNumber = pendingSignal.load(); signalNumber != 0) {
        disableAllOnce();
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);  // ends the process by the signal; no exit hooks run
        return;
      }
      sleepPollInterval();
    }
  }
};

MotorFailSafe failSafe;

void MotorFailSafe::restartWorkerInChild() {
  if (!failSafe.running.load()) return;  // forked during exit: nothing left to watch
  // The parent's worker does not exist here and cannot be joined: drop its handle unjoined.
  ::new (&failSafe.worker) std::thread();
  failSafe.worker = std::thread([] { failSafe.run(); });
}

}  // namespace

namespace libvorn::hal::motor {

void runFinalShutOff() { disableAllOnce(); }

void takeStopSignal(int signalNumber) { onSignal(signalNumber); }

}  // namespace libvorn::hal::motor
