"""The entry every extension module of the system shares: version check and load."""

import os
import pathlib
import subprocess

import pytest

import murvane

SYSTEM_MODULES = ["drive", "localization", "coprocessor_odometry", "odometry", "kmeans", "async"]
PACKAGE_DIR = pathlib.Path(murvane.__file__).parent
SHIM = pathlib.Path(os.environ["MURVANE_BUILD"]) / "testing" / "version_shim"
BUILT = [m for m in SYSTEM_MODULES if any(PACKAGE_DIR.glob(f"{m}.cpython-313-*.so"))]


def import_under(version, module):
    return subprocess.run(
        [str(SHIM), "-c", f"import importlib; importlib.import_module('murvane.{module}')"],
        capture_output=True,
        text=True,
        timeout=60,
        env={**os.environ, "MURVANE_FAKE_PY_VERSION": version},
    )


@pytest.mark.parametrize("module", BUILT)
@pytest.mark.parametrize("version", ["3.12.1", "3.130", "3.14.0", "2.7"])
def test_foreign_interpreter_is_refused(module, version):
    run = import_under(version, module)
    assert run.returncode != 0
    expected = (
        "ImportError: Python version mismatch: module was compiled for Python 3.13, "
        f"but the interpreter version is incompatible: {version}."
    )
    assert expected in run.stderr


@pytest.mark.parametrize("module", BUILT)
@pytest.mark.parametrize("version", ["3.13.1 (fake build)", "3.13"])
def test_matching_interpreter_loads(module, version):
    run = import_under(version, module)
    assert run.returncode == 0, run.stderr


def test_drive_is_among_the_built_modules():
    # Guards the discovery above: an empty list would silently test nothing.
    assert "drive" in BUILT
