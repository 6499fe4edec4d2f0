"""The whole robot in the simulator: a Drive moves it, a Stm32Odometry on the mock bridge
follows it, and a Localization fuses that odometry with simulated line sensors on a table map."""

import gc
import math
import pathlib

import pytest

import murvane.coprocessor_odometry as co
import murvane.drive as drive
import murvane.hal as hal
import murvane.kinematics as kinematics
import murvane.localization as localization
import murvane.map as tablemap
from murvane.foundation import ChassisVelocity, Pose
from murvane.hal import mock

TABLE = pathlib.Path(__file__).resolve().parents[1] / "examples" / "maps" / "training-table.json"
# Port, forward and strafe offset in cm. The two right-hand sensors straddle the line at table
# y = 20 when the robot runs along y = 30, so they pin its lateral position and heading.
LINE_SENSORS = [(0, 9.0, 0.0), (1, 9.0, -10.0), (2, -9.0, -10.0)]


@pytest.fixture
def robot():
    """A differential robot on the training table; auto-tick off until a test turns it on.

    line_sensors attaches LINE_SENSORS, listed in r.line_sensors as (port, offset). A
    localization_config gives r.localization on the table map and runs the world on a manual
    clock from 0 with auto-tick on: the world moves only when the test advances the clock, but
    every sensor and odometry read, the localization thread's included, triggers the step."""

    class Robot:
        def __init__(self, start, localization_config, line_sensors):
            self.table = tablemap.load_ftmap(str(TABLE))
            mock.configure_sim(mock.RobotConfig(), mock.SimMotorMap(), self.table, start)
            mock.set_auto_tick_enabled(False)
            self.imu = hal.IMU()
            self.kinematics = kinematics.DifferentialKinematics(
                hal.Motor(0), hal.Motor(1), 0.03, 0.15
            )
            self.drive = drive.Drive(
                self.kinematics, drive.ChassisVelocityControlConfig(), self.imu
            )
            self.bridge = hal.OdometryBridge()
            self.odometry = co.Stm32Odometry(self.imu, self.kinematics, self.bridge)
            self.line_sensors, self.localization = [], None
            if line_sensors:
                for port, forward, strafe in LINE_SENSORS:
                    mock.attach_line_sensor(port, forward, strafe, f"line{port}")
                    self.line_sensors.append((port, tablemap.SensorOffset(forward, strafe)))
            if localization_config is not None:
                mock.use_manual_clock(0.0)
                mock.set_auto_tick_enabled(True)
                self.localization = localization.Localization(
                    self.odometry, localization_config, self.table
                )

        def run(self, velocity, seconds, dt=0.01):
            self.drive.set_velocity(velocity)
            for _ in range(round(seconds / dt)):
                self.drive.update(dt)
                mock.tick_sim(dt)
                self.odometry.update(dt)

    made = []

    def make(start, *, localization_config=None, line_sensors=False):
        made.append(Robot(start, localization_config, line_sensors))
        return made[-1]

    yield make
    for r in made:
        if r.localization is not None:
            r.localization.stop()
    mock.set_auto_tick_enabled(False)
    mock.use_default_clock()
    for port, _, _ in LINE_SENSORS:
        mock.detach_sensor(port)
    mock.detach_sim()
    made.clear()
    gc.collect()


def test_odometry_follows_the_driven_robot(robot):
    r = robot(mock.Pose2D(40.0, 50.0, math.pi / 2))
    odom = r.odometry

    r.run(ChassisVelocity(0.2, 0.0, 0.0), 1.0)
    pose, truth = odom.get_pose(), mock.sim_pose()
    # The odometry frame points along the start heading, whatever that is on the table; the
    # wheels' 0.1 s lag keeps the robot a little short of 0.2 m.
    assert pose.position[0] == pytest.approx((truth.y - 50.0) / 100.0, abs=1e-5)
    assert pose.position[0] == pytest.approx(0.19, abs=0.01)
    assert pose.position[1] == pytest.approx(0.0, abs=0.002)
    assert pose.position[2] == 0.0
    snapshot = r.bridge.read_odometry()
    assert (snapshot.x, snapshot.y, snapshot.heading) == (
        pose.position[0], pose.position[1], pose.heading
    )
    distance = odom.get_distance_from_origin()
    assert distance.forward == pytest.approx(pose.position[0])
    assert distance.distance == pytest.approx(math.hypot(pose.position[0], pose.position[1]))
    travelled = odom.get_path_length()
    assert travelled == pytest.approx(pose.position[0], rel=0.01)

    r.run(ChassisVelocity(0.0, 0.0, 1.0), 1.0)
    assert odom.get_heading() == pytest.approx(mock.sim_pose().theta - math.pi / 2, abs=1e-5)
    assert odom.get_heading() == pytest.approx(0.95, abs=0.05)
    assert r.bridge.read_odometry().wz == pytest.approx(mock.sim_yaw_rate())
    r.run(ChassisVelocity(0.0, 0.0, 0.0), 0.5)  # the wheels spin down
    travelled_before_reset = odom.get_path_length()
    assert travelled_before_reset >= travelled  # the wheels' lag carries it on a little
    last = odom.get_pose().position  # the wheels are still: where the last update left it

    odom.reset()
    pose = odom.get_pose()
    assert list(pose.position) == [0.0, 0.0, 0.0] and pose.heading == 0.0
    assert odom.get_path_length() == travelled_before_reset
    travelled = travelled_before_reset

    r.run(ChassisVelocity(0.2, 0.0, 0.0), 1.0)
    pose = odom.get_pose()
    assert pose.position[0] == pytest.approx(0.19, abs=0.01)
    assert pose.position[1] == pytest.approx(0.0, abs=0.002)
    # The odometer keeps its previous position across the reset, so the first update after
    # it also adds the step from the old frame's last position to the new frame's first.
    step = math.hypot(last[0], last[1])
    assert odom.get_path_length() == pytest.approx(travelled + step + pose.position[0], abs=0.01)


def line_readings(sensors):
    """(offset, detected) per sensor; a simulated line sensor reads 0 on a line, else 1023."""
    return [(offset, mock.get_analog(port) < 512) for port, offset in sensors]


def line_observation(readings):
    """Line readings alone: the observation's own pose carries no information."""
    observation = localization.Observation(Pose(), (math.inf, math.inf, math.inf))
    observation.surface_measurements = [
        localization.SurfaceMeasurement(localization.SurfaceKind.LINE, offset, detected)
        for offset, detected in readings
    ]
    return observation


@pytest.mark.parametrize("use_line_sensors", [True, False])
def test_localization_tracks_the_robot_with_line_sensors(robot, use_line_sensors):
    r = robot(
        mock.Pose2D(40.0, 30.0, 0.0),
        localization_config=localization.LocalizationConfig(),
        line_sensors=True,
    )
    loc, sensors = r.localization, r.line_sensors
    # Start the estimate 2.5 cm to the robot's left of where it is.
    start = Pose([0.40, 0.325, 0.0], 0.0)
    for _ in range(2):  # the second pulls in the particles the first tick left at the origin
        loc.observe(localization.Observation(start, (0.005, 0.005, 0.01)))

    r.drive.set_velocity(ChassisVelocity(0.2, 0.0, 0.0))
    now, dt, detections = 0.0, 0.02, [0] * len(sensors)
    for step in range(150):
        # A robot program's loop: step the robot, then observe at once.
        now += dt
        mock.set_manual_clock(now)
        r.drive.update(dt)
        r.odometry.update(dt)
        readings = line_readings(sensors)
        for i, (_, detected) in enumerate(readings):
            detections[i] += detected
        if use_line_sensors and step % 2 == 0:
            loc.observe(line_observation(readings))
    loc.stop()

    truth, estimate = mock.sim_pose(), loc.get_pose()
    assert truth.x == pytest.approx(100.0, abs=3.0) and truth.y == pytest.approx(30.0, abs=0.5)
    assert detections[1] == detections[2] == 150  # both right-hand sensors stayed on the line
    assert 0 < detections[0] < 20  # the front one crossed the line at x = 100
    assert r.odometry.get_path_length() == pytest.approx((truth.x - 40.0) / 100.0, abs=0.002)
    lateral_error = abs(estimate.position[1] - truth.y / 100.0)
    if use_line_sensors:
        assert estimate.position[0] == pytest.approx(truth.x / 100.0, abs=0.025)
        assert lateral_error < 0.01
        assert estimate.heading == pytest.approx(truth.theta, abs=0.05)
    else:
        # Odometry alone carries the start error along.
        assert lateral_error > 0.015


@pytest.mark.parametrize("rate_hz", [50, 100])
@pytest.mark.parametrize("use_line_sensors", [False, True], ids=["no-information", "line-readings"])
def test_observe_right_after_each_step_keeps_the_distance(robot, rate_hz, use_line_sensors):
    r = robot(
        mock.Pose2D(40.0, 30.0, 0.0),
        localization_config=localization.LocalizationConfig(),
        line_sensors=True,
    )
    loc, sensors = r.localization, r.line_sensors
    start = localization.Observation(Pose([0.40, 0.30, 0.0], 0.0), (0.002, 0.002, 0.005))
    for _ in range(2):  # the second pulls in the particles a first tick may leave at the origin
        loc.observe(start)

    r.drive.set_velocity(ChassisVelocity(0.2, 0.0, 0.0))
    now, dt = 0.0, 1.0 / rate_hz
    while r.odometry.get_pose().position[0] < 0.40:
        now += dt
        mock.set_manual_clock(now)
        r.drive.update(dt)
        r.odometry.update(dt)
        if use_line_sensors:
            loc.observe(line_observation(line_readings(sensors)))
        else:
            loc.observe(localization.Observation(Pose(), (math.inf, math.inf, math.inf)))
        assert now < 5.0, "the robot stopped moving"
    loc.stop()

    travelled = loc.get_pose().position[0] - 0.40
    assert travelled == pytest.approx(r.odometry.get_pose().position[0], abs=0.02)


def test_an_odometry_reset_while_moving_is_not_taken_as_motion(robot):
    # Only observe follows the odometry here, so the first reading after the reset is the one
    # taken a whole step later, 4 mm past the new origin.
    r = robot(
        mock.Pose2D(40.0, 30.0, 0.0),
        localization_config=localization.LocalizationConfig(tick_period_ms=10_000),
    )
    loc = r.localization
    start = localization.Observation(Pose([0.40, 0.30, 0.0], 0.0), (0.002, 0.002, 0.005))
    for _ in range(2):
        loc.observe(start)

    r.drive.set_velocity(ChassisVelocity(0.2, 0.0, 0.0))
    now, dt = 0.0, 0.02
    for step in range(100):
        now += dt
        mock.set_manual_clock(now)
        r.drive.update(dt)
        r.odometry.update(dt)
        loc.observe(localization.Observation(Pose(), (math.inf, math.inf, math.inf)))
        if step == 50:
            r.odometry.reset()  # at full speed
    loc.stop()

    truth, estimate = mock.sim_pose(), loc.get_pose()
    assert r.odometry.get_pose().position[0] == pytest.approx(0.2, abs=0.02)  # since the reset
    assert estimate.position[0] == pytest.approx(truth.x / 100.0, abs=0.02)
    assert estimate.position[1] == pytest.approx(truth.y / 100.0, abs=0.02)


STRESS = """
import ctypes, math, sys, threading, time
import murvane.coprocessor_odometry as co
import murvane.drive as drive
import murvane.hal as hal
import murvane.kinematics as kinematics
import murvane.localization as localization
import murvane.map as tablemap
from murvane.foundation import ChassisVelocity, Pose
from murvane.hal import mock

table = tablemap.load_ftmap({table!r})
mock.configure_sim(mock.RobotConfig(), mock.SimMotorMap(), table, mock.Pose2D(100.0, 50.0, 0.0))
mock.attach_line_sensor(0, 9.0, 0.0, "front")
mock.set_auto_tick_max_step(0.005)
mock.set_auto_tick_enabled(True)  # real time: every read may step the world
imu = hal.IMU()
kin = kinematics.DifferentialKinematics(hal.Motor(0), hal.Motor(1), 0.03, 0.15)
robot = drive.Drive(kin, drive.ChassisVelocityControlConfig(), imu)
odom = co.Stm32Odometry(imu, kin, hal.OdometryBridge())
loc = localization.Localization(odom, localization.LocalizationConfig(tick_period_ms=1,
                                particle_count=32), table)
if {leak}:
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(loc))  # never freed: still running at exit

# A second Python thread reads the odometry too, as a user's telemetry loop would.
stop = threading.Event()
def telemetry():
    while not stop.is_set():
        odom.get_heading()
        odom.get_distance_from_origin()
reader = threading.Thread(target=telemetry)
reader.start()

robot.set_velocity(ChassisVelocity(0.0, 0.0, 1.5))  # spin on the spot
deadline = time.monotonic() + 20.0
for i in range(3000):
    robot.update(0.001)
    odom.update(0.001)
    odom.get_pose()
    loc.get_pose()
    if i % 10 == 0:
        observation = localization.Observation(Pose(), (math.inf, math.inf, math.inf))
        observation.surface_measurements = [localization.SurfaceMeasurement(
            localization.SurfaceKind.LINE, tablemap.SensorOffset(9.0, 0.0),
            mock.get_analog(0) < 512)]
        loc.observe(observation)
    if i % 500 == 499:
        odom.reset()
    if i % 100 == 0:
        time.sleep(0.001)
    assert time.monotonic() < deadline, "stalled"
stop.set()
reader.join()
steps = len(mock.trajectory())
print("steps", steps)
sys.stdout.flush()
"""


@pytest.mark.parametrize("leak", [False, True], ids=["freed-at-exit", "never-freed"])
def test_driving_against_the_localization_thread_then_exit(run_python, leak):
    run = run_python(STRESS.format(table=str(TABLE), leak=leak), timeout=90)
    assert run.returncode == 0, run.stderr
    assert "Traceback" not in run.stderr and "terminate" not in run.stderr
    steps = int(run.stdout.split()[1])
    assert steps > 2000, run.stdout  # simulator steps taken by both threads' reads
