"""Odometry resets while the robot drives: the localization service keeps the motion on both
sides of each reset, whether observe or its own ticks follow the odometry, through turns."""

import gc
import math
import statistics
import threading
import time

import pytest

import murvane.coprocessor_odometry as co
import murvane.drive as drive
import murvane.hal as hal
import murvane.kinematics as kinematics
import murvane.localization as localization
import murvane.map as tablemap
from murvane.foundation import ChassisVelocity, Pose
from murvane.hal import mock

SEEDS = range(5)
NO_INFORMATION = (math.inf, math.inf, math.inf)


class Robot:
    """A differential robot with coprocessor odometry on a bare table, placed in the service's
    frame by an observation of where it starts; the world moves only when `step` ticks it."""

    def __init__(self, width_cm, height_cm, start, seed, tick_period_ms):
        table = tablemap.WorldMap()
        table.widthCm, table.heightCm = width_cm, height_cm
        mock.configure_sim(mock.RobotConfig(), mock.SimMotorMap(), table, start)
        mock.set_auto_tick_enabled(False)
        self.imu = hal.IMU()
        motors = hal.Motor(0), hal.Motor(1)
        self.kinematics = kinematics.DifferentialKinematics(*motors, 0.03, 0.15)
        self.drive = drive.Drive(self.kinematics, drive.ChassisVelocityControlConfig(), self.imu)
        self.odometry = co.Stm32Odometry(self.imu, self.kinematics, hal.OdometryBridge())
        config = localization.LocalizationConfig(tick_period_ms=tick_period_ms, rng_seed=seed)
        self.service = localization.Localization(self.odometry, config)
        placed = Pose([start.x / 100.0, start.y / 100.0, 0.0], start.theta)
        for _ in range(2):  # the second replaces a cloud that the first tick built at the origin
            self.service.observe(localization.Observation(placed, (0.002, 0.002, 0.005)))

    def step(self, velocity, dt=0.01):
        self.drive.set_velocity(velocity)
        self.drive.update(dt)
        mock.tick_sim(dt)
        self.odometry.update(dt)

    def observe(self):
        self.service.observe(localization.Observation(Pose(), NO_INFORMATION))

    def wait_until_followed(self):
        """Until the estimate moves: a tick or an observe has taken up the odometry since."""
        before = self.estimate()
        deadline = time.monotonic() + 10.0
        while self.estimate() == before:
            assert time.monotonic() < deadline, "nothing follows the odometry"
            time.sleep(0.0002)

    def estimate(self):
        e = self.service.get_pose()
        return (*e.position, e.heading)

    def error_cm(self):
        truth, estimate = mock.sim_pose(), self.service.get_pose()
        return math.hypot(estimate.position[0] * 100.0 - truth.x,
                          estimate.position[1] * 100.0 - truth.y)


@pytest.fixture
def robot():
    """Makes one robot at a time; the one before goes first (the mock IMU is one of a kind)."""
    made = []

    def make(*args):
        made.clear()
        gc.collect()
        made.append(Robot(*args))
        return made[-1]

    yield make
    for r in made:
        r.service.stop()
    made.clear()
    mock.detach_sim()
    gc.collect()


def assert_small(errors_cm):
    assert statistics.median(errors_cm) < 2.0, errors_cm
    assert max(errors_cm) < 4.0, errors_cm


DRIVE = ChassisVelocity(0.2, 0.0, 0.0)
STILL = ChassisVelocity(0.0, 0.0, 0.0)


@pytest.mark.parametrize(
    "turns, resets_at_once, observe_every_step",
    [
        ((0.0, 0.0, 0.0), 1, False),
        ((0.0, 1.2, -2.0, 0.7), 1, False),
        ((0.0, 1.2, -2.0, 0.7), 1, True),
        ((0.0, 1.2, -2.0, 0.7), 2, True),
    ],
    ids=["straight", "turning", "observe-every-step", "two-resets-at-once"],
)
def test_an_observe_driven_program_keeps_the_motion_across_resets(
    robot, turns, resets_at_once, observe_every_step
):
    # Past the first, the service's own ticks never come: observe alone follows the odometry,
    # as in a program that steps the robot and then observes. Each drive (10 cm at 0.2 m/s) is
    # reset half way.
    errors = []
    for seed in SEEDS:
        r = robot(300.0, 200.0, mock.Pose2D(150.0, 100.0, 0.0), seed, 60_000)

        def run(velocity, steps, reset_after=None):
            for step in range(steps):
                r.step(velocity)
                if observe_every_step:
                    r.observe()
                if step == reset_after:
                    for _ in range(resets_at_once):
                        r.odometry.reset()

        for turn in turns:
            run(ChassisVelocity(0.0, 0.0, math.copysign(1.0, turn)), round(abs(turn) / 0.01))
            run(STILL, 20)
            run(DRIVE, 50, reset_after=25)  # between two observes, at speed
            run(STILL, 20)
            r.observe()
        errors.append(r.error_cm())
    assert_small(errors)


@pytest.mark.parametrize("followers", ["observe", "ticks", "ticks-and-observer-threads"])
def test_a_long_weaving_run_with_a_reset_every_97_steps(robot, followers):
    # 8.6 m at 0.3 m/s, weaving so that the resets come at changing headings: 31 resets.
    errors = []
    for seed in SEEDS:
        period = 60_000 if followers == "observe" else 1
        r = robot(1000.0, 300.0, mock.Pose2D(50.0, 150.0, 0.0), seed, period)
        stop = threading.Event()

        def observe_until_stopped():  # as a telemetry thread would, now and then
            while not stop.wait(0.002):
                r.observe()

        observers = [threading.Thread(target=observe_until_stopped) for _ in range(2)]
        if followers != "ticks-and-observer-threads":
            observers.clear()
        for t in observers:
            t.start()
        try:
            dt = 0.0095
            for step in range(1, 3020):
                r.step(ChassisVelocity(0.3, 0.0, 0.5 * math.cos(0.8 * step * dt)), dt)
                if followers == "observe":
                    r.observe()
                if step % 97 == 0:
                    r.odometry.reset()
                # A real-time loop leaves the service's thread the time to tick; this one runs
                # far faster than dt, so it waits for a tick every ten steps (2.9 cm).
                if followers != "observe" and step % 10 == 0:
                    r.wait_until_followed()
        finally:
            stop.set()
            for t in observers:
                t.join()
        r.observe()  # takes up the motion since the last tick
        errors.append(r.error_cm())
    assert_small(errors)
