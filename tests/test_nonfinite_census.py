"""Every float a Python caller can hand the modules, fed NaN, +inf and -inf (and 1e300 where the
value is kept in single precision, so that it arrives as infinity), then one short step of the
robot loop that uses it.

The doors are read from the type stubs, which stubtest checks against the modules: every float
parameter of a constructor, method or module function, reached through the records, lists and
fields it is passed in, so that a float added later is a case here without an edit. A door whose
call this file does not know how to make valid fails loudly instead of being left out.

A case passes when the value is refused with a ValueError or FtmapParseError whose message names
the field or argument, at the call or where the value is first used; or when, after the step,
every state a caller can read is finite and no motor runs at full power.

Two kinds of door are judged on less:
- Queries that only return a value (the map's geometry, k-means, a heading error) may answer
  garbage with garbage: a NaN in gives a NaN out, as k-means documents for its centres. They
  pass when they return without crashing or hanging, or refuse as above; the step after them
  still checks that they left nothing behind.
- Records whose fields are stored without checks (and nothing of this system reads back) pass
  when the store neither crashes nor refuses unclearly; their use is the door of whatever call
  takes them.
"""

from __future__ import annotations

import ast
import dataclasses
import faulthandler
import importlib
import math
import pathlib
import time
import types
from collections.abc import Callable

import numpy
import pytest

import murvane
import murvane.coprocessor_odometry as co
import murvane.drive as drive
import murvane.hal as hal
import murvane.kinematics as kinematics
import murvane.kmeans as kmeans
import murvane.localization as localization
import murvane.map as tablemap
from murvane.foundation import ChassisVelocity, Feedforward, MotorCalibration, PidGains, Pose
from murvane.hal import mock

PACKAGE = pathlib.Path(murvane.__file__).resolve().parent
HANG_GUARD_S = 30.0
DT = 0.01
FULL_POWER_PERCENT = 100

# Call parameters kept in double precision: 1e300 is a huge finite value there, whose result the
# modules define, not an infinity. Record fields are probed instead.
DOUBLE_PRECISION = {
    "murvane.kinematics:IKinematics.apply_velocity_command": {"dt"},
    "murvane.kinematics:DifferentialKinematics.__init__": {"wheel_radius_m", "track_width_m"},
    "murvane.kinematics:MecanumKinematics.__init__": {"wheel_radius_m", "track_width_m", "wheel_base_m"},
    "murvane.drive:VelocityController.compute": {"w_ref", "a_ref", "w_meas", "dt", "u_max"},
    "murvane.drive:MotorAdapter.set_velocity": {"w_ref", "dt"},
    "murvane.drive:MotorAdapter.update_encoder_velocity": {"dt"},
    "murvane.drive:Drive.update": {"dt"},
    "murvane.odometry:IOdometry.update": {"dt"},
    "murvane.coprocessor_odometry:Stm32Odometry.update": {"dt"},
    "murvane.coprocessor_odometry:Stm32Odometry.get_heading_error": {"target_heading_rad"},
    "murvane.hal.mock:use_manual_clock": {"t"},
    "murvane.hal.mock:set_manual_clock": {"t"},
    "murvane.kmeans:KMeans.fit": {"data"},
}

# A non-finite sigma means "this axis is unknown": accepted, never refused.
MEANINGFUL = {"murvane.localization:Observation.sigma"}

# Lengths of the fixed-size float sequences; any other sequence is opened at its first element.
SEQUENCE_LENGTHS = {"_Vector3": 3, "_Sigma": 3}

# A map is a record: its segments read back as they were stored.
NOT_STATE = {"WorldMap.lines", "WorldMap.walls"}


# --- The stubs -----------------------------------------------------------------------------


@dataclasses.dataclass
class StubModule:
    name: str
    aliases: dict[str, ast.expr]
    imports: dict[str, tuple[str, str]]
    classes: dict[str, ast.ClassDef]
    functions: dict[str, ast.FunctionDef]


def module_name(stub: pathlib.Path) -> str:
    parts = stub.relative_to(PACKAGE).with_suffix("").parts
    return ".".join(("murvane", *(parts[:-1] if parts[-1] == "__init__" else parts)))


def read_stub(stub: pathlib.Path) -> StubModule:
    tree = ast.parse(stub.read_text())
    module = StubModule(module_name(stub), {}, {}, {}, {})
    for node in tree.body:
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name) and node.value:
            module.aliases[node.target.id] = node.value
        elif isinstance(node, ast.ImportFrom) and node.module and node.module.startswith("murvane"):
            for alias in node.names:
                module.imports[alias.asname or alias.name] = (node.module, alias.name)
        elif isinstance(node, ast.ClassDef):
            module.classes[node.name] = node
        elif isinstance(node, ast.FunctionDef) and widest(node, module.functions.get(node.name)):
            module.functions[node.name] = node
    return module


def widest(node: ast.FunctionDef, other: ast.FunctionDef | None) -> bool:
    """Of overloads, the one with the most parameters stands for them all."""
    return other is None or len(params(node)) > len(params(other))


STUBS = {m.name: m for m in map(read_stub, sorted(PACKAGE.rglob("*.pyi")))}


@dataclasses.dataclass(frozen=True)
class ClassRef:
    module: str
    name: str

    @property
    def node(self) -> ast.ClassDef:
        return STUBS[self.module].classes[self.name]

    def runtime(self) -> type:
        return getattr(importlib.import_module(self.module), self.name)


def resolve(name: str, module: str) -> ast.expr | ClassRef | str:
    stub = STUBS[module]
    if name in stub.aliases:
        return stub.aliases[name]
    if name in stub.classes:
        return ClassRef(module, name)
    if name in stub.imports:
        return resolve(stub.imports[name][1], stub.imports[name][0])
    return name


def decorators(node: ast.FunctionDef) -> set[str]:
    return {d.id for d in node.decorator_list if isinstance(d, ast.Name)}


def methods(cls: ClassRef) -> dict[str, ast.FunctionDef]:
    """Each method once."""
    found: dict[str, ast.FunctionDef] = {}
    for node in cls.node.body:
        if isinstance(node, ast.FunctionDef) and "property" not in decorators(node):
            if widest(node, found.get(node.name)):
                found[node.name] = node
    return found


def is_protocol(cls: ClassRef) -> bool:
    return any(isinstance(b, ast.Name) and b.id == "Protocol" for b in cls.node.bases)


def fields(cls: ClassRef) -> dict[str, ast.expr]:
    """Writable fields, and for a protocol the properties it asks for."""
    found = {}
    for node in cls.node.body:
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            if not (isinstance(node.annotation, ast.Subscript) and ast.unparse(node.annotation.value) == "ClassVar"):
                found[node.target.id] = node.annotation
        elif is_protocol(cls) and isinstance(node, ast.FunctionDef) and "property" in decorators(node):
            found[node.name] = node.returns
    return found


def readable(cls: ClassRef) -> list[str]:
    """Fields and properties a caller reads on a value of this class."""
    props = [n.name for n in cls.node.body if isinstance(n, ast.FunctionDef) and "property" in decorators(n)]
    return [*fields(cls), *props]


def params(node: ast.FunctionDef) -> list[ast.arg]:
    assert not node.args.kwonlyargs, f"{node.name} takes keyword-only parameters: teach the census to pass them"
    return [a for a in node.args.posonlyargs + node.args.args if a.arg != "self"]


# --- Leaves: where a float sits inside what a parameter takes -------------------------------


@dataclasses.dataclass(frozen=True)
class Step:
    """One step into a value: an attribute, a list item, a mapping key, or a record re-written
    as a mapping (the loaders take a dict with the record's keys too)."""

    kind: str  # "attr", "item", "key", "mapping"
    key: str | int | tuple[str, ...] = ""
    # A field read back in another shape (a tuple) than it is written (a record): its fields.
    written_as: tuple[str, ...] = ()

    def __str__(self) -> str:
        return {"attr": f".{self.key}", "item": f"[{self.key}]", "key": f"[{self.key!r}]", "mapping": "{dict}"}[
            self.kind
        ]


@dataclasses.dataclass(frozen=True)
class Leaf:
    path: tuple[Step, ...]
    # Where the float is a record's field: that record, and the path from it to the float.
    holder: ClassRef | None = None
    tail: tuple[Step, ...] = ()

    def under(self, step: Step, cls: ClassRef | None = None) -> Leaf:
        path = (step, *self.path)
        if self.holder or not cls:
            return Leaf(path, self.holder, self.tail)
        return Leaf(path, cls, path)


def leaves(t: ast.expr | None, module: str, seen: frozenset[ClassRef] = frozenset()) -> list[Leaf]:
    if t is None:
        return []
    if isinstance(t, ast.BinOp):  # a union
        members = [t.left, t.right]
        refs = [r for r in (resolve_expr(m, module) for m in members) if isinstance(r, ClassRef)]
        found = leaves(t.left, module, seen) + leaves(t.right, module, seen)
        if any(ast.unparse(m).startswith("dict[") for m in members) and len(refs) == 1:
            mapping = Step("mapping", tuple(fields(refs[0])))
            for leaf in record_leaves(refs[0], seen):
                keyed = Leaf((Step("key", leaf.path[0].key), *leaf.path[1:]), leaf.holder, leaf.tail)
                found.append(keyed.under(mapping))
        return list(dict.fromkeys(found))
    if isinstance(t, ast.Name):
        target = resolve(t.id, module)
        if t.id in SEQUENCE_LENGTHS:
            return [Leaf((Step("item", i),)) for i in range(SEQUENCE_LENGTHS[t.id])]
        if target == "float":
            return [Leaf(())]
        if isinstance(target, ClassRef):
            return [] if target in seen else record_leaves(target, seen)
        if isinstance(target, ast.expr):
            return leaves(target, module_of(t.id, module), seen)
        return []
    if isinstance(t, ast.Subscript):
        head = ast.unparse(t.value)
        args = t.slice.elts if isinstance(t.slice, ast.Tuple) else [t.slice]
        if head == "_Field":
            return leaves(args[1], module, seen)
        if head in ("Sequence", "Iterable", "list"):
            inner = leaves(args[0], module, seen)
            return [leaf.under(Step("item", 0)) for leaf in inner]
        if head == "tuple":
            return [leaf.under(Step("item", i)) for i, arg in enumerate(args) for leaf in leaves(arg, module, seen)]
        if head == "NDArray":
            return [Leaf((Step("item", 0),))]
    assert "float" not in ast.unparse(t), f"the census cannot open {ast.unparse(t)}: teach it"
    return []


def resolve_expr(t: ast.expr, module: str):
    return resolve(t.id, module) if isinstance(t, ast.Name) else None


def module_of(name: str, module: str) -> str:
    stub = STUBS[module]
    return stub.imports[name][0] if name in stub.imports else module


def record_leaves(cls: ClassRef, seen: frozenset[ClassRef]) -> list[Leaf]:
    found = []
    for name, annotation in fields(cls).items():
        written_as = ()
        if isinstance(annotation, ast.Subscript) and ast.unparse(annotation.value) == "_Field":
            read, write = annotation.slice.elts
            ref = resolve_expr(write, cls.module)
            if isinstance(ref, ClassRef) and ast.unparse(read) != ast.unparse(write):
                written_as = tuple(fields(ref))
        for leaf in leaves(annotation, cls.module, seen | {cls}):
            # A protocol is no record: the float is held by the record it is written into.
            found.append(leaf.under(Step("attr", name, written_as), None if is_protocol(cls) else cls))
    return found


# --- Putting a float into a value, and reading it back ---------------------------------------


def child(value, step: Step):
    if step.kind == "attr":
        read = getattr(value, step.key)
        if step.written_as and isinstance(read, tuple):
            return types.SimpleNamespace(**dict(zip(step.written_as, read)))
        return list(read) if isinstance(read, (tuple, numpy.ndarray)) else read
    if step.kind == "mapping":
        return {name: getattr(value, name) for name in step.key}
    return value[step.key]


def with_leaf(value, path: tuple[Step, ...], bad: float):
    """`value` with the float at `path` replaced by `bad`; records are changed in place and
    every level is assigned back, so that a field that reads as a copy takes it too."""
    if not path:
        return bad
    step, rest = path[0], path[1:]
    inner = with_leaf(child(value, step), rest, bad)
    if step.kind == "attr":
        setattr(value, step.key, inner)
        return value
    if step.kind == "mapping":
        return inner
    value = list(value) if step.kind == "item" else value
    value[step.key] = inner
    return value


def read_leaf(value, path: tuple[Step, ...]):
    for step in path:
        value = child(value, step)
    return value


def describe(path: tuple[Step, ...]) -> str:
    return "".join(map(str, path))


def names_in(path: tuple[Step, ...]) -> set[str]:
    return {s.key for s in path if s.kind in ("attr", "key")}


# Valid values of the records that cannot be made without arguments.
SAMPLES: dict[str, Callable[[], object]] = {
    "MapSegment": lambda: tablemap.MapSegment(tablemap.SegmentKind.LINE, 20.0, 50.0, 200.0, 50.0, 2.0),
    "FtmapDictEntry": lambda: tablemap.FtmapDictEntry("wall", 0.0, 150.0, 300.0, 150.0, 1.0),
    "WorldMap": lambda: table_map(),
    "Observation": lambda: observation(),
}


def sample(cls: ClassRef):
    return SAMPLES.get(cls.name, cls.runtime())()


def arrives_infinite(leaf: Leaf) -> bool:
    """Whether 1e300 put at this leaf of its record reads back as infinity."""
    stored = read_leaf(with_leaf(sample(leaf.holder), leaf.tail, 1e300), leaf.tail)
    return math.isinf(stored)


# --- The doors ------------------------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Door:
    call: str  # "module:Owner.member" or "module:function"
    param: str  # the parameter, or the field of a stored record, or "" for a view's result
    index: int  # the parameter's position; -1 for a view's result or a field
    leaf: Leaf
    kind: str  # "use", "query", "store" or "view"

    @property
    def module(self) -> str:
        return self.call.split(":")[0]

    @property
    def member(self) -> str:
        return self.call.split(":")[1]

    def __str__(self) -> str:
        where = f"{self.param}{describe(self.leaf.path)}"
        return f"{self.member}({where})" if self.kind != "view" else f"{self.member}(){where}"

    def field(self) -> str:
        """The record field that holds the float, as "module:Record.field"."""
        holder = self.leaf.holder
        return f"{holder.module}:{holder.name}.{self.leaf.tail[0].key}" if holder else ""

    def names(self) -> set[str]:
        return names_in(self.leaf.path) | {self.param} - {""}

    def single_precision(self) -> bool:
        if self.leaf.holder:
            return arrives_infinite(self.leaf)
        return self.param not in DOUBLE_PRECISION.get(self.call, ())

    def values(self) -> list[float]:
        return [math.nan, math.inf, -math.inf] + ([1e300] if self.single_precision() else [])


def is_record(cls: ClassRef) -> bool:
    init = methods(cls).get("__init__")
    given = [a.arg for a in params(init)] if init else []
    return bool(given) and set(given) <= set(fields(cls))


def returns_value(node: ast.FunctionDef) -> bool:
    return not (isinstance(node.returns, ast.Constant) and node.returns.value is None)


def call_doors(call: str, node: ast.FunctionDef, module: str, record: ClassRef | None) -> list[Door]:
    found = []
    kind = "store" if record else ("query" if returns_value(node) and node.name != "__init__" else "use")
    for index, arg in enumerate(params(node)):
        if record:  # a record's constructor stores its fields: open each the field's own way
            arg_leaves = [
                Leaf(l.path[1:], l.holder, l.tail) for l in record_leaves(record, frozenset()) if l.path[0].key == arg.arg
            ]
        else:
            arg_leaves = leaves(arg.annotation, module)
        found += [Door(call, arg.arg, index, leaf, kind) for leaf in arg_leaves]
    if not params(node) and node.name != "__init__":
        result = resolve_expr(node.returns, module) if node.returns is not None else None
        if isinstance(result, ClassRef):
            found += [Door(call, "", -1, leaf, "view") for leaf in record_leaves(result, frozenset())]
    return found


def census() -> list[Door]:
    found = []
    for module in STUBS.values():
        for name, node in module.functions.items():
            found += call_doors(f"{module.name}:{name}", node, module.name, None)
        for cls in (ClassRef(module.name, n) for n in module.classes):
            for name, node in methods(cls).items():
                if name.startswith("__") and name != "__init__":
                    continue
                record = cls if name == "__init__" and is_record(cls) else None
                found += call_doors(f"{module.name}:{cls.name}.{name}", node, module.name, record)
    used = {d.leaf.holder for d in found if d.kind != "store"}
    for module in STUBS.values():
        for cls in (ClassRef(module.name, n) for n in module.classes):
            if cls not in used:
                found += [
                    Door(f"{module.name}:{cls.name}", leaf.path[0].key, -1, Leaf(leaf.path[1:], leaf.holder, leaf.tail), "store")
                    for leaf in record_leaves(cls, frozenset())
                    if leaf.holder == cls
                ]
    return found


# --- The robot the doors open into -----------------------------------------------------------


def table_map() -> tablemap.WorldMap:
    table = tablemap.WorldMap()
    table.load_from_dict(300.0, 200.0, map_entries())
    return table


def map_entries() -> list[tablemap.FtmapDictEntry]:
    return [SAMPLES["FtmapDictEntry"](), tablemap.FtmapDictEntry("line", 20.0, 50.0, 200.0, 50.0, 2.0)]


def observation() -> localization.Observation:
    seen = localization.Observation(Pose([0.8, 0.6, 0.0], 0.3), (0.01, 0.01, 0.01))
    seen.surface_measurements = [localization.SurfaceMeasurement(localization.SurfaceKind.LINE, tablemap.SensorOffset(5.0, 0.0))]
    return seen


def velocity_config() -> drive.ChassisVelocityControlConfig:
    # Gains on every axis, so that a bad request or gain reaches the controllers' output.
    config = drive.ChassisVelocityControlConfig()
    for axis in (config.vx, config.vy, config.wz):
        axis.pid = PidGains(0.5, 0.1, 0.01)
        axis.ff = Feedforward(0.01, 1.0, 0.01)
    return config


def robot_config() -> mock.RobotConfig:
    return mock.RobotConfig()


# The valid call of every member that takes a float, and of the calls that build the robot.
VALID_CALLS: dict[str, Callable[[Scene], list]] = {
    "murvane.map:WorldMap.load_from_dict": lambda s: [300.0, 200.0, map_entries()],
    "murvane.map:WorldMap.is_on_line": lambda s: [50.0, 50.0],
    "murvane.map:WorldMap.is_on_black_line": lambda s: [50.0, 50.0],
    "murvane.map:WorldMap.is_on_wall": lambda s: [50.0, 150.0],
    "murvane.map:WorldMap.distance_to_nearest_line": lambda s: [50.0, 60.0],
    "murvane.map:WorldMap.distance_to_nearest_wall": lambda s: [50.0, 60.0],
    "murvane.map:WorldMap.sensor_field_position": lambda s: [50.0, 60.0, 0.3, tablemap.SensorOffset(5.0, 1.0)],
    "murvane.map:WorldMap.sensor_is_on_line": lambda s: [50.0, 60.0, 0.3, tablemap.SensorOffset(5.0, 1.0)],
    "murvane.map:WorldMap.sensor_is_on_wall": lambda s: [50.0, 60.0, 0.3, tablemap.SensorOffset(5.0, 1.0)],
    "murvane.hal.mock:configure_sim": lambda s: [robot_config(), mock.SimMotorMap(), s.table, mock.Pose2D(80.0, 60.0, 0.3)],
    "murvane.hal.mock:use_manual_clock": lambda s: [0.0],
    "murvane.hal.mock:set_manual_clock": lambda s: [0.005],
    "murvane.hal.mock:tick_sim": lambda s: [DT],
    "murvane.hal.mock:set_auto_tick_max_step": lambda s: [0.05],
    "murvane.hal.mock:attach_line_sensor": lambda s: [0, 5.0, 0.0, "line"],
    "murvane.hal.mock:attach_distance_sensor": lambda s: [1, 5.0, 0.0, 0.0, 100.0, "range"],
    "murvane.hal.mock:set_imu_values": lambda s: [0.0, 0.0, 0.1, 0.0, 0.0, 9.81, 0.2, 0.0, 0.4],
    "murvane.hal:Motor.__init__": lambda s: [len(s.motors), False, MotorCalibration()],
    "murvane.hal:Motor.set_calibration": lambda s: [MotorCalibration()],
    "murvane.kinematics:DifferentialKinematics.__init__": lambda s: [*s.motors[:2], 0.03, 0.15],
    "murvane.kinematics:MecanumKinematics.__init__": lambda s: [*s.motors, 0.03, 0.15, 0.15],
    "murvane.kinematics:IKinematics.apply_velocity_command": lambda s: [ChassisVelocity(0.1, 0.0, 0.3), DT],
    "murvane.kinematics:IKinematics.apply_power_command": lambda s: [ChassisVelocity(1.0, 0.0, 0.0), 50],
    "murvane.drive:VelocityController.__init__": lambda s: [PidGains(0.5, 0.1, 0.01), Feedforward(0.01, 1.0, 0.01)],
    "murvane.drive:VelocityController.set_gains": lambda s: [PidGains(0.5, 0.1, 0.01)],
    "murvane.drive:VelocityController.set_ff": lambda s: [Feedforward(0.01, 1.0, 0.01)],
    "murvane.drive:VelocityController.compute": lambda s: [2.0, 0.0, 1.5, DT, 100.0],
    "murvane.drive:MotorAdapter.__init__": lambda s: [s.motors[2]],
    "murvane.drive:MotorAdapter.set_velocity": lambda s: [2.0, DT],
    "murvane.drive:MotorAdapter.update_encoder_velocity": lambda s: [DT],
    "murvane.drive:Drive.__init__": lambda s: [s.kinematics, velocity_config(), s.imu],
    "murvane.drive:Drive.set_velocity": lambda s: [ChassisVelocity(0.1, 0.0, 0.3)],
    "murvane.drive:Drive.update": lambda s: [DT],
    "murvane.drive:Drive.set_velocity_control_config": lambda s: [velocity_config()],
    "murvane.drive:Drive.apply_power_command": lambda s: [ChassisVelocity(1.0, 0.0, 0.0), 50],
    "murvane.odometry:IOdometry.update": lambda s: [DT],
    "murvane.coprocessor_odometry:Stm32Odometry.__init__": lambda s: [s.imu, s.kinematics, s.bridge, co.Stm32OdometryConfig()],
    "murvane.coprocessor_odometry:Stm32Odometry.update": lambda s: [DT],
    "murvane.coprocessor_odometry:Stm32Odometry.get_heading_error": lambda s: [0.5],
    "murvane.localization:Localization.__init__": lambda s: [
        s.odometry,
        localization.LocalizationConfig(tick_period_ms=1),
        s.table,
    ],
    "murvane.localization:Localization.observe": lambda s: [observation()],
    "murvane.kmeans:KMeans.fit": lambda s: [[1.0, 2.0, 10.0, 11.0]],
}


def reset_platform():
    mock.detach_sim()
    mock.use_default_clock()
    mock.set_auto_tick_enabled(False)
    mock.set_auto_tick_max_step(0.05)
    mock.set_imu_values(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)
    for port in range(4):
        hal.Motor(port).off()


def target(call: str):
    module, member = call.split(":")
    found = importlib.import_module(module)
    for name in member.removesuffix(".__init__").split("."):
        found = getattr(found, name)
    return found


class Scene:
    """The whole robot in the simulator, built with `door` open to `bad` (None: all valid)."""

    def __init__(self, door: Door | None = None, bad: float = 0.0):
        self.door, self.bad, self.opened = door, bad, False
        self.clock, self.output, self.localization = 0.0, None, None
        try:
            self.build()
        except BaseException:
            self.close()
            raise

    def build(self):
        reset_platform()
        door = self.door
        self.table = self.make("murvane.map:WorldMap.__init__")
        self.call(self.table, "murvane.map:WorldMap.load_from_dict")
        self.call(None, "murvane.hal.mock:configure_sim")
        self.call(None, "murvane.hal.mock:use_manual_clock")
        mock.set_auto_tick_enabled(True)
        self.call(None, "murvane.hal.mock:attach_line_sensor")
        self.call(None, "murvane.hal.mock:attach_distance_sensor")
        self.motors: list[hal.Motor] = []
        for _ in range(4):
            self.motors.append(self.make("murvane.hal:Motor.__init__"))
        mecanum = door is not None and door.call == "murvane.kinematics:MecanumKinematics.__init__"
        self.kinematics = self.make(f"murvane.kinematics:{'Mecanum' if mecanum else 'Differential'}Kinematics.__init__")
        self.imu = self.make("murvane.hal:IMU.__init__")
        self.drive = self.make("murvane.drive:Drive.__init__")
        self.call(self.drive, "murvane.drive:Drive.set_velocity")
        self.controller = self.make("murvane.drive:VelocityController.__init__")
        self.adapter = self.make("murvane.drive:MotorAdapter.__init__")
        self.bridge = self.make("murvane.hal:OdometryBridge.__init__")
        self.odometry = self.make("murvane.coprocessor_odometry:Stm32Odometry.__init__")
        self.localization = self.make("murvane.localization:Localization.__init__")
        self.kmeans = self.make("murvane.kmeans:KMeans.__init__")

    def components(self) -> list:
        return [self.table, *self.motors, self.kinematics, self.imu, self.drive, self.controller, self.adapter,
                self.bridge, self.odometry, self.localization, self.kmeans]

    def arguments(self, call: str) -> list:
        if call not in VALID_CALLS:
            return []
        args = VALID_CALLS[call](self)
        if self.door and self.door.call == call and self.door.kind != "view":
            self.opened = True
            assert self.door.index < len(args), f"the valid call of {call} gives no {self.door.param}"
            args[self.door.index] = with_leaf(args[self.door.index], self.door.leaf.path, self.bad)
        return args

    def make(self, call: str):
        return target(call)(*self.arguments(call))

    def call(self, owner, call: str):
        member = getattr(owner, call.rsplit(".", 1)[1]) if owner is not None else target(call)
        return member(*self.arguments(call))

    def open_door(self):
        """Opens the door if the robot's making did not, and returns the call's result."""
        door = self.door
        if door.kind == "view":
            owner = self.owner_of(door.call)
            result = getattr(owner, door.member.split(".")[-1])() if owner is not None else target(door.call)()
            with_leaf(result, door.leaf.path, self.bad)
            return None
        if self.opened:
            return None
        assert door.call in VALID_CALLS, f"no valid call of {door.call}: add one to VALID_CALLS"
        return self.call(self.owner_of(door.call), door.call)

    def owner_of(self, call: str):
        member = call.split(":")[1]
        if "." not in member:
            return None
        cls = target(call.rsplit(".", 1)[0])
        owners = [c for c in self.components() if isinstance(c, cls)]
        assert owners, f"the robot has no {cls.__name__} to call {member} on"
        return owners[0]

    def step(self):
        """A short run of the loop: the world, the drive, the controllers, the odometry and the
        service, each with valid inputs."""
        for _ in range(3):
            mock.get_gyro_z()  # an auto-tick on the clock as the case left it
            self.clock += DT
            mock.set_manual_clock(self.clock)
            self.drive.update(DT)
            mock.tick_sim(DT)
            self.odometry.update(DT)
            self.adapter.update_encoder_velocity(DT)
            self.adapter.set_velocity(2.0, DT)
            self.output = self.controller.compute(2.0, 0.0, 1.5, DT, 100.0)
        unknown = math.inf  # an observation that tells nothing, so repairs nothing
        self.localization.observe(localization.Observation(Pose([0.0, 0.0, 0.0], 0.0), (unknown, unknown, unknown)))
        time.sleep(0.004)  # a few of the service's 1 ms ticks

    def close(self):
        if self.localization is not None:
            self.localization.stop()
        reset_platform()


# --- What a caller reads afterwards ----------------------------------------------------------


def stub_class(value) -> ClassRef | None:
    for cls in type(value).__mro__:
        stub = STUBS.get(cls.__module__)
        if stub and cls.__name__ in stub.classes:
            return ClassRef(cls.__module__, cls.__name__)
    return None


def non_finite(value, where: str) -> list[str]:
    if isinstance(value, float):
        return [] if math.isfinite(value) else [f"{where} = {value}"]
    if isinstance(value, (bool, int, str)) or value is None:
        return []
    if isinstance(value, numpy.ndarray):
        return [] if numpy.isfinite(value).all() else [f"{where} = {value.tolist()}"]
    if isinstance(value, (tuple, list)):
        return [fault for i, item in enumerate(value) for fault in non_finite(item, f"{where}[{i}]")]
    cls = stub_class(value)
    assert cls, f"{where} is a {type(value).__name__}, which no stub describes"
    return [fault for name in readable(cls) for fault in non_finite(getattr(value, name), f"{where}.{name}")]


def readings(owner, cls: ClassRef | None, label: str) -> list[tuple[str, Callable[[], object]]]:
    """Every call without arguments that returns something: the state a caller can read."""
    found = []
    if cls is None:  # the module functions of the mock platform
        nodes = STUBS["murvane.hal.mock"].functions
        return [(f"mock.{n}()", getattr(mock, n)) for n, node in nodes.items() if not params(node) and returns_value(node)]
    for base in type(owner).__mro__:
        ref = stub_class_of_type(base)
        for name, node in (methods(ref).items() if ref else []):
            if not name.startswith("__") and not params(node) and returns_value(node) and f"{ref.name}.{name}" not in NOT_STATE:
                found.append((f"{label}.{name}()", getattr(owner, name)))
    return list(dict((where, read) for where, read in found).items())


def stub_class_of_type(cls: type) -> ClassRef | None:
    stub = STUBS.get(cls.__module__)
    return ClassRef(cls.__module__, cls.__name__) if stub and cls.__name__ in stub.classes else None


def state_faults(scene: Scene) -> list[str]:
    sources = [(None, None, "mock")] + [(c, stub_class(c), type(c).__name__) for c in scene.components()]
    faults = non_finite(scene.output, "VelocityController.compute(...)")
    for owner, cls, label in sources:
        for where, read in readings(owner, cls, label):
            faults += non_finite(read(), where)
    return faults


def full_power(when: str) -> list[str]:
    slots = {port: mock.motor_slot(port) for port in range(4)}
    return [
        f"motor {port} at {slot} {when}"
        for port, slot in slots.items()
        if abs(mock.motor_command_to_signed_percent(*slot)) >= FULL_POWER_PERCENT
    ]


# --- One case --------------------------------------------------------------------------------


def plain(text: str) -> str:
    """A name as the texts may spell it: widthCm, width_cm and "width cm" alike."""
    return "".join(c for c in text.lower() if c.isalnum())


def refusal_fault(door: Door, error: Exception) -> str | None:
    named = any(plain(name) in plain(str(error)) for name in door.names())
    clear = isinstance(error, (ValueError, tablemap.FtmapParseError)) and named
    if clear and door.field() not in MEANINGFUL:
        return None
    if clear:
        return f"refused a value that means 'unknown': {error}"
    return f"{type(error).__name__}: {error}"


def store(door: Door, bad: float):
    cls = door.leaf.holder if door.index < 0 else ClassRef(door.module, door.member.removesuffix(".__init__"))
    if door.index < 0:
        with_leaf(sample(cls), door.leaf.tail, bad)
        return
    steps = {leaf.path[0].key: leaf.path[0] for leaf in record_leaves(cls, frozenset())}
    given = sample(cls)
    args = [child(given, steps[a.arg]) if a.arg in steps else getattr(given, a.arg) for a in params(methods(cls)["__init__"])]
    args[door.index] = with_leaf(args[door.index], door.leaf.path, bad)
    cls.runtime()(*args)


def outcome(door: Door, bad: float) -> str | None:
    """None when the case passes, else what went wrong."""
    if door.kind == "store":
        try:
            store(door, bad)
        except Exception as error:  # noqa: BLE001 - any other error is the finding
            return refusal_fault(door, error)
        return None
    try:
        scene = Scene(door, bad)
    except Exception as error:  # noqa: BLE001
        return refusal_fault(door, error)
    try:
        try:
            scene.open_door()
            faults = full_power("after the call")
            scene.step()
        except AssertionError:
            raise
        except Exception as error:  # noqa: BLE001
            return refusal_fault(door, error)
        faults += full_power("after the step") + state_faults(scene)
        return "; ".join(faults) or None
    finally:
        scene.close()


# --- The tests -------------------------------------------------------------------------------

DOORS = census()


@pytest.fixture
def hang_guard():
    faulthandler.dump_traceback_later(HANG_GUARD_S, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


# Doors a robot program meets, each a different way in: a float argument, a field of a record
# argument, nested records, a list of records, a record given as a mapping, a view, a sequence.
DOORS_A_CALLER_MEETS = [
    ("murvane.hal.mock:tick_sim(dt)", True),
    ("murvane.drive:Drive.update(dt)", False),
    ("murvane.drive:Drive.set_velocity(v_body.vx)", False),
    ("murvane.drive:Drive.__init__(vel_config.wz.ff.ks)", False),
    ("murvane.drive:VelocityController.gains().kp", False),
    ("murvane.hal:Motor.__init__(calibration.ticks_to_rad)", False),
    ("murvane.hal.mock:configure_sim(world_map.segments[0].startY)", True),
    ("murvane.map:WorldMap.load_from_dict(entries[0]{dict}['startY'])", True),
    ("murvane.localization:Localization.observe(observation.pose.position[1])", True),
    ("murvane.localization:Localization.observe(observation.surface_measurements[0].sensor.strafe_cm)", True),
    ("murvane.localization:Localization.__init__(config.process_translation_noise_m)", False),
    ("murvane.kmeans:KMeans.fit(data[0])", False),
]


@pytest.mark.parametrize(("door", "single_precision"), DOORS_A_CALLER_MEETS)
def test_the_census_finds_the_doors_a_caller_meets(door, single_precision):
    found = {f"{d.module}:{d}": d for d in DOORS}
    assert door in found
    assert found[door].single_precision() == single_precision


def test_the_valid_robot_leaves_nothing_to_find(hang_guard):
    scene = Scene()
    try:
        scene.step()
        assert full_power("after the step") + state_faults(scene) == []
    finally:
        scene.close()


@pytest.mark.parametrize(
    ("door", "bad"),
    [pytest.param(door, bad, id=f"{door.module}:{door}={bad!r}") for door in DOORS for bad in door.values()],
)
def test_a_non_finite_value_is_refused_or_leaves_a_finite_state(door, bad, hang_guard):
    fault = outcome(door, bad)
    assert fault is None, fault
