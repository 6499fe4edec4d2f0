"""A Drive moving the simulated robot through mock motors, end to end from Python."""

import gc
import math

import pytest

import murvane.drive as drive
import murvane.foundation as foundation
import murvane.hal as hal
import murvane.kinematics as kinematics
from murvane.foundation import ChassisVelocity, PidGains
from murvane.hal import mock
from murvane.map import WorldMap

# Velocity commands are whole encoder ticks per 1/200 s (0.87 rad/s of wheel speed) and the
# wheels lag by their 0.1 s time constant. For the commands below the two nearly cancel (2 s at
# 0.2 m/s ends 39.9 cm away, 2 s at 1 rad/s at 1.995 rad), but other commands can be up to half
# a tick off, so the tests allow 5 % on the motion. A velocity at one instant has no lag to
# offset its rounding (0.2 m/s runs at 0.209 m/s), so velocities get 10 %.
REL = 0.05
REL_VELOCITY = 0.10


@pytest.fixture
def sim():
    def attach(four_wheels=False, start=None):
        motors = mock.SimMotorMap()
        if four_wheels:
            motors.wheelLayout = 1
        mock.configure_sim(mock.RobotConfig(), motors, WorldMap(), start or mock.Pose2D())
        mock.set_auto_tick_enabled(False)

    yield attach
    mock.detach_sim()
    gc.collect()


def run(d, v, seconds=2.0, dt=0.01):
    d.set_velocity(v)
    for _ in range(round(seconds / dt)):
        d.update(dt)
        mock.tick_sim(dt)


def differential(imu):
    k = kinematics.DifferentialKinematics(hal.Motor(0), hal.Motor(1), 0.03, 0.15)
    return drive.Drive(k, drive.ChassisVelocityControlConfig(), imu)


def mecanum(imu):
    k = kinematics.MecanumKinematics(*(hal.Motor(p) for p in range(4)), 0.03, 0.15, 0.15)
    return drive.Drive(k, drive.ChassisVelocityControlConfig(), imu)


@pytest.mark.parametrize("theta", [0.0, math.pi / 2, -2.5])
def test_forward_follows_the_heading(sim, imu, theta):
    sim(start=mock.Pose2D(50.0, 60.0, theta))
    d = differential(imu)
    run(d, ChassisVelocity(0.2, 0.0, 0.0))
    p = mock.sim_pose()
    dist = math.hypot(p.x - 50.0, p.y - 60.0)
    assert dist == pytest.approx(40.0, rel=REL)  # 0.4 m in table centimetres
    assert math.atan2(p.y - 60.0, p.x - 50.0) == pytest.approx(theta, abs=0.01)
    assert p.theta == pytest.approx(theta, abs=1e-4)
    est = d.estimate_state()
    assert est.vx == pytest.approx(0.2, rel=REL_VELOCITY)
    assert est.wz == pytest.approx(0.0, abs=0.05)  # the IMU's gyro noise


@pytest.mark.parametrize("wz", [1.0, -1.0])
def test_pure_yaw_turns_on_the_spot(sim, imu, wz):
    sim()
    d = differential(imu)
    run(d, ChassisVelocity(0.0, 0.0, wz))
    p = mock.sim_pose()
    assert math.hypot(p.x, p.y) < 0.1
    assert p.theta == pytest.approx(2.0 * wz, rel=REL)
    # The Drive's yaw rate is the IMU's gyro, which reads the simulated robot.
    assert d.estimate_state().wz == pytest.approx(mock.sim_yaw_rate(), abs=0.05)
    assert d.estimate_state().wz == pytest.approx(wz, rel=REL_VELOCITY)


@pytest.mark.parametrize("vy", [0.2, -0.2])
def test_mecanum_strafes_sideways(sim, imu, vy):
    sim(four_wheels=True)
    d = mecanum(imu)
    run(d, ChassisVelocity(0.0, vy, 0.0))
    p = mock.sim_pose()
    assert p.y == pytest.approx(vy * 200.0, rel=REL)  # positive vy: to the robot's left
    assert abs(p.x) < 0.5
    assert p.theta == pytest.approx(0.0, abs=1e-4)
    assert d.estimate_state().vy == pytest.approx(vy, rel=REL_VELOCITY)


def test_mecanum_drives_forward_and_turns(sim, imu):
    sim(four_wheels=True)
    d = mecanum(imu)
    run(d, ChassisVelocity(0.2, 0.0, 0.0))
    assert mock.sim_pose().x == pytest.approx(40.0, rel=REL)
    run(d, ChassisVelocity(0.0, 0.0, 1.0))
    assert mock.sim_pose().theta == pytest.approx(2.0, rel=REL)


def test_stops(sim, imu):
    sim()
    d = differential(imu)
    run(d, ChassisVelocity(0.2, 0.0, 0.0), seconds=1.0)
    d.soft_stop()
    run_x = mock.sim_pose().x
    for _ in range(100):
        d.update(0.01)
        mock.tick_sim(0.01)
    coasted = mock.sim_pose().x - run_x
    assert 0.0 < coasted < 3.0  # the wheels spin down within their time constant
    assert d.estimate_state().vx == pytest.approx(0.0, abs=1e-3)

    run(d, ChassisVelocity(0.2, 0.0, 0.0), seconds=1.0)
    d.hard_stop()
    assert mock.motor_slot(0) == (0, 0) and mock.motor_slot(1) == (0, 0)
    for _ in range(100):
        mock.tick_sim(0.01)
    before = mock.sim_pose().x
    mock.tick_sim(0.01)
    assert mock.sim_pose().x == pytest.approx(before, abs=1e-3)


def test_yaw_loop_closes_through_the_gyro(sim, imu):
    # 0.5 rad/s needs 1.43 ticks per sample on each wheel: open loop rounds it to 1 tick and
    # turns at 0.35 rad/s; an integral on the gyro error dithers the command to the target.
    sim()
    config = drive.ChassisVelocityControlConfig()
    config.wz.pid = PidGains(ki=3.0)
    k = kinematics.DifferentialKinematics(hal.Motor(0), hal.Motor(1), 0.03, 0.15)
    d = drive.Drive(k, config, imu)
    run(d, ChassisVelocity(0.0, 0.0, 0.5), seconds=4.0)
    assert mock.sim_pose().theta == pytest.approx(2.0, rel=REL)


def test_motor_adapter_on_a_simulated_wheel(sim):
    sim()
    motor = hal.Motor(0)
    adapter = drive.MotorAdapter(motor)
    for _ in range(400):
        adapter.set_velocity(10.0, 0.01)
        mock.tick_sim(0.01)
    # 10 rad/s is sent as 11 ticks per 1/200 s, 9.6 rad/s of wheel speed.
    assert adapter.get_velocity() == pytest.approx(11 * 2 * math.pi / 1440 * 200, rel=0.01)

    # A new simulation restarts the encoder at 0: far more than five turns back at once.
    adapter.update_encoder_velocity(0.01)  # baseline at the last count
    ticks = motor.get_position()
    assert ticks > 7200
    foundation.clear_log_records()
    sim()
    adapter.update_encoder_velocity(0.01)
    assert adapter.get_velocity() == 0.0
    assert (
        3,
        "modules/libvorn-drive/src/motor_adapter",
        f"MotorAdapter::updateEncoderVelocity port=0 detected implausible delta {-ticks} ticks "
        f"(prev={ticks}, cur=0) \u2013 reinitializing baseline",
    ) in foundation.log_records()
