// Switches every motor off once per process: on a signal that would end it, or else at normal
// exit. Linked into the drive module only; loading it starts the fail-safe.
#include "libvorn/hal/MotorFailSafe.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <new>
#include <thread>

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include "libvorn/hal/Motor.hpp"

namespace {

using libvorn::hal::motor::Motor;

// Their default action ignores them or stops the process, or they cannot be caught.
constexpr std::array kNotEnding{SIGCHLD, SIGCONT, SIGURG,  SIGWINCH, SIGSTOP,
                                SIGTSTP, SIGTTIN, SIGTTOU, SIGKILL};
// Raised by the instruction that failed; the interpreter's fault handler and the sanitizers
// report them, and the thread may have stopped anywhere, holding any lock.
constexpr std::array kFaults{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// abort() ends the process as soon as the handler returns, so the handler waits for the
// shut-off, at most this long: the aborting thread may hold a lock the shut-off needs.
constexpr long kAbortWaitNs = 1'000'000'000;

// Written before the handler is installed and the worker started; read-only from then on.
std::array<bool, NSIG> covered{};

// Written only by the signal handler and by the worker once it is done with a signal.
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free store");

// Whoever switches it to true performs the final shut-off.
std::atomic<bool> motorsDisabled{false};
// True once the final shut-off is over.
std::atomic<bool> motorsOff{false};
// The worker's thread id, so that an abort on the worker does not wait for itself.
std::atomic<pid_t> workerThread{0};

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

bool endsTheProcessByDefault(int signalNumber) {
  sigset_t usable;
  sigfillset(&usable);  // leaves out the signals the C library keeps for itself
  return sigismember(&usable, signalNumber) == 1 &&
         std::ranges::find(kNotEnding, signalNumber) == kNotEnding.end() &&
         std::ranges::find(kFaults, signalNumber) == kFaults.end();
}

bool ignoredNow(int signalNumber) {
  struct sigaction current{};
  sigaction(signalNumber, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

long nanosecondsSince(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec);
}

void awaitShutOffBeforeAbortEnds() {
  if (gettid() == workerThread.load()) return;  // the worker cannot wait for itself
  const int savedErrno = errno;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (!motorsOff.load() && nanosecondsSince(start) < kAbortWaitNs) {
    timespec slice{0, 1'000'000};
    nanosleep(&slice, nullptr);
  }
  errno = savedErrno;
}

void onSignal(int signalNumber) {
  pendingSignal.store(signalNumber);
  if (signalNumber == SIGABRT) awaitShutOffBeforeAbortEnds();
}

void disableAllOnExit() { disableAllOnce(); }

// 5 ms, resumed after an interruption by a signal.
void sleepPollInterval() {
  timespec request{0, 5'000'000};
  timespec remaining{};
  while (nanosleep(&request, &remaining) == -1 && errno == EINTR) request = remaining;
}

// Motors off, then the signal again at its default action, which ends the process; no exit
// hooks run. Returns only where that did not end it, with the handler it had put back.
void endBySignal(int signalNumber) {
  disableAllOnce();
  struct sigaction byDefault{};
  byDefault.sa_handler = SIG_DFL;
  struct sigaction handler{};
  sigaction(signalNumber, &byDefault, &handler);
  std::raise(signalNumber);
  sigaction(signalNumber, &handler, nullptr);
}

struct MotorFailSafe {
  std::atomic<bool> running{true};
  std::thread worker;
  sigset_t coveredSet{};

  MotorFailSafe() {
    // Naming the registry here builds it before the fail-safe, so its destructor is registered
    // first and it is destroyed last, after the final shut-off.
    static_cast<void>(Motor::registry_);
    // What the final shut-off goes through is built first, so its destructor is registered
    // before our exit work and runs after it.
    Motor::prepareFinalShutOff();
    std::atexit(disableAllOnExit);
    takeOverEndingSignals();
    worker = std::thread([this] { run(); });
    // A forked child has no worker; without one it would ignore those signals for good.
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

  // One ignored when we start is left as it is (the interpreter ignores SIGPIPE and SIGXFSZ):
  // its default is not in force. SIGINT and SIGTERM are taken whatever they were.
  void takeOverEndingSignals() {
    sigemptyset(&coveredSet);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
      if (!endsTheProcessByDefault(signalNumber)) continue;
      if (signalNumber != SIGINT && signalNumber != SIGTERM && ignoredNow(signalNumber)) continue;
      covered[signalNumber] = true;
      sigaddset(&coveredSet, signalNumber);
      std::signal(signalNumber, onSignal);
    }
  }

  void run() {
    workerThread.store(gettid());
    // The re-raised signal is aimed at this thread, so it must not be blocked here.
    pthread_sigmask(SIG_UNBLOCK, &coveredSet, nullptr);

    while (running.load()) {
      if (int signalNumber = pendingSignal.load(); signalNumber != 0) {
        endBySignal(signalNumber);
        // Still here: go back to watching, keeping a signal that came in the meantime.
        pendingSignal.compare_exchange_strong(signalNumber, 0);
        continue;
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

bool coversSignal(int signalNumber) {
  return signalNumber > 0 && signalNumber < NSIG && covered[signalNumber];
}

void takeStopSignal(int signalNumber) { onSignal(signalNumber); }

}  // namespace libvorn::hal::motor
