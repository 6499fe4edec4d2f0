// The service half of Localization: lifecycle, the worker's tick loop and odometry following.
// Its log line is the system's own text: fixed, and tested.
#include "libvorn/localization/Localization.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "FiniteInputs.hpp"
#include "ForkGuard.hpp"
#include "libvorn/localization/OdometryExitGate.hpp"
#include "libvorn/log/log.hpp"

namespace libvorn::localization {

using foundation::Pose;

namespace {

// An odometry change of exactly zero: observe applies nothing for it and draws nothing.
bool isStill(const Pose& motion) {
  return motion.position.x() == 0.0F && motion.position.y() == 0.0F && motion.heading == 0.0F;
}

std::int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Localization::Localization(std::shared_ptr<odometry::IOdometry> source, LocalizationConfig settings,
                           std::optional<map::WorldMap> table)
    : odometry(std::move(source)),
      odometryResets(dynamic_cast<const odometry::IOdometryResets*>(this->odometry.get())),
      config(requireFiniteConfig(settings)),
      rng(settings.rng_seed),
      tableMap(requireFiniteMap(std::move(table))) {
  ForkGuard::enrol(*this);
  try {
    start();
  } catch (...) {
    ForkGuard::withdraw(*this);
    throw;
  }
}

Localization::~Localization() {
  stop();
  ForkGuard::withdraw(*this);
}

void Localization::start() {
  std::lock_guard lifecycle(lifecycleMutex);
  bool expected = false;
  if (!running.compare_exchange_strong(expected, true)) return;
  try {
    worker = std::thread(&Localization::tickLoop, this);
  } catch (...) {
    running.store(false);
    throw;
  }
}

void Localization::stop() {
  std::lock_guard lifecycle(lifecycleMutex);
  bool expected = true;
  if (!running.compare_exchange_strong(expected, false)) return;
  {
    // Taken so that the worker is either before its check of `running` or already waiting.
    std::lock_guard sleeping(wakeMutex);
  }
  wakeWorker.notify_all();
  if (worker.joinable()) worker.join();
}

bool Localization::isRunning() const { return running.load(); }

Pose Localization::getPose() const {
  std::lock_guard lock(stateMutex);
  return estimate;
}

void Localization::observe(const Observation& observation) {
  requireFiniteObservation(observation);
  std::lock_guard lock(stateMutex);
  std::optional<OdometryReading> reading;
  if (odometry) reading = readOdometry();
  // Neither motion nor a baseline. Read while a reset moved the frame, the motion since the
  // baseline is taken up by the next settled reading instead.
  if (reading && !OdometryFollower::canFollow(*reading)) reading.reset();
  // The motion since the last tick is taken up first, so an observe right after a step of the
  // robot weighs the cloud where the robot is, not where the last tick left it.
  if (odometryFollower.hasBaseline() && reading) {
    const OdometryFollower::Step step = odometryFollower.stepTo(*reading);
    warnOfJumpLocked(step);
    // Moved without an estimate: integrating the observation replaces it in any case.
    if (step.motion && !isStill(*step.motion)) moveParticlesLocked(*step.motion);
  }
  if (!odometryFollower.hasBaseline()) initializeLocked(observation.pose);
  integrateObservationLocked(observation);
  if (reading) {
    odometryFollower.takeBaseline(*reading);
    observedBaselines.fetch_add(1);
  }
}

void Localization::tickLoop() {
  std::int64_t next = steadyNowNs();
  const std::int64_t period = static_cast<std::int64_t>(config.tick_period_ms) * 1'000'000;
  while (running.load()) {
    if (odometry) {
      try {
        OdometryReading reading;
        const std::uint64_t baselinesBefore = observedBaselines.load();
        {
          const auto pass = OdometryExitGate::instance().enter();
          if (!pass.admitted()) return;  // the process is exiting
          reading = readOdometry();
        }
        std::lock_guard lock(stateMutex);
        followOdometryLocked(reading, observedBaselines.load() != baselinesBefore);
      } catch (...) {
        // Nothing may leave the worker: this tick is skipped and the next one tries again.
      }
    }

    const std::int64_t now1 = steadyNowNs();
    next += period;
    if (now1 >= next) next = now1;  // a late tick is not made up
    const std::int64_t now2 = steadyNowNs();
    if (next <= now2) continue;
    // A timed wait rather than a sleep, so stop() ends it at once; a signal does not end it
    // early (the predicate sends an interrupted wait back to sleep for the rest).
    std::unique_lock sleeping(wakeMutex);
    wakeWorker.wait_for(sleeping, std::chrono::nanoseconds(next - now2),
                        [this] { return !running.load(); });
  }
}

OdometryReading Localization::readOdometry() const {
  if (!odometryResets) return {odometry->getPose()};
  const odometry::IOdometryResets::Frame before = odometryResets->getFrame();
  const Pose pose = odometry->getPose();
  const odometry::IOdometryResets::Frame after = odometryResets->getFrame();
  if (before.resetCount == after.resetCount && before.resetCount % 2 == 0)
    return {pose, before.resetCount, before.origin};
  OdometryReading unsettled{pose};
  unsettled.settled = false;
  return unsettled;
}

void Localization::followOdometryLocked(const OdometryReading& reading, bool overtaken) {
  const OdometryFollower::Step step = odometryFollower.followTick(reading, overtaken);
  // A cloud that observations built while the odometry read non-finite stays where they put
  // it; only its baseline was missing.
  if (step.started && particles.empty()) initializeLocked(reading.pose);
  warnOfJumpLocked(step);
  if (step.motion) predictLocked(*step.motion);
}

void Localization::warnOfJumpLocked(const OdometryFollower::Step& step) {
  if (step.jumpM && jumpWarnings.admit(steadyNowNs()))
    VORN_LOG_WARN(
        "Localization odometry moved {} m between two readings - taken for a jump, motion not "
        "applied",
        *step.jumpM);
}

}  // namespace libvorn::localization
