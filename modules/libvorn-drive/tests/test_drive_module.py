"""The drive module's MotorAdapter, configuration records and Drive."""

import gc
import math
import weakref

import pytest

import murvane.drive as drive
import murvane.foundation as foundation
import murvane.hal as hal
import murvane.kinematics as kinematics
from murvane.foundation import ChassisVelocity, Feedforward, PidGains

ADAPTER_UNIT = "modules/libvorn-drive/src/motor_adapter"


@pytest.fixture
def motors():
    ms = [hal.Motor(0), hal.Motor(1)]
    yield ms
    del ms[:]
    gc.collect()


def make_drive(motors, imu, config=None):
    k = kinematics.DifferentialKinematics(motors[0], motors[1], 0.03, 0.15)
    return drive.Drive(k, config or drive.ChassisVelocityControlConfig(), imu)


def gains(g):
    return (g.kp, g.ki, g.kd)


def feedforward(f):
    return (f.ks, f.kv, f.ka)


def test_classes_in_registration_order():
    public = [n for n in vars(drive) if not n.startswith("_")]
    assert public == [
        "VelocityController",
        "MotorAdapter",
        "AxisVelocityControlConfig",
        "ChassisVelocityControlConfig",
        "Drive",
    ]


def test_docstrings():
    docs = {
        "get_velocity_control_config": "Get the current velocity control config (copy)",
        "get_wheel_radius": "Get the wheel radius from kinematics in meters",
        "apply_power_command": "Command motors at raw open-loop power using kinematics for direction",
        "supports_lateral_motion": "Query whether the drivetrain can strafe sideways (delegates to kinematics)",
        "get_motors": "Get all drive motors managed by the kinematics",
    }
    for name, text in docs.items():
        assert getattr(drive.Drive, name).__doc__.splitlines()[2] == text, name
    assert drive.Drive.update.__doc__.strip().startswith("update(")
    assert "\n" not in drive.Drive.update.__doc__.strip()


# --- configuration records -------------------------------------------------------------


def test_default_chassis_config_passes_references_through():
    c = drive.ChassisVelocityControlConfig()
    for axis in (c.vx, c.vy, c.wz):
        assert gains(axis.pid) == (0.0, 0.0, 0.0)
        assert feedforward(axis.ff) == (0.0, 1.0, 0.0)
    a = drive.AxisVelocityControlConfig()
    assert feedforward(a.ff) == (0.0, 1.0, 0.0)


def test_axis_config_copies_its_arguments():
    pid, ff = PidGains(kp=1.0, ki=2.0, kd=3.0), Feedforward(ks=0.1, kv=0.2, ka=0.3)
    a = drive.AxisVelocityControlConfig(pid, ff)
    pid.kp = 9.0
    ff.kv = 9.0
    assert gains(a.pid) == (1.0, 2.0, 3.0)
    assert feedforward(a.ff) == (0.1, 0.2, 0.3)
    assert gains(drive.AxisVelocityControlConfig(pid=pid, ff=ff).pid) == (9.0, 2.0, 3.0)


def test_nested_views_write_into_the_parent():
    c = drive.ChassisVelocityControlConfig()
    c.wz.pid = PidGains(kp=2.0)
    c.vx.pid.ki = 0.5
    c.vy.ff.kv = 3.0
    assert c.wz.pid.kp == 2.0
    assert c.vx.pid.ki == 0.5
    assert c.vy.ff.kv == 3.0
    assert c.vx.ff.kv == 1.0  # the other fields stay


def test_assignment_copies_in():
    c = drive.ChassisVelocityControlConfig()
    axis = drive.AxisVelocityControlConfig(PidGains(kp=4.0), Feedforward())
    c.vx = axis
    axis.pid.kp = 5.0
    assert c.vx.pid.kp == 4.0
    pid = PidGains(kd=1.0)
    axis.pid = pid
    pid.kd = 7.0
    assert axis.pid.kd == 1.0


def test_views_keep_their_parent_alive():
    c = drive.ChassisVelocityControlConfig()
    c.wz.ff.ks = 0.25
    parent = weakref.ref(c)
    ff = c.wz.ff
    del c
    gc.collect()
    assert parent() is not None
    assert ff.ks == 0.25
    del ff
    gc.collect()
    assert parent() is None


@pytest.mark.parametrize(
    "build",
    [
        lambda: drive.AxisVelocityControlConfig(None, Feedforward()),
        lambda: drive.AxisVelocityControlConfig(PidGains(), PidGains()),
        lambda: setattr(drive.AxisVelocityControlConfig(), "pid", None),
        lambda: setattr(drive.AxisVelocityControlConfig(), "ff", PidGains()),
        lambda: setattr(drive.ChassisVelocityControlConfig(), "vx", None),
        lambda: setattr(drive.ChassisVelocityControlConfig(), "wz", PidGains()),
    ],
)
def test_config_refuses_wrong_types(build):
    with pytest.raises(TypeError):
        build()


# --- MotorAdapter ----------------------------------------------------------------------


def test_adapter_without_motor_warns_and_does_nothing():
    foundation.clear_log_records()
    a = drive.MotorAdapter(None)
    a.set_velocity(5.0, 0.01)
    a.update_encoder_velocity(0.01)
    a.brake()
    assert a.get_velocity() == 0.0
    assert (3, ADAPTER_UNIT, "MotorAdapter constructed with null motor pointer") in (
        foundation.log_records()
    )


def test_adapter_keeps_its_motor_alive():
    m = hal.Motor(2)
    watch = weakref.ref(m)
    a = drive.MotorAdapter(m)
    del m
    gc.collect()
    assert watch() is not None
    a.brake()
    del a
    gc.collect()
    assert watch() is None


@pytest.mark.parametrize("arg", ["motor", 3, PidGains()])
def test_adapter_refuses_other_types(arg):
    with pytest.raises(TypeError):
        drive.MotorAdapter(arg)


def test_adapter_argument_names(motors):
    a = drive.MotorAdapter(motor=motors[0])
    a.set_velocity(w_ref=0.0, dt=0.0)
    a.update_encoder_velocity(dt=0.0)
    assert a.get_velocity() == 0.0


# --- Drive -----------------------------------------------------------------------------


def test_drive_queries(motors, imu):
    d = make_drive(motors, imu)
    assert d.wheel_count() == 2
    assert d.get_wheel_radius() == 0.03
    assert d.supports_lateral_motion() is False
    assert d.update(0.02) is None
    assert isinstance(d.estimate_state(), ChassisVelocity)


def test_mecanum_drive_strafes(imu):
    ms = [hal.Motor(p) for p in range(4)]
    k = kinematics.MecanumKinematics(*ms, 0.03, 0.15, 0.15)
    d = drive.Drive(k, drive.ChassisVelocityControlConfig(), imu)
    assert d.wheel_count() == 4
    assert d.supports_lateral_motion() is True
    assert d.get_motors() == ms


def test_get_motors_returns_the_existing_objects(motors, imu):
    d = make_drive(motors, imu)
    got = d.get_motors()
    assert len(got) == 2
    assert got[0] is motors[0] and got[1] is motors[1]


def test_config_copy_is_detached(motors, imu):
    d = make_drive(motors, imu)
    copy = d.get_velocity_control_config()
    copy.vx.pid.kp = 2.0
    assert d.get_velocity_control_config().vx.pid.kp == 0.0
    d.set_velocity_control_config(copy)
    assert d.get_velocity_control_config().vx.pid.kp == 2.0
    copy.vx.pid.kp = 3.0
    assert d.get_velocity_control_config().vx.pid.kp == 2.0


def test_constructor_copies_the_config(motors, imu):
    config = drive.ChassisVelocityControlConfig()
    d = make_drive(motors, imu, config)
    config.wz.ff.kv = 0.0
    assert d.get_velocity_control_config().wz.ff.kv == 1.0


def test_null_kinematics_is_value_error(imu):
    with pytest.raises(ValueError, match="^Kinematics pointer cannot be null$"):
        drive.Drive(None, drive.ChassisVelocityControlConfig(), imu)


def test_drive_refuses_wrong_types(motors, imu):
    k = kinematics.DifferentialKinematics(motors[0], motors[1], 0.03, 0.15)
    config = drive.ChassisVelocityControlConfig()
    for args in [(k, None, imu), (k, config, None), (k, config, motors[0]), (motors[0], config, imu)]:
        with pytest.raises(TypeError):
            drive.Drive(*args)
    d = drive.Drive(k, config, imu)
    with pytest.raises(TypeError):
        d.set_velocity(None)
    with pytest.raises(TypeError):
        d.set_velocity_control_config(None)
    with pytest.raises(TypeError):
        d.update("0.02")


def test_power_percent_must_be_an_int(motors, imu):
    d = make_drive(motors, imu)
    with pytest.raises(TypeError):
        d.apply_power_command(ChassisVelocity(1.0, 0.0, 0.0), 50.0)
    with pytest.raises(TypeError):
        d.apply_power_command(ChassisVelocity(1.0, 0.0, 0.0), 2**40)
    with pytest.raises(TypeError):
        d.apply_power_command(None, 50)
    d.apply_power_command(direction=ChassisVelocity(1.0, 0.0, 0.0), power_percent=50)
    # Both wheels forward at 50 %: direction FORWARD, duty 4 x 50.
    assert hal.mock.motor_slot(0) == (2, 200)
    assert hal.mock.motor_slot(1) == (2, 200)


def test_hard_stop_brakes_the_motors(motors, imu):
    d = make_drive(motors, imu)
    d.apply_power_command(ChassisVelocity(1.0, 0.0, 0.0), 50)
    d.hard_stop()
    assert hal.mock.motor_slot(0) == (0, 0)
    assert hal.mock.motor_slot(1) == (0, 0)


def test_yaw_rate_comes_from_the_turn_axis(motors, imu):
    hal.mock.set_imu_values(0.5, 0.2, 0.1, 0.0, 0.0, 9.81, 0.0, 0.0, 1.0)
    try:
        d = make_drive(motors, imu)
        assert d.estimate_state().wz == 0.0
        imu.turn_axis = hal.TurnAxisConfig(hal.TurnAxisMode.body_x, -1.0)
        d.update(0.02)
        assert d.estimate_state().wz == pytest.approx(-0.5, abs=0.06)
        imu.turn_axis = hal.TurnAxisConfig(hal.TurnAxisMode.body_y, 1.0)
        d.update(0.02)
        assert d.estimate_state().wz == pytest.approx(0.2, abs=0.06)
    finally:
        hal.mock.set_imu_values(0.0, 0.0, 0.0, 0.0, 0.0, 9.81, 0.0, 0.0, 1.0)


def test_kinematics_outlives_a_deleted_drive(motors, imu):
    k = kinematics.DifferentialKinematics(motors[0], motors[1], 0.03, 0.15)
    d = drive.Drive(k, drive.ChassisVelocityControlConfig(), imu)
    del d
    gc.collect()
    assert k.wheel_count() == 2
    assert k.get_motors()[1] is motors[1]


def test_drive_keeps_kinematics_and_imu_alive(motors):
    i = hal.IMU()
    k = kinematics.DifferentialKinematics(motors[0], motors[1], 0.03, 0.15)
    watch_k, watch_i = weakref.ref(k), weakref.ref(i)
    d = drive.Drive(k, drive.ChassisVelocityControlConfig(), i)
    del k, i
    gc.collect()
    assert watch_k() is not None and watch_i() is not None
    d.update(0.02)
    assert d.wheel_count() == 2
    del d
    gc.collect()
    assert watch_k() is None and watch_i() is None


def test_drive_arguments_by_keyword(motors, imu):
    k = kinematics.DifferentialKinematics(motors[0], motors[1], 0.03, 0.15)
    d = drive.Drive(kinematics=k, vel_config=drive.ChassisVelocityControlConfig(), imu=imu)
    d.set_velocity(v_body=ChassisVelocity(0.1, 0.0, 0.0))
    d.update(dt=0.0)
    d.soft_stop()
    d.reset_velocity_controllers()
    d.set_velocity_control_config(config=drive.ChassisVelocityControlConfig())


def test_null_motor_pointer_becomes_none(motors, imu):
    import vorn_test_kinematics

    k = vorn_test_kinematics.HalfMissingKinematics(motors[0])
    d = drive.Drive(k, drive.ChassisVelocityControlConfig(), imu)
    for got in (d.get_motors(), k.get_motors()):
        assert len(got) == 2 and got[0] is motors[0] and got[1] is None


def test_drive_imports_nothing_and_needs_the_record_types(run_python):
    result = run_python(
        """
        import sys
        import murvane.drive as drive
        assert not any(m in sys.modules for m in
                       ("murvane.foundation", "murvane.hal", "murvane.kinematics")), sys.modules
        c = drive.ChassisVelocityControlConfig()
        try:
            c.vx.pid
        except TypeError:
            pass
        else:
            raise SystemExit("pid read without the foundation types")
        import murvane.foundation
        assert c.vx.ff.kv == 1.0
        print("ok")
        """,
        timeout=30,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_non_finite_yaw_rate_is_a_failed_read_and_the_drive_goes_on(motors, imu, bad):
    import vorn_test_platform_probe as probe

    config = drive.ChassisVelocityControlConfig()
    config.wz.pid = PidGains(kp=0.5, ki=1.0, kd=0.1)
    d = make_drive(motors, imu, config)
    d.set_velocity(ChassisVelocity(0.0, 0.0, 1.0))
    try:
        hal.mock.set_imu_values(0.0, 0.0, 0.2, 0.0, 0.0, 9.81, 0.0, 0.0, 1.0)
        d.update(0.02)
        yaw = d.estimate_state().wz
        # murvane.hal.mock refuses the value; the test module's setter takes it, as a failed gyro.
        probe.set_imu_values(0.0, 0.0, bad, 0.0, 0.0, 9.81, 0.0, 0.0, 1.0)
        with pytest.raises(RuntimeError, match="^IMU yaw rate is not finite$"):
            d.update(0.02)
        assert d.estimate_state().wz == yaw
        hal.mock.set_imu_values(0.0, 0.0, 0.2, 0.0, 0.0, 9.81, 0.0, 0.0, 1.0)
        for _ in range(3):
            d.update(0.02)
            # Turning on the spot: both wheels commanded, in opposite directions.
            (left_dir, left_duty), (right_dir, right_duty) = map(hal.mock.motor_slot, (0, 1))
            assert left_duty > 0 and right_duty > 0 and left_dir != right_dir
    finally:
        hal.mock.set_imu_values(0.0, 0.0, 0.0, 0.0, 0.0, 9.81, 0.0, 0.0, 1.0)


def test_non_finite_values_are_refused_at_every_door_and_no_motor_moves(motors, imu):
    bad_config = drive.ChassisVelocityControlConfig()
    bad_config.wz.ff = Feedforward(ks=math.inf, kv=1.0)
    message = r"^ChassisVelocityControlConfig\.wz\.ff\.ks must be finite, got inf$"
    with pytest.raises(ValueError, match=message):
        make_drive(motors, imu, bad_config)
    d = make_drive(motors, imu)
    with pytest.raises(ValueError, match=message):
        d.set_velocity_control_config(bad_config)
    assert d.get_velocity_control_config().wz.ff.ks == 0.0
    with pytest.raises(ValueError, match=r"^ChassisVelocity\.vx must be finite, got inf$"):
        d.set_velocity(ChassisVelocity(math.inf, 0.0, 0.0))
    with pytest.raises(ValueError, match=r"^ChassisVelocity\.wz must be finite, got nan$"):
        d.apply_power_command(ChassisVelocity(0.0, 0.0, math.nan), 50)
    adapter = drive.MotorAdapter(motors[0])
    with pytest.raises(ValueError, match="^w_ref must be finite, got -inf$"):
        adapter.set_velocity(-math.inf, 0.02)
    d.update(0.02)
    assert [hal.mock.motor_slot(p) for p in (0, 1)] == [(0, 0), (0, 0)]


@pytest.mark.parametrize("sign", [math.inf, -math.inf, 1e300])
def test_infinite_turn_axis_sign_fails_the_update(motors, imu, sign):
    d = make_drive(motors, imu)
    imu.turn_axis = hal.TurnAxisConfig(hal.TurnAxisMode.world_z, sign)  # 1e300 is inf as a float
    try:
        with pytest.raises(RuntimeError, match="^IMU yaw rate is not finite$"):
            d.update(0.02)
    finally:
        imu.turn_axis = hal.TurnAxisConfig()
    assert d.estimate_state().wz == 0.0
