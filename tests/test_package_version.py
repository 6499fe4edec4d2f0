"""murvane.__version__ is the version that pyproject.toml declares."""

import pathlib
import tomllib

import murvane


def test_version_is_the_one_pyproject_declares():
    pyproject = pathlib.Path(__file__).resolve().parents[1] / "pyproject.toml"
    with pyproject.open("rb") as f:
        declared = tomllib.load(f)["project"]["version"]
    assert murvane.__version__ == declared
