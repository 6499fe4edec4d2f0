"""A user's program that scripts/check-package type-checks (mypy --strict) against the installed
stubs; it is never run."""

import importlib
import math

import numpy
from numpy.typing import NDArray

import murvane
from murvane.foundation import ChassisVelocity, Pose
from murvane.hal.mock import Pose2D, SimMotorMap, trajectory
from murvane.kmeans import KMeans
from murvane.localization import (
    Localization,
    LocalizationConfig,
    Observation,
    SurfaceKind,
    SurfaceMeasurement,
)
from murvane.map import SensorOffset, WorldMap

position: NDArray[numpy.float32] = Pose().position
version: str = murvane.__version__
config = LocalizationConfig(particle_count=256)
observation = Observation(Pose([0.0, 0.0, 0.0], 0.0), (0.01, 0.01, float("inf")))
sigma_x: float = observation.sigma[0]
kind: SurfaceKind = SurfaceKind.LINE
path: list[Pose2D] = trajectory()
speed: float = ChassisVelocity(vx=0.1).vx
async_module = importlib.import_module("murvane.async")

# Fields that take any sequence when assigned and read back as a list, a tuple or an array.
pose = Pose()
pose.position = [1.0, 2.0, 3.0]
observation.sigma = [0.1, 0.1, math.inf]
observation.surface_measurements = (SurfaceMeasurement(SurfaceKind.LINE, SensorOffset(9.0, 0.0)),)
motors = SimMotorMap()
motors.wheelPorts = (0, 1, 2, 3)
table = WorldMap()
table.segments = ()
table.load_from_dict(200.0, 100.0, [{"kind": "line", "startX": 0.0, "startY": 10.0, "endX": 50.0,
                                     "endY": 10.0, "widthCm": 2.0}])
centres = KMeans().fit(numpy.array([1.0, 2.0, 9.0]))

# What the modules refuse, the stubs refuse (an ignore that is not needed fails --strict).
pose.position = 3.0  # type: ignore[assignment]
motors.wheelPorts = 0  # type: ignore[assignment]
Localization(None, config, "maps/table.json")  # type: ignore[arg-type]
SurfaceMeasurement(SurfaceKind.LINE, (9.0, 0.0))  # type: ignore[call-overload]
