from collections.abc import Sequence
from typing import Any, ClassVar, Protocol, TypeAlias, overload

from numpy.typing import NDArray

from murvane import _BoundType, _Field
from murvane.foundation import Pose
from murvane.map import WorldMap
from murvane.odometry import IOdometry

# Three numbers (x, y, theta): a list, a tuple, a numpy array of 3 or of 3 x 1.
_Sigma: TypeAlias = Sequence[float] | NDArray[Any]

# A SensorOffset, or anything else with both fields.
class _SensorLike(Protocol):
    @property
    def forward_cm(self) -> float: ...
    @property
    def strafe_cm(self) -> float: ...

class SurfaceKind(metaclass=_BoundType):
    LINE: ClassVar[SurfaceKind]
    WALL: ClassVar[SurfaceKind]
    __members__: ClassVar[dict[str, SurfaceKind]]
    def __init__(self, value: int) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: int) -> None: ...

class SurfaceMeasurement(metaclass=_BoundType):
    kind: SurfaceKind
    detected: bool
    sigma_cm: float
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(self, kind: SurfaceKind, sensor: _SensorLike, detected: bool = True, sigma_cm: float = 1.0) -> None:
        """A line or wall reading, detected or not, of a sensor at a body-frame offset (cm) from the pose point."""
    # Reads as (forward_cm, strafe_cm).
    sensor: _Field[tuple[float, float], _SensorLike]
    @property
    def forward_cm(self) -> float: ...
    @property
    def strafe_cm(self) -> float: ...

class Observation(metaclass=_BoundType):
    pose: Pose
    @overload
    def __init__(self) -> None:
        """A confident fix at the table corner: pose (0, 0, 0), sigma 0.001 on each axis."""
    @overload
    def __init__(self, pose: Pose, sigma: _Sigma = (0.001, 0.001, 0.001)) -> None:
        """A map-frame pose (m, rad) and its standard deviations (m, m, rad); math.inf leaves an axis alone."""
    # Reads as (x, y, theta).
    sigma: _Field[tuple[float, float, float], _Sigma]
    # A new list of views into the stored measurements; assigning replaces them all by copies.
    surface_measurements: _Field[list[SurfaceMeasurement], Sequence[SurfaceMeasurement]]

class LocalizationConfig(metaclass=_BoundType):
    tick_period_ms: int
    particle_count: int
    process_translation_noise_m: float
    process_translation_noise_per_m: float
    process_heading_noise_rad: float
    process_heading_noise_per_rad: float
    observation_injection_ratio: float
    resample_effective_sample_ratio: float
    rng_seed: int
    @overload
    def __init__(self) -> None: ...
    @overload
    def __init__(
        self,
        tick_period_ms: int = 10,
        particle_count: int = 128,
        process_translation_noise_m: float = 0.002,
        process_translation_noise_per_m: float = 0.02,
        process_heading_noise_rad: float = 0.01,
        process_heading_noise_per_rad: float = 0.05,
        observation_injection_ratio: float = 0.35,
        resample_effective_sample_ratio: float = 0.5,
        rng_seed: int = 1592594996,
    ) -> None: ...

class Localization(metaclass=_BoundType):
    def __init__(
        self, odometry: IOdometry | None, config: LocalizationConfig = ..., table_map: WorldMap | None = None
    ) -> None:
        """Track the odometry on a background thread, its first frame as the map's axes; table_map is copied."""
    def get_pose(self) -> Pose:
        """The estimate in the map frame (m, rad) as of the last tick or observe; thread-safe."""
    def observe(self, observation: Observation) -> None:
        """Take up the odometry motion since the last tick or observe, then weigh the observation."""
    def start(self) -> None:
        """Start the background thread unless it runs (the constructor starts it)."""
    def stop(self) -> None:
        """Stop and join the background thread; observe then carries the odometry alone."""
