"""Every float a Python caller can hand the modules, fed NaN, +inf and -inf (and 1e300 where the
value is kept in single precision, so that it arrives as infinity), then one short step of the
robot loop that uses it.

The doors are read from the type stubs, which stubtest checks against the modules: every float
parameter of a constructor, method or module function, followed into the records, lists and
mappings it arrives in, and every float field of what a method without arguments returns (a
view writes through). So a float added later is a case here without an edit; one this file
cannot open or make a valid call for fails loudly instead of being left out.

A case passes when the value is refused by a ValueError or FtmapParseError whose message names
the field or argument, at the call or where the value is first used (a record stores its fields
without checks, so the drive, the world or the service refuses them); or when, after the call
and again after the step, every state a caller can read is finite and no motor runs at full
power.

Two kinds of door are judged on less, because they keep no state of their own:
- Queries answer; what they return is not judged, so garbage in may give garbage out (a NaN
  distance, or NaN centres, which k-means documents). They pass when they neither crash nor
  hang, or refuse clearly as above, and the step after them still finds every state finite.
- A record that nothing in the system takes passes when storing the value neither crashes nor
  refuses unclearly; a record that is taken is judged where it is taken.
"""

from __future__ import annotations

import ast
import dataclasses
import faulthandler
import importlib
import math
import pathlib
import re
import time
import types
from collections.abc import Callable

import numpy
import pytest

import murvane
import murvane.coprocessor_odometry as co
import murvane.drive as drive
import murvane.hal as hal
import murvane.localization as localization
import murvane.map as tablemap
from murvane.foundation import ChassisVelocity, Feedforward, MotorCalibration, PidGains, Pose
from murvane.hal import mock

PACKAGE = pathlib.Path(murvane.__file__).resolve().parent
HANG_GUARD_S = 30.0
DT = 0.01
FULL_POWER_PERCENT = 100

# Call parameters kept in double precision, where 1e300 is a huge finite value with a defined
# result, not an infinity. Where a float is a record's field, its precision is probed instead.
DOUBLE_PRECISION = {
    "murvane.kinematics:IKinematics.apply_velocity_command": {"dt"},
    "murvane.kinematics:DifferentialKinematics.__init__": {"wheel_radius_m", "track_width_m"},
    "murvane.kinematics:MecanumKinematics.__init__": {
        "wheel_radius_m",
        "track_width_m",
        "wheel_base_m",
    },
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

# A non-finite sigma means "this axis is unknown": it must be taken, never refused.
MEANS_UNKNOWN = {"murvane.localization:Observation.sigma"}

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


def params(node: ast.FunctionDef) -> list[ast.arg]:
    assert not node.args.kwonlyargs, f"{node.name} takes keyword-only parameters: teach the census"
    return [a for a in node.args.posonlyargs + node.args.args if a.arg != "self"]


def widest(node: ast.FunctionDef, other: ast.FunctionDef | None) -> bool:
    """Of overloads, the one with the most parameters stands for them all."""
    return other is None or len(params(node)) > len(params(other))


def decorators(node: ast.FunctionDef) -> set[str]:
    return {d.id for d in node.decorator_list if isinstance(d, ast.Name)}


def returns_value(node: ast.FunctionDef) -> bool:
    return not (isinstance(node.returns, ast.Constant) and node.returns.value is None)


def read_stub(stub: pathlib.Path) -> StubModule:
    parts = stub.relative_to(PACKAGE).with_suffix("").parts
    name = ".".join(("murvane", *(parts[:-1] if parts[-1] == "__init__" else parts)))
    module = StubModule(name, {}, {}, {}, {})
    for node in ast.parse(stub.read_text()).body:
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name) and node.value:
            module.aliases[node.target.id] = node.value
        elif isinstance(node, ast.ImportFrom) and (node.module or "").startswith("murvane"):
            for alias in node.names:
                module.imports[alias.asname or alias.name] = (node.module, alias.name)
        elif isinstance(node, ast.ClassDef):
            module.classes[node.name] = node
        elif isinstance(node, ast.FunctionDef) and widest(node, module.functions.get(node.name)):
            module.functions[node.name] = node
    return module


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


def stub_node(call: str) -> ast.FunctionDef:
    module, member = call.split(":")
    owner, _, name = member.rpartition(".")
    return methods(ClassRef(module, owner))[name] if owner else STUBS[module].functions[name]


def resolve(name: str, module: str) -> ast.expr | ClassRef | str:
    """An alias's definition, a class, or the builtin name itself."""
    stub = STUBS[module]
    if name in stub.aliases:
        return stub.aliases[name]
    if name in stub.classes:
        return ClassRef(module, name)
    if name in stub.imports:
        return resolve(stub.imports[name][1], stub.imports[name][0])
    return name


def resolve_expr(t: ast.expr, module: str):
    return resolve(t.id, module) if isinstance(t, ast.Name) else None


def home_of(name: str, module: str) -> str:
    """The module whose stub defines a name used in `module`."""
    stub = STUBS[module]
    return stub.imports[name][0] if name in stub.imports else module


def methods(cls: ClassRef) -> dict[str, ast.FunctionDef]:
    found: dict[str, ast.FunctionDef] = {}
    for node in cls.node.body:
        if isinstance(node, ast.FunctionDef) and "property" not in decorators(node):
            if widest(node, found.get(node.name)):
                found[node.name] = node
    return found


def head_of(t: ast.expr | None) -> str:
    """The generic a subscripted annotation instantiates ("" for any other annotation)."""
    return ast.unparse(t.value) if isinstance(t, ast.Subscript) else ""


def type_args(t: ast.Subscript) -> list[ast.expr]:
    return t.slice.elts if isinstance(t.slice, ast.Tuple) else [t.slice]


def is_protocol(cls: ClassRef) -> bool:
    return any(isinstance(b, ast.Name) and b.id == "Protocol" for b in cls.node.bases)


def fields(cls: ClassRef) -> dict[str, ast.expr]:
    """Writable fields, and for a protocol the properties it asks for."""
    found = {}
    for node in cls.node.body:
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            if head_of(node.annotation) != "ClassVar":
                found[node.target.id] = node.annotation
        elif isinstance(node, ast.FunctionDef) and is_protocol(cls):
            if "property" in decorators(node):
                found[node.name] = node.returns
    return found


def readable(cls: ClassRef) -> list[str]:
    """Fields and properties a caller reads on a value of this class."""
    body = cls.node.body
    props = [n.name for n in body if isinstance(n, ast.FunctionDef) and "property" in decorators(n)]
    return [*fields(cls), *props]


def stub_classes(value) -> list[ClassRef]:
    """The stub classes a value is an instance of, its own first."""
    return [
        ClassRef(c.__module__, c.__name__)
        for c in type(value).__mro__
        if c.__module__ in STUBS and c.__name__ in STUBS[c.__module__].classes
    ]


# --- Leaves: where a float sits inside what a parameter takes -------------------------------


@dataclasses.dataclass(frozen=True)
class Step:
    """One step into a value: an attribute, a list item, a mapping key, or a record re-written
    as a mapping (the map loaders take a dict with the record's keys too)."""

    kind: str  # "attr", "item", "key", "mapping"
    key: str | int | tuple[str, ...] = ""
    # A field read back in another shape (a tuple) than it is written (a record): its fields.
    written_as: tuple[str, ...] = ()

    def __str__(self) -> str:
        shown = {"attr": f".{self.key}", "item": f"[{self.key}]", "key": f"[{self.key!r}]"}
        return shown.get(self.kind, "{dict}")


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

    def names(self) -> set[str]:
        return {s.key for s in self.path if s.kind in ("attr", "key")}


def leaves(t: ast.expr | None, module: str, seen: frozenset[ClassRef] = frozenset()) -> list[Leaf]:
    if t is None or isinstance(t, ast.Constant):
        return []
    if isinstance(t, ast.BinOp):  # a union
        return union_leaves([t.left, t.right], module, seen)
    if isinstance(t, ast.Name):
        if t.id in SEQUENCE_LENGTHS:
            return [Leaf((Step("item", i),)) for i in range(SEQUENCE_LENGTHS[t.id])]
        target = resolve(t.id, module)
        if target == "float":
            return [Leaf(())]
        if isinstance(target, ClassRef):
            return [] if target in seen else record_leaves(target, seen)
        if isinstance(target, ast.expr):
            return leaves(target, home_of(t.id, module), seen)
        return []
    head = head_of(t)
    args = type_args(t) if head else []
    if head == "_Field":
        return leaves(args[1], module, seen)
    if head in ("Sequence", "Iterable", "list"):
        return [leaf.under(Step("item", 0)) for leaf in leaves(args[0], module, seen)]
    if head == "tuple":
        items = [(i, leaf) for i, arg in enumerate(args) for leaf in leaves(arg, module, seen)]
        return [leaf.under(Step("item", i)) for i, leaf in items]
    if head == "NDArray":
        return [Leaf((Step("item", 0),))]
    assert "float" not in ast.unparse(t), f"the census cannot open {ast.unparse(t)}: teach it"
    return []


def union_leaves(members: list[ast.expr], module: str, seen: frozenset[ClassRef]) -> list[Leaf]:
    found = [leaf for m in members for leaf in leaves(m, module, seen)]
    records = [r for r in (resolve_expr(m, module) for m in members) if isinstance(r, ClassRef)]
    if len(records) == 1 and any(head_of(m) == "dict" for m in members):
        mapping = Step("mapping", tuple(fields(records[0])))
        for leaf in record_leaves(records[0], seen):
            keyed = Leaf((Step("key", leaf.path[0].key), *leaf.path[1:]), leaf.holder, leaf.tail)
            found.append(keyed.under(mapping))
    return list(dict.fromkeys(found))


def record_leaves(cls: ClassRef, seen: frozenset[ClassRef]) -> list[Leaf]:
    found = []
    for name, annotation in fields(cls).items():
        written_as = ()
        if head_of(annotation) == "_Field":
            read, write = type_args(annotation)
            ref = resolve_expr(write, cls.module)
            if isinstance(ref, ClassRef) and ast.unparse(read) != ast.unparse(write):
                written_as = tuple(fields(ref))
        # A protocol is no record: the float is held by the record it is written into.
        holder = None if is_protocol(cls) else cls
        for leaf in leaves(annotation, cls.module, seen | {cls}):
            found.append(leaf.under(Step("attr", name, written_as), holder))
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


# --- The doors ------------------------------------------------------------------------------


@dataclasses.dataclass(frozen=True)
class Door:
    call: str  # "module:Owner.member" or "module:function"; "module:Record" for a field
    param: str  # the parameter, the stored field, or "" for a view's result
    index: int  # the parameter's position; -1 for a view's result or a stored field
    leaf: Leaf
    kind: str  # "call", "store" or "view"

    @property
    def module(self) -> str:
        return self.call.split(":")[0]

    @property
    def member(self) -> str:
        return self.call.split(":")[1]

    def __str__(self) -> str:
        where = f"{self.param}{''.join(map(str, self.leaf.path))}"
        return f"{self.member}(){where}" if self.kind == "view" else f"{self.member}({where})"

    def names(self) -> set[str]:
        return self.leaf.names() | {self.param} - {""}

    def means_unknown(self) -> bool:
        holder, tail = self.leaf.holder, self.leaf.tail
        return bool(holder) and f"{holder.module}:{holder.name}.{tail[0].key}" in MEANS_UNKNOWN

    def single_precision(self) -> bool:
        if self.leaf.holder:
            return arrives_infinite(self.leaf)
        return self.param not in DOUBLE_PRECISION.get(self.call, ())

    def values(self) -> list[float]:
        return [math.nan, math.inf, -math.inf] + ([1e300] if self.single_precision() else [])


def is_record(cls: ClassRef) -> bool:
    """A record's constructor takes its fields, nothing else."""
    init = methods(cls).get("__init__")
    given = [a.arg for a in params(init)] if init else []
    return bool(given) and set(given) <= set(fields(cls))


def constructor_leaves(record: ClassRef, param: str) -> list[Leaf]:
    """A record's constructor parameter opened as the field it fills."""
    return [
        Leaf(leaf.path[1:], leaf.holder, leaf.tail)
        for leaf in record_leaves(record, frozenset())
        if leaf.path[0].key == param
    ]


def is_optional(t: ast.expr | None) -> bool:
    members = [t.left, t.right] if isinstance(t, ast.BinOp) else []
    return any(isinstance(m, ast.Constant) and m.value is None for m in members)


def without_options(door: Door) -> list[str]:
    """The parameters its owner may be made without (the service without an odometry, say):
    the door is tried with each left out too."""
    owner = door.member.rpartition(".")[0]
    making = methods(ClassRef(door.module, owner)).get("__init__") if owner else None
    if making is None or making.name == door.member.rpartition(".")[2] or door.kind == "store":
        return []
    return [a.arg for a in params(making) if is_optional(a.annotation)]


def call_doors(call: str, node: ast.FunctionDef, module: str, record: ClassRef | None):
    """The doors of one call; `record` when the call is the constructor of that record."""
    found = []
    kind = "store" if record else "call"
    for index, arg in enumerate(params(node)):
        opened = constructor_leaves(record, arg.arg) if record else leaves(arg.annotation, module)
        found += [Door(call, arg.arg, index, leaf, kind) for leaf in opened]
    if not params(node) and node.name != "__init__":
        result = resolve_expr(node.returns, module) if node.returns is not None else None
        if isinstance(result, ClassRef):
            fields_of_result = record_leaves(result, frozenset())
            found += [Door(call, "", -1, leaf, "view") for leaf in fields_of_result]
    return found


def census() -> list[Door]:
    found = []
    classes = [ClassRef(m.name, name) for m in STUBS.values() for name in m.classes]
    for module in STUBS.values():
        for name, node in module.functions.items():
            found += call_doors(f"{module.name}:{name}", node, module.name, None)
    for cls in classes:
        for name, node in methods(cls).items():
            if name == "__init__" or not name.startswith("__"):
                record = cls if name == "__init__" and is_record(cls) else None
                found += call_doors(f"{cls.module}:{cls.name}.{name}", node, cls.module, record)
    taken = {door.leaf.holder for door in found if door.kind != "store"}
    for cls in (c for c in classes if c not in taken):
        for leaf in record_leaves(cls, frozenset()):
            if leaf.holder == cls:
                stored = Leaf(leaf.path[1:], leaf.holder, leaf.tail)
                field = leaf.path[0].key
                found.append(Door(f"{cls.module}:{cls.name}", field, -1, stored, "store"))
    return found


# --- Valid values and calls ------------------------------------------------------------------


def map_entries() -> list[tablemap.FtmapDictEntry]:
    return [
        tablemap.FtmapDictEntry("wall", 0.0, 150.0, 300.0, 150.0, 1.0),
        tablemap.FtmapDictEntry("line", 20.0, 50.0, 200.0, 50.0, 2.0),
    ]


def table_map() -> tablemap.WorldMap:
    table = tablemap.WorldMap()
    table.load_from_dict(300.0, 200.0, map_entries())
    return table


def observation() -> localization.Observation:
    seen = localization.Observation(Pose([0.8, 0.6, 0.0], 0.3), (0.01, 0.01, 0.01))
    line, offset = localization.SurfaceKind.LINE, tablemap.SensorOffset(5.0, 0.0)
    seen.surface_measurements = [localization.SurfaceMeasurement(line, offset)]
    return seen


def velocity_config() -> drive.ChassisVelocityControlConfig:
    # Gains on every axis, so that a bad request or gain reaches the controllers' output.
    config = drive.ChassisVelocityControlConfig()
    for axis in (config.vx, config.vy, config.wz):
        axis.pid = PidGains(0.5, 0.1, 0.01)
        axis.ff = Feedforward(0.01, 1.0, 0.01)
    return config


# Valid values of the records that are not made without arguments, or not usefully.
SAMPLES: dict[str, Callable[[], object]] = {
    "MapSegment": lambda: tablemap.MapSegment(tablemap.SegmentKind.LINE, 0.0, 9.0, 90.0, 9.0, 1.0),
    "FtmapDictEntry": lambda: map_entries()[0],
    "WorldMap": table_map,
    "Observation": observation,
}


def sample(cls: ClassRef):
    return (SAMPLES.get(cls.name) or cls.runtime())()


def arrives_infinite(leaf: Leaf) -> bool:
    """Whether 1e300 put at this leaf of its record reads back as infinity."""
    return math.isinf(read_leaf(with_leaf(sample(leaf.holder), leaf.tail, 1e300), leaf.tail))


OFFSET = tablemap.SensorOffset(5.0, 1.0)

# The valid call of every member that takes a float, and of each call that builds the robot.
VALID_CALLS: dict[str, Callable[[Robot], list]] = {
    "murvane.map:WorldMap.load_from_dict": lambda r: [300.0, 200.0, map_entries()],
    "murvane.map:WorldMap.is_on_line": lambda r: [50.0, 50.0],
    "murvane.map:WorldMap.is_on_black_line": lambda r: [50.0, 50.0],
    "murvane.map:WorldMap.is_on_wall": lambda r: [50.0, 150.0],
    "murvane.map:WorldMap.distance_to_nearest_line": lambda r: [50.0, 60.0],
    "murvane.map:WorldMap.distance_to_nearest_wall": lambda r: [50.0, 60.0],
    "murvane.map:WorldMap.sensor_field_position": lambda r: [50.0, 60.0, 0.3, OFFSET],
    "murvane.map:WorldMap.sensor_is_on_line": lambda r: [50.0, 60.0, 0.3, OFFSET],
    "murvane.map:WorldMap.sensor_is_on_wall": lambda r: [50.0, 60.0, 0.3, OFFSET],
    "murvane.hal.mock:configure_sim": lambda r: [
        mock.RobotConfig(),
        mock.SimMotorMap(),
        r.table,
        mock.Pose2D(80.0, 60.0, 0.3),
    ],
    "murvane.hal.mock:use_manual_clock": lambda r: [0.0],
    "murvane.hal.mock:set_manual_clock": lambda r: [0.005],
    "murvane.hal.mock:tick_sim": lambda r: [DT],
    "murvane.hal.mock:set_auto_tick_max_step": lambda r: [0.05],
    "murvane.hal.mock:attach_line_sensor": lambda r: [0, 5.0, 0.0, "line"],
    "murvane.hal.mock:attach_distance_sensor": lambda r: [1, 5.0, 0.0, 0.0, 100.0, "range"],
    "murvane.hal.mock:set_imu_values": lambda r: [0.0, 0.0, 0.1, 0.0, 0.0, 9.81, 0.2, 0.0, 0.4],
    "murvane.hal:Motor.__init__": lambda r: [len(r.motors), False, MotorCalibration()],
    "murvane.hal:Motor.set_calibration": lambda r: [MotorCalibration()],
    "murvane.kinematics:DifferentialKinematics.__init__": lambda r: [*r.motors[:2], 0.03, 0.15],
    "murvane.kinematics:MecanumKinematics.__init__": lambda r: [*r.motors, 0.03, 0.15, 0.15],
    "murvane.kinematics:IKinematics.apply_velocity_command": lambda r: [
        ChassisVelocity(0.1, 0.0, 0.3),
        DT,
    ],
    "murvane.kinematics:IKinematics.apply_power_command": lambda r: [ChassisVelocity(1.0), 50],
    "murvane.drive:VelocityController.__init__": lambda r: [
        PidGains(0.5, 0.1, 0.01),
        Feedforward(0.01, 1.0, 0.01),
    ],
    "murvane.drive:VelocityController.set_gains": lambda r: [PidGains(0.5, 0.1, 0.01)],
    "murvane.drive:VelocityController.set_ff": lambda r: [Feedforward(0.01, 1.0, 0.01)],
    "murvane.drive:VelocityController.compute": lambda r: [2.0, 0.0, 1.5, DT, 100.0],
    "murvane.drive:MotorAdapter.__init__": lambda r: [r.motors[2]],
    "murvane.drive:MotorAdapter.set_velocity": lambda r: [2.0, DT],
    "murvane.drive:MotorAdapter.update_encoder_velocity": lambda r: [DT],
    "murvane.drive:Drive.__init__": lambda r: [r.kinematics, velocity_config(), r.imu],
    "murvane.drive:Drive.set_velocity": lambda r: [ChassisVelocity(0.1, 0.0, 0.3)],
    "murvane.drive:Drive.update": lambda r: [DT],
    "murvane.drive:Drive.set_velocity_control_config": lambda r: [velocity_config()],
    "murvane.drive:Drive.apply_power_command": lambda r: [ChassisVelocity(1.0), 50],
    "murvane.odometry:IOdometry.update": lambda r: [DT],
    "murvane.coprocessor_odometry:Stm32Odometry.__init__": lambda r: [
        r.imu,
        r.kinematics,
        r.bridge,
        co.Stm32OdometryConfig(),
    ],
    "murvane.coprocessor_odometry:Stm32Odometry.update": lambda r: [DT],
    "murvane.coprocessor_odometry:Stm32Odometry.get_heading_error": lambda r: [0.5],
    "murvane.localization:Localization.__init__": lambda r: [
        r.odometry,
        localization.LocalizationConfig(tick_period_ms=1),
        r.table,
    ],
    "murvane.localization:Localization.observe": lambda r: [observation()],
    "murvane.kmeans:KMeans.fit": lambda r: [[1.0, 2.0, 10.0, 11.0]],
}


# --- The robot the doors open into -----------------------------------------------------------


def reset_platform():
    mock.detach_sim()
    mock.use_default_clock()
    mock.set_auto_tick_enabled(False)
    mock.set_auto_tick_max_step(0.05)
    mock.set_imu_values(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)


def target(call: str):
    module, member = call.split(":")
    found = importlib.import_module(module)
    for name in member.removesuffix(".__init__").split("."):
        found = getattr(found, name)
    return found


class Robot:
    """The whole robot in a simulated world, made with `door` open to `bad` (no door: all
    valid) and the door's owner made without its optional part `absent`; on auto-tick with a
    manual clock, so that the clock is a door too."""

    def __init__(self, door: Door | None = None, bad: float = 0.0, absent: str = ""):
        self.door, self.bad, self.absent, self.opened = door, bad, absent, False
        self.clock, self.controller_output, self.localization = 0.0, None, None
        self.motors: list[hal.Motor] = []
        try:
            self.make_all()
        except BaseException:
            self.close()
            raise

    def make_all(self):
        reset_platform()
        self.table = self.make("murvane.map:WorldMap.__init__")
        self.call(self.table, "murvane.map:WorldMap.load_from_dict")
        self.call(None, "murvane.hal.mock:configure_sim")
        self.call(None, "murvane.hal.mock:use_manual_clock")
        mock.set_auto_tick_enabled(True)
        self.call(None, "murvane.hal.mock:attach_line_sensor")
        self.call(None, "murvane.hal.mock:attach_distance_sensor")
        for _ in range(4):
            self.motors.append(self.make("murvane.hal:Motor.__init__"))
            self.motors[-1].off()  # whatever ran before left it
        mecanum = "murvane.kinematics:MecanumKinematics.__init__"
        differential = mecanum.replace("Mecanum", "Differential")
        on_mecanum = self.door is not None and self.door.call == mecanum
        self.kinematics = self.make(mecanum if on_mecanum else differential)
        self.imu = self.make("murvane.hal:IMU.__init__")
        self.drive = self.make("murvane.drive:Drive.__init__")
        self.call(self.drive, "murvane.drive:Drive.set_velocity")
        self.controller = self.make("murvane.drive:VelocityController.__init__")
        self.adapter = self.make("murvane.drive:MotorAdapter.__init__")
        self.bridge = self.make("murvane.hal:OdometryBridge.__init__")
        self.odometry = self.make("murvane.coprocessor_odometry:Stm32Odometry.__init__")
        self.localization = self.make("murvane.localization:Localization.__init__")
        self.kmeans = self.make("murvane.kmeans:KMeans.__init__")

    def parts(self) -> list:
        return [
            self.table,
            *self.motors,
            self.kinematics,
            self.imu,
            self.drive,
            self.controller,
            self.adapter,
            self.bridge,
            self.odometry,
            self.localization,
            self.kmeans,
        ]

    def arguments(self, call: str) -> list:
        args = VALID_CALLS[call](self) if call in VALID_CALLS else []
        door = self.door
        if door and self.absent and call == f"{door.call.rpartition('.')[0]}.__init__":
            names = [a.arg for a in params(stub_node(call))]
            args[names.index(self.absent)] = None
        if door and door.call == call and door.kind == "call":
            self.opened = True
            assert door.index < len(args), f"the valid call of {call} gives no {door.param}"
            args[door.index] = with_leaf(args[door.index], door.leaf.path, self.bad)
        return args

    def make(self, call: str):
        return target(call)(*self.arguments(call))

    def call(self, owner, call: str):
        member = getattr(owner, call.rsplit(".", 1)[1]) if owner is not None else target(call)
        return member(*self.arguments(call))

    def open_door(self):
        """Opens the door, unless making the robot already went through it."""
        door = self.door
        if door.kind == "view":
            owner = self.owner_of(door.call)
            name = door.member.split(".")[-1]
            view = getattr(owner, name) if owner is not None else target(door.call)
            with_leaf(view(), door.leaf.path, self.bad)
        elif not self.opened:
            assert door.call in VALID_CALLS, f"no valid call of {door.call}: add one to VALID_CALLS"
            self.call(self.owner_of(door.call), door.call)

    def owner_of(self, call: str):
        if "." not in call.split(":")[1]:
            return None
        cls = target(call.rsplit(".", 1)[0])
        owners = [part for part in self.parts() if isinstance(part, cls)]
        assert owners, f"the robot has no {cls.__name__} to call {call} on"
        return owners[0]

    def step(self):
        """A short run of the loop with valid inputs: the world, the drive, the controllers, the
        odometry and the service."""
        for _ in range(3):
            mock.get_gyro_z()  # an auto-tick on the clock as the case left it
            self.clock += DT
            mock.set_manual_clock(self.clock)
            self.drive.update(DT)
            mock.tick_sim(DT)
            self.odometry.update(DT)
            self.adapter.update_encoder_velocity(DT)
            self.adapter.set_velocity(2.0, DT)
            self.controller_output = self.controller.compute(2.0, 0.0, 1.5, DT, 100.0)
        # An observation that tells nothing, and so repairs nothing.
        self.localization.observe(localization.Observation(Pose(), (math.inf, math.inf, math.inf)))
        time.sleep(0.004)  # a few of the service's 1 ms ticks

    def close(self):
        if self.localization is not None:
            self.localization.stop()
        for motor in self.motors:
            motor.off()
        reset_platform()


# --- What a caller reads afterwards ----------------------------------------------------------


def non_finite(value, where: str) -> list[str]:
    if isinstance(value, float):
        return [] if math.isfinite(value) else [f"{where} = {value}"]
    if isinstance(value, (bool, int, str)) or value is None:
        return []
    if isinstance(value, numpy.ndarray):
        return [] if numpy.isfinite(value).all() else [f"{where} = {value.tolist()}"]
    if isinstance(value, (tuple, list)):
        return [f for i, item in enumerate(value) for f in non_finite(item, f"{where}[{i}]")]
    classes = stub_classes(value)
    assert classes, f"{where} is a {type(value).__name__}, which no stub describes"
    parts = [(getattr(value, name), f"{where}.{name}") for name in readable(classes[0])]
    return [fault for part, named in parts for fault in non_finite(part, named)]


def reads_state(node: ast.FunctionDef) -> bool:
    return not node.name.startswith("__") and not params(node) and returns_value(node)


def readings(robot: Robot) -> list[tuple[str, Callable[[], object]]]:
    """Every call without arguments that returns something: the state a caller can read."""
    platform = STUBS["murvane.hal.mock"].functions
    found = [(f"mock.{n}()", getattr(mock, n)) for n, node in platform.items() if reads_state(node)]
    for part in robot.parts():
        names = {
            name
            for cls in stub_classes(part)
            for name, node in methods(cls).items()
            if reads_state(node) and f"{cls.name}.{name}" not in NOT_STATE
        }
        found += [(f"{type(part).__name__}.{n}()", getattr(part, n)) for n in sorted(names)]
    return found


def state_faults(robot: Robot, when: str) -> list[str]:
    faults = non_finite(robot.controller_output, "VelocityController.compute(...)")
    for where, read in readings(robot):
        faults += non_finite(read(), where)
    return [f"{fault} {when}" for fault in faults]


def full_power(when: str) -> list[str]:
    slots = {port: mock.motor_slot(port) for port in range(4)}
    return [
        f"motor {port} at {slot} {when}"
        for port, slot in slots.items()
        if abs(mock.motor_command_to_signed_percent(*slot)) >= FULL_POWER_PERCENT
    ]


# --- One case --------------------------------------------------------------------------------


def plain(name: str) -> str:
    """A name as the texts may spell it: widthCm and width_cm alike."""
    return name.replace("_", "").lower()


def refusal_fault(door: Door, error: Exception) -> str | None:
    """None for a clear refusal of the value, else what is wrong with the error."""
    words = {plain(word) for word in re.findall(r"[A-Za-z_]\w*", str(error))}
    named = any(plain(name) in words for name in door.names())
    if not (isinstance(error, (ValueError, tablemap.FtmapParseError)) and named):
        return f"{type(error).__name__}: {error}"
    return f"refused a value that means 'unknown': {error}" if door.means_unknown() else None


def store(door: Door, bad: float):
    if door.index < 0:
        with_leaf(sample(door.leaf.holder), door.leaf.tail, bad)
        return
    record = ClassRef(door.module, door.member.removesuffix(".__init__"))
    steps = {leaf.path[0].key: leaf.path[0] for leaf in record_leaves(record, frozenset())}
    valid = sample(record)
    args = [
        child(valid, steps[a.arg]) if a.arg in steps else getattr(valid, a.arg)
        for a in params(methods(record)["__init__"])
    ]
    args[door.index] = with_leaf(args[door.index], door.leaf.path, bad)
    record.runtime()(*args)


def outcome(door: Door, bad: float, absent: str) -> str | None:
    """None when the case passes, else what went wrong."""
    if door.kind == "store":
        try:
            store(door, bad)
        except Exception as error:  # noqa: BLE001 - what else is raised is the finding
            return refusal_fault(door, error)
        return None
    try:
        robot = Robot(door, bad, absent)
    except Exception as error:  # noqa: BLE001
        return refusal_fault(door, error)
    try:
        robot.open_door()
        # A view writes into a part that can refuse only where it uses the value, in the step.
        faults = full_power("after the call")
        if door.kind == "call":
            faults += state_faults(robot, "after the call")
        robot.step()
        faults += full_power("after the step") + state_faults(robot, "after the step")
        return "; ".join(faults) or None
    except AssertionError:
        raise
    except Exception as error:  # noqa: BLE001
        return refusal_fault(door, error)
    finally:
        robot.close()


# --- The tests -------------------------------------------------------------------------------

DOORS = census()


@pytest.fixture
def hang_guard():
    faulthandler.dump_traceback_later(HANG_GUARD_S, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


# Doors a robot program meets, each a different way in: a float argument, a field of a record
# argument, nested records, a list of records, a record given as a mapping, a view, a sequence,
# a float the service keeps in double precision, and one it keeps in single.
DOORS_A_CALLER_MEETS = [
    ("tick_sim(dt)", True),
    ("Drive.update(dt)", False),
    ("Drive.set_velocity(v_body.vx)", False),
    ("Drive.__init__(vel_config.wz.ff.ks)", False),
    ("VelocityController.gains().kp", False),
    ("Motor.__init__(calibration.ticks_to_rad)", False),
    ("configure_sim(world_map.segments[0].startY)", True),
    ("WorldMap.load_from_dict(entries[0]{dict}['startY'])", True),
    ("Localization.observe(observation.pose.position[1])", True),
    ("Localization.observe(observation.surface_measurements[0].sensor.strafe_cm)", True),
    ("Localization.__init__(config.process_translation_noise_m)", False),
    ("KMeans.fit(data[0])", False),
]


@pytest.mark.parametrize(("door", "single_precision"), DOORS_A_CALLER_MEETS)
def test_the_census_finds_the_doors_a_caller_meets(door, single_precision):
    found = {str(d): d for d in DOORS}
    assert door in found
    assert found[door].single_precision() == single_precision


def test_the_valid_robot_leaves_nothing_to_find(hang_guard):
    robot = Robot()
    try:
        robot.step()
        assert full_power("after the step") + state_faults(robot, "after the step") == []
    finally:
        robot.close()


@pytest.mark.parametrize(
    ("door", "bad", "absent"),
    [
        pytest.param(d, bad, absent, id=f"{d.module}:{d}={bad!r}{absent and f' without {absent}'}")
        for d in DOORS
        for bad in d.values()
        for absent in ["", *without_options(d)]
    ],
)
def test_a_non_finite_value_is_refused_or_leaves_a_finite_state(door, bad, absent, hang_guard):
    fault = outcome(door, bad, absent)
    assert fault is None, fault
