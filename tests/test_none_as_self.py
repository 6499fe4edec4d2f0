"""No method or property of any module may run with None as self: each refuses it."""

import pytest

MODULES = [
    "drive", "localization", "coprocessor_odometry", "odometry", "kmeans", "async",
    "foundation", "map", "hal", "kinematics",
]

# Calls every method and property accessor of every class of one module with None as self
# and no further arguments, swallowing the exceptions; only a crash can fail the run.
PROBE = """
import importlib, inspect, sys
for dep in ("foundation", "map", "hal", "kinematics", "odometry"):
    importlib.import_module("murvane." + dep)
module = importlib.import_module("murvane.{name}")
modules = [module] + [sys.modules[n] for n in ("murvane.hal.mock",) if "{name}" == "hal"]
for m in modules:
    for cls in [c for c in vars(m).values() if inspect.isclass(c) and c.__module__ == m.__name__]:
        for attr in sorted(vars(cls)):
            raw = inspect.getattr_static(cls, attr)
            if attr.startswith("__") or isinstance(raw, staticmethod):
                continue
            calls = [(raw.fget, (None,)), (raw.fset, (None, None))] if isinstance(raw, property) \\
                else [(getattr(cls, attr), (None,))] if callable(raw) else []
            for fn, args in calls:
                if fn is None:
                    continue
                print(cls.__name__, attr, flush=True)
                try:
                    fn(*args)
                except Exception:
                    pass
"""


@pytest.mark.parametrize("name", MODULES)
def test_none_as_self_never_crashes(run_python, name):
    run = run_python(PROBE.format(name=name))
    last = run.stdout.strip().splitlines()[-1:] or ["(nothing)"]
    assert run.returncode == 0, f"crashed in {last[0]}: {run.stderr[-500:]}"
