"""What the localization module refuses: NaN, infinities and numbers beyond single precision
in a configuration, a table map or an observation, each with its field named."""

import math
import re

import pytest

import murvane.foundation as foundation
import murvane.localization as loc
import murvane.map as tablemap
import vorn_test_odometry

Observation = loc.Observation
Localization = loc.Localization

# Each bad value with the way a refusal spells it; 1e300 becomes inf in a single-precision field.
NON_FINITE = [(math.nan, "nan"), (math.inf, "inf"), (-math.inf, "-inf")]


def refusal(field, text):
    return "^" + re.escape(f"{field} must be finite, got {text}") + "$"


CONFIG_FLOATS = [
    name
    for name in dir(loc.LocalizationConfig())
    if not name.startswith("_") and isinstance(getattr(loc.LocalizationConfig(), name), float)
]


@pytest.mark.parametrize("name", CONFIG_FLOATS)
@pytest.mark.parametrize("value, text", NON_FINITE)
def test_a_non_finite_configuration_is_refused(name, value, text):
    config = loc.LocalizationConfig(**{name: value})
    assert math.isnan(getattr(config, name)) or getattr(config, name) == value, "the record keeps it"
    with pytest.raises(ValueError, match=refusal(f"LocalizationConfig.{name}", text)):
        Localization(None, config)


def a_table():
    table = tablemap.WorldMap()
    table.widthCm, table.heightCm = 200.0, 100.0
    table.segments = [tablemap.MapSegment(tablemap.SegmentKind.LINE, 20.0, 50.0, 180.0, 50.0, 2.0)]
    return table


def test_a_non_finite_table_map_is_refused():
    table = a_table()
    table.heightCm = math.nan
    with pytest.raises(ValueError, match=refusal("table_map.heightCm", "nan")):
        Localization(None, loc.LocalizationConfig(), table)
    table = a_table()
    table.segments = [tablemap.MapSegment(tablemap.SegmentKind.WALL, 0.0, 1e300, 10.0, 0.0, 2.0)]
    with pytest.raises(ValueError, match=refusal("table_map.segments[0].startY", "inf")):
        Localization(None, loc.LocalizationConfig(), table)


def measured(**fields):
    sensor = tablemap.SensorOffset()
    sensor.forward_cm = fields.get("forward_cm", 0.0)
    sensor.strafe_cm = fields.get("strafe_cm", 0.0)
    return loc.SurfaceMeasurement(loc.SurfaceKind.LINE, sensor, True, fields.get("sigma_cm", 1.0))


OBSERVATIONS = [
    (lambda v: Observation(foundation.Pose([v, 0.0, 0.0], 0.0)), "pose.position[0]"),
    (lambda v: Observation(foundation.Pose([0.0, v, 0.0], 0.0)), "pose.position[1]"),
    (lambda v: Observation(foundation.Pose([0.0, 0.0, v], 0.0)), "pose.position[2]"),
    (lambda v: Observation(foundation.Pose([0.0, 0.0, 0.0], v)), "pose.heading"),
]
for field in ("forward_cm", "strafe_cm"):

    def with_measurement(v, field=field):
        o = Observation(foundation.Pose(), (math.inf, math.inf, math.inf))
        o.surface_measurements = [measured(), measured(**{field: v})]
        return o

    OBSERVATIONS.append((with_measurement, f"surface_measurements[1].{field}"))


OBSERVATION_CASES = [
    pytest.param(make, name, value, text, id=f"{name}={value}")
    for make, name in OBSERVATIONS
    for value, text in NON_FINITE + [(1e300, "inf")]
]


@pytest.mark.parametrize("make, name, value, text", OBSERVATION_CASES)
def test_a_non_finite_observation_is_refused_and_changes_nothing(make, name, value, text):
    odometry = vorn_test_odometry.SettableOdometry()
    for source in (odometry, None):
        service = Localization(source, loc.LocalizationConfig(tick_period_ms=1), a_table())
        service.observe(Observation(foundation.Pose([0.5, 0.25, 0.0], 0.1), (0.01, 0.01, 0.05)))
        before = service.get_pose()
        with pytest.raises(ValueError, match=refusal(f"Observation.{name}", text)):
            service.observe(make(value))
        after = service.get_pose()
        assert after.position.tolist() == pytest.approx(before.position.tolist(), abs=0.05)
        assert all(math.isfinite(v) for v in [*after.position.tolist(), after.heading])
        service.stop()


def test_a_non_finite_sigma_leaves_its_axis_untouched():
    service = Localization(None, loc.LocalizationConfig(tick_period_ms=1))
    service.observe(Observation(foundation.Pose([0.5, 0.25, 0.0], 0.1), (math.nan, -math.inf, math.inf)))
    pose = service.get_pose()
    assert pose.position.tolist() == pytest.approx([0.5, 0.25, 0.0], abs=1e-3)
    assert pose.heading == pytest.approx(0.1, abs=1e-3)
