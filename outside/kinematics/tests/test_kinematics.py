"""The murvane.kinematics stand-in: its types, motor ties and refusals."""

import gc
import math
import weakref

import pytest

import murvane.hal as hal
import murvane.kinematics as kinematics
from murvane.foundation import ChassisVelocity


@pytest.fixture
def motors():
    ms = [hal.Motor(p) for p in range(4)]
    yield ms
    del ms[:]
    gc.collect()


def test_base_type_has_no_constructor():
    with pytest.raises(TypeError):
        kinematics.IKinematics()
    assert issubclass(kinematics.DifferentialKinematics, kinematics.IKinematics)
    assert issubclass(kinematics.MecanumKinematics, kinematics.IKinematics)


@pytest.mark.parametrize(
    "build, wheels, lateral",
    [
        (lambda m: kinematics.DifferentialKinematics(m[0], m[1], 0.03, 0.15), 2, False),
        (lambda m: kinematics.MecanumKinematics(*m, 0.03, 0.15, 0.15), 4, True),
    ],
)
def test_queries(motors, build, wheels, lateral):
    k = build(motors)
    assert k.wheel_count() == wheels
    assert k.supports_lateral_motion() is lateral
    assert k.get_wheel_radius() == 0.03
    got = k.get_motors()
    assert len(got) == wheels and all(a is b for a, b in zip(got, motors))
    assert k.apply_velocity_command(ChassisVelocity(0.1, 0.0, 0.0), 0.01) is None
    assert isinstance(k.estimate_state(), ChassisVelocity)
    k.apply_power_command(ChassisVelocity(1.0, 0.0, 0.0), 30)
    assert hal.mock.motor_slot(0) == (2, 120)
    k.hard_stop()
    assert hal.mock.motor_slot(0) == (0, 0)


def test_keyword_arguments(motors):
    k = kinematics.MecanumKinematics(
        front_left=motors[0], front_right=motors[1], rear_left=motors[2], rear_right=motors[3],
        wheel_radius_m=0.03, track_width_m=0.15, wheel_base_m=0.15)
    k.apply_velocity_command(cmd=ChassisVelocity(), dt=0.01)
    k.apply_power_command(direction=ChassisVelocity(), power_percent=0)
    kinematics.DifferentialKinematics(
        left=motors[0], right=motors[1], wheel_radius_m=0.03, track_width_m=0.15)


def test_model_keeps_its_motors_alive():
    left, right = hal.Motor(0), hal.Motor(1)
    watch = [weakref.ref(left), weakref.ref(right)]
    k = kinematics.DifferentialKinematics(left, right, 0.03, 0.15)
    del left, right
    gc.collect()
    assert all(w() is not None for w in watch)
    k.apply_velocity_command(ChassisVelocity(0.1, 0.0, 0.0), 0.01)
    del k
    gc.collect()
    assert all(w() is None for w in watch)


def test_refusals(motors):
    with pytest.raises(TypeError):
        kinematics.DifferentialKinematics(None, motors[1], 0.03, 0.15)
    with pytest.raises(ValueError):
        kinematics.DifferentialKinematics(motors[0], motors[1], 0.0, 0.15)
    with pytest.raises(ValueError):
        kinematics.MecanumKinematics(*motors, 0.03, 0.15, -0.1)
    k = kinematics.DifferentialKinematics(motors[0], motors[1], 0.03, 0.15)
    with pytest.raises(TypeError):
        k.apply_power_command(ChassisVelocity(), 50.0)
    with pytest.raises(TypeError):
        k.apply_velocity_command(None, 0.01)


@pytest.mark.parametrize(
    "sizes, message",
    [
        ((math.inf, 0.15, 0.15), "wheel_radius_m must be finite, got inf"),
        ((0.03, math.nan, 0.15), "track_width_m must be finite, got nan"),
        ((0.03, 0.15, -math.inf), "wheel_base_m must be finite, got -inf"),
    ],
)
def test_non_finite_sizes_are_refused(motors, sizes, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        kinematics.MecanumKinematics(*motors, *sizes)
    if "wheel_base_m" not in message:
        with pytest.raises(ValueError, match=f"^{message}$"):
            kinematics.DifferentialKinematics(motors[0], motors[1], *sizes[:2])


def test_non_finite_commands_are_refused_and_nothing_moves(motors):
    k = kinematics.MecanumKinematics(*motors, 0.03, 0.15, 0.15)
    slots = [hal.mock.motor_slot(p) for p in range(4)]
    with pytest.raises(ValueError, match=r"^ChassisVelocity\.wz must be finite, got -inf$"):
        k.apply_velocity_command(ChassisVelocity(0.1, 0.0, -math.inf), 0.02)
    with pytest.raises(ValueError, match=r"^ChassisVelocity\.vy must be finite, got nan$"):
        k.apply_power_command(ChassisVelocity(0.0, math.nan, 0.0), 50)
    assert [hal.mock.motor_slot(p) for p in range(4)] == slots
    estimate = k.estimate_state()
    assert all(math.isfinite(v) for v in (estimate.vx, estimate.vy, estimate.wz))
