from collections.abc import Sequence
from typing import Any, Never, TypeAlias, overload

import numpy
from numpy.typing import NDArray

from murvane import _BoundType

# Three numbers: a list, a tuple or an array.
_Vector3: TypeAlias = Sequence[float] | NDArray[Any]

class Pose(metaclass=_BoundType):
    heading: float
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, position: _Vector3, heading: float) -> None: ...
    @property
    def position(self) -> NDArray[numpy.float32]: ...
    @position.setter
    def position(self, value: _Vector3) -> None: ...

class ChassisVelocity(metaclass=_BoundType):
    vx: float
    vy: float
    wz: float
    def __init__(self, vx: float = 0.0, vy: float = 0.0, wz: float = 0.0) -> None: ...

class PidGains(metaclass=_BoundType):
    kp: float
    ki: float
    kd: float
    def __init__(self, kp: float = 0.0, ki: float = 0.0, kd: float = 0.0) -> None: ...

class Feedforward(metaclass=_BoundType):
    ks: float
    kv: float
    ka: float
    def __init__(self, ks: float = 0.0, kv: float = 0.0, ka: float = 0.0) -> None: ...

class MotorCalibration(metaclass=_BoundType):
    ticks_to_rad: float
    vel_lpf_alpha: float
    def __init__(self, ticks_to_rad: float = ..., vel_lpf_alpha: float = 1.0) -> None: ...

# Made by the odometry only.
class DistanceFromOrigin(metaclass=_BoundType):
    # No constructor: a call raises TypeError.
    def __init__(self, *args: Never, **kwargs: Never) -> None: ...
    @property
    def forward(self) -> float: ...
    @property
    def lateral(self) -> float: ...
    @property
    def distance(self) -> float: ...

def set_log_level(level: int) -> None: ...
def get_log_level() -> int: ...
def set_log_echo(on: bool) -> None: ...
def log_records() -> list[tuple[int, str, str]]: ...
def clear_log_records() -> None: ...
