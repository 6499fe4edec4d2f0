from typing import Any, Generic, Self, TypeVar, overload

__version__: str

# The metaclass of every class the modules register; at run time it is
# pybind11_builtins.pybind11_type, which no importable module provides.
class _BoundType(type): ...

_Read = TypeVar("_Read")
_Write = TypeVar("_Write")

# A read-write field whose assignment takes more than a read gives back (any sequence, read as
# a list or an array). Spelled as a descriptor because mypy before 1.16 checks an assignment to
# a property against its getter's type.
class _Field(Generic[_Read, _Write]):
    @overload
    def __get__(self, instance: None, owner: type[Any], /) -> Self: ...
    @overload
    def __get__(self, instance: object, owner: type[Any] | None = None, /) -> _Read: ...
    def __set__(self, instance: object, value: _Write, /) -> None: ...
