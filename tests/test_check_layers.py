"""scripts/check_layers.py on a small CMake project: it passes where the link graph keeps to the
table and names each fault otherwise. CI runs it on the real tree."""

import pathlib
import subprocess
import sys

import pytest

CHECKER = pathlib.Path(__file__).resolve().parent.parent / "scripts" / "check_layers.py"

# Two imported targets that link each other inside one layer (not checked: they are installed),
# a base library and a library above it in a folder of its own.
TOP = """cmake_minimum_required(VERSION 3.25)
project(fixture LANGUAGES NONE)
add_library(Pkg::core INTERFACE IMPORTED)
add_library(Pkg::extra INTERFACE IMPORTED)
set_target_properties(Pkg::extra PROPERTIES INTERFACE_LINK_LIBRARIES Pkg::core)
add_subdirectory(lib/base)
add_subdirectory(lib/upper)
"""
BASE = "add_library(base INTERFACE)\ntarget_link_libraries(base INTERFACE Pkg::extra)\n"
UPPER = "add_library(upper INTERFACE)\ntarget_link_libraries(upper INTERFACE base)\n"
TABLE = """# Contributing

## Layers

| layer | target | folder | what |
|---|---|---|---|
| 1 | `Pkg::*` | installed | |
| 2 | `base` | `lib/base/` | the base |
| 3 | `upper` | `lib/upper/` | above it |

## Next section

| 1 | `ignored` | `nowhere/` | outside the section |
"""


def write_fixture(root, top=TOP, base=BASE, upper=UPPER, table=TABLE):
    for path, text in [("CMakeLists.txt", top), ("lib/base/CMakeLists.txt", base),
                       ("lib/upper/CMakeLists.txt", upper), ("layers.md", table)]:
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text)


def check(root):
    return subprocess.run(
        [sys.executable, CHECKER, "--root", root, "--table", root / "layers.md",
         "--build", root / "build"],
        capture_output=True, text=True, timeout=120)


def test_a_graph_that_keeps_to_the_table_passes(tmp_path):
    write_fixture(tmp_path)
    done = check(tmp_path)
    assert done.returncode == 0, done.stderr
    assert "4 targets and 3 links agree" in done.stdout


@pytest.mark.parametrize("change, expected", [
    pytest.param({"base": BASE + "target_link_libraries(base INTERFACE upper)\n"},
                 "base (layer 2) links upper (layer 3); "
                 "a target may link only targets of the layers above its own", id="upward link"),
    pytest.param({"table": TABLE.replace("| 3 | `upper`", "| 2 | `upper`")},
                 "upper (layer 2) links base (layer 2)", id="link within a layer"),
    pytest.param({"upper": UPPER + "add_library(stray INTERFACE)\n"},
                 "stray is not in the layer table", id="target not named"),
    pytest.param({"table": TABLE.replace("`Pkg::*`", "`Pkg::core`")},
                 "Pkg::extra is not in the layer table", id="installed target not named"),
    pytest.param({"table": TABLE.replace("`upper` |", "`upper`, `gone` |")},
                 "the layer table names gone, which the build does not define", id="stale row"),
    pytest.param({"table": TABLE.replace("`Pkg::*`", "`Pkg::*`, `*_test`")},
                 "the layer table names *_test, which matches no target of the build",
                 id="pattern matching nothing"),
    pytest.param({"table": TABLE.replace("`lib/upper/`", "`lib/base/`")},
                 "upper is not defined by the CMake files of lib/base/", id="wrong folder"),
    pytest.param({"table": TABLE.replace("`upper` |", "`upper`, `base` |")},
                 "base is listed twice", id="listed twice"),
])
def test_each_fault_is_named(tmp_path, change, expected):
    write_fixture(tmp_path, **change)
    done = check(tmp_path)
    assert done.returncode != 0
    assert expected in done.stderr
    assert "the table is the '## Layers' section of" in done.stderr
