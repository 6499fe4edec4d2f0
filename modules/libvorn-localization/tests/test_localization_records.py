"""The `localization` module's entry and documentation, and its records from Python:
SurfaceKind, SurfaceMeasurement, Observation and LocalizationConfig."""

import decimal
import gc
import math
import pickle

import numpy as np
import pytest

import murvane.foundation as foundation
import murvane.localization as loc
import murvane.map as tablemap

SurfaceKind = loc.SurfaceKind
SurfaceMeasurement = loc.SurfaceMeasurement
Observation = loc.Observation
LocalizationConfig = loc.LocalizationConfig

CAST_ERROR = "Unable to cast Python instance of type "
SIGMA_LENGTH = "sigma must have exactly 3 elements (x, y, theta)"


# Module entry and documentation.


def test_module_doc_and_types():
    assert loc.__doc__ == (
        "Python bindings for libvorn-localization (Phase-2 pass-through upgraded with a "
        "Phase-6 particle-filter core)."
    )
    public = [n for n in vars(loc) if not n.startswith("_")]
    assert sorted(public) == sorted(
        ["SurfaceKind", "SurfaceMeasurement", "Observation", "LocalizationConfig", "Localization"]
    )
    assert not hasattr(loc, "LINE")


@pytest.mark.parametrize(
    "cls, doc",
    [
        (SurfaceMeasurement, "Map-projected boolean sensor observation used as a soft particle likelihood."),
        (
            Observation,
            "Soft-snap observation pushed by Resync-Steps.\n\nsigma is the per-axis (x, y, theta) "
            "measurement standard deviation. An axis with infinite sigma is left untouched.",
        ),
        (LocalizationConfig, "Configuration for the Localization background tick loop and particle filter."),
    ],
)
def test_class_docstrings(cls, doc):
    assert cls.__doc__ == doc
    with pytest.raises(AttributeError):
        setattr(cls(), "extra", 1)


def test_property_and_constructor_docstrings():
    assert LocalizationConfig.tick_period_ms.__doc__ == "Background tick period in milliseconds (default 10 = 100 Hz)."
    assert not LocalizationConfig.particle_count.__doc__
    assert Observation.__init__.__doc__.endswith(
        "Construct an Observation. ``sigma`` accepts any 3-element sequence (list, tuple, numpy "
        "array). Use ``math.inf`` on an axis to leave it untouched.\n"
    )


def test_import_fails_without_the_map_module(run_python):
    result = run_python(
        """
        import sys
        class Refuse:
            def find_spec(self, name, path=None, target=None):
                if name == "murvane.map":
                    raise ModuleNotFoundError("no murvane.map here")
        sys.meta_path.insert(0, Refuse())
        try:
            import murvane.localization
        except ImportError as e:
            print(type(e).__name__, str(e), "|", type(e.__cause__).__name__, e.__cause__)
        print("murvane.localization" in sys.modules)
        """,
        timeout=30,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "ImportError initialization failed | ModuleNotFoundError no murvane.map here",
        "False",
    ]


# SurfaceKind.


def test_surface_kind_is_strict():
    assert SurfaceKind(1) == SurfaceKind.WALL
    assert (SurfaceKind.WALL == 1) is False and (SurfaceKind.WALL != 1) is True
    assert int(SurfaceKind.WALL) == SurfaceKind.WALL.value == 1
    assert SurfaceKind.LINE.value == 0
    assert str(SurfaceKind.WALL) == "SurfaceKind.WALL"
    assert repr(SurfaceKind.LINE) == "<SurfaceKind.LINE: 0>"
    assert list(SurfaceKind.__members__) == ["LINE", "WALL"]
    seven = SurfaceKind(7)
    assert seven != SurfaceKind.LINE and seven != SurfaceKind.WALL and seven.value == 7
    assert SurfaceKind(255).value == 255
    for bad in (256, -1, 1.0, "1", None):
        with pytest.raises(TypeError):
            SurfaceKind(bad)
    with pytest.raises(TypeError):
        SurfaceKind.LINE < SurfaceKind.WALL


# SurfaceMeasurement.


class Duck:
    def __init__(self, forward_cm, strafe_cm):
        self.forward_cm = forward_cm
        self.strafe_cm = strafe_cm


class HalfDuck:
    forward_cm = 2.0


def test_surface_measurement_defaults():
    m = SurfaceMeasurement()
    assert (m.kind, m.sensor, m.detected, m.sigma_cm) == (SurfaceKind.LINE, (0.0, 0.0), True, 1.0)
    m = SurfaceMeasurement(SurfaceKind.WALL, tablemap.SensorOffset(1.5, 2.5))
    assert (m.kind, m.sensor, m.detected, m.sigma_cm) == (SurfaceKind.WALL, (1.5, 2.5), True, 1.0)
    assert (m.forward_cm, m.strafe_cm) == (1.5, 2.5)
    m = SurfaceMeasurement(kind=SurfaceKind.LINE, sensor=Duck(3, -1.5), detected=False, sigma_cm=4)
    assert (m.sensor, m.detected, m.sigma_cm) == ((3.0, -1.5), False, 4.0)
    assert type(m.forward_cm) is float


@pytest.mark.parametrize(
    "sensor, error",
    [
        (None, TypeError),
        (HalfDuck(), RuntimeError),
        (object(), RuntimeError),
        (Duck(1.0, "left"), RuntimeError),
        (Duck(None, 1.0), RuntimeError),
    ],
)
def test_sensor_refusals_leave_the_measurement_unchanged(sensor, error):
    m = SurfaceMeasurement(SurfaceKind.LINE, Duck(3, -1.5))
    with pytest.raises(error) as info:
        m.sensor = sensor
    if error is RuntimeError:
        assert str(info.value).startswith(CAST_ERROR)
    else:
        assert "incompatible function arguments" in str(info.value)
    assert m.sensor == (3.0, -1.5)
    with pytest.raises(error):
        SurfaceMeasurement(SurfaceKind.LINE, sensor)


def test_sensor_accepts_duck_typed_and_map_offsets():
    m = SurfaceMeasurement()
    m.sensor = Duck(decimal.Decimal("2.5"), np.float32(-1.0))
    assert m.sensor == (2.5, -1.0)
    offset = tablemap.SensorOffset(4.0, 5.0)
    m.sensor = offset
    offset.forward_cm = 9.0
    assert m.sensor == (4.0, 5.0), "the offset is copied"
    with pytest.raises(AttributeError):
        m.forward_cm = 1.0


def test_kind_field_is_a_view_and_strict():
    m = SurfaceMeasurement()
    kind = m.kind
    with pytest.raises(TypeError):
        m.kind = 1
    with pytest.raises(TypeError):
        m.kind = None
    m.kind = SurfaceKind.WALL
    assert kind == SurfaceKind.WALL, "the view reads the stored field"
    with pytest.raises(TypeError):
        SurfaceMeasurement(1, Duck(0, 0))


@pytest.mark.parametrize(
    "value, stored",
    [(True, True), (False, False), (None, False), (2, True), (0, False), (np.bool_(True), True)],
)
def test_detected_conversion(value, stored):
    m = SurfaceMeasurement()
    m.detected = value
    assert m.detected is stored


@pytest.mark.parametrize("value", ["yes", object(), [1]])
def test_detected_refusals(value):
    m = SurfaceMeasurement()
    m.detected = False
    with pytest.raises(TypeError):
        m.detected = value
    assert m.detected is False


class Floaty:
    def __float__(self):
        return 0.75


class Indexy:
    def __index__(self):
        return 4


@pytest.mark.parametrize("value, stored", [(2, 2.0), (0.5, 0.5), (Floaty(), 0.75), (Indexy(), 4.0), (math.nan, math.nan)])
def test_sigma_cm_conversion(value, stored):
    m = SurfaceMeasurement()
    m.sigma_cm = value
    assert m.sigma_cm == stored or (math.isnan(stored) and math.isnan(m.sigma_cm))
    assert SurfaceMeasurement(SurfaceKind.LINE, Duck(0, 0), True, value).sigma_cm == m.sigma_cm or math.isnan(stored)


@pytest.mark.parametrize("value", [None, "1.0", object()])
def test_sigma_cm_refusals(value):
    m = SurfaceMeasurement()
    with pytest.raises(TypeError):
        m.sigma_cm = value
    assert m.sigma_cm == 1.0


def test_surface_kind_pickling_state():
    assert SurfaceKind.LINE.__getstate__() == 0 and hash(SurfaceKind.WALL) == 1
    assert pickle.loads(pickle.dumps(SurfaceKind.WALL)) == SurfaceKind.WALL
    blank = SurfaceKind.__new__(SurfaceKind)
    blank.__setstate__(7)
    assert blank.value == 7
    for bad in (256, -1, 1.0):
        with pytest.raises(TypeError):
            SurfaceKind.__new__(SurfaceKind).__setstate__(bad)


def test_constructor_detected_none_is_false():
    assert SurfaceMeasurement(SurfaceKind.LINE, Duck(0, 0), None).detected is False


# Observation.


def pose(x=0.0, y=0.0, heading=0.0):
    return foundation.Pose([x, y, 0.0], heading)


@pytest.mark.parametrize(
    "sigma, expected",
    [
        ([1, 2, 3], (1.0, 2.0, 3.0)),
        ((1.0, 2.0, 3.0), (1.0, 2.0, 3.0)),
        (np.array([1, 2, 3]), (1.0, 2.0, 3.0)),
        (np.array([[1.0], [2.0], [3.0]]), (1.0, 2.0, 3.0)),
        (np.array([1, 2, 3], dtype=np.float32), (1.0, 2.0, 3.0)),
        ((math.inf, math.inf, 0.05), (math.inf, math.inf, 0.05)),
        ([decimal.Decimal("0.5"), 1, 2], (0.5, 1.0, 2.0)),
    ],
)
def test_sigma_conversion(sigma, expected):
    o = Observation(pose(), sigma)
    assert o.sigma == expected
    assert type(o.sigma) is tuple
    o2 = Observation()
    o2.sigma = sigma
    assert o2.sigma == expected


def test_sigma_nan_and_defaults():
    assert Observation().sigma == (0.001, 0.001, 0.001)
    assert Observation(pose()).sigma == (0.001, 0.001, 0.001)
    assert Observation(pose=pose(), sigma=[0.1, 0.2, 0.3]).sigma == (0.1, 0.2, 0.3)
    assert math.isnan(Observation(pose(), [math.nan, 1, 1]).sigma[0])
    assert math.isnan(Observation(pose(), [1, None, 3]).sigma[1]), "numpy reads None as NaN"


class BadLength:
    def __getitem__(self, i):
        return 1.0

    def __len__(self):
        raise OverflowError("no length for you")


@pytest.mark.parametrize(
    "sigma, error, text",
    [
        ([1, 2], ValueError, SIGMA_LENGTH),
        ([1, 2, 3, 4], ValueError, SIGMA_LENGTH),
        (np.zeros((2, 1)), ValueError, SIGMA_LENGTH),
        (np.zeros((3, 3)), RuntimeError, CAST_ERROR),  # three rows, none of them a number
        (5, TypeError, None),
        (None, TypeError, None),
        ([1, "x", 3], RuntimeError, CAST_ERROR),
        (BadLength(), OverflowError, "no length for you"),
    ],
)
def test_sigma_refusals(sigma, error, text):
    o = Observation(pose(), (0.1, 0.2, 0.3))
    with pytest.raises(error) as info:
        o.sigma = sigma
    if text is not None:
        assert str(info.value).startswith(text)
    assert o.sigma == (0.1, 0.2, 0.3)
    with pytest.raises(error):
        Observation(pose(), sigma)


def test_pose_field_is_a_view():
    o = Observation(pose(1.0, 2.0, 0.5))
    view = o.pose
    view.heading = 1.25
    assert o.pose.heading == 1.25
    del o
    gc.collect()
    assert view.heading == 1.25, "the view keeps the observation alive"
    o = Observation()
    for bad in (None, (1, 2, 3)):
        with pytest.raises(TypeError):
            o.pose = bad

    class MyPose(foundation.Pose):
        pass

    o.pose = MyPose([1.0, 2.0, 3.0], 0.25)
    assert list(o.pose.position) == [1.0, 2.0, 3.0]
    with pytest.raises(TypeError):
        Observation(None)


def test_surface_measurements_copy_semantics():
    o = Observation()
    assert o.surface_measurements == []
    a = SurfaceMeasurement(SurfaceKind.LINE, Duck(1, 0))
    b = SurfaceMeasurement(SurfaceKind.WALL, Duck(2, 0))
    o.surface_measurements = (a, b)
    a.sigma_cm = 9.0
    assert [m.sigma_cm for m in o.surface_measurements] == [1.0, 1.0], "stored copies"
    listed = o.surface_measurements
    listed.append(SurfaceMeasurement())
    assert len(o.surface_measurements) == 2, "a new list each read"
    listed[1].sigma_cm = 3.0
    assert o.surface_measurements[1].sigma_cm == 3.0, "elements refer to the stored ones"
    element = o.surface_measurements[0]
    del o, listed
    gc.collect()
    assert element.forward_cm == 1.0


@pytest.mark.parametrize("replacement_count", [0, 1, 50])
def test_element_views_outlive_a_replaced_list(replacement_count):
    o = Observation()
    o.surface_measurements = [SurfaceMeasurement(SurfaceKind.WALL, Duck(4, 5), False, 2.5)]
    element = o.surface_measurements[0]
    kind = element.kind
    # Growing the list moves it to new storage; the views must not follow it into freed memory.
    o.surface_measurements = [SurfaceMeasurement() for _ in range(replacement_count)]
    gc.collect()
    assert (element.kind, element.detected, element.sigma_cm) == (SurfaceKind.WALL, False, 2.5)
    assert element.sensor == (4.0, 5.0)
    element.sigma_cm = 7.0  # writes reach the old element, not the new list
    assert [m.sigma_cm for m in o.surface_measurements] == [1.0] * replacement_count
    del o, element
    gc.collect()
    assert kind == SurfaceKind.WALL


@pytest.mark.parametrize("bad", ["ab", b"ab", [SurfaceMeasurement(), None], [SurfaceMeasurement(), 1], 5, None])
def test_surface_measurements_refusals_keep_the_list(bad):
    o = Observation()
    o.surface_measurements = [SurfaceMeasurement(SurfaceKind.WALL, Duck(0, 0))]
    with pytest.raises(TypeError):
        o.surface_measurements = bad
    assert [m.kind for m in o.surface_measurements] == [SurfaceKind.WALL]


# LocalizationConfig.


def test_config_defaults_and_keywords():
    c = LocalizationConfig()
    assert (c.tick_period_ms, c.particle_count, c.rng_seed) == (10, 128, 1592594996)
    assert (
        c.process_translation_noise_m,
        c.process_translation_noise_per_m,
        c.process_heading_noise_rad,
        c.process_heading_noise_per_rad,
        c.observation_injection_ratio,
        c.resample_effective_sample_ratio,
    ) == (0.002, 0.02, 0.01, 0.05, 0.35, 0.5)
    c = LocalizationConfig(5, 64, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 7)
    assert (c.tick_period_ms, c.particle_count, c.process_heading_noise_per_rad, c.rng_seed) == (5, 64, 0.4, 7)
    c = LocalizationConfig(rng_seed=4294967295, particle_count=-3)
    assert (c.rng_seed, c.particle_count, c.tick_period_ms) == (4294967295, -3, 10)


@pytest.mark.parametrize(
    "field, value, stored",
    [
        ("tick_period_ms", -5, -5),
        ("tick_period_ms", 2147483647, 2147483647),
        ("tick_period_ms", -2147483648, -2147483648),
        ("tick_period_ms", True, 1),
        ("particle_count", decimal.Decimal("7.9"), 7),
        ("particle_count", np.int64(12), 12),
        ("rng_seed", 4294967295, 4294967295),
        ("rng_seed", 0, 0),
        ("process_heading_noise_rad", 1, 1.0),
        ("observation_injection_ratio", np.float32(0.25), 0.25),
        ("resample_effective_sample_ratio", math.nan, math.nan),
    ],
)
def test_config_field_conversions(field, value, stored):
    c = LocalizationConfig()
    setattr(c, field, value)
    got = getattr(c, field)
    assert got == stored or (math.isnan(stored) and math.isnan(got))
    assert type(got) is type(stored)


@pytest.mark.parametrize(
    "field, value",
    [
        ("tick_period_ms", 2147483648),
        ("tick_period_ms", -2147483649),
        ("tick_period_ms", 10.0),
        ("particle_count", 2.0),
        ("particle_count", "3"),
        ("rng_seed", 4294967296),
        ("rng_seed", -1),
        ("rng_seed", 1.0),
        ("process_translation_noise_m", None),
        ("process_translation_noise_m", "0.1"),
    ],
)
def test_config_field_refusals(field, value):
    c = LocalizationConfig()
    before = getattr(c, field)
    with pytest.raises(TypeError):
        setattr(c, field, value)
    assert getattr(c, field) == before
    with pytest.raises(TypeError):
        LocalizationConfig(**{field: value})
