"""A step of the odometry too long to be motion is dropped, and the service says so."""

import math
import time

import pytest

import murvane.foundation as foundation
import murvane.localization as loc
import vorn_test_odometry


def test_a_step_taken_for_a_jump_is_logged():
    odometry = vorn_test_odometry.SettableOdometry()
    service = loc.Localization(odometry, loc.LocalizationConfig(tick_period_ms=1))
    foundation.set_log_echo(False)
    foundation.clear_log_records()
    try:
        service.observe(loc.Observation(foundation.Pose(), (math.inf, math.inf, math.inf)))  # baseline
        odometry.set_pose(0.75, 0.0)
        deadline = time.monotonic() + 10.0
        while not (lines := [r for r in foundation.log_records() if "taken for a jump" in r[2]]):
            assert time.monotonic() < deadline, "no warning"
            time.sleep(0.001)
        level, unit, message = lines[0]
        assert (level, unit) == (3, "modules/libvorn-localization/src/LocalizationService")
        assert message == (
            "Localization odometry moved 0.75 m between two readings - taken for a jump, motion not applied"
        )
        assert service.get_pose().position[0] == pytest.approx(0.0, abs=0.05), "the rule stays"
    finally:
        service.stop()
        foundation.set_log_echo(True)
