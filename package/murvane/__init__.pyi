__version__: str

# The metaclass of every class the modules register; at run time it is
# pybind11_builtins.pybind11_type, which no importable module provides.
class _BoundType(type): ...
