from typing import Never

from murvane import _BoundType
from murvane.foundation import Pose

# Made by the odometry modules only (coprocessor_odometry.Stm32Odometry).
class IOdometry(metaclass=_BoundType):
    # No constructor: a call raises TypeError.
    def __init__(self, *args: Never, **kwargs: Never) -> None: ...
    def update(self, dt: float) -> None:
        """One odometry cycle of dt seconds: the path length grows by the distance moved since the last."""
    def get_pose(self) -> Pose:
        """The pose in the odometry frame (origin at the start or the last reset()): m, rad counter-clockwise."""
    def get_absolute_heading(self) -> float:
        """The IMU's own heading, rad counter-clockwise, unaffected by reset(); always 0 in the simulator."""
    def get_path_length(self) -> float:
        """The distance driven since construction in m, whatever the direction; reset() keeps it."""
    def reset(self) -> None:
        """Make the robot's current place and heading the odometry frame's origin; the path length stays."""
