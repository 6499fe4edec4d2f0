// fork() while services read odometry: a waiting fork keeps new reads out; children still work.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "libvorn/localization/Localization.hpp"
#include "libvorn/localization/OdometryExitGate.hpp"
#include "libvorn/odometry/OdometryStub.hpp"

using namespace std::chrono_literals;
using libvorn::foundation::Pose;
using libvorn::localization::Localization;
using libvorn::localization::LocalizationConfig;
using libvorn::localization::Observation;
using libvorn::localization::OdometryExitGate;
using Clock = std::chrono::steady_clock;

namespace {

// Two readers that hand over to each other: each leaves the gate only once the other is in
// again, or after a few milliseconds, so that unless new readers are kept out one of them is
// always inside.
class RelayReaders {
 public:
  explicit RelayReaders(OdometryExitGate& shared) : gate(shared) {
    for (int self = 0; self < 2; ++self) threads.emplace_back([this, self] { run(self); });
  }
  ~RelayReaders() {
    stop();
    for (auto& t : threads) t.join();
  }
  RelayReaders(const RelayReaders&) = delete;
  RelayReaders& operator=(const RelayReaders&) = delete;

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
  }
  int entries() {
    std::lock_guard lock(mutex);
    return entryCount[0] + entryCount[1];
  }
  void waitForEntries(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entryCount[0] + entryCount[1] >= n; });
  }

 private:
  void run(int self) {
    for (;;) {
      const auto pass = gate.enter();
      std::unique_lock lock(mutex);
      if (stopping) return;
      const int otherBefore = entryCount[1 - self];
      ++entryCount[self];
      changed.notify_all();
      changed.wait_for(lock, 5ms, [&] { return stopping || entryCount[1 - self] != otherBefore; });
    }
  }

  OdometryExitGate& gate;
  std::mutex mutex;
  std::condition_variable changed;
  int entryCount[2] = {0, 0};
  bool stopping = false;
  std::vector<std::thread> threads;
};

// Holds the gate as the fork guard does, from one thread, until told to let go.
class ForkHolder {
 public:
  explicit ForkHolder(OdometryExitGate& gate)
      : thread([this, &gate] {
          gate.holdAcrossFork();
          held.set_value();
          letGo.get_future().wait();
          gate.releaseInParent();
        }) {}
  ~ForkHolder() {
    letGo.set_value();
    thread.join();
  }
  ForkHolder(const ForkHolder&) = delete;
  ForkHolder& operator=(const ForkHolder&) = delete;

  bool holdsWithin(std::chrono::milliseconds limit) {
    return heldFuture.wait_for(limit) == std::future_status::ready;
  }

 private:
  std::promise<void> held, letGo;
  std::future<void> heldFuture = held.get_future();
  std::thread thread;
};

TEST(OdometryExitGateTest, AWaitingForkKeepsNewReadsOut) {
  OdometryExitGate gate;
  RelayReaders readers(gate);
  readers.waitForEntries(10);

  int entries = 0;
  {
    ForkHolder fork(gate);
    if (!fork.holdsWithin(5s)) {
      readers.stop();  // ends the relay, so that the fork gets in at last
      FAIL() << "the fork waited as long as the reads overlapped";
    }
    entries = readers.entries();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(readers.entries(), entries) << "a read began while the fork held the gate";
  }
  readers.waitForEntries(entries + 4);  // reading goes on after the fork
}

constexpr auto kReadTime = 4ms;

// Each read takes kReadTime, as a busy link to the odometry would.
class SlowOdometry final : public libvorn::odometry::testing::OdometryStub {
 public:
  Pose getPose() const override {
    std::this_thread::sleep_for(kReadTime);
    reads.fetch_add(1);
    return {};
  }
  int readCount() const { return reads.load(); }
  void waitForReads(int n) const {
    while (readCount() < n) std::this_thread::sleep_for(1ms);
  }

 private:
  mutable std::atomic<int> reads{0};
};

// In the child: the service reports stopped (no worker survives a fork), and it observes,
// starts, ticks and stops as usual. A lock left held would hang it; the alarm ends it then.
[[noreturn]] void useInChild(Localization& service, const SlowOdometry& odometry) {
  ::alarm(10);
  service.observe(Observation{});
  const int reads = odometry.readCount();
  std::this_thread::sleep_for(20ms);
  if (odometry.readCount() != reads || service.isRunning()) ::_exit(3);
  service.start();
  odometry.waitForReads(reads + 3);
  service.stop();
  (void)service.getPose();
  ::_exit(0);
}

// A fork that never returns ends the test here rather than at the runner's limit.
struct AlarmWithin {
  explicit AlarmWithin(unsigned seconds) { ::alarm(seconds); }
  ~AlarmWithin() { ::alarm(0); }
  AlarmWithin(const AlarmWithin&) = delete;
  AlarmWithin& operator=(const AlarmWithin&) = delete;
};

TEST(ForkGuardTest, AForkWaitsOnlyForTheReadsUnderWay) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer does not let a child of a threaded process start threads";
#endif
  auto odometry = std::make_shared<SlowOdometry>();
  std::vector<std::unique_ptr<Localization>> services;
  for (int i = 0; i < 4; ++i) {
    LocalizationConfig config;
    config.tick_period_ms = i % 2;  // the reads of 0 and 1 ms ticks overlap at every phase
    config.particle_count = 32;
    services.push_back(std::make_unique<Localization>(odometry, config));
  }
  odometry->waitForReads(8);
  const AlarmWithin hangGuard(60);

  std::mt19937 rng(19);
  std::uniform_int_distribution<int> pauseUs(0, 4000);  // forks land at every point of a read
  Clock::duration slowest{};
  std::vector<pid_t> children;
  for (int k = 0; k < 100; ++k) {
    std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(rng)));
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) useInChild(*services[k % services.size()], *odometry);
    slowest = std::max(slowest, Clock::now() - start);
    ASSERT_GT(pid, 0) << "fork failed";
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child status " << status << (WIFSIGNALED(status) ? " (killed by a signal)" : "");
  }
  // One read is all a fork waits for; the margin is the fork's own cost on a loaded machine,
  // where it alone reaches tens of milliseconds. A fork that waited for a moment with no read
  // under way would take seconds here, or never return.
  EXPECT_LT(slowest, kReadTime + 500ms)
      << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
  for (auto& service : services) service->stop();
}

}  // namespace
