// The service: its worker's ticks, odometry resets and jumps, observe, start and stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FilterRandom.hpp"
#include "LocalizationTestSupport.hpp"
#include "foundation/logging.hpp"
#include "libvorn/geometry/Angle.hpp"
#include "libvorn/geometry/RefusalChecks.hpp"
#include "libvorn/localization/Localization.hpp"
#include "libvorn/localization/OdometryExitGate.hpp"
#include "libvorn/odometry/OdometryStub.hpp"

using libvorn::geometry::testing::expectRefused;
using libvorn::geometry::testing::nonFiniteValues;

using namespace std::chrono_literals;
using libvorn::foundation::Pose;
using libvorn::localization::Localization;
using libvorn::localization::LocalizationConfig;
using libvorn::localization::Observation;
using libvorn::localization::OdometryExitGate;
using libvorn::geometry::wrapAngleHalfOpen;
using libvorn::localization::testing::cloudOf;
using libvorn::localization::testing::exampleMap;
using libvorn::map::WorldMap;
using libvorn::localization::testing::sameCloud;
using Clock = std::chrono::steady_clock;

namespace {

Pose makePose(float x, float y, float heading) {
  return libvorn::localization::testing::makePose(x, y, 0.0F, heading);
}

// Only getPose matters to the service.
using OdometryBase = libvorn::odometry::testing::OdometryStub;

// The worker's reads wait for the test to hand over the next pose, so each tick is driven
// one at a time; while the worker waits inside a read it holds no lock of the service. A read
// that asks for the frame around its pose waits in the first ask, so a frame set before the
// tick is the one the whole read sees. Reads from the test's own thread (observe) return at once.
class SteppedOdometry final : public OdometryBase, public libvorn::odometry::IOdometryResets {
 public:
  Frame getFrame() const override {
    std::unique_lock lock(mutex);
    if (std::this_thread::get_id() != owner) {
      if (!midRead) awaitNextLocked(lock);
      midRead = !midRead;
    }
    return frame;
  }
  void setResetCount(std::uint64_t count) {
    std::lock_guard lock(mutex);
    frame.resetCount = count;
  }
  void setFrame(std::uint64_t count, const Pose& origin) {
    std::lock_guard lock(mutex);
    frame = {count, origin};
  }

  Pose getPose() const override {
    std::unique_lock lock(mutex);
    if (std::this_thread::get_id() != owner && !midRead) awaitNextLocked(lock);
    return current;
  }

  // Feeds one tick and returns once its update is done (the worker waits for the next pose).
  void tick(const Pose& pose) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting > 0; });
    next = pose;
    changed.notify_all();
    changed.wait(lock, [&] { return !next.has_value() && waiting > 0; });
  }
  void waitForWorker() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting > 0; });
  }
  void setCurrent(const Pose& pose) {
    std::lock_guard lock(mutex);
    current = pose;
  }
  // Lets every read through from now on, so the worker can be stopped.
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

 private:
  void awaitNextLocked(std::unique_lock<std::mutex>& lock) const {
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return next.has_value() || released; });
    --waiting;
    if (released) return;
    current = *next;
    next.reset();
  }

  const std::thread::id owner = std::this_thread::get_id();
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  mutable Pose current;
  mutable std::optional<Pose> next;
  mutable int waiting = 0;
  mutable bool midRead = false;  // between the frame asked before a pose and the one after
  bool released = false;
  Frame frame;
};

// Returns a fixed pose, counts and times the reads, and can be made slow or failing.
class ScriptedOdometry final : public OdometryBase {
 public:
  Pose getPose() const override {
    std::unique_lock lock(mutex);
    const auto start = Clock::now();
    const int n = readCount++;
    startTimes.push_back(start);
    if (n == slowRead) {
      lock.unlock();
      std::this_thread::sleep_for(slowFor);
      lock.lock();
    }
    endTimes.push_back(Clock::now());
    if (failures > 0) {
      --failures;
      throw std::runtime_error("odometry read failed");
    }
    return pose;
  }
  int reads() const {
    std::lock_guard lock(mutex);
    return readCount;
  }
  void waitForReads(int n) const {
    while (reads() < n) std::this_thread::sleep_for(1ms);
  }
  void setPose(const Pose& p) {
    std::lock_guard lock(mutex);
    pose = p;
  }
  void failNext(int n) {
    std::lock_guard lock(mutex);
    failures = n;
  }
  void makeSlow(int read, std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex);
    slowRead = read;
    slowFor = duration;
  }
  std::vector<Clock::time_point> starts() const {
    std::lock_guard lock(mutex);
    return startTimes;
  }
  std::vector<Clock::time_point> ends() const {
    std::lock_guard lock(mutex);
    return endTimes;
  }

 private:
  mutable std::mutex mutex;
  Pose pose;
  mutable int readCount = 0;
  mutable int failures = 0;
  int slowRead = -1;
  std::chrono::milliseconds slowFor{0};
  mutable std::vector<Clock::time_point> startTimes, endTimes;
};

// Passes reads through to a stepped source but does not offer its reset count.
class NonCountingOdometry final : public OdometryBase {
 public:
  explicit NonCountingOdometry(std::shared_ptr<SteppedOdometry> source)
      : steppedSource(std::move(source)) {}
  Pose getPose() const override { return steppedSource->getPose(); }

 private:
  std::shared_ptr<SteppedOdometry> steppedSource;
};

LocalizationConfig withPeriod(int ms) {
  LocalizationConfig c;
  c.tick_period_ms = ms;
  return c;
}

Observation withoutInformation() {
  Observation o;
  const double inf = std::numeric_limits<double>::infinity();
  o.sigma = {inf, inf, inf};
  return o;
}

// The warnings of jumps the service has logged since the records were last cleared.
std::vector<std::string> jumpWarnings() {
  std::vector<std::string> lines;
  for (const logging::Record& r : logging::records())
    if (r.file == "modules/libvorn-localization/src/LocalizationService" &&
        r.level == logging::Level::warn)
      lines.push_back(r.message);
  return lines;
}

// A service whose ticks the test drives one by one.
struct SteppedService {
  std::shared_ptr<SteppedOdometry> odometry = std::make_shared<SteppedOdometry>();
  std::unique_ptr<Localization> loc = std::make_unique<Localization>(odometry, withPeriod(0));
  ~SteppedService() {
    odometry->release();
    loc->stop();
  }
};

}  // namespace

TEST(LocalizationServiceTest, FirstTickBuildsTheCloudAtTheOdometryPose) {
  SteppedService s;
  EXPECT_EQ(s.loc->getPose().position, Eigen::Vector3f::Zero());
  const Pose p = makePose(0.7F, -0.2F, 1.5F);
  s.odometry->tick(p);
  const Pose e = s.loc->getPose();
  EXPECT_EQ(e.position, p.position);
  EXPECT_EQ(e.heading, p.heading);
  EXPECT_EQ(cloudOf(*s.loc).size(), 128U);
}

TEST(LocalizationServiceTest, ResetAppliesNoMotionAndRebaselines) {
  SteppedService s;
  s.odometry->tick(makePose(1.0F, 0.5F, 0.2F));
  const auto before = cloudOf(*s.loc);
  s.odometry->tick(makePose(0.0F, 0.0F, 0.0F));  // the odometry was reset
  EXPECT_TRUE(sameCloud(cloudOf(*s.loc), before)) << "a reset moves nothing, not even by noise";
  s.odometry->tick(makePose(0.1F, 0.0F, 0.0F));
  EXPECT_NEAR(s.loc->getPose().position.x(), 1.1F, 0.01) << "motion counts from the reset pose";
}

TEST(LocalizationServiceTest, ZerosAtTheOriginAreAZeroMotion) {
  SteppedService s;
  s.odometry->tick(makePose(0.0F, 0.0F, 0.0F));
  const auto before = cloudOf(*s.loc);
  s.odometry->tick(makePose(0.0F, 0.0F, 0.0F));
  EXPECT_FALSE(sameCloud(cloudOf(*s.loc), before)) << "predicted with noise";
  EXPECT_NEAR(s.loc->getPose().position.x(), 0.0F, 0.001);
}

TEST(LocalizationServiceTest, AResetWhileMovingKeepsTheMotionOnBothSides) {
  // The robot drives on through resets: each hands over the pose reached in the frame before
  // it, so a reading in the last frame lies at placedAt(handed over, ...) in the first one.
  using libvorn::odometry::placedAt;
  struct Case {
    const char* what;
    Pose startOrigin;              // of the frame the service starts in, in the source's first
    std::vector<Pose> handedOver;  // by each reset since, in the frame before it
    bool readDuringReset;          // the odometry is also read while the last reset runs
    bool observed;                 // those readings are taken by observe, not by ticks
  };
  const Pose start = makePose(0.3F, 0.1F, 0.4F);
  const Pose handedOver = makePose(0.32F, 0.11F, 0.45F);
  const Case cases[] = {
      {"one reset", Pose{}, {handedOver}, false, false},
      {"one reset, read under way", Pose{}, {handedOver}, true, false},
      {"one reset, observed", Pose{}, {handedOver}, false, true},
      {"one reset, observed under way", Pose{}, {handedOver}, true, true},
      {"two resets", Pose{}, {handedOver, makePose(0.01F, -0.02F, -1.2F)}, false, false},
      {"started in a turned frame", makePose(2.0F, -1.0F, 2.5F), {handedOver}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SteppedService s;
    s.odometry->setFrame(2, c.startOrigin);
    s.odometry->tick(start);
    auto read = [&](const Pose& pose) {
      if (!c.observed) return s.odometry->tick(pose);
      s.odometry->setCurrent(pose);
      s.loc->observe(withoutInformation());
    };
    // In the first frame followed, where the cloud's axes lie.
    auto placed = [&](Pose pose) {
      for (auto h = c.handedOver.rbegin(); h != c.handedOver.rend(); ++h) pose = placedAt(*h, pose);
      return pose;
    };
    Pose origin = c.startOrigin;
    std::uint64_t count = 2;
    for (const Pose& h : c.handedOver) {
      origin = placedAt(origin, h);
      count += 2;
    }
    if (c.readDuringReset) {
      s.odometry->setResetCount(count - 1);
      read(makePose(0.001F, 0.0F, 0.0F));
      EXPECT_NEAR(s.loc->getPose().position.x(), start.position.x(), 0.001) << "nothing known";
    }
    s.odometry->setFrame(count, origin);
    for (const Pose& reading : {makePose(0.03F, 0.01F, 0.2F), makePose(0.13F, 0.01F, 0.2F)}) {
      read(reading);
      const Pose expected = placed(reading);
      const Pose e = s.loc->getPose();
      EXPECT_NEAR(e.position.x(), expected.position.x(), 0.003) << reading.position.x();
      EXPECT_NEAR(e.position.y(), expected.position.y(), 0.003) << reading.position.x();
      EXPECT_NEAR(wrapAngleHalfOpen(e.heading - expected.heading), 0.0, 0.01);
    }
  }
}

TEST(LocalizationServiceTest, AnUnchangedResetCountGivesTheSameCloud) {
  // Motion near the origin under a steady count is motion: bit for bit as for a source
  // without a count.
  auto followed = [](bool counting) {
    auto odometry = std::make_shared<SteppedOdometry>();
    odometry->setResetCount(counting ? 4 : 0);
    auto loc = std::make_unique<Localization>(
        counting ? std::shared_ptr<libvorn::odometry::IOdometry>(odometry)
                 : std::make_shared<NonCountingOdometry>(odometry),
        withPeriod(0));
    for (float x : {0.0F, 0.0005F, 0.001F, 0.0004F, 0.0F}) odometry->tick(makePose(x, 0.0F, 0.0F));
    auto cloud = cloudOf(*loc);
    odometry->release();
    loc->stop();
    return cloud;
  };
  EXPECT_TRUE(sameCloud(followed(true), followed(false)));
}

TEST(LocalizationServiceTest, JumpsAreNotApplied) {
  struct Case {
    float step;
    bool predicted;
  };
  for (const Case c : {Case{0.6F, false}, Case{0.4F, true}}) {
    SteppedService s;
    s.odometry->tick(makePose(0.2F, 0.0F, 0.0F));
    const auto before = cloudOf(*s.loc);
    s.odometry->tick(makePose(0.2F + c.step, 0.0F, 0.0F));
    EXPECT_EQ(!sameCloud(cloudOf(*s.loc), before), c.predicted) << c.step;
    const float expected = c.predicted ? 0.2F + c.step : 0.2F;
    EXPECT_NEAR(s.loc->getPose().position.x(), expected, 0.02) << c.step;
    // Either way the next tick counts from the new reading.
    s.odometry->tick(makePose(0.3F + c.step, 0.0F, 0.0F));
    EXPECT_NEAR(s.loc->getPose().position.x(), expected + 0.1F, 0.02) << c.step;
  }
}

TEST(LocalizationServiceTest, AStepDroppedAsAJumpIsLoggedWithItsLengthOnceASecond) {
  logging::set_echo(false);
  logging::set_level(logging::Level::warn);
  struct Case {
    const char* what;
    bool observed;  // the jump is read by observe, not by a tick
  };
  for (const Case c : {Case{"read by a tick", false}, Case{"read by observe", true}}) {
    SCOPED_TRACE(c.what);
    logging::clear_records();
    SteppedService s;
    auto read = [&](const Pose& pose) {
      if (!c.observed) return s.odometry->tick(pose);
      s.odometry->setCurrent(pose);
      s.loc->observe(withoutInformation());
    };
    s.odometry->tick(makePose(0.2F, 0.0F, 0.0F));
    for (const Pose& p :
         {makePose(0.25F, 0.0F, 0.0F), makePose(0.0F, 0.0F, 0.0F), makePose(0.25F, 0.0F, 0.0F)})
      read(p);
    EXPECT_TRUE(jumpWarnings().empty()) << "motion and resets are no jumps";
    const auto firstJump = Clock::now();
    read(makePose(0.875F, 0.0F, 0.0F));
    read(makePose(1.75F, 0.0F, 0.0F));
    const bool withinTheSecond = Clock::now() - firstJump < 900ms;
    const std::vector<std::string> lines = jumpWarnings();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              "Localization odometry moved 0.625 m between two readings - taken for a jump, motion "
              "not applied");
    if (withinTheSecond) {
      EXPECT_EQ(lines.size(), 1U) << "the second jump came within a second";
    }
  }
  logging::set_echo(true);
}

TEST(LocalizationServiceTest, HeadingChangeIsWrapped) {
  SteppedService s;
  s.odometry->tick(makePose(0.0F, 0.0F, 3.1F));
  s.odometry->tick(makePose(0.0F, 0.0F, -3.1F));
  EXPECT_NEAR(wrapAngleHalfOpen(s.loc->getPose().heading - 3.1F), 0.0832, 0.01);
}

TEST(LocalizationServiceTest, ObserveRebaselinesFromItsOwnRead) {
  SteppedService s;
  s.odometry->tick(makePose(0.0F, 0.0F, 0.0F));
  s.odometry->setCurrent(makePose(0.3F, 0.0F, 0.0F));
  Observation o;
  o.pose = makePose(1.0F, 1.0F, 0.0F);
  o.sigma = {0.001, 0.001, 0.001};
  s.loc->observe(o);
  const float afterObserve = s.loc->getPose().position.x();
  s.odometry->tick(makePose(0.3F, 0.0F, 0.0F));  // the read under way during observe: dropped
  s.odometry->tick(makePose(0.35F, 0.0F, 0.0F));
  EXPECT_NEAR(s.loc->getPose().position.x(), afterObserve + 0.05F, 0.005);
}

TEST(LocalizationServiceTest, ObserveTakesUpTheMotionSinceTheLastTick) {
  SteppedService s;
  s.odometry->tick(makePose(0.1F, 0.0F, 0.0F));
  s.odometry->setCurrent(makePose(0.25F, 0.05F, 0.1F));  // the robot moved; no tick since
  s.loc->observe(withoutInformation());
  const Pose e = s.loc->getPose();
  EXPECT_NEAR(e.position.x(), 0.25F, 0.01);
  EXPECT_NEAR(e.position.y(), 0.05F, 0.01);
  EXPECT_NEAR(e.heading, 0.1F, 0.03);
  s.odometry->tick(makePose(0.25F, 0.05F, 0.1F));  // the read under way during observe: dropped
  s.odometry->tick(makePose(0.3F, 0.05F, 0.1F));
  EXPECT_NEAR(s.loc->getPose().position.x(), 0.3F, 0.01) << "the next tick counts from observe";
}

TEST(LocalizationServiceTest, AnObserveThatOvertakesATicksReadingKeepsItsBaseline) {
  // The worker reads the odometry outside the state mutex; an observe may read later and take
  // its baseline first. The older reading must not take the robot back, not even until the
  // next reading: the service may be stopped or read before then, and the step from the old
  // reading to the next one may pass for a jump. Nor may a reading taken at the origin before
  // the robot moved pass for a reset that makes the next observe count twice.
  struct Case {
    const char* what;
    float staleX, observedX, laterX;
  };
  const Case cases[] = {{"read at the origin before the robot moved", 0.0F, 0.2F, 0.25F},
                        {"read on the way", 0.1F, 0.2F, 0.25F},
                        {"read so far back that the next step would be a jump", 0.05F, 0.3F, 0.6F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SteppedService s;
    s.odometry->tick(makePose(0.0F, 0.0F, 0.0F));
    s.odometry->waitForWorker();  // the next tick's read has begun
    s.odometry->setCurrent(makePose(c.observedX, 0.0F, 0.0F));
    s.loc->observe(withoutInformation());
    s.odometry->tick(makePose(c.staleX, 0.0F, 0.0F));  // that read returns what it saw earlier
    EXPECT_NEAR(s.loc->getPose().position.x(), c.observedX, 0.01) << "taken back";
    s.odometry->setCurrent(makePose(c.laterX, 0.0F, 0.0F));
    s.loc->observe(withoutInformation());
    EXPECT_NEAR(s.loc->getPose().position.x(), c.laterX, 0.01);
  }
}

TEST(LocalizationServiceTest, ObserveMatchesMotionThenObservationBitForBit) {
  // Against a service that is given the same motion and observation step by step.
  Observation o;
  o.pose = makePose(0.42F, 0.11F, 0.3F);
  o.sigma = {0.02, 0.03, 0.05};
  const Pose ticked = makePose(0.4F, 0.1F, 0.2F);
  struct Case {
    const char* what;
    Pose current;
    bool moved;
  };
  const Case cases[] = {{"without motion", ticked, false},
                        {"after motion", makePose(0.43F, 0.09F, 3.1F), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SteppedService observed, reference;
    for (SteppedService* s : {&observed, &reference}) {
      s->odometry->tick(ticked);
      s->odometry->setCurrent(c.current);
    }
    observed.loc->observe(o);
    {
      auto lock = reference.loc->lockState();
      Pose delta;
      delta.position = {c.current.position.x() - ticked.position.x(),
                        c.current.position.y() - ticked.position.y(), 0.0F};
      delta.heading = static_cast<float>(wrapAngleHalfOpen(c.current.heading - ticked.heading));
      if (c.moved) reference.loc->predictLocked(delta);
      reference.loc->integrateObservationLocked(o);
    }
    EXPECT_TRUE(sameCloud(cloudOf(*observed.loc), cloudOf(*reference.loc)));
    EXPECT_EQ(observed.loc->getPose().position, reference.loc->getPose().position);
    EXPECT_EQ(observed.loc->getPose().heading, reference.loc->getPose().heading);
  }
}

TEST(LocalizationServiceTest, NonFiniteReadingsApplyNothingAndKeepTheBaseline) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Pose bad[] = {makePose(nan, 0.1F, 0.0F), makePose(0.2F, nan, 0.0F),
                      libvorn::localization::testing::makePose(0.2F, 0.1F, nan, 0.0F),
                      makePose(0.2F, 0.1F, nan), makePose(inf, 0.1F, 0.0F)};
  for (const Pose& reading : bad) {
    SteppedService s;
    s.odometry->tick(reading);
    EXPECT_TRUE(cloudOf(*s.loc).empty()) << "no cloud is built around a non-finite pose";
    s.odometry->tick(makePose(0.2F, 0.1F, 0.0F));
    const auto before = cloudOf(*s.loc);
    s.odometry->tick(reading);
    EXPECT_TRUE(sameCloud(cloudOf(*s.loc), before));
    s.odometry->setCurrent(reading);
    s.loc->observe(withoutInformation());
    s.odometry->tick(makePose(0.25F, 0.1F, 0.0F));
    const Pose e = s.loc->getPose();
    EXPECT_NEAR(e.position.x(), 0.25F, 0.01) << "motion counts from the last finite reading";
    EXPECT_NEAR(e.position.y(), 0.1F, 0.01);
    EXPECT_TRUE(std::isfinite(e.heading));
  }
}

TEST(LocalizationServiceTest, ACloudObservedWhileTheOdometryIsNonFiniteOutlivesItsReturn) {
  // The odometry counts in its own frame; only the observation places the robot on the table.
  SteppedService s;
  s.odometry->tick(makePose(std::numeric_limits<float>::quiet_NaN(), 0.0F, 0.0F));
  Observation o;
  o.pose = makePose(0.5F, 0.5F, 0.0F);
  o.sigma = {0.01, 0.01, 0.01};
  s.loc->observe(o);
  s.odometry->tick(makePose(0.0F, 0.0F, 0.0F));
  EXPECT_NEAR(s.loc->getPose().position.x(), 0.5F, 0.01)
      << "the first finite reading is a baseline";
  EXPECT_NEAR(s.loc->getPose().position.y(), 0.5F, 0.01);
  s.odometry->tick(makePose(0.1F, 0.0F, 0.0F));
  EXPECT_NEAR(s.loc->getPose().position.x(), 0.6F, 0.01) << "motion counts from that reading";
  EXPECT_NEAR(s.loc->getPose().position.y(), 0.5F, 0.01);
}

TEST(LocalizationServiceTest, AConfigOrMapWithANonFiniteNumberIsRefused) {
  using Field = double LocalizationConfig::*;
  const std::pair<const char*, Field> fields[] = {
      {"process_translation_noise_m", &LocalizationConfig::process_translation_noise_m},
      {"process_translation_noise_per_m", &LocalizationConfig::process_translation_noise_per_m},
      {"process_heading_noise_rad", &LocalizationConfig::process_heading_noise_rad},
      {"process_heading_noise_per_rad", &LocalizationConfig::process_heading_noise_per_rad},
      {"observation_injection_ratio", &LocalizationConfig::observation_injection_ratio},
      {"resample_effective_sample_ratio", &LocalizationConfig::resample_effective_sample_ratio},
  };
  using SegmentField = float libvorn::map::MapSegment::*;
  using libvorn::map::MapSegment;
  const std::pair<const char*, SegmentField> segmentFields[] = {{"startX", &MapSegment::startX},
                                                                {"startY", &MapSegment::startY},
                                                                {"endX", &MapSegment::endX},
                                                                {"endY", &MapSegment::endY},
                                                                {"widthCm", &MapSegment::widthCm}};
  for (const auto& [value, text] : nonFiniteValues()) {
    for (const auto& [name, field] : fields) {
      LocalizationConfig config;
      config.*field = value;
      expectRefused([&] { Localization(nullptr, config); },
                    std::string("LocalizationConfig.") + name + " must be finite, got " + text);
    }
    for (const auto& [name, size] :
         {std::pair{"widthCm", &WorldMap::widthCm}, std::pair{"heightCm", &WorldMap::heightCm}}) {
      WorldMap table = exampleMap();
      table.*size = static_cast<float>(value);
      expectRefused([&] { Localization(nullptr, LocalizationConfig{}, table); },
                    std::string("table_map.") + name + " must be finite, got " + text);
    }
    for (const auto& [name, field] : segmentFields) {
      WorldMap table = exampleMap();
      table.segments[1].*field = static_cast<float>(value);
      expectRefused([&] { Localization(nullptr, LocalizationConfig{}, table); },
                    std::string("table_map.segments[1].") + name + " must be finite, got " + text);
    }
  }
  // Huge finite numbers are no business of the refusal.
  LocalizationConfig huge;
  huge.process_translation_noise_m = 1e300;
  huge.observation_injection_ratio = -1e300;
  WorldMap wide = exampleMap();
  wide.widthCm = 3e38F;
  EXPECT_NO_THROW(Localization(nullptr, huge, wide));
}

TEST(LocalizationServiceTest, AnObservationWithANonFiniteNumberIsRefusedBeforeAnythingChanges) {
  using Measurement = Observation::SurfaceMeasurement;
  struct Door {
    const char* name;
    void (*set)(Observation&, float);
  };
  const Door doors[] = {
      {"pose.position[0]", [](Observation& o, float v) { o.pose.position.x() = v; }},
      {"pose.position[1]", [](Observation& o, float v) { o.pose.position.y() = v; }},
      {"pose.position[2]", [](Observation& o, float v) { o.pose.position.z() = v; }},
      {"pose.heading", [](Observation& o, float v) { o.pose.heading = v; }},
      {"surface_measurements[1].forward_cm",
       [](Observation& o, float v) { o.surface_measurements[1].sensor.forward_cm = v; }},
      {"surface_measurements[1].strafe_cm",
       [](Observation& o, float v) { o.surface_measurements[1].sensor.strafe_cm = v; }},
  };
  Observation sound;
  sound.pose = makePose(0.5F, 0.25F, 0.1F);
  sound.sigma = {0.01, 0.01, 0.05};
  sound.surface_measurements = {Measurement{}, Measurement{}};
  SteppedService s;
  s.odometry->tick(makePose(0.2F, 0.1F, 0.0F));
  Localization withoutOdometry(nullptr, withPeriod(1), exampleMap());
  const auto cloud = cloudOf(*s.loc);
  for (const auto& [value, text] : nonFiniteValues()) {
    for (const Door& door : doors) {
      Observation o = sound;
      door.set(o, static_cast<float>(value));
      for (Localization* loc : {s.loc.get(), &withoutOdometry}) {
        s.odometry->setCurrent(makePose(0.3F, 0.1F, 0.0F));  // would be taken up as motion
        expectRefused([&] { loc->observe(o); },
                      std::string("Observation.") + door.name + " must be finite, got " + text);
      }
    }
  }
  EXPECT_TRUE(sameCloud(cloudOf(*s.loc), cloud));
  EXPECT_TRUE(cloudOf(withoutOdometry).empty());
  EXPECT_EQ(withoutOdometry.getPose().position, Eigen::Vector3f::Zero());
  s.odometry->tick(makePose(0.25F, 0.1F, 0.0F));
  EXPECT_NEAR(s.loc->getPose().position.x(), 0.25F, 0.01) << "the baseline stayed";
  // A non-finite sigma leaves its axis untouched: no refusal, and nothing moves.
  Observation unknown = sound;
  unknown.surface_measurements.clear();
  const auto before = cloudOf(*s.loc);
  unknown.sigma = {std::numeric_limits<double>::quiet_NaN(),
                   -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::infinity()};
  s.odometry->setCurrent(makePose(0.25F, 0.1F, 0.0F));
  s.loc->observe(unknown);
  const auto after = cloudOf(*s.loc);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].x, before[i].x);
    EXPECT_EQ(after[i].heading, before[i].heading);
  }
  EXPECT_TRUE(std::isfinite(s.loc->getPose().position.x()));
  // Nor is a reading's sigma: infinite, it weighs nothing; NaN, it is the smallest sigma.
  for (double sigmaCm :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    Observation reading = unknown;
    reading.surface_measurements = {Measurement{}};
    reading.surface_measurements[0].sigma_cm = sigmaCm;
    s.loc->observe(reading);
    const Pose estimate = s.loc->getPose();
    EXPECT_TRUE(estimate.position.allFinite() && std::isfinite(estimate.heading)) << sigmaCm;
  }
}

TEST(LocalizationServiceTest, WithoutOdometryEachObserveRebuildsTheCloud) {
  Localization loc(nullptr, withPeriod(1));
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(loc.getPose().position, Eigen::Vector3f::Zero());
  EXPECT_TRUE(cloudOf(loc).empty());
  for (float x : {0.5F, -1.5F}) {
    Observation o;
    o.pose = makePose(x, 0.25F, 0.0F);
    loc.observe(o);
    EXPECT_NEAR(loc.getPose().position.x(), x, 1e-3);
    for (const auto& p : cloudOf(loc)) EXPECT_NEAR(p.x, x, 0.01);
  }
}

TEST(LocalizationServiceTest, StartAndStopAreIdempotent) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  Localization loc(odometry, withPeriod(1));
  EXPECT_TRUE(loc.isRunning()) << "the constructor starts the worker";
  loc.start();
  loc.start();
  EXPECT_TRUE(loc.isRunning());
  odometry->waitForReads(3);
  loc.stop();
  loc.stop();
  EXPECT_FALSE(loc.isRunning());
  const int afterStop = odometry->reads();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(odometry->reads(), afterStop) << "no worker is left ticking";
  // A restarted worker goes on with the same cloud and baseline: an observation far from the
  // odometry pose, made while stopped, is neither undone nor rebuilt around the odometry.
  Observation far;
  far.pose = makePose(1.0F, 1.0F, 0.0F);
  loc.observe(far);
  const Pose observed = loc.getPose();
  ASSERT_NEAR(observed.position.x(), 1.0F, 0.01);
  const auto cloud = cloudOf(loc);
  loc.start();
  EXPECT_TRUE(loc.isRunning());
  odometry->waitForReads(odometry->reads() + 3);
  loc.stop();
  EXPECT_EQ(cloudOf(loc).size(), cloud.size());
  EXPECT_NEAR(loc.getPose().position.x(), observed.position.x(), 0.01);
  EXPECT_NEAR(loc.getPose().position.y(), observed.position.y(), 0.01);
}

TEST(LocalizationServiceTest, ConcurrentStartAndStop) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  Localization loc(odometry, withPeriod(0));
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) (i + t) % 2 ? loc.start() : loc.stop();
    });
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i) (void)loc.getPose();
  });
  for (auto& t : threads) t.join();
  reader.join();
  loc.start();
  const int reads = odometry->reads();
  odometry->waitForReads(reads + 2);
  loc.stop();
  const int afterStop = odometry->reads();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(odometry->reads(), afterStop);
}

TEST(LocalizationServiceTest, ZeroPeriodTicksBackToBackAndStillStops) {
  for (int period : {0, -5}) {
    auto odometry = std::make_shared<ScriptedOdometry>();
    const auto start = Clock::now();
    Localization loc(odometry, withPeriod(period));
    odometry->waitForReads(500);
    EXPECT_LT(Clock::now() - start, 2s) << "no sleeping between ticks";
    loc.stop();
  }
}

TEST(LocalizationServiceTest, AnOverrunTickIsFollowedAtOnceAndNotMadeUp) {
  // The lower bounds hold by the schedule whatever the load; the one upper bound leaves half a
  // period for the worker to be scheduled.
  auto odometry = std::make_shared<ScriptedOdometry>();
  odometry->makeSlow(3, 250ms);
  Localization loc(odometry, withPeriod(100));
  odometry->waitForReads(7);
  loc.stop();
  const auto starts = odometry->starts();
  const auto ends = odometry->ends();
  const auto slowEnd = ends[3];
  EXPECT_LT(starts[4] - slowEnd, 50ms) << "the next tick follows the overrun at once";
  EXPECT_GE(starts[5] - slowEnd, 100ms) << "the period counts from that moment: no catching up";
  EXPECT_GE(starts[6] - slowEnd, 200ms);
}

TEST(LocalizationServiceTest, StopEndsALongSleepAtOnce) {
  // Each stop is far below the period; the best of three shows it does not wait at all.
  auto odometry = std::make_shared<ScriptedOdometry>();
  Localization loc(odometry, withPeriod(10'000));
  auto fastest = Clock::duration::max();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) loc.start();
    odometry->waitForReads(attempt + 1);
    std::this_thread::sleep_for(5ms);  // into the sleep
    const auto start = Clock::now();
    loc.stop();
    const auto took = Clock::now() - start;
    EXPECT_LT(took, 2s);
    fastest = std::min(fastest, took);
  }
  EXPECT_LT(fastest, 50ms);
  EXPECT_EQ(odometry->reads(), 3) << "one tick per start: the wake ends the worker, not the sleep";
}

TEST(LocalizationServiceTest, AFailingTickIsSkipped) {
  auto odometry = std::make_shared<ScriptedOdometry>();
  odometry->setPose(makePose(0.4F, 0.1F, 0.0F));
  // Every read fails until the test has looked; a fixed count would race the worker.
  odometry->failNext(std::numeric_limits<int>::max());
  Localization loc(odometry, withPeriod(1));
  odometry->waitForReads(5);
  EXPECT_TRUE(cloudOf(loc).empty()) << "failed ticks change nothing";
  odometry->failNext(0);
  odometry->waitForReads(odometry->reads() + 3);
  EXPECT_NEAR(loc.getPose().position.x(), 0.4F, 0.01) << "ticking went on";
  loc.stop();
}

TEST(LocalizationServiceExitTest, AClosedGateStopsOdometryReads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto odometry = std::make_shared<ScriptedOdometry>();
        auto* leaked = new Localization(odometry, withPeriod(1));  // as if still running at exit
        odometry->waitForReads(3);
        OdometryExitGate::instance().close();
        const int reads = odometry->reads();
        std::this_thread::sleep_for(30ms);
        (void)leaked;
        std::exit(odometry->reads() == reads ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
