"""The murvane.hal stand-in: mock motor, mock IMU, turn axis and the murvane.hal.mock platform."""

import gc
import math

import pytest

import murvane.foundation as foundation
import murvane.hal as hal
import murvane.hal.mock as mock
import murvane.map as tablemap


@pytest.fixture
def platform():
    """The process-wide platform, without a world, with auto-tick off and the default clock."""

    def reset():
        mock.use_default_clock()
        mock.detach_sim()
        mock.set_auto_tick_enabled(False)
        mock.set_auto_tick_max_step(0.05)
        for port in range(4):
            mock.set_analog_value(port, 512)

    reset()
    yield mock
    reset()


@pytest.fixture
def info_log():
    foundation.set_log_echo(False)
    foundation.set_log_level(2)
    foundation.clear_log_records()
    yield lambda: [(f, msg) for _, f, msg in foundation.log_records()]
    foundation.set_log_level(3)
    foundation.set_log_echo(True)


def attach(start=None):
    mock.configure_sim(mock.RobotConfig(), mock.SimMotorMap(), tablemap.WorldMap(),
                       start or mock.Pose2D())


MOTOR_UNIT = "modules/libvorn-platforms/mock/motor/src/Motor"


class TestMotor:
    def test_commands_reach_the_platform(self, platform, info_log):
        motor = hal.Motor(0)
        assert (motor.get_port(), motor.is_inverted()) == (0, False)
        motor.set_speed(100)
        assert platform.motor_slot(0) == (platform.FORWARD, 400)
        inverted = hal.Motor(1, True)
        inverted.set_speed(100)
        assert platform.motor_slot(1) == (platform.BACKWARD, 400)
        inverted.set_velocity(30)
        assert platform.motor_slot(1) == (platform.BACKWARD, 30)
        motor.brake()
        assert platform.motor_slot(0) == (platform.OFF, 0)
        assert (MOTOR_UNIT, "Mock Motor ctor port=1 inverted=true") in info_log()
        assert motor.is_done()
        motor.move_to_position(10, 10)
        motor.move_relative(10, 10)
        motor.reset_position_counter()
        motor.off()

    def test_readings_follow_the_simulated_wheel(self, platform):
        attach()
        motor = hal.Motor(0)
        motor.set_velocity(10)
        for _ in range(50):
            platform.tick_sim(0.01)
        assert motor.get_position() > 0
        assert motor.get_bemf() == pytest.approx(10, abs=1)

    @pytest.mark.parametrize(
        "args, error, message",
        [
            ((7, False, foundation.MotorCalibration(0.0, 0.5)), ValueError,
             "MotorCalibration: ticks_to_rad must be > 0"),
            ((1, False, foundation.MotorCalibration(0.01, 1.5)), ValueError,
             "MotorCalibration: vel_lpf_alpha must be in [0, 1]"),
            ((1, False, foundation.MotorCalibration(0.01, math.nan)), ValueError,
             "MotorCalibration.vel_lpf_alpha must be finite, got nan"),
            ((7, False, foundation.MotorCalibration(math.inf, 0.5)), ValueError,
             "MotorCalibration.ticks_to_rad must be finite, got inf"),
            ((5,), IndexError, "Port number out of range"),
            ((-1,), IndexError, "Port number out of range"),
        ],
    )
    def test_construction_errors(self, platform, args, error, message):
        with pytest.raises(error) as caught:
            hal.Motor(*args)
        assert str(caught.value) == message

    def test_speed_and_calibration_errors(self, platform):
        motor = hal.Motor(2, calibration=foundation.MotorCalibration(0.02, 0.5))
        motor.set_speed(10)
        with pytest.raises(IndexError, match="^speed -100 - 100$"):
            motor.set_speed(101)
        assert platform.motor_slot(2) == (platform.FORWARD, 40)
        with pytest.raises(ValueError, match="ticks_to_rad"):
            motor.set_calibration(foundation.MotorCalibration(-1.0, 0.5))
        refused = r"^MotorCalibration\.ticks_to_rad must be finite, got -inf$"
        with pytest.raises(ValueError, match=refused):
            motor.set_calibration(foundation.MotorCalibration(-math.inf, 0.5))
        calibration = motor.get_calibration()
        assert (calibration.ticks_to_rad, calibration.vel_lpf_alpha) == (0.02, 0.5)
        calibration.ticks_to_rad = 9.0  # a copy: the motor keeps its own
        assert motor.get_calibration().ticks_to_rad == 0.02
        motor.set_calibration(foundation.MotorCalibration(0.03, 1.0))
        assert motor.get_calibration().ticks_to_rad == 0.03

    def test_refuses_values_outside_int(self, platform):
        motor = hal.Motor(3)
        with pytest.raises(TypeError):
            motor.set_velocity(2**31)
        with pytest.raises(TypeError):
            motor.set_speed(1.5)

    def test_default_calibration(self, platform):
        calibration = hal.Motor(3).get_calibration()
        assert calibration.ticks_to_rad == pytest.approx(2 * math.pi / 1440)
        assert calibration.vel_lpf_alpha == 1.0


class TestImu:
    def test_read_gives_three_noisy_vectors(self, platform):
        imu = hal.IMU()
        accel, gyro, mag = imu.read()
        for got, expected in ((accel, (0, 0, 9.81)), (gyro, (0, 0, 0)), (mag, (0, 0, 1))):
            assert isinstance(got, tuple) and len(got) == 3
            assert got == pytest.approx(expected, abs=0.1)
        platform.set_imu_values(0.5, 0.25, -1.0, 0, 0, 9.81, 0, 0, 1)
        assert imu.get_angular_velocity() == pytest.approx((0.5, 0.25, -1.0), abs=0.1)
        assert imu.get_heading() == 0.0
        assert imu.wait_for_ready(0) is True
        imu.calibrate()
        platform.set_imu_values(0, 0, 0, 0, 0, 9.81, 0, 0, 1)

    def test_turn_axis_is_a_view_on_the_imu(self, platform):
        imu = hal.IMU()
        assert imu.turn_axis.mode == hal.TurnAxisMode.world_z
        assert imu.turn_axis.sign == 1.0
        imu.turn_axis.sign = -1.0
        assert imu.turn_axis.sign == -1.0
        imu.turn_axis = hal.TurnAxisConfig(hal.TurnAxisMode.body_y, 1.0)
        assert imu.turn_axis.mode == hal.TurnAxisMode.body_y
        assert [int(m) for m in (hal.TurnAxisMode.world_z, hal.TurnAxisMode.body_x,
                                 hal.TurnAxisMode.body_y, hal.TurnAxisMode.body_z)] == [0, 1, 2, 3]

    def test_second_live_imu_warns(self, platform, info_log):
        first = hal.IMU()
        second = hal.IMU()
        warning = ("modules/libvorn-platforms/mock/imu/src/MPU9250", "IMU is already initialized!")
        assert warning in info_log()
        del first, second


class TestMockRecords:
    def test_defaults(self):
        robot = mock.RobotConfig()
        assert (robot.widthCm, robot.lengthCm, robot.wheelRadiusM) == pytest.approx((18, 18, 0.03))
        motors = mock.SimMotorMap()
        assert motors.wheelPorts == [0, 1, 2, 3]
        assert motors.wheelInverted == [False] * 4
        assert (motors.leftPort, motors.rightPort, motors.maxWheelSpeed) == (0, 1, 30.0)
        pose = mock.Pose2D(1, 2, 0.5)
        assert (pose.x, pose.y, pose.theta) == (1, 2, 0.5)

    def test_list_fields_are_replaced_whole(self):
        motors = mock.SimMotorMap()
        ports = motors.wheelPorts
        ports[0] = 9
        assert motors.wheelPorts[0] == 0
        motors.wheelPorts = [3, 2, 1, 0]
        assert motors.wheelPorts == [3, 2, 1, 0]
        with pytest.raises(TypeError):
            motors.wheelPorts = [1, 2]
        with pytest.raises(TypeError):
            motors.leftPort = 256


class TestMockPlatform:
    def test_device_state_and_limits(self, platform):
        platform.set_analog_value(2, 5000)
        assert platform.get_analog(2) in (1022, 1023)
        assert platform.get_analog(6) == 0
        platform.set_digital_value(3, True)
        assert platform.get_digital(3) and not platform.get_digital(16)
        assert platform.get_digital_raw() & 0b1000
        platform.set_digital_value(3, False)
        platform.set_servo(1, 4, 900)
        assert platform.servo_slot(1) == (4, 900)
        assert platform.motor_command_to_signed_percent(platform.FORWARD, 401) == 100
        assert platform.motor_command_to_signed_percent(platform.BACKWARD, 3) == 0
        assert platform.motor_slot(4) == (0, 0)
        assert platform.update() is True
        assert isinstance(platform.get_last_update_us(), int)
        assert platform.get_gyro_z() == pytest.approx(0, abs=0.1)
        with pytest.raises(TypeError):
            platform.get_analog(256)

    def test_simulation_lifecycle(self, platform):
        assert not platform.has_sim()
        assert platform.trajectory() == []
        attach(mock.Pose2D(100, 50, math.pi / 2))
        assert platform.has_sim()
        motors = [hal.Motor(0), hal.Motor(1)]  # a dropped motor brakes
        for motor in motors:
            motor.set_speed(100)
        platform.tick_sim(0.1)
        pose, rel = platform.sim_pose(), platform.sim_relative_pose()
        assert pose.y > 50 and rel.x == pytest.approx(pose.y - 50, abs=1e-4)
        assert rel.y == pytest.approx(0, abs=1e-4)
        assert len(platform.trajectory()) == 2
        assert platform.sim_yaw_rate() == pytest.approx(0, abs=1e-6)
        platform.reset_sim_origin()
        assert platform.sim_relative_pose().x == 0
        platform.detach_sim()
        assert not platform.has_sim() and platform.sim_pose().x == 0

    @pytest.mark.parametrize("start", [(math.nan, 50, 0), (100, math.inf, 0), (100, 50, math.nan)])
    def test_non_finite_start_pose_is_refused(self, platform, start):
        with pytest.raises(ValueError, match=r"^start pose must be finite, got \("):
            attach(mock.Pose2D(*start))
        assert not platform.has_sim()
        attach(mock.Pose2D(100, 50, 0.5))
        motor = hal.Motor(0)
        motor.set_speed(100)
        platform.tick_sim(0.1)
        pose, path = platform.sim_pose(), platform.trajectory()
        with pytest.raises(ValueError, match="must be finite"):
            attach(mock.Pose2D(*start))
        assert platform.has_sim()
        assert (platform.sim_pose().x, platform.sim_pose().theta) == (pose.x, pose.theta)
        assert len(platform.trajectory()) == len(path) == 2
        assert platform.sim_relative_pose().x != 0  # the origin is still the first start

    @pytest.mark.parametrize(
        "record, field, bad",
        [
            ("RobotConfig", "wheelRadiusM", math.nan),
            ("RobotConfig", "trackWidthM", math.inf),
            ("RobotConfig", "widthCm", math.nan),
            ("RobotConfig", "rotationCenterStrafeCm", -math.inf),
            ("SimMotorMap", "maxWheelSpeed", math.inf),
            ("SimMotorMap", "motorTimeConstantS", math.nan),
            ("SimMotorMap", "bemfNoiseStd", math.inf),
        ],
    )
    def test_non_finite_config_is_refused_by_name(self, platform, record, field, bad):
        attach(mock.Pose2D(100, 50, 0.5))
        motor = hal.Motor(0)
        motor.set_speed(100)
        platform.tick_sim(0.1)
        pose, path = platform.sim_pose(), platform.trajectory()
        robot, motors = mock.RobotConfig(), mock.SimMotorMap()
        setattr(robot if record == "RobotConfig" else motors, field, bad)
        with pytest.raises(ValueError) as info:
            mock.configure_sim(robot, motors, tablemap.WorldMap(), mock.Pose2D(1, 2, 0))
        assert str(info.value) == f"{record}.{field} must be finite, got {bad}"
        assert (platform.sim_pose().x, platform.sim_pose().theta) == (pose.x, pose.theta)
        assert len(platform.trajectory()) == len(path) == 2
        platform.tick_sim(0.1)
        attach(platform.sim_pose())  # the world kept stays finite: its pose is a good start

    def test_non_finite_map_is_refused_by_name(self, platform):
        attach(mock.Pose2D(100, 50, 0.5))
        table = tablemap.WorldMap()
        table.widthCm, table.heightCm = 200, math.nan
        with pytest.raises(ValueError, match=r"^WorldMap.heightCm must be finite, got nan$"):
            mock.configure_sim(mock.RobotConfig(), mock.SimMotorMap(), table, mock.Pose2D())
        table.heightCm = 100
        table.segments = [tablemap.MapSegment(tablemap.SegmentKind.WALL, 0, 0, 1e300, 0, 1)]
        with pytest.raises(ValueError,
                           match=r"^WorldMap.segments\[0\].endX must be finite, got inf$"):
            mock.configure_sim(mock.RobotConfig(), mock.SimMotorMap(), table, mock.Pose2D())
        assert platform.sim_pose().x == 100  # the world attached before stays

    # Each call with one argument NaN, infinite or beyond single precision: refused by name, and
    # nothing it would set has changed.
    @pytest.mark.parametrize("bad, shown", [(math.nan, "nan"), (-math.inf, "-inf"), (1e300, "inf")])
    @pytest.mark.parametrize(
        "call, name",
        [
            (lambda v: mock.tick_sim(v), "dt"),
            (lambda v: mock.set_auto_tick_max_step(v), "s"),
            (lambda v: mock.attach_line_sensor(0, v, 0.0, "front"), "forward_cm"),
            (lambda v: mock.attach_line_sensor(0, 5.0, v, "front"), "strafe_cm"),
            (lambda v: mock.attach_distance_sensor(0, v, 0.0, 0.0, 100.0, "ahead"), "forward_cm"),
            (lambda v: mock.attach_distance_sensor(0, 0.0, v, 0.0, 100.0, "ahead"), "strafe_cm"),
            (lambda v: mock.attach_distance_sensor(0, 0.0, 0.0, v, 100.0, "ahead"), "angle_rad"),
            (lambda v: mock.attach_distance_sensor(0, 0.0, 0.0, 0.0, v, "ahead"), "max_range_cm"),
        ]
        + [
            (lambda v, i=i: mock.set_imu_values(*(v if j == i else 0.5 for j in range(9))), name)
            for i, name in enumerate(["gx", "gy", "gz", "ax", "ay", "az", "mx", "my", "mz"])
        ],
    )
    def test_non_finite_arguments_are_refused_by_name(self, platform, call, name, bad, shown):
        gc.collect()  # an earlier case's motor 0 would brake when it goes
        platform.set_imu_values(0, 0, 0, 0, 0, 9.81, 0, 0, 1)
        attach(mock.Pose2D(100, 50, 0.5))
        motor = hal.Motor(0)
        motor.set_speed(100)
        platform.use_manual_clock(10.0)
        platform.set_auto_tick_enabled(True)
        with pytest.raises(ValueError) as info:
            call(bad)
        assert str(info.value) == f"{name} must be finite, got {shown}"
        assert len(platform.trajectory()) == 1
        assert platform.get_analog(0) in (511, 512)  # no sensor was mounted
        _, _, mag = hal.IMU().read()
        assert mag == pytest.approx((0, 0, 1), abs=0.1)  # the stored IMU values stay
        platform.set_manual_clock(11.0)
        platform.get_gyro_z()  # one step, at the cap it had
        stepped = platform.sim_pose()
        platform.set_auto_tick_enabled(False)
        attach(mock.Pose2D(100, 50, 0.5))
        motor.set_speed(100)
        platform.tick_sim(0.05)
        assert (platform.sim_pose().x, platform.sim_pose().theta) == (stepped.x, stepped.theta)

    def test_a_step_beyond_single_precision_is_refused(self, platform):
        attach(mock.Pose2D(100, 50, 0.5))
        motors = [hal.Motor(0), hal.Motor(1)]
        for motor in motors:
            motor.set_speed(100)
        platform.tick_sim(0.1)
        pose = platform.sim_pose()
        with pytest.raises(ValueError, match=r"^dt is too long a step: the simulated robot would "
                                             r"leave single precision$"):
            platform.tick_sim(3e38)
        assert (platform.sim_pose().x, platform.sim_pose().y) == (pose.x, pose.y)
        assert len(platform.trajectory()) == 2
        platform.tick_sim(1e6)  # huge, yet finite once taken: a finite pose, as before
        assert math.isfinite(platform.sim_pose().x)

    def test_non_finite_clock_times_are_refused(self, platform):
        attach()
        platform.use_manual_clock(10.0)
        platform.set_auto_tick_enabled(True)
        for bad, shown in [(math.nan, "nan"), (math.inf, "inf"), (-math.inf, "-inf")]:
            for set_time in (platform.set_manual_clock, platform.use_manual_clock):
                with pytest.raises(ValueError, match=rf"^t must be finite, got {shown}$"):
                    set_time(bad)
        platform.set_manual_clock(11.0)
        platform.get_gyro_z()  # still reads 10.0 before: one capped step
        assert len(platform.trajectory()) == 2
        platform.use_default_clock()

    def test_manual_clock_drives_auto_tick(self, platform):
        attach()
        motor = hal.Motor(0)
        motor.set_speed(100)
        platform.use_manual_clock(10.0)
        platform.set_auto_tick_enabled(True)
        assert platform.is_auto_tick_enabled()
        platform.get_gyro_z()  # re-armed at 10.0: no step
        assert len(platform.trajectory()) == 1
        platform.set_manual_clock(11.0)
        platform.get_gyro_z()  # one step, capped
        platform.set_manual_clock(10.5)
        platform.get_analog(0)  # backwards: none
        assert len(platform.trajectory()) == 2
        platform.set_auto_tick_max_step(0.01)
        platform.set_manual_clock(12.0)
        platform.get_gyro_z()
        assert len(platform.trajectory()) == 3
        platform.use_default_clock()

    def test_sensors(self, platform):
        with pytest.raises(RuntimeError, match="no simulation attached"):
            platform.attach_line_sensor(0, 5.0, 0.0, "front")
        attach()
        platform.attach_distance_sensor(1, 0.0, 0.0, 0.0, 100.0, "ahead")
        assert platform.get_analog(1) == 275  # an empty table: nothing within range
        platform.attach_line_sensor(1, 5.0, 0.0, "front")
        assert platform.get_analog(1) == 1023
        platform.detach_sensor(1)
        platform.detach_sensor(1)
        assert platform.get_analog(1) in (511, 512)
