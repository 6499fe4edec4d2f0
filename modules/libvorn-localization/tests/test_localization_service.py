"""The `localization` module's service from Python: its documentation, construction,
following the odometry, observations, the kept map, start and stop, the interpreter lock and
interpreter exit."""

import gc
import math
import threading
import time
import weakref

import pytest

import murvane.foundation as foundation
import murvane.localization as loc
import murvane.map as tablemap
import vorn_test_odometry

SurfaceKind = loc.SurfaceKind
SurfaceMeasurement = loc.SurfaceMeasurement
Observation = loc.Observation
LocalizationConfig = loc.LocalizationConfig
Localization = loc.Localization

INCOMPATIBLE = "incompatible (function|constructor) arguments"
CAST_ERROR = "Unable to cast Python instance of type "


def fast_config(**fields):
    return LocalizationConfig(tick_period_ms=fields.pop("tick_period_ms", 1), particle_count=32, **fields)


@pytest.fixture
def odom():
    return vorn_test_odometry.SettableOdometry()


def example_map():
    m = tablemap.WorldMap()
    m.widthCm, m.heightCm = 200.0, 100.0
    m.segments = [
        tablemap.MapSegment(tablemap.SegmentKind.LINE, 20.0, 50.0, 180.0, 50.0, 2.0),
        tablemap.MapSegment(tablemap.SegmentKind.WALL, 100.0, 0.0, 100.0, 30.0, 3.0),
    ]
    return m


# Documentation.


def test_class_and_constructor_docstrings():
    assert Localization.__doc__ == (
        "Thread-safe particle-filter localization service.\n\nOwns a background thread that polls "
        "the supplied IOdometry at a fixed rate and propagates a particle cloud from the per-tick "
        "odometry delta. ``observe()`` injects sigma-weighted absolute pose observations for "
        "resync sites. The constructor calls ``start()``; the destructor calls ``stop()`` and "
        "joins the worker thread."
    )
    with pytest.raises(AttributeError):
        setattr(Localization(None, fast_config()), "extra", 1)
    init = Localization.__init__.__doc__
    assert "odometry: murvane.odometry.IOdometry, config: murvane.localization.LocalizationConfig = " in init
    assert "table_map: object = None" in init


@pytest.mark.parametrize(
    "name, doc",
    [
        ("get_pose", "Snapshot of the current world pose. Thread-safe."),
        ("observe", "Apply a sigma-weighted pose observation. Infinite-sigma axes are left untouched."),
        ("start", "Idempotent. The constructor already calls this; tests may re-call."),
        ("stop", "Idempotent. Joins the worker thread. The destructor also calls this."),
    ],
)
def test_method_docstrings(name, doc):
    signature, _, rest = getattr(Localization, name).__doc__.partition("\n")
    assert signature.startswith(f"{name}(self: murvane.localization.Localization")
    assert rest == "\n" + doc + "\n"


# Localization.


def test_construction_paths(odom):
    for service in (
        Localization(odom),
        Localization(odom, table_map=None),
        Localization(odometry=odom, config=fast_config(), table_map=example_map()),
        Localization(None),
    ):
        service.stop()
    with pytest.raises(TypeError, match=INCOMPATIBLE):
        Localization(odom, None)
    with pytest.raises(TypeError, match=INCOMPATIBLE):
        Localization(object())
    for bad in (5, "map", tablemap.SensorOffset()):
        with pytest.raises(RuntimeError) as info:
            Localization(odom, fast_config(), bad)
        assert str(info.value).startswith(CAST_ERROR + str(type(bad)))


def test_follows_the_odometry(odom, wait_for):
    odom.set_pose(0.5, 0.25, 0.0, 0.0)
    service = Localization(odom, fast_config())
    wait_for(lambda: odom.pose_reads > 2)
    p = service.get_pose()
    assert isinstance(p, foundation.Pose)
    assert p.position[0] == pytest.approx(0.5, abs=0.01)
    odom.set_pose(0.7, 0.25, 0.0, 0.0)
    reads = odom.pose_reads
    wait_for(lambda: odom.pose_reads > reads + 2)
    assert service.get_pose().position[0] == pytest.approx(0.7, abs=0.02)
    service.stop()


def test_service_keeps_its_odometry_alive():
    odom = vorn_test_odometry.SettableOdometry()
    odom.set_pose(0.5, 0.25, 0.0, 0.0)
    service = Localization(odom, fast_config())
    gone = weakref.ref(odom)
    del odom
    gc.collect()
    assert gone() is None, "only the service holds the native odometry now"
    time.sleep(0.02)
    service.observe(Observation(foundation.Pose([0.5, 0.25, 0.0], 0.0), (math.inf, math.inf, math.inf)))
    assert service.get_pose().position[0] == pytest.approx(0.5, abs=0.01)
    service.stop()


def test_observe_without_odometry_follows_observations():
    service = Localization(None, fast_config())
    assert list(service.get_pose().position) == [0.0, 0.0, 0.0]
    service.observe(Observation(foundation.Pose([1.0, -1.0, 0.0], 0.5)))
    p = service.get_pose()
    assert list(p.position) == pytest.approx([1.0, -1.0, 0.0], abs=1e-3)
    assert p.heading == pytest.approx(0.5, abs=1e-3)
    with pytest.raises(TypeError, match=INCOMPATIBLE):
        service.observe(None)
    with pytest.raises(TypeError, match=INCOMPATIBLE):
        service.observe(foundation.Pose())
    assert list(service.get_pose().position) == list(p.position)
    service.stop()


@pytest.mark.parametrize(
    "name, args", [("get_pose", ()), ("start", ()), ("stop", ()), ("observe", (Observation(),))]
)
@pytest.mark.parametrize("self_", [None, LocalizationConfig()])
def test_methods_refuse_a_wrong_self(name, args, self_):
    with pytest.raises(TypeError, match=INCOMPATIBLE):
        getattr(Localization, name)(self_, *args)


def test_observe_with_map_readings(odom):
    service = Localization(None, fast_config(), example_map())
    o = Observation(foundation.Pose([0.5, 0.5, 0.0], 0.0), (0.01, 0.01, 0.01))
    o.surface_measurements = [
        SurfaceMeasurement(SurfaceKind.LINE, tablemap.SensorOffset(0.0, 0.0), True, 1.0),
        SurfaceMeasurement(SurfaceKind.WALL, tablemap.SensorOffset(0.0, 0.0), False, 1.0),
    ]
    service.observe(o)
    assert list(service.get_pose().position) == pytest.approx([0.5, 0.5, 0.0], abs=0.01)
    service.stop()


def test_map_is_copied():
    # A detected line reading pulls the estimate towards the line at y = 50 cm; the service
    # keeps its own copy of the map, so emptying the Python map afterwards changes nothing.
    def estimate_with(table, after=lambda t: None):
        service = Localization(None, fast_config(), table)
        after(table)
        gc.collect()
        o = Observation(foundation.Pose([0.5, 0.56, 0.0], 0.0), (0.05, 0.05, math.inf))
        o.surface_measurements = [SurfaceMeasurement(SurfaceKind.LINE, tablemap.SensorOffset(0, 0), True, 1.0)]
        for _ in range(3):
            service.observe(o)
        service.stop()
        return tuple(service.get_pose().position)

    class MyMap(tablemap.WorldMap):
        pass

    def clear(table):
        table.segments = []

    full = estimate_with(example_map())
    assert estimate_with(example_map(), clear) == full
    no_line = example_map()
    clear(no_line)
    assert estimate_with(no_line) != full
    sub = MyMap()
    sub.widthCm, sub.heightCm, sub.segments = 200.0, 100.0, example_map().segments
    assert estimate_with(sub) == full, "a WorldMap subclass converts the same way"


def test_start_stop_from_python(odom, wait_for):
    service = Localization(odom, fast_config())
    service.start()
    service.start()
    wait_for(lambda: odom.pose_reads > 2)
    service.stop()
    service.stop()
    reads = odom.pose_reads
    time.sleep(0.02)
    assert odom.pose_reads == reads
    service.start()
    wait_for(lambda: odom.pose_reads > reads + 2)
    service.stop()


def blocking_call(target):
    """Runs target in another thread; returns how long it took and how soon this thread woke
    from a short sleep meanwhile. Had target kept the interpreter lock, this thread could not
    wake before target returned."""
    entered = threading.Event()
    times = {}

    def run():
        times["entered"] = time.monotonic()
        entered.set()
        target()
        times["returned"] = time.monotonic()

    thread = threading.Thread(target=run)
    thread.start()
    entered.wait()
    time.sleep(0.02)
    woke = time.monotonic() - times["entered"]
    thread.join(timeout=5)
    assert not thread.is_alive()
    return times["returned"] - times["entered"], woke


def test_stop_releases_the_interpreter_lock(odom, wait_for):
    # A slow odometry read keeps stop() waiting for the tick in progress.
    service = Localization(odom, LocalizationConfig(tick_period_ms=0, particle_count=8))
    wait_for(lambda: odom.pose_reads >= 1)
    odom.set_read_delay(0.3)
    time.sleep(0.01)
    waited, woke = blocking_call(service.stop)
    assert woke < waited / 2, f"stop waited {waited:.3f}s"


def test_start_releases_the_interpreter_lock(odom, wait_for):
    # start() waits for a stop() under way in another thread, which waits for a slow tick.
    service = Localization(odom, LocalizationConfig(tick_period_ms=0, particle_count=8))
    wait_for(lambda: odom.pose_reads >= 1)
    odom.set_read_delay(0.6)
    time.sleep(0.01)
    stopper = threading.Thread(target=service.stop)
    stopper.start()
    time.sleep(0.02)
    waited, woke = blocking_call(service.start)
    stopper.join(timeout=5)
    assert woke < waited / 2, f"start waited {waited:.3f}s"
    service.stop()


def test_freeing_the_service_stops_it(odom, wait_for):
    service = Localization(odom, fast_config())
    wait_for(lambda: odom.pose_reads > 1)
    del service
    gc.collect()
    reads = odom.pose_reads
    time.sleep(0.02)
    assert odom.pose_reads == reads


@pytest.mark.parametrize("leak", [False, True])
def test_running_service_at_interpreter_exit(run_python, leak):
    # The test odometry aborts the process if read after its backing objects are destroyed;
    # a leaked service outlives the interpreter and is still ticking when they go.
    result = run_python(
        f"""
        import ctypes, time
        import murvane.localization as loc
        import vorn_test_odometry
        odom = vorn_test_odometry.SettableOdometry()
        service = loc.Localization(odom, loc.LocalizationConfig(tick_period_ms=1, particle_count=16))
        while odom.pose_reads < 3:
            time.sleep(0.001)
        if {leak}:
            ctypes.pythonapi.Py_IncRef(ctypes.py_object(service))
        print("exiting")
        """,
        timeout=30,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "exiting\n"


def test_start_and_stop_from_many_threads(odom, wait_for):
    service = Localization(odom, fast_config(tick_period_ms=0))
    errors = []

    def churn(k):
        try:
            for i in range(50):
                service.start() if (i + k) % 2 else service.stop()
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=churn, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=10)
    assert not errors and not any(t.is_alive() for t in threads)
    service.start()
    reads = odom.pose_reads
    wait_for(lambda: odom.pose_reads > reads + 2)
    service.stop()
    reads = odom.pose_reads
    time.sleep(0.01)
    assert odom.pose_reads == reads
