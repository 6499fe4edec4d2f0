"""The `coprocessor_odometry` module: its surface, refusals, and how a Stm32Odometry meets
IOdometry, the IMU's turn axis and a Drive on the same IMU."""

import math

import pytest

import murvane.coprocessor_odometry as co
import murvane.drive as drive
import murvane.foundation as foundation
import murvane.hal as hal
import murvane.kinematics as kinematics
import murvane.map as tablemap
import murvane.odometry as odometry
from murvane.hal import mock

DOC = (
    "Odometry that reads dead-reckoning state from the STM32 coprocessor.\n"
    "The kinematics matrix is sent to the STM32 at construction time so it\n"
    "can run odometry on-board at full BEMF sample rate (~200Hz per motor).\n"
    "All getters return the latest snapshot from the coprocessor."
)
METHODS = [
    "update",
    "get_pose",
    "get_distance_from_origin",
    "get_heading",
    "get_absolute_heading",
    "get_path_length",
    "get_heading_error",
    "reset",
]


@pytest.fixture
def devices():
    """An IMU, a differential kinematics model on ports 0 and 1 and a bridge, with no world."""
    mock.detach_sim()
    mock.set_auto_tick_enabled(False)
    left, right = hal.Motor(0), hal.Motor(1)
    kin = kinematics.DifferentialKinematics(left, right, 0.03, 0.15)
    yield hal.IMU(), kin, hal.OdometryBridge()
    mock.set_imu_values(0, 0, 0, 0, 0, 9.81, 0, 0, 1)


def test_module_surface():
    assert co.__doc__ == "Python bindings for STM32-sourced odometry"
    assert sorted(n for n in vars(co) if not n.startswith("_")) == [
        "Stm32Odometry",
        "Stm32OdometryConfig",
    ]
    assert co.Stm32OdometryConfig.__doc__ == "Configuration for Stm32Odometry."
    assert co.Stm32Odometry.__doc__ == DOC
    assert co.Stm32Odometry.__bases__ == (odometry.IOdometry,)
    assert [m for m in vars(co.Stm32Odometry) if m in METHODS] == METHODS
    for name in METHODS:
        doc = getattr(co.Stm32Odometry, name).__doc__
        assert doc.startswith(name + "(self: murvane.coprocessor_odometry.Stm32Odometry")
        assert "\n" not in doc.rstrip("\n"), f"{name} carries a docstring"


def test_import_loads_its_dependencies_in_order(run_python):
    run = run_python(
        """
        import sys
        import murvane.coprocessor_odometry
        order = [m for m in sys.modules if m in
                 ("murvane.foundation", "murvane.odometry", "murvane.hal", "murvane.kinematics")]
        print(order)
        """
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == (
        "['murvane.foundation', 'murvane.odometry', 'murvane.hal', 'murvane.kinematics']"
    )


def test_config_defaults_and_values():
    config = co.Stm32OdometryConfig()
    assert (config.imu_ready_timeout_ms, config.turn_axis) == (1000, "world_z")
    config = co.Stm32OdometryConfig(250, "yaw")
    assert (config.imu_ready_timeout_ms, config.turn_axis) == (250, "yaw")
    config = co.Stm32OdometryConfig(turn_axis="not an axis", imu_ready_timeout_ms=-5)
    assert (config.imu_ready_timeout_ms, config.turn_axis) == (-5, "not an axis")


@pytest.mark.parametrize("value", [2147483648, -2147483649, 1.5, "10", None])
def test_config_timeout_refuses_what_does_not_fit(value):
    config = co.Stm32OdometryConfig(7)
    with pytest.raises(TypeError):
        config.imu_ready_timeout_ms = value
    assert config.imu_ready_timeout_ms == 7
    with pytest.raises(TypeError):
        co.Stm32OdometryConfig(value)


@pytest.mark.parametrize("value", [2147483647, -2147483648, -1, 0])
def test_config_timeout_takes_the_32_bit_range(value):
    config = co.Stm32OdometryConfig()
    config.imu_ready_timeout_ms = value
    assert config.imu_ready_timeout_ms == value


@pytest.mark.parametrize(
    "missing, message",
    [
        ((0, 1, 2), "imu cannot be null"),
        ((0,), "imu cannot be null"),
        ((1, 2), "kinematics cannot be null"),
        ((2,), "bridge cannot be null"),
    ],
)
def test_none_devices_are_refused_first_one_first(devices, missing, message):
    args = [None if i in missing else d for i, d in enumerate(devices)]
    with pytest.raises(ValueError, match=f"^{message}$"):
        co.Stm32Odometry(*args)


def test_invalid_turn_axis_is_refused_without_touching_the_imu(devices):
    imu = devices[0]
    imu.turn_axis = hal.TurnAxisConfig(hal.TurnAxisMode.body_y, -1.0)
    with pytest.raises(ValueError) as error:
        co.Stm32Odometry(*devices, co.Stm32OdometryConfig(1000, " Body X"))
    assert str(error.value) == (
        "Invalid turn axis mode ' Body X'. Expected one of: "
        "[-]world_z, [-]body_x, [-]body_y, [-]body_z"
    )
    assert imu.turn_axis.mode == hal.TurnAxisMode.body_y and imu.turn_axis.sign == -1.0


@pytest.mark.parametrize("bad", [object(), 3, "world_z"])
def test_wrong_argument_types_are_type_errors(devices, bad):
    imu, kin, bridge = devices
    for args in ([bad, kin, bridge], [imu, bad, bridge], [imu, kin, bad], [imu, kin, bridge, bad]):
        with pytest.raises(TypeError, match="incompatible constructor arguments"):
            co.Stm32Odometry(*args)
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        co.Stm32Odometry(imu, kin, bridge, None)


@pytest.mark.parametrize("name", METHODS)
@pytest.mark.parametrize("self", [None, 1])
def test_methods_refuse_a_self_that_is_not_an_odometry(name, self):
    # None once reached the methods without arguments as a null object and crashed.
    args = {"update": (0.0,), "get_heading_error": (0.0,)}.get(name, ())
    with pytest.raises(TypeError, match="incompatible function arguments"):
        getattr(co.Stm32Odometry, name)(self, *args)


def test_default_configuration_sets_world_z(devices):
    imu = devices[0]
    imu.turn_axis = hal.TurnAxisConfig(hal.TurnAxisMode.body_x, -1.0)
    co.Stm32Odometry(*devices)
    assert imu.turn_axis.mode == hal.TurnAxisMode.world_z and imu.turn_axis.sign == 1.0


def test_configuration_is_copied_at_construction(devices):
    imu = devices[0]
    config = co.Stm32OdometryConfig(0, "x")
    odom = co.Stm32Odometry(*devices, config)
    config.turn_axis = "not an axis"  # changes only the Python object
    odom.reset()
    assert imu.turn_axis.mode == hal.TurnAxisMode.body_x and imu.turn_axis.sign == 1.0


def test_is_an_iodometry_reached_through_its_methods(devices):
    odom = co.Stm32Odometry(*devices)
    assert isinstance(odom, odometry.IOdometry)
    odom.update(1)  # an int is a float here
    odom.update(0.02)
    assert odometry.IOdometry.get_path_length(odom) == odom.get_path_length() == 0.0
    assert odometry.IOdometry.get_absolute_heading(odom) == odom.get_absolute_heading() == 0.0
    pose = odometry.IOdometry.get_pose(odom)
    assert isinstance(pose, foundation.Pose)
    assert list(pose.position) == [0.0, 0.0, 0.0] and pose.heading == 0.0
    odometry.IOdometry.reset(odom)
    with pytest.raises(TypeError):
        odom.update(None)


def test_getters_without_a_world(devices):
    odom = co.Stm32Odometry(*devices)
    distance = odom.get_distance_from_origin()
    assert isinstance(distance, foundation.DistanceFromOrigin)
    assert (distance.forward, distance.lateral, distance.distance) == (0.0, 0.0, 0.0)
    assert odom.get_heading() == 0.0
    assert odom.get_heading_error(3.5) == pytest.approx(3.5 - 2 * 3.141592653589793)
    assert odom.get_heading_error(target_heading_rad=1) == 1.0


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf, 1e300])
def test_non_finite_numbers_leave_every_reading_finite(devices, bad):
    # dt is not read, and a heading error is only an answer (NaN for a NaN or infinite target):
    # neither can spoil the odometry.
    mock.configure_sim(mock.RobotConfig(), mock.SimMotorMap(), tablemap.WorldMap(),
                       mock.Pose2D(10, 20, 0.5))
    odom = co.Stm32Odometry(*devices)
    devices[1].get_motors()[0].set_speed(100)
    for _ in range(3):
        mock.tick_sim(0.05)
        odom.update(bad)
        odometry.IOdometry.update(odom, bad)
    assert math.isfinite(odom.get_heading_error(bad)) == math.isfinite(bad)
    pose = odom.get_pose()
    readings = [*pose.position, pose.heading, odom.get_heading(), odom.get_path_length()]
    assert all(math.isfinite(r) for r in readings) and odom.get_path_length() > 0
    mock.detach_sim()


def test_odometry_keeps_its_devices_alive(devices):
    imu, kin, bridge = devices
    odom = co.Stm32Odometry(imu, kin, bridge)
    del imu, kin, bridge, devices
    import gc

    gc.collect()
    odom.reset()
    assert odom.get_pose().heading == 0.0


def test_turn_axis_is_shared_with_a_drive_on_the_same_imu(devices):
    imu, kin, bridge = devices
    mock.set_imu_values(0.5, 0.2, 0.1, 0, 0, 9.81, 0, 0, 1)
    dr = drive.Drive(kin, drive.ChassisVelocityControlConfig(), imu)

    def yaw_rate():
        dr.update(0.02)
        return dr.estimate_state().wz

    odom = co.Stm32Odometry(imu, kin, bridge, co.Stm32OdometryConfig(0, "-Body X"))
    assert imu.turn_axis.mode == hal.TurnAxisMode.body_x and imu.turn_axis.sign == -1.0
    assert yaw_rate() == pytest.approx(-0.5, abs=0.06)

    imu.turn_axis = hal.TurnAxisConfig(hal.TurnAxisMode.body_y, 1.0)
    assert yaw_rate() == pytest.approx(0.2, abs=0.06)

    odom.reset()  # writes its own setting back
    assert imu.turn_axis.mode == hal.TurnAxisMode.body_x and imu.turn_axis.sign == -1.0
    assert yaw_rate() == pytest.approx(-0.5, abs=0.06)
