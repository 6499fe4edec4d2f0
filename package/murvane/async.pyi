# Loaded with importlib.import_module("murvane.async"): async is a reserved word.
from typing import Never

from murvane import _BoundType


# Made by native code only.
class AsyncAlgorithmInt(metaclass=_BoundType):
    # No constructor: a call raises TypeError.
    def __init__(self, *args: Never, **kwargs: Never) -> None: ...
    def advance(self) -> bool: ...
    def current(self) -> int: ...
