// The service half of Localization: lifecycle, the worker's tick loop and odometry following.
#include "libvorn/localization/Localization.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "FilterRandom.hpp"
#include "ForkGuard.hpp"
#include "libvorn/geometry/Angle.hpp"
#include "libvorn/localization/OdometryExitGate.hpp"

namespace libvorn::localization {

using foundation::Pose;
using geometry::wrapAngleHalfOpen;

namespace {

// A reading this close to zero, in position (m) and heading (rad), is a fresh odometry origin...
constexpr float kResetReadingTolerance = 1e-4F;
// ...provided the baseline lay at least this far from zero.
constexpr float kResetBaselineMinimum = 0.001F;
// A change of position larger than this in one tick is a jump, not motion.
constexpr float kJumpDistanceM = 0.5F;

// An odometry change of exactly zero: observe applies nothing for it and draws nothing.
bool isStill(const Pose& motion) {
  return motion.position.x() == 0.0F && motion.position.y() == 0.0F && motion.heading == 0.0F;
}

bool isFinite(const Pose& pose) { return pose.position.allFinite() && std::isfinite(pose.heading); }

// A motion in a frame turned by `turn` against the axes it is applied in; unchanged, bit for
// bit, when the frames agree.
Pose turned(const Pose& motion, double turn) {
  if (turn == 0.0) return motion;
  const double c = std::cos(turn);
  const double s = std::sin(turn);
  const double x = motion.position.x();
  const double y = motion.position.y();
  Pose out = motion;
  out.position.x() = static_cast<float>(c * x - s * y);
  out.position.y() = static_cast<float>(s * x + c * y);
  return out;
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
      config(settings),
      rng(settings.rng_seed),
      tableMap(std::move(table)) {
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
  std::lock_guard lock(stateMutex);
  std::optional<OdometryReading> reading;
  if (odometry) reading = readOdometry();
  // Neither motion nor a baseline. Read while a reset moved the frame, the motion since the
  // baseline is taken up by the next settled reading instead.
  if (reading && (!isFinite(reading->pose) || !reading->settled)) reading.reset();
  // The motion since the last tick is taken up first, so an observe right after a step of the
  // robot weighs the cloud where the robot is, not where the last tick left it.
  if (initialized && reading) {
    const std::optional<Pose> motion = odometryMotionLocked(*reading);
    // Moved without an estimate: integrating the observation replaces it in any case.
    if (motion && !isStill(*motion)) moveParticlesLocked(*motion);
  }
  if (!initialized) initializeLocked(observation.pose);
  integrateObservationLocked(observation);
  if (reading) {
    takeBaselineLocked(*reading);
    observedBaselines.fetch_add(1);
    initialized = true;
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

Localization::OdometryReading Localization::readOdometry() const {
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
  // The baseline stays; motion resumes from it once a reading shows where the robot went.
  if (!isFinite(reading.pose) || !reading.settled) return;
  if (!initialized) {
    takeBaselineLocked(reading);
    // A cloud that observations built while the odometry read non-finite stays where they
    // put it; only its baseline was missing.
    if (particles.empty()) initializeLocked(reading.pose);
    initialized = true;
    return;
  }
  // An observe that may have read the odometry after us took its baseline first. Measured from
  // it, our reading would take the robot back until a later reading brings it forward again,
  // and that later step may pass for a jump and be lost. The observe's baseline stays; the
  // next reading measures all the motion since from it.
  if (overtaken) return;
  const std::optional<Pose> motion = odometryMotionLocked(reading);
  if (motion) predictLocked(*motion);
  takeBaselineLocked(reading);
}

std::optional<Pose> Localization::odometryMotionLocked(const OdometryReading& reading) const {
  if (reading.frame != baselineFrame) return motionAcrossResetsLocked(reading);
  const Pose& pose = reading.pose;
  const Pose& b = odometryBaseline;
  const bool wasReset =
      pose.position.norm() < kResetReadingTolerance &&
      std::fabs(pose.heading) < kResetReadingTolerance &&
      (b.position.norm() > kResetBaselineMinimum || std::fabs(b.heading) > kResetBaselineMinimum);
  const bool jumped = (pose.position - b.position).norm() > kJumpDistanceM;
  if (wasReset || jumped) return std::nullopt;
  Pose delta;
  delta.position = {pose.position.x() - b.position.x(), pose.position.y() - b.position.y(), 0.0F};
  delta.heading = static_cast<float>(wrapAngleHalfOpen(pose.heading - b.heading));
  return turned(delta, static_cast<double>(reading.frameOrigin.heading) - followedFrameHeading);
}

std::optional<Pose> Localization::motionAcrossResetsLocked(const OdometryReading& reading) const {
  if (reading.frame < baselineFrame) return std::nullopt;  // older than the baseline
  // The old baseline to the pose that the first reset handed over, through the origins of any
  // frames between, to the reading: all in the source's first frame.
  const Pose from = odometry::placedAt(baselineFrameOrigin, odometryBaseline);
  const Pose to = odometry::placedAt(reading.frameOrigin, reading.pose);
  const Eigen::Vector3f step = to.position - from.position;
  if (step.norm() > kJumpDistanceM) return std::nullopt;
  Pose delta;
  delta.position = {step.x(), step.y(), 0.0F};
  delta.heading = static_cast<float>(wrapAngleHalfOpen(to.heading - from.heading));
  return turned(delta, -static_cast<double>(followedFrameHeading));
}

void Localization::takeBaselineLocked(const OdometryReading& reading) {
  if (!initialized) followedFrameHeading = reading.frameOrigin.heading;
  odometryBaseline = reading.pose;
  baselineFrame = reading.frame;
  baselineFrameOrigin = reading.frameOrigin;
}

}  // namespace libvorn::localization
