from collections.abc import Sequence
from typing import Any, ClassVar, Final, Self

from murvane import _BoundType, _Field
from murvane.map import WorldMap

# Motor directions of motor_slot and motor_command_to_signed_percent.
OFF: Final = 0
BACKWARD: Final = 1
FORWARD: Final = 2

class Pose2D(metaclass=_BoundType):
    x: float
    y: float
    theta: float
    def __init__(self, x: float = 0.0, y: float = 0.0, theta: float = 0.0) -> None: ...
    # Compared, copied and pickled field by field; value equality makes it unhashable.
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...
    def __getstate__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, arg0: tuple[Any, ...], /) -> None: ...

class RobotConfig(metaclass=_BoundType):
    widthCm: float
    lengthCm: float
    rotationCenterForwardCm: float
    rotationCenterStrafeCm: float
    wheelRadiusM: float
    trackWidthM: float
    wheelBaseM: float
    def __init__(self) -> None: ...
    # Compared, copied and pickled field by field; value equality makes it unhashable.
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...
    def __getstate__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, arg0: tuple[Any, ...], /) -> None: ...

class SimMotorMap(metaclass=_BoundType):
    wheelLayout: int
    leftPort: int
    rightPort: int
    leftInverted: bool
    rightInverted: bool
    # Four entries; read as a new list, replaced whole.
    wheelPorts: _Field[list[int], Sequence[int]]
    wheelInverted: _Field[list[bool], Sequence[bool]]
    maxWheelSpeed: float
    motorTimeConstantS: float
    ticksToRad: float
    sampleRateHz: float
    viscousFriction: float
    coulombFriction: float
    bemfNoiseStd: float
    def __init__(self) -> None: ...
    # Compared, copied and pickled field by field; value equality makes it unhashable.
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Self: ...
    def __getstate__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, arg0: tuple[Any, ...], /) -> None: ...

def configure_sim(robot: RobotConfig, motors: SimMotorMap, world_map: WorldMap, start: Pose2D) -> None:
    """Attach a new world in place of any earlier one: a copy of world_map, robot and origin at start (cm, rad)."""
def detach_sim() -> None:
    """Remove the simulated world, if any."""
def has_sim() -> bool:
    """Whether a simulated world is attached."""
def tick_sim(dt: float) -> None:
    """Advance the simulated world by dt seconds; nothing without a world."""
def sim_pose() -> Pose2D:
    """The robot's true pose on the table: its rotation centre in cm, theta in rad; zero without a world."""
def sim_relative_pose() -> Pose2D:
    """The pose (cm, rad) in the origin's frame, x along its heading, y to its left: the odometry reads it in m."""
def reset_sim_origin() -> None:
    """Make the current pose the origin of sim_relative_pose and so of the odometry; Stm32Odometry.reset() calls it."""
def sim_yaw_rate() -> float:
    """The yaw rate of the last step, rad/s counter-clockwise; 0 without a world."""
def trajectory() -> list[Pose2D]:
    """A copy of the path on the table (cm, rad): the start, then one pose per step; empty without a world."""
def set_auto_tick_enabled(on: bool) -> None:
    """Whether gyro, analog and odometry reads step the world by the clock time since the last (off by default)."""
def is_auto_tick_enabled() -> bool:
    """Whether auto-tick is on."""
def set_auto_tick_max_step(s: float) -> None:
    """The longest step one auto-tick takes, seconds (default 0.05; only values above 0 are taken)."""
def use_manual_clock(t: float = 0.0) -> None:
    """Auto-tick follows a settable time, t seconds now (set_manual_clock), instead of the system clock."""
def set_manual_clock(t: float) -> None:
    """Set the time in seconds that the manual clock reads."""
def use_default_clock() -> None:
    """Auto-tick follows the steady system clock again."""
def attach_line_sensor(port: int, forward_cm: float, strafe_cm: float, name: str) -> None:
    """Mount a line sensor at body-frame cm from the footprint centre; its port reads 0 on a black line, else 1023."""
def attach_distance_sensor(
    port: int, forward_cm: float, strafe_cm: float, angle_rad: float, max_range_cm: float, name: str
) -> None:
    """Mount a distance sensor at body-frame cm from the footprint centre, its ray angle_rad from the heading."""
def detach_sensor(port: int) -> None:
    """Remove the simulated sensor on an analog port, if any; RuntimeError without a world."""
def motor_slot(port: int) -> tuple[int, int]:
    """(dir, duty) last commanded on a motor port; (0, 0) for a port above 3."""
def motor_command_to_signed_percent(dir: int, duty: int) -> int:
    """The signed power percent of a command: FORWARD gives duty // 4, BACKWARD -(duty // 4), anything else 0."""
def set_servo(port: int, mode: int, position: int) -> None:
    """Store a servo command on port 0 to 3 (others ignored); stored, never interpreted."""
def servo_slot(port: int) -> tuple[int, int]:
    """(mode, position) of a servo port; (0, 0) for a port above 3."""
def set_analog_value(port: int, value: int) -> None:
    """Store the reading of analog port 0 to 5 (others ignored), at most 1023; a simulated sensor there wins."""
def get_analog(port: int) -> int:
    """Analog port 0 to 5, 0 to 1023: a simulated sensor's reading, else the stored value with noise; may auto-tick."""
def set_digital_value(bit: int, value: bool) -> None:
    """Set or clear digital input 0 to 15 (others ignored)."""
def get_digital(bit: int) -> bool:
    """Digital input 0 to 15; False for others."""
def get_digital_raw() -> int:
    """All sixteen digital inputs as one int, input n in bit n."""
def set_imu_values(
    gx: float, gy: float, gz: float, ax: float, ay: float, az: float, mx: float, my: float, mz: float
) -> None:
    """Store gyro (rad/s), accelerometer and magnetometer values; with a world attached, gyro z is its yaw rate."""
def get_gyro_z() -> float:
    """Gyro z in rad/s with noise: the simulated yaw rate while a world is attached; may auto-tick."""
def update() -> bool:
    """Step the simple motor model used without a world; returns True."""
def get_last_update_us() -> int:
    """Microseconds since the platform was built, wrapping at 32 bits."""
