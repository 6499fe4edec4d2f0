from murvane import _BoundType
from murvane.foundation import DistanceFromOrigin, Pose
from murvane.hal import IMU, OdometryBridge
from murvane.kinematics import IKinematics
from murvane.odometry import IOdometry

class Stm32OdometryConfig(metaclass=_BoundType):
    imu_ready_timeout_ms: int
    turn_axis: str
    def __init__(self, imu_ready_timeout_ms: int = 1000, turn_axis: str = "world_z") -> None:
        """The IMU wait (ms) at construction and reset(), and the gyro axis ("world_z", "-body_x", ...)."""

class Stm32Odometry(IOdometry):
    def __init__(
        self, imu: IMU, kinematics: IKinematics, bridge: OdometryBridge, config: Stm32OdometryConfig = ...
    ) -> None:
        """Set the IMU's turn axis from config, wait for the IMU, send the kinematics to the coprocessor."""
    def update(self, dt: float) -> None:
        """Add the distance moved since the previous update (m) to the path length; dt is not used."""
    def get_pose(self) -> Pose:
        """The pose in the odometry frame, x along the heading at the start or last reset(): m, rad."""
    def get_distance_from_origin(self) -> DistanceFromOrigin:
        """The odometry-frame position in m: forward, lateral (to the left) and the straight-line distance."""
    def get_heading(self) -> float:
        """The odometry heading, rad counter-clockwise since the start or the last reset(), in [-pi, pi)."""
    def get_absolute_heading(self) -> float:
        """The IMU's own heading, rad, unaffected by reset(); always 0 in the simulator: use get_heading()."""
    def get_path_length(self) -> float:
        """The distance driven since construction in m, whatever the direction; reset() keeps it."""
    def get_heading_error(self, target_heading_rad: float) -> float:
        """The turn from get_heading() to an odometry-frame heading, rad counter-clockwise, in [-pi, pi)."""
    def reset(self) -> None:
        """Make the current pose the odometry origin (get_pose() reads 0 until the robot moves); the odometer stays."""
