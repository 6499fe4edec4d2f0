"""The coprocessor link as Python sees it: the hal stand-in's OdometryBridge over the simulated
robot, and the DistanceFromOrigin record that the foundation stand-in registers for it."""

import gc
import math

import pytest

import murvane.coprocessor_odometry as co
import murvane.foundation as foundation
import murvane.hal as hal
import murvane.kinematics as kinematics
from murvane.hal import mock


def read(bridge):
    s = bridge.read_odometry()
    return s.x, s.y, s.heading, s.vx, s.vy, s.wz


def test_without_a_world_everything_is_zero(world):
    bridge = hal.OdometryBridge()
    assert read(bridge) == (0.0,) * 6
    bridge.reset_coprocessor_odometry()
    bridge.reset_local_odometry()
    assert bridge.wait_for_odometry_reset(0) is True
    assert read(bridge) == (0.0,) * 6


def run_motors(left_percent, right_percent, seconds):
    left, right = hal.Motor(0), hal.Motor(1)
    left.set_speed(left_percent)
    right.set_speed(right_percent)
    for _ in range(round(seconds / 0.01)):
        mock.tick_sim(0.01)


def test_snapshot_in_metres_relative_to_the_origin(world):
    world(mock.Pose2D(100.0, 50.0, math.pi / 2))
    bridge = hal.OdometryBridge()
    run_motors(50, 50, 0.5)  # straight ahead: up the table
    x, y, heading, vx, vy, wz = read(bridge)
    truth = mock.sim_pose()
    assert truth.y - 50.0 > 5.0
    assert x == pytest.approx((truth.y - 50.0) / 100.0, abs=1e-6)
    assert y == pytest.approx(-(truth.x - 100.0) / 100.0, abs=1e-6)
    assert heading == pytest.approx(truth.theta - math.pi / 2, abs=1e-6)
    assert (vx, vy) == (0.0, 0.0)

    run_motors(-50, 50, 0.5)  # on the spot, counter-clockwise
    _, _, heading, _, _, wz = read(bridge)
    assert heading == pytest.approx(mock.sim_relative_pose().theta) and heading > 0.1
    assert wz == pytest.approx(mock.sim_yaw_rate()) and wz > 0.1

    bridge.reset_local_odometry()
    x, y, heading, _, _, wz = read(bridge)
    assert (x, y, heading) == (0.0, 0.0, 0.0)
    assert wz == pytest.approx(mock.sim_yaw_rate()) and wz > 0.1  # still turning


def test_snapshot_fields_are_read_only(world):
    snapshot = hal.OdometryBridge().read_odometry()
    for name in ("x", "y", "heading", "vx", "vy", "wz"):
        with pytest.raises(AttributeError):
            setattr(snapshot, name, 1.0)


@pytest.mark.parametrize(
    "name, args",
    [
        ("read_odometry", ()),
        ("reset_coprocessor_odometry", ()),
        ("reset_local_odometry", ()),
        ("wait_for_odometry_reset", (0,)),
    ],
)
@pytest.mark.parametrize("self", [None, 1])
def test_bridge_methods_refuse_a_self_that_is_not_a_bridge(name, args, self):
    # None once reached the methods without arguments as a null object and crashed.
    with pytest.raises(TypeError, match="incompatible function arguments"):
        getattr(hal.OdometryBridge, name)(self, *args)


def test_distance_from_origin_record(world):
    world(mock.Pose2D(100.0, 100.0, 0.5))
    left, right = hal.Motor(0), hal.Motor(1)
    kin = kinematics.DifferentialKinematics(left, right, 0.03, 0.15)
    odom = co.Stm32Odometry(hal.IMU(), kin, hal.OdometryBridge())
    left.set_speed(40)
    right.set_speed(60)  # a gentle left curve
    for _ in range(50):
        mock.tick_sim(0.01)
    left.off()
    right.off()

    d = odom.get_distance_from_origin()
    assert isinstance(d, foundation.DistanceFromOrigin)
    pose = odom.get_pose()
    assert d.forward == pytest.approx(pose.position[0]) and d.forward > 0.05
    assert d.lateral == pytest.approx(pose.position[1]) and d.lateral > 0.001
    assert d.distance == pytest.approx(math.hypot(d.forward, d.lateral))
    for name in ("forward", "lateral", "distance"):
        with pytest.raises(AttributeError):
            setattr(d, name, 1.0)
    assert repr(d).startswith("DistanceFromOrigin(forward=")


def test_odometry_shares_the_bridge_with_python(world):
    bridge = hal.OdometryBridge()
    kin = kinematics.DifferentialKinematics(hal.Motor(0), hal.Motor(1), 0.03, 0.15)
    odom = co.Stm32Odometry(hal.IMU(), kin, bridge)
    del bridge, kin
    gc.collect()
    world(mock.Pose2D(10.0, 10.0, 0.0))
    assert odom.get_pose().heading == 0.0
    odom.reset()
