"""What a user meets at the prompt across every module: reprs, value equality, copy, pickle,
type-error texts and help()."""

import copy
import math
import pickle
import pydoc

import pytest

import murvane.coprocessor_odometry as co
import murvane.drive as drive
import murvane.foundation as f
import murvane.hal as hal
import murvane.hal.mock as mock
import murvane.kinematics as kin
import murvane.kmeans as kmeans
import murvane.localization as loc
import murvane.map as tablemap
import murvane.odometry as odometry

MODULES = [f, tablemap, hal, mock, kin, drive, odometry, co, loc, kmeans]
# What a repr may name: every public type of every module.
NAMESPACE = {name: getattr(m, name) for m in MODULES for name in dir(m) if not name.startswith("_")}


def robot_config():
    c = mock.RobotConfig()
    c.lengthCm = 21.5
    return c


def motor_map():
    m = mock.SimMotorMap()
    m.wheelLayout = 1
    m.wheelInverted = [True, False, False, True]
    return m


# Value records of the stand-ins: repr evaluates back to an equal object where the constructor
# takes the fields; all compare by value, copy and pickle. `change` makes the copy differ.
VALUE_RECORDS = [
    (lambda: f.Pose((1.5, -2.0, 0.1), 0.25), True, lambda p: setattr(p, "heading", 1.0)),
    (lambda: f.ChassisVelocity(0.2, -0.1, 1.5), True, lambda v: setattr(v, "wz", 0.0)),
    (lambda: f.PidGains(1.0, 0.5, 0.01), True, lambda g: setattr(g, "kd", 0.0)),
    (lambda: f.Feedforward(0.1, 1.0, 0.05), True, lambda g: setattr(g, "ks", 0.0)),
    (lambda: f.MotorCalibration(), True, lambda c: setattr(c, "vel_lpf_alpha", 0.5)),
    (
        lambda: tablemap.MapSegment(tablemap.SegmentKind.WALL, 1.0, 2.5, 30.0, 2.5, 0.7),
        True,
        lambda s: setattr(s, "kind", tablemap.SegmentKind.LINE),
    ),
    (lambda: tablemap.SensorOffset(3.0, -1.5), True, lambda o: setattr(o, "strafe_cm", 0.0)),
    (
        lambda: tablemap.FtmapDictEntry("line", 0.0, 10.0, 50.0, 10.0, 2.0),
        True,
        lambda e: setattr(e, "kind", "wall"),
    ),
    (
        lambda: hal.TurnAxisConfig(hal.TurnAxisMode.body_y, -1.0),
        True,
        lambda c: setattr(c, "sign", 1.0),
    ),
    (lambda: mock.Pose2D(120.0, 45.5, -0.5), True, lambda p: setattr(p, "x", 0.0)),
    (robot_config, False, lambda c: setattr(c, "trackWidthM", 0.2)),
    (motor_map, False, lambda m: setattr(m, "wheelPorts", [3, 2, 1, 0])),
]


@pytest.mark.parametrize("make, constructible, change", VALUE_RECORDS)
def test_value_records_repr_compare_copy_and_pickle(make, constructible, change):
    record = make()
    text = repr(record)
    assert text.startswith(type(record).__name__ + "(") and "object at 0x" not in text
    if constructible:
        assert eval(text, dict(NAMESPACE)) == record
    assert record == make() and not (record != make())
    for twin in (copy.copy(record), copy.deepcopy(record), pickle.loads(pickle.dumps(record))):
        assert twin is not record and type(twin) is type(record)
        assert twin == record and repr(twin) == text
        change(twin)
        assert twin != record and repr(record) == text
    assert record != object() and record != None  # noqa: E711
    with pytest.raises(TypeError):
        hash(record)


def test_read_only_results_compare_copy_and_pickle(imu):
    bridge = hal.OdometryBridge()
    snapshot = bridge.read_odometry()
    assert repr(snapshot) == "OdometrySnapshot(x=0.0, y=0.0, heading=0.0, vx=0.0, vy=0.0, wz=0.0)"
    assert pickle.loads(pickle.dumps(snapshot)) == snapshot == copy.copy(snapshot)
    left, right = hal.Motor(0), hal.Motor(1)
    model = kin.DifferentialKinematics(left, right, 0.03, 0.15)
    distance = co.Stm32Odometry(imu, model, bridge).get_distance_from_origin()
    assert repr(distance).startswith("DistanceFromOrigin(forward=0.0, lateral=0.0, distance=")
    assert pickle.loads(pickle.dumps(distance)) == distance


def test_unpickling_a_wrong_state_fails_cleanly():
    with pytest.raises(ValueError, match="pickled state must have 2 fields, not 1"):
        tablemap.SensorOffset.__new__(tablemap.SensorOffset).__setstate__((1.0,))


def axis_config():
    return drive.AxisVelocityControlConfig(f.PidGains(kp=2.0), f.Feedforward(kv=0.5))


def observation_with_measurement():
    o = loc.Observation(f.Pose((1.0, 2.0, 0.0), 0.5), (0.1, 0.2, math.inf))
    o.surface_measurements = [loc.SurfaceMeasurement(loc.SurfaceKind.LINE, tablemap.SensorOffset(4, 1))]
    return o


# Records of the system's own modules print their fields; where the constructor takes them
# all, the repr constructs a record with the same fields (these records have no value
# equality of their own, so the repr stands for the fields).
OWN_RECORDS = [
    (lambda: loc.LocalizationConfig(particle_count=64, rng_seed=7), True),
    (lambda: loc.Observation(f.Pose((1.0, 2.0, 0.0), 0.5), (0.1, 0.2, 0.3)), True),
    (
        lambda: loc.SurfaceMeasurement(loc.SurfaceKind.WALL, tablemap.SensorOffset(3, -1.5), False, 2.5),
        True,
    ),
    (lambda: co.Stm32OdometryConfig(250, "body_z"), True),
    (axis_config, True),
    (drive.ChassisVelocityControlConfig, False),
    (lambda: kmeans.KMeans(5).fit([1.0, 2.0, 9.0, 10.0]), False),
    (observation_with_measurement, False),
]


@pytest.mark.parametrize("make, constructible", OWN_RECORDS)
def test_own_records_print_their_fields(make, constructible):
    record = make()
    text = repr(record)
    assert text.startswith(type(record).__name__ + "(") and "object at 0x" not in text
    # Derived views and an observation's empty measurement list are not fields of the call.
    names = [n for n in dir(type(record)) if isinstance(getattr(type(record), n), property)]
    shown = [n for n in names if n not in ("forward_cm", "strafe_cm") and getattr(record, n) != []]
    assert all(f"{n}=" in text for n in shown)
    if constructible:
        assert repr(eval(text, dict(NAMESPACE))) == text


def test_enum_values_that_name_no_member_print_as_calls():
    m = loc.SurfaceMeasurement(loc.SurfaceKind(7), tablemap.SensorOffset())
    assert repr(m).startswith("SurfaceMeasurement(kind=SurfaceKind(7), ")


def test_devices_print_what_identifies_them(imu):
    left, right = hal.Motor(2, True), hal.Motor(3)
    assert repr(left) == "<Motor port=2 inverted=True>"
    assert repr(imu).startswith("<IMU turn_axis=TurnAxisConfig(mode=TurnAxisMode.world_z")
    model = kin.DifferentialKinematics(left, right, 0.03, 0.15)
    assert repr(model) == (
        "<DifferentialKinematics wheels=2 wheel_radius_m=0.03 "
        "motors=[<Motor port=2 inverted=True>, <Motor port=3 inverted=False>]>"
    )
    assert repr(drive.Drive(model, drive.ChassisVelocityControlConfig(), imu)) == f"<Drive kinematics={model!r}>"
    assert repr(drive.MotorAdapter(left)) == "<MotorAdapter motor=<Motor port=2 inverted=True>>"
    assert repr(drive.VelocityController(f.PidGains(kp=1.0), f.Feedforward())).startswith(
        "<VelocityController gains=PidGains(kp=1.0, "
    )
    odom = co.Stm32Odometry(imu, model, hal.OdometryBridge())
    assert repr(odom) == "<Stm32Odometry>"
    service = loc.Localization(None, loc.LocalizationConfig())
    try:
        assert repr(service).startswith("<Localization running=True pose=Pose(position=")
    finally:
        service.stop()
    assert repr(service).startswith("<Localization running=False pose=")


def test_printing_an_odometry_reads_no_device(world, imu):
    # With auto-tick on, every read of the bridge steps the world by the clock's advance.
    world(mock.Pose2D(50.0, 50.0, 0.0))
    model = kin.DifferentialKinematics(hal.Motor(0), hal.Motor(1), 0.03, 0.15)
    odom = co.Stm32Odometry(imu, model, hal.OdometryBridge())
    mock.use_manual_clock(0.0)
    try:
        mock.set_auto_tick_enabled(True)
        steps = len(mock.trajectory())
        mock.set_manual_clock(0.02)
        shown = repr(odom)
        mock.set_manual_clock(0.04)
        shown_by_str = str(odom)
        mock.set_manual_clock(0.06)
        # The refusal quotes the object, so it prints it too.
        with pytest.raises(TypeError) as refusal:
            odom.update(None)
        assert len(mock.trajectory()) == steps
        assert shown == shown_by_str == "<Stm32Odometry>"
        assert "Invoked with: <Stm32Odometry>, None" in str(refusal.value)
        odom.get_pose()  # a real read does step
        assert len(mock.trajectory()) == steps + 1
    finally:
        mock.set_auto_tick_enabled(False)
        mock.use_default_clock()


@pytest.mark.parametrize(
    "call, text",
    [
        (
            lambda: loc.Localization(None, loc.LocalizationConfig(), "examples/maps/training-table.json"),
            "table_map must be a murvane.map.WorldMap or None, not str",
        ),
        (
            lambda: loc.SurfaceMeasurement(loc.SurfaceKind.LINE, (9.0, 0.0), True),
            "sensor must be a murvane.map.SensorOffset or have forward_cm and strafe_cm, not tuple",
        ),
        (
            lambda: loc.Observation(f.Pose(), [1.0, "wide", 3.0]),
            "sigma elements must be numbers, not str",
        ),
    ],
)
def test_cast_errors_say_what_was_expected_and_what_came(call, text):
    with pytest.raises(RuntimeError) as info:
        call()
    message = str(info.value)
    assert message.startswith("Unable to cast Python instance of type <class ")
    assert message.endswith(text) and "C++ type '?'" not in message


def test_half_duck_sensor_names_the_attribute():
    class Duck:
        forward_cm = 1.0
        strafe_cm = "left"

    with pytest.raises(RuntimeError, match="sensor.strafe_cm must be a number, not str$"):
        loc.SurfaceMeasurement(loc.SurfaceKind.LINE, Duck())


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_help_shows_no_memory_addresses(module):
    text = pydoc.render_doc(module, renderer=pydoc.plaintext)
    assert "object at 0x" not in text


STANDINS = [f, tablemap, hal, mock, kin]


@pytest.mark.parametrize("module", STANDINS, ids=lambda m: m.__name__)
def test_every_standin_class_and_function_has_a_docstring(module):
    missing = []
    for name in dir(module):
        obj = getattr(module, name)
        if name.startswith("_") or getattr(obj, "__module__", module.__name__) != module.__name__:
            continue
        if callable(obj) and not isinstance(obj, type):
            # pybind11 puts a signature line first; a docstring follows it.
            if len(obj.__doc__.strip().splitlines()) < 2:
                missing.append(name)
        elif isinstance(obj, type) and not hasattr(obj, "__members__"):
            if not (obj.__doc__ or "").strip():
                missing.append(name)
            for member, value in vars(obj).items():
                if member.startswith("_") or isinstance(value, type):
                    continue
                doc = (getattr(value, "__doc__", None) or "").strip()
                if isinstance(value, property) and not doc:
                    missing.append(f"{name}.{member}")
                elif callable(value) and len(doc.splitlines()) < 2:
                    missing.append(f"{name}.{member}")
    assert missing == []
