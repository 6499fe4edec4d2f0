"""The localization service as robot programs meet it, across modules: odometry that goes
non-finite or is reset while the robot moves, stopping a slow service, and fork()."""

import gc
import math
import time

import pytest

import murvane.coprocessor_odometry as co
import murvane.hal as hal
import murvane.kinematics as kinematics
import murvane.localization as localization
import vorn_test_odometry
from murvane.foundation import Pose
from murvane.hal import mock


def observe_tightly(service, x, y, times=100):
    for _ in range(times):
        service.observe(localization.Observation(Pose([x, y, 0.0], 0.0), (0.01, 0.01, 0.01)))


    gc.collect()


def test_the_filter_recovers_from_a_non_finite_odometry_reading(wait_for):
    odom = vorn_test_odometry.SettableOdometry()
    service = localization.Localization(odom, localization.LocalizationConfig(tick_period_ms=1))
    wait_for(lambda: odom.pose_reads > 2)
    odom.set_pose(0.1, math.nan, 0.0, 0.0)
    reads = odom.pose_reads
    wait_for(lambda: odom.pose_reads > reads + 5)
    observe_tightly(service, 0.5, 0.5, times=1)  # reads the non-finite pose inside observe too
    odom.set_pose(0.1, 0.0, 0.0, 0.0)
    observe_tightly(service, 0.5, 0.5)
    estimate = service.get_pose()
    service.stop()
    assert list(estimate.position[:2]) == pytest.approx([0.5, 0.5], abs=0.02)
    assert math.isfinite(estimate.heading)


def test_the_filter_recovers_from_a_world_started_at_a_nan_heading(world, imu):
    # Whether the world refuses the pose or the odometry reads NaN from it, the service ends up
    # where the observations put it.
    try:
        world(mock.Pose2D(40.0, 30.0, math.nan))
    except (ValueError, RuntimeError):
        world(mock.Pose2D(40.0, 30.0, 0.0))
    kin = kinematics.DifferentialKinematics(hal.Motor(0), hal.Motor(1), 0.03, 0.15)
    odom = co.Stm32Odometry(imu, kin, hal.OdometryBridge())
    service = localization.Localization(odom, localization.LocalizationConfig(tick_period_ms=1))
    time.sleep(0.02)
    observe_tightly(service, 0.5, 0.5, times=1)
    world(mock.Pose2D(40.0, 30.0, 0.0))
    observe_tightly(service, 0.5, 0.5)
    estimate = service.get_pose()
    service.stop()
    assert list(estimate.position[:2]) == pytest.approx([0.5, 0.5], abs=0.02)
    assert math.isfinite(estimate.heading)


def test_stop_ends_a_long_sleep_at_once(wait_for):
    odom = vorn_test_odometry.SettableOdometry()
    service = localization.Localization(odom, localization.LocalizationConfig(tick_period_ms=10_000))
    took = []
    for attempt in range(3):  # the best of three, so one hiccup of a loaded machine passes
        service.start()
        wait_for(lambda: odom.pose_reads > attempt)
        time.sleep(0.01)  # into the sleep
        start = time.monotonic()
        service.stop()
        took.append(time.monotonic() - start)
    assert max(took) < 2.0 and min(took) < 0.05, took


def test_a_program_ends_at_once_with_a_slow_service_alive(run_python):
    run = run_python(
        """
        import time
        import murvane.localization as localization
        import vorn_test_odometry
        odom = vorn_test_odometry.SettableOdometry()
        service = localization.Localization(
            odom, localization.LocalizationConfig(tick_period_ms=2**31 - 1))
        while odom.pose_reads == 0:
            time.sleep(0.001)
        """,
        timeout=30,
    )
    assert run.returncode == 0, run.stderr


def test_a_forked_child_revives_its_service(run_python):
    # The parent's worker ticks back to back, so forks often catch it inside a tick; a child
    # that finds a lock left held hangs and is ended by its alarm.
    run = run_python(
        """
        import os, signal, sys, time, warnings
        import murvane.localization as localization
        import vorn_test_odometry
        from murvane.foundation import Pose

        warnings.simplefilter("ignore", DeprecationWarning)  # fork() with threads running
        odom = vorn_test_odometry.SettableOdometry()
        service = localization.Localization(
            odom, localization.LocalizationConfig(tick_period_ms=0, particle_count=32))
        while odom.pose_reads < 10:
            time.sleep(0.001)
        for _ in range(20):
            pid = os.fork()
            if pid == 0:
                signal.alarm(10)
                service.observe(localization.Observation(Pose(), (1.0, 1.0, 1.0)))
                reads = odom.pose_reads
                time.sleep(0.02)
                stopped = odom.pose_reads == reads
                service.start()
                while odom.pose_reads < reads + 5:  # it ticks again
                    time.sleep(0.001)
                service.stop()
                service.get_pose()
                os._exit(0 if stopped else 3)
            _, status = os.waitpid(pid, 0)
            if status != 0:
                sys.exit(f"child status {status}")
        service.stop()
        """,
        timeout=120,
    )
    assert run.returncode == 0, run.stderr + run.stdout
