// murvane.hal.mock: the process-wide mock platform, its simulated world and the simulator records.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "HalBindings.hpp"
#include "libvorn/bind/RecordProtocol.hpp"
#include "libvorn/geometry/RequireFinite.hpp"
#include "libvorn/mock/MockPlatform.hpp"
#include "libvorn/sim/SimWorld.hpp"

namespace py = pybind11;

namespace libvorn::hal {
namespace {

using platform::mock::core::MockPlatform;
using platform::mock::core::MotorDir;
using platform::mock::core::ServoMode;
using libvorn::map::WorldMap;
using libvorn::sim::Pose2D;
using libvorn::sim::RobotConfig;
using libvorn::sim::SimMotorMap;
using libvorn::sim::SimWorld;
using libvorn::bind::defValueRecord;
using libvorn::bind::field;
using libvorn::geometry::requireFinite;

// Every binding in this file goes through this accessor, so all Python calls act on the one
// process-wide MockPlatform, and two scripts in one process share its state and its simulated
// world.
MockPlatform& platform() { return MockPlatform::instance(); }

// The settable time of use_manual_clock; read without the interpreter lock by whichever thread
// triggers an auto-tick.
std::atomic<double> manualClockTime{0.0};

// A plain function with no captures, installed by use_manual_clock as the clock source; loading
// the atomic lets a thread without the interpreter lock see the last time stored from Python.
double manualClock() { return manualClockTime.load(); }

// Refuses the call, naming the first argument that is NaN or infinite, before it changes
// anything; a float argument beyond single precision arrives here as infinite.
void requireFiniteArguments(std::initializer_list<std::pair<const char*, double>> arguments) {
  // The checks run in the order listed, so with gx and gz both NaN the error names gx; the callers
  // run this before touching the platform, so a refused call leaves nothing half-stored.
  for (const auto& [name, value] : arguments) requireFinite(name, value);
}

// Runs fn on the attached world under the platform's simulation lock.
template <typename Fn>
void withWorld(Fn&& fn) {
  // The lambda captures fn by reference, which holds because withSimLocked calls it before
  // returning, while the simulation lock is held.
  platform().withSimLocked([&](SimWorld* world) {
    // A null world means configure_sim has not run or detach_sim removed the world; fn is then
    // never called, and pybind11 turns the std::runtime_error into a Python RuntimeError.
    if (world == nullptr)
      throw std::runtime_error("no simulation attached (call configure_sim first)");
    // fn gets a reference, so the callers never see a null world.
    fn(*world);
  });
}

// The records are bound first in bindMock so that the functions bound after them show the Python
// record names in their generated signatures instead of C++ type names.
void bindRecords(py::module_& m) {
  py::class_<Pose2D> pose(m, "Pose2D",
                          "A simulator pose: x, y of the rotation centre in table cm, theta in "
                          "radians counter-clockwise from +x.");
  // A factory init lets any of the three values be passed by keyword; Pose2D() with no arguments
  // is the origin facing +x.
  pose.def(py::init([](float x, float y, float theta) { return Pose2D{x, y, theta}; }),
           py::arg("x") = 0.0F, py::arg("y") = 0.0F, py::arg("theta") = 0.0F)
      .def_readwrite("x", &Pose2D::x, "Table x, cm.")
      .def_readwrite("y", &Pose2D::y, "Table y, cm.")
      .def_readwrite("theta", &Pose2D::theta, "Heading, radians counter-clockwise from +x.");
  // The field names match the three read-write attributes above.
  defValueRecord(pose, field("x", &Pose2D::x), field("y", &Pose2D::y),
                 field("theta", &Pose2D::theta));

  py::class_<RobotConfig> robot(
      m, "RobotConfig",
      "The simulated robot's footprint (cm) and wheel geometry (metres). The body frame has x "
      "forward and y to the left, with its origin at the footprint centre.");
  // Only the default constructor exists, so a config is built and then changed field by field,
  // e.g. r = RobotConfig(); r.widthCm = 20.0.
  robot.def(py::init<>(), "The defaults: an 18 x 18 cm robot with 3 cm wheels 15 cm apart.")
      .def_readwrite("widthCm", &RobotConfig::widthCm, "Footprint across the robot (body y), cm.")
      .def_readwrite("lengthCm", &RobotConfig::lengthCm,
                     "Footprint along the heading (body x), cm.")
      .def_readwrite("rotationCenterForwardCm", &RobotConfig::rotationCenterForwardCm,
                     "Body-frame x of the rotation centre (the point Pose2D places), cm from the "
                     "footprint centre.")
      .def_readwrite("rotationCenterStrafeCm", &RobotConfig::rotationCenterStrafeCm,
                     "Body-frame y of the rotation centre, cm, positive to the left.")
      .def_readwrite("wheelRadiusM", &RobotConfig::wheelRadiusM, "Wheel radius, metres.")
      .def_readwrite("trackWidthM", &RobotConfig::trackWidthM,
                     "Left to right wheel distance, metres.")
      .def_readwrite("wheelBaseM", &RobotConfig::wheelBaseM,
                     "Front to rear wheel distance, metres (four-wheel layout only).");
  // All seven attributes bound above are listed here in the same order, so a field added to
  // RobotConfig needs an entry in both places.
  defValueRecord(robot, field("widthCm", &RobotConfig::widthCm),
                 field("lengthCm", &RobotConfig::lengthCm),
                 field("rotationCenterForwardCm", &RobotConfig::rotationCenterForwardCm),
                 field("rotationCenterStrafeCm", &RobotConfig::rotationCenterStrafeCm),
                 field("wheelRadiusM", &RobotConfig::wheelRadiusM),
                 field("trackWidthM", &RobotConfig::trackWidthM),
                 field("wheelBaseM", &RobotConfig::wheelBaseM));

  // wheelPorts and wheelInverted read as new 4-element lists and are replaced whole.
  py::class_<SimMotorMap> motors(
      m, "SimMotorMap", "The simulated robot's wheel layout, motor-port map and motor model.");
  // Because list fields come back as copies, m.wheelPorts[0] = 2 only changes a temporary list;
  // write m.wheelPorts = [2, 1, 3, 0] to change the map.
  motors.def(py::init<>(), "The defaults: two wheels, left on port 0, right on port 1.")
      .def_readwrite(
          "wheelLayout", &SimMotorMap::wheelLayout,
          "1: four wheels (wheelPorts, wheelInverted); anything else: two wheels (left/right).")
      .def_readwrite("leftPort", &SimMotorMap::leftPort,
                     "Motor port of the left wheel (two-wheel layout).")
      .def_readwrite("rightPort", &SimMotorMap::rightPort,
                     "Motor port of the right wheel (two-wheel layout).")
      .def_readwrite("leftInverted", &SimMotorMap::leftInverted,
                     "Whether the left wheel negates its commands (never its readings).")
      .def_readwrite("rightInverted", &SimMotorMap::rightInverted,
                     "Whether the right wheel negates its commands (never its readings).")
      .def_readwrite("wheelPorts", &SimMotorMap::wheelPorts,
                     "Four-wheel layout: motor ports of wheels 0 to 3 (0 and 2 on the left); a new "
                     "list on each read, assign a whole list.")
      .def_readwrite("wheelInverted", &SimMotorMap::wheelInverted,
                     "Four-wheel layout: inversion of wheels 0 to 3; a new list on each read, "
                     "assign a whole list.")
      .def_readwrite("maxWheelSpeed", &SimMotorMap::maxWheelSpeed,
                     "Wheel speed at a 100 % power command, rad/s.")
      .def_readwrite("motorTimeConstantS", &SimMotorMap::motorTimeConstantS,
                     "Time constant of the first-order wheel response, seconds.")
      .def_readwrite("ticksToRad", &SimMotorMap::ticksToRad,
                     "Wheel radians per encoder tick (2\\u03c0/1440).")
      .def_readwrite(
          "sampleRateHz", &SimMotorMap::sampleRateHz,
          "Velocity commands and back-EMF count encoder ticks per 1/sampleRateHz seconds.")
      .def_readwrite("viscousFriction", &SimMotorMap::viscousFriction, "Viscous friction, 1/s.")
      .def_readwrite("coulombFriction", &SimMotorMap::coulombFriction,
                     "Coulomb friction, rad/s\\u00b2.")
      .def_readwrite(
          "bemfNoiseStd", &SimMotorMap::bemfNoiseStd,
          "Standard deviation of the back-EMF noise, in back-EMF units (ticks per sample).");
  // The fourteen attributes bound above are all listed here, in the same order.
  defValueRecord(motors, field("wheelLayout", &SimMotorMap::wheelLayout),
                 field("leftPort", &SimMotorMap::leftPort),
                 field("rightPort", &SimMotorMap::rightPort),
                 field("leftInverted", &SimMotorMap::leftInverted),
                 field("rightInverted", &SimMotorMap::rightInverted),
                 field("wheelPorts", &SimMotorMap::wheelPorts),
                 field("wheelInverted", &SimMotorMap::wheelInverted),
                 field("maxWheelSpeed", &SimMotorMap::maxWheelSpeed),
                 field("motorTimeConstantS", &SimMotorMap::motorTimeConstantS),
                 field("ticksToRad", &SimMotorMap::ticksToRad),
                 field("sampleRateHz", &SimMotorMap::sampleRateHz),
                 field("viscousFriction", &SimMotorMap::viscousFriction),
                 field("coulombFriction", &SimMotorMap::coulombFriction),
                 field("bemfNoiseStd", &SimMotorMap::bemfNoiseStd));
}

void bindSimulation(py::module_& m) {
  // worldMap is a murvane.map type; the module body imports murvane.map before binding, so a
  // Python WorldMap argument can be converted.
  m.def(
      "configure_sim",
      [](const RobotConfig& robot, const SimMotorMap& motors, const WorldMap& worldMap,
         const Pose2D& start) { platform().configureSim(robot, motors, worldMap, start); },
      py::arg("robot"), py::arg("motors"), py::arg("world_map"), py::arg("start"),
      "Attach a new simulated world (a copy of world_map) with the robot at start (a Pose2D in "
      "cm), replacing any earlier one; the simulation's origin becomes start.");
  // After this call the world-based calls (attach_line_sensor, attach_distance_sensor,
  // detach_sensor) raise RuntimeError, and the pose and trajectory queries return zero or empty
  // values.
  m.def("detach_sim", [] { platform().detachSim(); }, "Remove the simulated world, if any.");
  m.def("has_sim", [] { return platform().hasSim(); }, "Whether a simulated world is attached.");
  // dt reaches tickSim as a single-precision float.
  m.def(
      "tick_sim", [](float dt) { platform().tickSim(dt); }, py::arg("dt"),
      "Advance the simulated world by dt seconds; nothing without a world.");
  m.def(
      "sim_pose", [] { return platform().simPose(); },
      "The robot's Pose2D on the table (cm, radians); zero without a world.");
  // Example: with start (50, 20, π/2) and the robot 10 cm further along its heading, sim_pose
  // reads about (50, 30, π/2) while this reads about (10, 0, 0).
  m.def(
      "sim_relative_pose", [] { return platform().simRelativePose(); },
      "The robot's Pose2D (cm, radians) in the frame of the simulation's origin: x along the "
      "origin's heading, y to its left; zero without a world.");
  // configure_sim also sets the origin, namely to start, so this is needed only to re-zero the
  // frame later on.
  m.def(
      "reset_sim_origin", [] { platform().resetSimOrigin(); },
      "Make the current simulated pose the origin of sim_relative_pose.");
  m.def(
      "sim_yaw_rate", [] { return platform().simYawRate(); },
      "The simulated yaw rate of the last step, rad/s counter-clockwise; 0 without a world.");
  m.def(
      "trajectory",
      [] {
        // withSimLocked returns the lambda's value here; the vector is copied while the lock is
        // held, so Python gets a snapshot that later ticks cannot change, converted to a list of
        // Pose2D by pybind11/stl.h.
        return platform().withSimLocked(
            [](SimWorld* world) { return world ? world->trajectory : std::vector<Pose2D>{}; });
      },
      "A copy of the simulated path; empty without a simulation.");

  // Auto-tick measures time with whatever setClockSource last installed: the steady clock unless
  // use_manual_clock has been called.
  m.def(
      "set_auto_tick_enabled", [](bool on) { platform().setAutoTickEnabled(on); }, py::arg("on"),
      "Whether gyro, analog and odometry reads advance the world by the clock time since the "
      "last one (off by default); switching restarts the count.");
  m.def(
      "is_auto_tick_enabled", [] { return platform().isAutoTickEnabled(); },
      "Whether auto-tick is on.");
  m.def(
      "set_auto_tick_max_step",
      [](float s) {
        // NaN and infinity are refused here; a finite value of 0 or below passes this check and is
        // left to setAutoTickMaxStep.
        requireFinite("s", s);
        platform().setAutoTickMaxStep(s);
      },
      py::arg("s"),
      "The longest step one auto-tick takes, seconds (default 0.05; only values above 0 are "
      "taken). Time beyond it is dropped.");
  // The time is stored before the clock source is switched, so the first auto-tick that reads the
  // new clock already sees t and never an older value.
  m.def(
      "use_manual_clock",
      [](double t) {
        requireFinite("t", t);
        manualClockTime.store(t);
        // With auto-tick on, use_manual_clock(0.0) followed by set_manual_clock(0.02) lets the
        // next gyro, analog or odometry read advance the world by 0.02 s; a jump to 1.0 would
        // advance it only by the maximum step, 0.05 s by default.
        platform().setClockSource(manualClock);
      },
      py::arg("t") = 0.0, "Auto-tick follows a settable time (set_manual_clock) from now on.");
  m.def(
      "set_manual_clock",
      [](double t) {
        requireFinite("t", t);
        // This only stores the time; it has an effect while manualClock is the installed source.
        manualClockTime.store(t);
      },
      py::arg("t"), "Set the time in seconds that the manual clock reads.");
  // The empty {} argument reselects the steady clock; manualClockTime keeps its value, and a later
  // use_manual_clock overwrites it anyway.
  m.def(
      "use_default_clock", [] { platform().setClockSource({}); },
      "Auto-tick follows the steady system clock again.");

  // port is a std::uint8_t, so pybind11 refuses a Python int outside 0 to 255 with a TypeError
  // before the body runs.
  m.def(
      "attach_line_sensor",
      [](std::uint8_t port, float forwardCm, float strafeCm, std::string name) {
        // The offsets are checked before withWorld, so a bad value raises before the simulation
        // lock is taken or the world is changed.
        requireFiniteArguments({{"forward_cm", forwardCm}, {"strafe_cm", strafeCm}});
        // name is moved into the world; capturing by reference holds because withWorld calls the
        // lambda before returning.
        withWorld(
            [&](SimWorld& w) { w.attachLineSensor(port, forwardCm, strafeCm, std::move(name)); });
      },
      py::arg("port"), py::arg("forward_cm"), py::arg("strafe_cm"), py::arg("name"),
      "Mount a simulated line sensor on analog port, forward_cm ahead of and strafe_cm left of "
      "the rotation centre, replacing any sensor there: get_analog(port) reads 0 on a black "
      "line and 1023 off it. RuntimeError without a simulation.");
  m.def(
      "attach_distance_sensor",
      [](std::uint8_t port, float forwardCm, float strafeCm, float angleRad, float maxRangeCm,
         std::string name) {
        // The four checks run in this order before the lock is taken; angle_rad = π/2 points the
        // ray to the robot's left.
        requireFiniteArguments({{"forward_cm", forwardCm},
                                {"strafe_cm", strafeCm},
                                {"angle_rad", angleRad},
                                {"max_range_cm", maxRangeCm}});
        withWorld([&](SimWorld& w) {
          w.attachDistanceSensor(port, forwardCm, strafeCm, angleRad, maxRangeCm, std::move(name));
        });
      },
      py::arg("port"), py::arg("forward_cm"), py::arg("strafe_cm"), py::arg("angle_rad"),
      py::arg("max_range_cm"), py::arg("name"),
      "Mount a simulated distance sensor on analog port, at forward_cm and strafe_cm (cm), its "
      "ray angle_rad counter-clockwise from the heading and max_range_cm long: get_analog(port) "
      "reads a raw value 0 to 1023 from the nearest wall (275 when none is in range). "
      "RuntimeError without a simulation.");
  // No float arguments here, so only a missing world or an out-of-range port raises.
  m.def(
      "detach_sensor",
      [](std::uint8_t port) { withWorld([&](SimWorld& w) { w.detachSensor(port); }); },
      py::arg("port"),
      "Remove the simulated sensor on an analog port, if any. RuntimeError without a "
      "simulation.");
}

void bindDeviceState(py::module_& m) {
  // The direction constants are exported as plain ints so that the first element of motor_slot can
  // be compared with them, e.g. motor_slot(0)[0] == FORWARD.
  m.attr("OFF") = static_cast<int>(MotorDir::OFF);
  m.attr("BACKWARD") = static_cast<int>(MotorDir::BACKWARD);
  m.attr("FORWARD") = static_cast<int>(MotorDir::FORWARD);

  m.def(
      "motor_slot",
      [](std::uint8_t port) {
        const auto slot = platform().motorSlot(port);
        // The enum is cast to int because the tuple goes to Python as plain numbers.
        return std::make_tuple(static_cast<int>(slot.dir), slot.duty);
      },
      py::arg("port"), "(dir, duty) last commanded on a motor port; (0, 0) for a port above 3.");
  m.def(
      "motor_command_to_signed_percent",
      [](std::uint8_t dir, std::uint32_t duty) {
        // dir is cast straight to MotorDir, so any byte reaches the platform; for example FORWARD
        // with duty 400 gives 100, and BACKWARD with duty 399 gives -99.
        return platform().motorCommandToSignedPercent(static_cast<MotorDir>(dir), duty);
      },
      py::arg("dir"), py::arg("duty"),
      "The signed percent of a motor command: FORWARD gives duty // 4, BACKWARD -(duty // 4), "
      "anything else 0.");
  m.def(
      "set_servo",
      [](std::uint8_t port, std::uint8_t mode, std::uint16_t position) {
        // ServoMode{mode} brace-initialises the enum from the byte, so any mode 0 to 255 is stored
        // as given.
        platform().setServo(port, ServoMode{mode}, position);
      },
      py::arg("port"), py::arg("mode"), py::arg("position"),
      "Store a servo command on port 0 to 3 (others ignored); stored, never interpreted.");
  m.def(
      "servo_slot",
      [](std::uint8_t port) {
        const auto slot = platform().servoSlot(port);
        // mode is cast to int for Python; position passes through unchanged.
        return std::make_tuple(static_cast<int>(slot.mode), slot.position);
      },
      py::arg("port"), "(mode, position) of a servo port; (0, 0) for a port above 3.");
  // value is a std::uint16_t, so Python ints from 0 to 65535 pass the conversion and any other
  // value raises TypeError before the call.
  m.def(
      "set_analog_value",
      [](std::uint8_t port, std::uint16_t value) { platform().setAnalogValue(port, value); },
      py::arg("port"), py::arg("value"),
      "Store the reading of analog port 0 to 5 (others ignored), at most 1023.");
  m.def(
      "get_analog", [](std::uint8_t port) { return platform().getAnalog(port); }, py::arg("port"),
      "The 10-bit reading of analog port 0 to 5 (0 for others): a simulated sensor's reading "
      "when one sits on the port, else the stored value with noise. May advance the world "
      "(auto-tick).");
  m.def(
      "set_digital_value",
      [](std::uint8_t bit, bool value) { platform().setDigitalValue(bit, value); }, py::arg("bit"),
      py::arg("value"), "Set or clear digital input 0 to 15 (others ignored).");
  m.def(
      "get_digital", [](std::uint8_t bit) { return platform().getDigital(bit); }, py::arg("bit"),
      "Digital input 0 to 15; False for others.");
  // For example, with only inputs 0 and 3 set this returns 1 + 8 = 9.
  m.def(
      "get_digital_raw", [] { return platform().getDigitalRaw(); },
      "All sixteen digital inputs as one int, input n in bit n.");
  m.def(
      "set_imu_values",
      [](float gx, float gy, float gz, float ax, float ay, float az, float mx, float my, float mz) {
        // All nine values are checked before setIMUValues, so a NaN in mz leaves every stored IMU
        // value unchanged.
        requireFiniteArguments({{"gx", gx},
                                {"gy", gy},
                                {"gz", gz},
                                {"ax", ax},
                                {"ay", ay},
                                {"az", az},
                                {"mx", mx},
                                {"my", my},
                                {"mz", mz}});
        platform().setIMUValues(gx, gy, gz, ax, ay, az, mx, my, mz);
      },
      py::arg("gx"), py::arg("gy"), py::arg("gz"), py::arg("ax"), py::arg("ay"), py::arg("az"),
      py::arg("mx"), py::arg("my"), py::arg("mz"),
      "Store the IMU's gyro (rad/s), accelerometer and magnetometer values; reads add noise.");
  m.def(
      "get_gyro_z", [] { return platform().getGyroZ(); },
      "Gyro z in rad/s with noise: the simulated yaw rate when a world is attached. May "
      "advance the world (auto-tick).");
  m.def(
      "update", [] { return platform().update(); },
      "Step the simple motor model used without a simulation; returns True.");
  // A 32-bit microsecond count wraps after 2^32 µs, about 4295 s or 71.6 minutes, so differences
  // across a wrap need unsigned 32-bit arithmetic.
  m.def(
      "get_last_update_us", [] { return platform().getLastUpdateUs(); },
      "Microseconds since the platform was built, wrapping at 32 bits.");
}

}  // namespace

// Records come first so that the simulation and device functions bound after them name the Python
// record types in their signatures.
void bindMock(py::module_& mock) {
  bindRecords(mock);
  bindSimulation(mock);
  bindDeviceState(mock);
}

}  // namespace libvorn::hal
