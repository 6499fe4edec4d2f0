"""The `odometry` module: its one registration, docstrings and slot dispatch."""

import pytest

import murvane.foundation as foundation
import murvane.odometry as odometry
import vorn_test_odometry

DOC_ABSOLUTE_HEADING = (
    "Internal: absolute IMU heading unaffected by reset().\n\n"
    "Phase 4 of the absolute-motion plan retired this as a Python\n"
    "user-facing API \u2014 read the world heading from\n"
    "``robot.localization.get_pose().heading`` instead. The C++\n"
    "Localization service still consumes this internally.\n\n"
    "Returns:\n"
    "    Heading in radians (CCW-positive). Stable across odometry resets."
)
DOC_PATH_LENGTH = (
    "Get cumulative path length (odometer) in meters.\n\n"
    "Monotonically increasing \u2014 NOT affected by reset().\n"
    "Accumulates distance traveled each update cycle regardless of direction.\n\n"
    "Returns:\n"
    "    Total distance traveled in meters since construction."
)


@pytest.fixture
def odom():
    return vorn_test_odometry.SettableOdometry()


def test_module_registers_only_iodometry():
    assert odometry.__doc__ == "Python bindings for libvorn-odometry"
    public = sorted(n for n in vars(odometry) if not n.startswith("_"))
    assert public == ["IOdometry"]
    assert odometry.IOdometry.__doc__ is None
    assert [b.__name__ for b in odometry.IOdometry.__bases__] == ["pybind11_object"]


def test_no_constructor():
    with pytest.raises(TypeError, match=r": No constructor defined!$"):
        odometry.IOdometry()


@pytest.mark.parametrize(
    "name, text",
    [
        ("get_absolute_heading", DOC_ABSOLUTE_HEADING),
        ("get_path_length", DOC_PATH_LENGTH),
        ("update", None),
        ("get_pose", None),
        ("reset", None),
    ],
)
def test_docstrings(name, text):
    doc = getattr(odometry.IOdometry, name).__doc__
    signature, _, rest = doc.partition("\n")
    assert signature.startswith(name + "(self: murvane.odometry.IOdometry")
    if text is None:
        assert rest == ""
    else:
        assert rest == "\n" + text + "\n"


def test_methods_reach_the_implementation(odom):
    assert isinstance(odom, odometry.IOdometry)
    odom.set_pose(0.3, 0.4, 0.0, 1.25)
    odom.set_absolute_heading(2.5)
    pose = odometry.IOdometry.get_pose(odom)
    assert isinstance(pose, foundation.Pose)
    assert list(pose.position) == pytest.approx([0.3, 0.4, 0.0])
    assert pose.heading == pytest.approx(1.25)
    assert odometry.IOdometry.get_absolute_heading(odom) == odom.get_absolute_heading() == 2.5
    assert odometry.IOdometry.get_path_length(odom) == odom.get_path_length()
    assert odom.get_path_length() == pytest.approx(0.5)
    odom.reset()
    reset_pose = odom.get_pose()
    assert list(reset_pose.position) == [0.0, 0.0, 0.0] and reset_pose.heading == 0.0
    assert odom.get_path_length() == pytest.approx(0.5)
    assert odom.get_absolute_heading() == 2.5


class Floaty:
    def __float__(self):
        return 0.25


class Indexy:
    def __index__(self):
        return 3


@pytest.mark.parametrize("dt, expected", [(0.01, 0.01), (1, 1.0), (Floaty(), 0.25), (Indexy(), 3.0)])
def test_update_converts_dt(odom, dt, expected):
    odom.update(dt)
    assert odom.last_dt == expected
    assert type(odom.last_dt) is float


@pytest.mark.parametrize("args", [(None,), ("0.1",), ()])
def test_update_refuses(odom, args):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        odom.update(*args)


@pytest.mark.parametrize(
    "name, args",
    [(name, ()) for name in ("get_pose", "get_absolute_heading", "get_path_length", "reset")]
    + [("update", (0.1,))],
)
@pytest.mark.parametrize("self_", [object(), None])
def test_wrong_self_is_refused(name, args, self_):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        getattr(odometry.IOdometry, name)(self_, *args)


def test_python_subclass_cannot_be_constructed():
    class Mine(odometry.IOdometry):
        def get_path_length(self):
            return 1.0

    with pytest.raises(TypeError):
        Mine()
