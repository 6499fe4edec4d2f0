"""The foundation stand-in: record types and the logger controls."""

import math

import numpy as np
import pytest

import murvane.foundation as f


def test_pose_position_is_a_float32_view_that_takes_any_sequence():
    pose = f.Pose((1, 2, 3), 0.5)
    assert pose.position.dtype == np.float32 and pose.position.shape == (3,)
    pose.position[0] = 7.0  # a view into the record
    assert pose.position[0] == 7.0
    pose.position = [4.0, 5.0, 6.0]
    assert list(pose.position) == [4.0, 5.0, 6.0]
    pose.position = np.array([0.1, 0.2, 0.3])
    assert pose.position[2] == pytest.approx(0.3)
    with pytest.raises(TypeError):
        pose.position = [1.0, 2.0]
    assert list(f.Pose().position) == [0.0, 0.0, 0.0] and f.Pose().heading == 0.0


@pytest.mark.parametrize(
    "cls, fields, defaults",
    [
        (f.ChassisVelocity, ("vx", "vy", "wz"), (0.0, 0.0, 0.0)),
        (f.PidGains, ("kp", "ki", "kd"), (0.0, 0.0, 0.0)),
        (f.Feedforward, ("ks", "kv", "ka"), (0.0, 0.0, 0.0)),
        (f.MotorCalibration, ("ticks_to_rad", "vel_lpf_alpha"), (2 * math.pi / 1440, 1.0)),
    ],
)
def test_records_have_keyword_fields_defaults_and_repr(cls, fields, defaults):
    record = cls()
    assert tuple(getattr(record, name) for name in fields) == pytest.approx(defaults)
    values = {name: i + 0.25 for i, name in enumerate(fields)}
    record = cls(**values)
    assert {name: getattr(record, name) for name in fields} == values
    setattr(record, fields[0], -1.0)
    assert getattr(record, fields[0]) == -1.0
    assert repr(record).startswith(cls.__name__ + "(")


def test_log_controls_keep_records_in_order():
    old = f.get_log_level()
    try:
        f.set_log_echo(False)
        f.clear_log_records()
        f.set_log_level(2)
        assert f.get_log_level() == 2
        # The IMU's constructor logs at info through its own source unit.
        import murvane.hal as hal

        imu = hal.IMU()
        imu.calibrate()
        records = f.log_records()
        assert ("[IMU Mock] Calibration complete (simulated).") in [m for _, _, m in records]
        level, unit, _ = records[-1]
        assert (level, unit) == (2, "modules/libvorn-platforms/mock/imu/src/MPU9250")
        f.clear_log_records()
        assert f.log_records() == []
        del imu
    finally:
        f.set_log_level(old)
        f.set_log_echo(True)
