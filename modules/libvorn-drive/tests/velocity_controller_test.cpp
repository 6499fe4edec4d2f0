/*
 * Tests VelocityController, a velocity PID loop with static, velocity and acceleration
 * feedforward, an output clamp, a low-pass filter on the derivative of the measurement, and
 * conditional integration. compute returns the command and writes the saturation flag, updating
 * the integral, previous measurement and filtered derivative, which VelocityControllerProbe reads
 * directly. Most tests run a hit controller and a twin through the same warm-up. The hit gets a
 * bad input and the twin gets its finite equivalent or nothing; both must then hold equal state
 * and give bit-equal outputs. Non-finite gains and samples must be refused with an exact message
 * and leave no trace.
 */
#include "libvorn/drive/VelocityController.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "libvorn/geometry/RefusalChecks.hpp"

using libvorn::geometry::testing::expectRefused;
using libvorn::geometry::testing::spelled;

namespace libvorn::drive {

// Reads the controller's private state.
class VelocityControllerProbe {
 public:
  // Each accessor returns one private field by value; the controller must grant this class access
  // for these reads to compile.
  static double integral(const VelocityController& c) { return c.integral; }
  static double prevMeasurement(const VelocityController& c) { return c.prevMeasurement; }
  static double filteredDerivative(const VelocityController& c) { return c.filteredDerivative; }
};

namespace {

using Probe = VelocityControllerProbe;
using foundation::Feedforward;
using foundation::PidGains;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string testName(std::string name) {
  // gtest parameter names may hold only letters, digits and underscores, so every other character,
  // spaces and dashes included, becomes '_'; the unsigned char cast keeps isalnum defined for
  // negative chars.
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return testName(info.param.name);
}

struct StepCase {
  const char* name;
  PidGains gains;
  Feedforward ff;
  double w_ref, a_ref, w_meas, dt, u_max;
  double expected_u;
  bool expected_saturated;
};

// Names each case in failure output instead of dumping its bytes.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class FirstStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(FirstStepTest, ReturnsCommandAndSaturation) {
  const StepCase& c = GetParam();
  VelocityController controller(c.gains, c.ff);
  // Starting the flag at the opposite value proves that compute wrote it.
  bool saturated = !c.expected_saturated;
  const double u = controller.compute(c.w_ref, c.a_ref, c.w_meas, c.dt, c.u_max, &saturated);
  EXPECT_DOUBLE_EQ(u, c.expected_u) << c.name;
  EXPECT_EQ(saturated, c.expected_saturated) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    ControlLaw, FirstStepTest,
    ::testing::Values(
        StepCase{"pass-through", {}, {0, 1, 0}, 1.0, 0, 0, 0.02, kInf, 1.0, false},
        StepCase{"pass-through clamped", {}, {0, 1, 0}, 1.0, 0, 0, 0.02, 0.5, 0.5, true},
        StepCase{"negative u_max clamps by magnitude",
                 {},
                 {0, 1, 0},
                 -1.0,
                 0,
                 0,
                 0.02,
                 -0.5,
                 -0.5,
                 true},
        StepCase{
            "no static term at zero reference", {}, {0.2, 0, 0}, 0.0, 0, 0, 0.02, kInf, 0.0, false},
        StepCase{
            "no static term at negative zero", {}, {0.2, 0, 0}, -0.0, 0, 0, 0.02, kInf, 0.0, false},
        StepCase{"static term follows reference sign",
                 {},
                 {0.2, 0, 0},
                 -0.5,
                 0,
                 -0.5,
                 0.02,
                 kInf,
                 -0.2,
                 false},
        StepCase{"acceleration feedforward", {}, {0, 0, 0.5}, 0.0, 2.0, 0, 0.02, kInf, 1.0, false},
        StepCase{"proportional on error", {2, 0, 0}, {}, 1.0, 0, 0.25, 0.02, kInf, 1.5, false},
        // Derivative on the measurement: raw = 1 / 0.1, filtered = 0.3 * 10, u = -kd * 3.
        StepCase{"derivative on measurement", {0, 0, 1}, {}, 0.0, 0, 1.0, 0.1, kInf, -3.0, false},
        StepCase{"derivative ignores zero dt", {0, 0, 1}, {}, 0.0, 0, 1.0, 0.0, kInf, 0.0, false},
        StepCase{"derivative ignores NaN dt", {0, 0, 1}, {}, 0.0, 0, 1.0, kNaN, kInf, 0.0, false}),
    caseName<StepCase>);

TEST(VelocityControllerTest, NaNOutputPassesThroughAsSaturatedAndFreezesIntegral) {
  // Finite but huge gains: kv * w_ref overflows to +inf and kp * e to -inf.
  VelocityController c({1e308, 1, 0}, {0, 1e308, 0});
  // The NaN sum is returned as is with the flag set, even though u_max is 1.0, and the integral
  // stays 0 instead of taking this step's error of 10 − 30 = −20.
  bool saturated = false;
  const double u = c.compute(10.0, 0, 30.0, 0.02, 1.0, &saturated);
  EXPECT_TRUE(std::isnan(u));
  EXPECT_TRUE(saturated);
  EXPECT_EQ(Probe::integral(c), 0.0);
}

// Bundles the three fields carried between calls; the defaulted == compares them exactly, so twins
// must match bit for bit.
struct State {
  double integral, prevMeasurement, filteredDerivative;
  bool operator==(const State&) const = default;
};

State stateOf(const VelocityController& c) {
  return {Probe::integral(c), Probe::prevMeasurement(c), Probe::filteredDerivative(c)};
}

// One call of compute.
struct Step {
  double w_ref, a_ref, w_meas, dt, u_max;
};

struct Output {
  double u;
  bool saturated;
  bool operator==(const Output&) const = default;
};

// Runs the steps in order on one controller and collects each command and flag for exact
// comparison between twins.
std::vector<Output> run(VelocityController& c, const std::vector<Step>& steps) {
  std::vector<Output> outputs;
  for (const Step& s : steps) {
    Output out{0.0, false};
    out.u = c.compute(s.w_ref, s.a_ref, s.w_meas, s.dt, s.u_max, &out.saturated);
    outputs.push_back(out);
  }
  return outputs;
}

// Every term active, and a clamp that the warm-up reaches, so each part of the state matters.
constexpr PidGains kActiveGains{0.8, 1.5, 0.05};
constexpr Feedforward kActiveFF{0.1, 1, 0.2};

VelocityController activeController() { return VelocityController(kActiveGains, kActiveFF); }

// Steps are {w_ref, a_ref, w_meas, dt, u_max}; over kLater the measurement climbs to and past the
// 1.0 reference, so the error changes sign.
const std::vector<Step> kWarmUp = {{1.0, 0.5, 0.2, 0.02, 1.1}, {1.0, 0.5, 0.6, 0.02, 1.1}};
const std::vector<Step> kLater = {{1.0, 0.5, 0.7, 0.02, 1.1},
                                  {1.0, 0.5, 0.9, 0.02, 1.1},
                                  {1.0, 0.5, 1.0, 0.02, 1.1},
                                  {1.0, 0.5, 1.05, 0.02, 1.1}};

struct BadSampleCase {
  const char* name;
  Step bad;
  // The finite step whose effect on the state the bad one must have; none for no effect.
  std::optional<Step> twin;
};

void PrintTo(const BadSampleCase& c, std::ostream* os) { *os << c.name; }

class BadSampleTest : public ::testing::TestWithParam<BadSampleCase> {};

TEST_P(BadSampleTest, KeepsTheIntegralAndLaterStepsRunAsAfterItsTwin) {
  const BadSampleCase& c = GetParam();
  VelocityController hit = activeController();
  VelocityController twin = activeController();
  run(hit, kWarmUp);
  run(twin, kWarmUp);
  const double integralBefore = Probe::integral(hit);
  // The bad step must not move the integral at all; the twin then takes the finite twin step, or
  // nothing.
  run(hit, {c.bad});
  EXPECT_EQ(Probe::integral(hit), integralBefore);
  if (c.twin) run(twin, {*c.twin});
  EXPECT_EQ(stateOf(hit), stateOf(twin));
  EXPECT_EQ(run(hit, kLater), run(twin, kLater));
  EXPECT_EQ(stateOf(hit), stateOf(twin));
}

// A step with no error and no clamp leaves the integral exactly where it was, so as a twin it
// moves only the derivative state.
constexpr Step derivativeOnly(double w_meas, double dt) { return {w_meas, 0, w_meas, dt, kInf}; }

// In the first case, e ≈ 1e300 times dt = 1e300 overflows, so only the derivative state may
// change, exactly as in its zero-error twin. In the second case the twin runs nothing, so even the
// previous measurement must stay at the warm-up's 0.6.
INSTANTIATE_TEST_SUITE_P(
    NonFinite, BadSampleTest,
    ::testing::Values(
        // Finite values whose products overflow: only the integral would go infinite.
        BadSampleCase{"integral step that overflows",
                      {1e300, 0.5, 0.8, 1e300, kInf},
                      derivativeOnly(0.8, 1e300)},
        // The derivative sample itself is infinite, so the filter keeps what it had.
        BadSampleCase{"dt too short to divide by", {1.0, 0.5, 0.8, 5e-324, 1.1}, std::nullopt}),
    caseName<BadSampleCase>);

// Exactly one pointer is set: pid when feedforward is false, ff when it is true; the other stays
// null and is never used.
struct GainField {
  const char* name;  // as in the message
  bool feedforward;
  double PidGains::* pid;
  double Feedforward::* ff;
};

const GainField kGainFields[] = {
    {"PidGains.kp", false, &PidGains::kp, nullptr},
    {"PidGains.ki", false, &PidGains::ki, nullptr},
    {"PidGains.kd", false, &PidGains::kd, nullptr},
    {"Feedforward.ks", true, nullptr, &Feedforward::ks},
    {"Feedforward.kv", true, nullptr, &Feedforward::kv},
    {"Feedforward.ka", true, nullptr, &Feedforward::ka},
};

TEST(VelocityControllerTest, NonFiniteGainIsRefusedWhereverItEnters) {
  for (const GainField& f : kGainFields) {
    for (double bad : {kNaN, kInf, -kInf}) {
      SCOPED_TRACE(std::string(f.name) + " = " + spelled(bad));
      // The message names the struct and the field, e.g. "PidGains.kp must be finite, got "
      // followed by spelled(bad).
      const std::string message = std::string(f.name) + " must be finite, got " + spelled(bad);
      PidGains badGains = kActiveGains;
      Feedforward badFF = kActiveFF;
      if (f.feedforward)
        badFF.*f.ff = bad;
      else
        badGains.*f.pid = bad;

      // Construction with the bad field must throw.
      expectRefused([&] { (void)VelocityController(badGains, badFF); }, message);

      VelocityController hit = activeController();
      VelocityController twin = activeController();
      run(hit, kWarmUp);
      run(twin, kWarmUp);
      if (f.feedforward)
        expectRefused([&] { hit.setFF(badFF); }, message);
      else
        expectRefused([&] { hit.setGains(badGains); }, message);
      // Only kp and kv are checked here; the kLater comparison at the end covers the rest of the
      // refused setter's effect.
      EXPECT_EQ(hit.gains().kp, kActiveGains.kp);
      EXPECT_EQ(hit.ff().kv, kActiveFF.kv);

      // Python's views of gains() and ff() can write a field without a setter: the step refuses.
      VelocityController written = activeController();
      run(written, kWarmUp);
      if (f.feedforward)
        const_cast<Feedforward&>(written.ff()).*f.ff = bad;
      else
        const_cast<PidGains&>(written.gains()).*f.pid = bad;
      const State before = stateOf(written);
      // compute refuses the bad stored field with the same message before changing any state.
      expectRefused([&] { written.compute(1.0, 0.5, 0.7, 0.02, 1.1, nullptr); }, message);
      EXPECT_EQ(stateOf(written), before);
      // The refused setter must leave hit behaving exactly like twin.
      EXPECT_EQ(run(hit, kLater), run(twin, kLater));
    }
  }
}

TEST(VelocityControllerTest, NonFiniteSampleIsRefusedAndLeavesNoTrace) {
  struct Door {
    const char* name;
    double Step::* field;
  };
  // Only the three samples are refused this way; non-finite dt and u_max are accepted, as the
  // tests below show.
  const Door doors[] = {
      {"w_ref", &Step::w_ref}, {"a_ref", &Step::a_ref}, {"w_meas", &Step::w_meas}};
  for (const Door& door : doors) {
    for (double bad : {kNaN, kInf, -kInf}) {
      SCOPED_TRACE(std::string(door.name) + " = " + spelled(bad));
      VelocityController hit = activeController();
      VelocityController twin = activeController();
      run(hit, kWarmUp);
      run(twin, kWarmUp);
      Step step{1.0, 0.5, 0.8, 0.02, 1.1};
      // The member pointer puts the bad value into one field of an otherwise ordinary step.
      step.*door.field = bad;
      bool saturated = true;
      expectRefused(
          [&] {
            hit.compute(step.w_ref, step.a_ref, step.w_meas, step.dt, step.u_max, &saturated);
          },
          std::string(door.name) + " must be finite, got " + spelled(bad));
      // Refusal throws before the flag is written.
      EXPECT_TRUE(saturated) << "the flag is left alone";
      EXPECT_EQ(stateOf(hit), stateOf(twin));
      EXPECT_EQ(run(hit, kLater), run(twin, kLater));
    }
  }
}

TEST(VelocityControllerTest, InfiniteOrNaNLimitMeansNoLimit) {
  // NaN is included even though it fails every comparison against the output.
  for (double limit : {kInf, -kInf, kNaN}) {
    VelocityController c(kActiveGains, kActiveFF);
    bool saturated = true;
    const double u = c.compute(1.0, 0.5, 0.2, 0.02, limit, &saturated);
    VelocityController twin(kActiveGains, kActiveFF);
    // A fresh twin with a huge finite limit gives the reference command and state.
    EXPECT_EQ(u, twin.compute(1.0, 0.5, 0.2, 0.02, 1e300, nullptr)) << "u_max " << limit;
    EXPECT_FALSE(saturated) << "u_max " << limit;
    EXPECT_EQ(stateOf(c), stateOf(twin)) << "u_max " << limit;
  }
}

struct ZeroDtTwinCase {
  const char* name;
  PidGains gains;
  Feedforward ff;
  std::vector<Step> before;
  Step at;  // the step whose dt is not finite
  std::vector<Step> after;
  double lastOutput;  // NaN where not pinned
};

void PrintTo(const ZeroDtTwinCase& c, std::ostream* os) { *os << c.name; }

// Combine runs each case with each non-finite dt, six tests in all.
class NonFiniteDtTest : public ::testing::TestWithParam<std::tuple<ZeroDtTwinCase, double>> {};

TEST_P(NonFiniteDtTest, RunsBitForBitAsZeroDt) {
  const auto& [c, dt] = GetParam();
  VelocityController hit(c.gains, c.ff);
  VelocityController twin(c.gains, c.ff);
  run(hit, c.before);
  run(twin, c.before);
  Step bad = c.at;
  bad.dt = dt;
  Step zero = c.at;
  zero.dt = 0.0;
  // The bad step and its dt = 0 copy must give the same output and state, and the same outputs
  // after.
  EXPECT_EQ(run(hit, {bad}), run(twin, {zero}));
  EXPECT_EQ(stateOf(hit), stateOf(twin));
  const std::vector<Output> after = run(hit, c.after);
  EXPECT_EQ(after, run(twin, c.after));
  EXPECT_EQ(stateOf(hit), stateOf(twin));
  if (!std::isnan(c.lastOutput)) {
    EXPECT_DOUBLE_EQ(after.back().u, c.lastOutput);
  }
}

// In the first case, taking the bad step as dt = 0 decays the filter from 0.3 to 0.21 and sets the
// previous measurement to 2. The third step then sees a raw derivative of 0 and a filtered value
// of 0.147, so u = 1 − 0.5 − 0.147 = 0.353, while the integral of −1 from that step is only used
// later.
INSTANTIATE_TEST_SUITE_P(
    NonFinite, NonFiniteDtTest,
    ::testing::Combine(::testing::Values(
                           // Frozen over the bad step, the third step would differentiate across
                           // both intervals and give -0.010.
                           ZeroDtTwinCase{"measurements 1 2 2",
                                          {0.5, 0.2, 1},
                                          {0, 1, 0},
                                          {{1.0, 0, 1.0, 1.0, kInf}},
                                          {1.0, 0, 2.0, 1.0, kInf},
                                          {{1.0, 0, 2.0, 1.0, kInf}},
                                          0.353},
                           ZeroDtTwinCase{"every term and a clamp",
                                          kActiveGains,
                                          kActiveFF,
                                          kWarmUp,
                                          {1.0, 0.5, 0.8, 0.02, 1.1},
                                          kLater,
                                          kNaN}),
                       ::testing::Values(kNaN, kInf, -kInf)),
    [](const ::testing::TestParamInfo<std::tuple<ZeroDtTwinCase, double>>& testInfo) {
      const double dt = std::get<1>(testInfo.param);
      // After the NaN check, dt > 0 separates +inf from −inf, giving names such as
      // measurements_1_2_2_minus_inf.
      return testName(std::string(std::get<0>(testInfo.param).name) + (std::isnan(dt) ? " NaN"
                                                                       : dt > 0       ? " inf"
                                                                                : " minus inf"));
    });

// Recorded from the controller before non-finite samples were kept out of its state: finite
// steps must give the same bits.
TEST(VelocityControllerTest, FiniteStepsKeepTheirExactResults) {
  struct RecordedStep {
    double w_ref, w_meas, dt, u_max;
    double u;
  };
  // Each row is w_ref, w_meas, dt, u_max and the expected command as an exact hex float; a_ref is
  // 0.5 throughout. The rows include dt = 0, dt = −0.01, and both finite and infinite limits.
  const RecordedStep steps[] = {
      {1, 0, 0.02, 1.1, 0x1.199999999999ap+0},     {1, 0.3, 0.02, 1.1, 0x1.199999999999ap+0},
      {1, 0.7, 0.02, 1.1, 0x1.f70a3d70a3d72p-1},   {-0.5, 0.9, 0.05, 1.1, -0x1.199999999999ap+0},
      {-0.5, 0.2, 0, 1.1, -0x1.199999999999ap+0},  {-0.5, -0.3, -0.01, 1.1, -0x1.acb588e368f08p-1},
      {0, -0.6, 0.02, kInf, 0x1.5dfd71b046844p-1}, {2, -0.1, 0.02, 0.4, 0x1.999999999999ap-2},
      {2, 1.9, 0.02, 0.4, 0x1.999999999999ap-2},   {0.25, 0.25, 0.1, kInf, -0x1.e84126b78b02ap-2},
  };
  VelocityController c = activeController();
  for (const RecordedStep& s : steps) {
    bool saturated = false;
    const double u = c.compute(s.w_ref, 0.5, s.w_meas, s.dt, s.u_max, &saturated);
    // EXPECT_EQ rather than EXPECT_DOUBLE_EQ, so any change in the order of floating-point
    // operations shows.
    EXPECT_EQ(u, s.u) << "w_ref " << s.w_ref << " w_meas " << s.w_meas << " dt " << s.dt;
  }
}

TEST(VelocityControllerTest, UnlimitedOutputIsNeverSaturated) {
  VelocityController c({3, 0, 0}, {0.1, 2, 0});
  // Set once: the first call proves the flag is written, and the rest prove it never turns true.
  bool saturated = true;
  for (double w : {-1e6, -1.0, 0.0, 1.0, 1e6}) {
    const double u = c.compute(w, 0, 0, 0.01, kInf, &saturated);
    EXPECT_FALSE(saturated) << "w_ref " << w << " u " << u;
  }
}

TEST(VelocityControllerTest, NullSaturationFlagIsAllowed) {
  VelocityController c({}, {0, 1, 0});
  // kv = 1 and w_ref = 2 give 2, clamped to 1.0 with no flag to write.
  EXPECT_DOUBLE_EQ(c.compute(2.0, 0, 0, 0.01, 1.0, nullptr), 1.0);
}

TEST(VelocityControllerTest, DerivativeFilterDecaysAndTracksMeasurementWhenDtIsNotPositive) {
  VelocityController c({0, 1, 0}, {});
  c.compute(0, 0, 1.0, 0.1, kInf, nullptr);  // filtered = 3, integral = -0.1
  const double integralBefore = Probe::integral(c);
  for (double dt : {0.0, -0.5}) {
    const double before = Probe::filteredDerivative(c);
    // The measurement moves to 5.0 and then 4.5 with no derivative sample. The filter only decays
    // by 0.7, 3 → 2.1 → 1.47, while the previous measurement follows the sample and the integral
    // is untouched.
    c.compute(0, 0, 5.0 + dt, dt, kInf, nullptr);
    EXPECT_DOUBLE_EQ(Probe::filteredDerivative(c), before * 0.7) << "dt " << dt;
    EXPECT_EQ(Probe::prevMeasurement(c), 5.0 + dt);
    EXPECT_EQ(Probe::integral(c), integralBefore) << "dt " << dt;
  }
}

struct IntegrationCase {
  const char* name;
  double ki;
  double w_ref, w_meas, u_max;
  double expected_integral;  // after one step of dt = 0.5 from zero
};

void PrintTo(const IntegrationCase& c, std::ostream* os) { *os << c.name; }

class IntegrationTest : public ::testing::TestWithParam<IntegrationCase> {};

TEST_P(IntegrationTest, FollowsConditionalRule) {
  const IntegrationCase& c = GetParam();
  // kv = 1 makes u_raw = w_ref + kp * e with kp = 1.
  VelocityController controller({1, c.ki, 0}, {0, 1, 0});
  // dt = 0.5 makes each unclamped step add half the error.
  controller.compute(c.w_ref, 0, c.w_meas, 0.5, c.u_max, nullptr);
  EXPECT_DOUBLE_EQ(Probe::integral(controller), c.expected_integral) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    AntiWindup, IntegrationTest,
    ::testing::Values(
        // Unclamped: integral += e * dt.
        IntegrationCase{"unclamped integrates error", 1.0, 1.0, 0.5, kInf, 0.25},
        // u_raw = 1 + 0.5 = 1.5 clamped to 1: error pushes further out, frozen.
        IntegrationCase{"clamped high with positive error freezes", 1.0, 1.0, 0.5, 1.0, 0.0},
        // e = -1, u_raw = 2 - 1 = 1 clamped to 0.5: diff = -0.5, e * diff > 0, so
        // integral = (-0.5 * 0.4 - 1) * 0.5 = -0.6.
        IntegrationCase{"clamped high with negative error bleeds off", 1.0, 2.0, 3.0, 0.5, -0.6},
        // e = 0 while clamped: frozen.
        IntegrationCase{"clamped with zero error freezes", 1.0, 2.0, 2.0, 1.0, 0.0},
        IntegrationCase{"zero ki never integrates", 0.0, 1.0, 0.5, kInf, 0.0},
        IntegrationCase{"negative ki never integrates", -1.0, 1.0, 0.5, kInf, 0.0}),
    caseName<IntegrationCase>);

TEST(VelocityControllerTest, IntegralFeedsTheNextStepAndChangedKiActsAtOnce) {
  VelocityController c({0, 1, 0}, {});
  c.compute(1.0, 0, 0, 0.5, kInf, nullptr);  // integral 0.5, used from the next step on
  EXPECT_DOUBLE_EQ(c.compute(0, 0, 0, 0.5, kInf, nullptr), 0.5);
  // The integral holds the accumulated error without ki, so raising ki to 4 scales the held 0.5 to
  // 2.0 at once.
  c.setGains({0, 4, 0});
  EXPECT_DOUBLE_EQ(c.compute(0, 0, 0, 0.5, kInf, nullptr), 2.0);
}

TEST(VelocityControllerTest, ResetClearsStateButKeepsGains) {
  VelocityController c({1, 1, 1}, {0.1, 1, 0});
  c.compute(1.0, 0, 0.3, 0.1, kInf, nullptr);
  c.reset();
  // All three carried fields return to zero.
  EXPECT_EQ(Probe::integral(c), 0.0);
  EXPECT_EQ(Probe::prevMeasurement(c), 0.0);
  EXPECT_EQ(Probe::filteredDerivative(c), 0.0);
  EXPECT_EQ(c.gains().kp, 1.0);
  EXPECT_EQ(c.ff().ks, 0.1);
  // After a reset the previous measurement is 0 again: raw derivative is w_meas / dt.
  VelocityController d({0, 0, 1}, {});
  d.compute(0, 0, 7.0, 1.0, kInf, nullptr);
  d.reset();
  // Here raw = (1 − 0) / 0.5 = 2 and filtered = 0.3 × 2, so u = −kd × 0.6; without the reset the
  // previous measurement would still be 7.
  EXPECT_DOUBLE_EQ(d.compute(0, 0, 1.0, 0.5, kInf, nullptr), -0.3 * 2.0);
}

TEST(VelocityControllerTest, SetFeedforwardLeavesState) {
  VelocityController c({0, 1, 0}, {});
  c.compute(1.0, 0, 0, 0.5, kInf, nullptr);
  c.setFF({0, 2, 0});
  // Changing kv to 2 keeps the integral at 0.5; with zero error, u = 2 × 1 + 1 × 0.5.
  EXPECT_DOUBLE_EQ(Probe::integral(c), 0.5);
  EXPECT_DOUBLE_EQ(c.compute(1.0, 0, 1.0, 0.5, kInf, nullptr), 2.0 + 0.5);
}

}  // namespace
}  // namespace libvorn::drive
