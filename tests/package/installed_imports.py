"""Imports every module from the installed package; scripts/check-package runs it isolated (-I) in
a fresh virtual environment outside the checkout."""

import importlib
import pathlib
import sys
import sysconfig
import tomllib

checkout = pathlib.Path(__file__).resolve().parents[2]
site = pathlib.Path(sysconfig.get_paths()["platlib"]).resolve()
for entry in sys.path:
    if entry and pathlib.Path(entry).resolve().is_relative_to(checkout):
        sys.exit(f"checkout on the path: {entry}")

modules = ["murvane", "murvane.foundation", "murvane.map", "murvane.hal", "murvane.hal.mock",
           "murvane.kinematics", "murvane.drive", "murvane.odometry",
           "murvane.coprocessor_odometry", "murvane.localization", "murvane.kmeans",
           "murvane.async"]
loaded = {name: importlib.import_module(name) for name in modules}
package = pathlib.Path(loaded["murvane"].__file__).resolve().parent
if package != site / "murvane":
    sys.exit(f"murvane imported from {package}, not from {site}")
for name, module in loaded.items():
    # murvane.hal.mock is a submodule of the hal extension and has no file of its own.
    origin = pathlib.Path(getattr(module, "__file__", None) or loaded["murvane.hal"].__file__)
    if not origin.resolve().is_relative_to(package):
        sys.exit(f"{name} imported from {origin}")

with open(checkout / "pyproject.toml", "rb") as f:
    expected = tomllib.load(f)["project"]["version"]
if loaded["murvane"].__version__ != expected:
    sys.exit(f"murvane.__version__ is {loaded['murvane'].__version__!r}, "
             f"pyproject says {expected!r}")

# The modules work: numpy arrives from the system, libfoundation.so through the run path.
pose = loaded["murvane.foundation"].Pose([1.0, 2.0, 3.0], 0.5)
assert pose.position.dtype.name == "float32" and list(pose.position) == [1.0, 2.0, 3.0]
assert loaded["murvane.kmeans"].KMeans().fit([1.0, 2.0, 10.0, 11.0]).centroid2 == 10.5

stubs = ["__init__.pyi", "py.typed", "hal/__init__.pyi", "hal/mock.pyi"] + [
    m.split(".")[1] + ".pyi" for m in modules if m.count(".") == 1 and m != "murvane.hal"]
missing = [s for s in stubs if not (package / s).is_file()]
if missing:
    sys.exit(f"not installed: {missing}")
test_only = {"testing", "vorn_test_odometry", "vorn_test_platform_probe", "vorn_test_kinematics",
             "vorn_test_async_samples"}
strays = [p.name for p in package.iterdir() if p.name.split(".")[0] in test_only]
if strays or (site / "testing").exists():
    sys.exit(f"test-only files installed: {strays}")
print(f"{len(loaded)} modules from {package}, version {expected}")
