"""One kinematics object shared by a Drive, an Stm32Odometry and Python."""

import gc
import weakref

import murvane.coprocessor_odometry as co
import murvane.drive as drive
import murvane.hal as hal
import murvane.kinematics as kinematics


def test_kinematics_serves_the_odometry_after_drive_and_python_let_go():
    motors = [hal.Motor(0), hal.Motor(1)]
    watch = [weakref.ref(m) for m in motors]
    imu = hal.IMU()
    k = kinematics.DifferentialKinematics(motors[0], motors[1], 0.03, 0.15)
    d = drive.Drive(k, drive.ChassisVelocityControlConfig(), imu)
    odometry = co.Stm32Odometry(imu, k, hal.OdometryBridge())
    del d, k, motors
    gc.collect()
    # The odometry's share keeps the model, and the model its motors.
    assert all(w() is not None for w in watch)
    odometry.reset()  # uploads the model's matrices again
    del odometry
    gc.collect()
    assert all(w() is None for w in watch)


def test_drive_and_odometry_on_one_model():
    motors = [hal.Motor(0), hal.Motor(1)]
    imu = hal.IMU()
    k = kinematics.DifferentialKinematics(motors[0], motors[1], 0.03, 0.15)
    odometry = co.Stm32Odometry(imu, k, hal.OdometryBridge())
    d = drive.Drive(k, drive.ChassisVelocityControlConfig(), imu)
    del k
    gc.collect()
    assert d.wheel_count() == 2
    assert d.get_motors()[0] is motors[0]
    d.update(0.02)
    odometry.update(0.02)


def test_interpreter_exit_with_a_shared_model_alive(run_python):
    result = run_python(
        """
        import murvane.coprocessor_odometry as co
        import murvane.drive as drive
        import murvane.hal as hal
        import murvane.kinematics as kinematics
        from murvane.foundation import ChassisVelocity

        motors = [hal.Motor(0), hal.Motor(1)]
        imu = hal.IMU()
        k = kinematics.DifferentialKinematics(motors[0], motors[1], 0.03, 0.15)
        d = drive.Drive(k, drive.ChassisVelocityControlConfig(), imu)
        odometry = co.Stm32Odometry(imu, k, hal.OdometryBridge())
        d.set_velocity(ChassisVelocity(0.1, 0.0, 0.0))
        d.update(0.02)
        del k, motors
        print("done")
        """,
        timeout=30,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "done"
