from collections.abc import Sequence
from typing import Any

from numpy.typing import NDArray

from murvane import _BoundType

class KMeansResult(metaclass=_BoundType):
    # The smaller centre, then the larger.
    centroid1: float
    centroid2: float
    def __init__(self) -> None: ...

class KMeans(metaclass=_BoundType):
    def __init__(self, max_iterations: int = 10) -> None: ...
    def fit(self, data: Sequence[float] | NDArray[Any]) -> KMeansResult: ...
