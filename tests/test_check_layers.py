"""scripts/check_layers.py on a small CMake project: it passes where the link graph and each
target's include folders and sources keep to the table and names each fault otherwise. CI runs it
on the real tree."""

import pathlib
import subprocess
import sys

import pytest

CHECKER = pathlib.Path(__file__).resolve().parent.parent / "scripts" / "check_layers.py"

# Two imported targets that link each other inside one layer (not checked: they are installed),
# a base library and a library above it in a folder of its own, with its source in src/ and a
# test beside it that has that src/ on its private include path (set as a property: the
# fixture compiles nothing, so its targets are interface libraries).
TOP = """cmake_minimum_required(VERSION 3.25)
project(fixture LANGUAGES NONE)
add_library(Pkg::core INTERFACE IMPORTED)
add_library(Pkg::extra INTERFACE IMPORTED)
set_target_properties(Pkg::extra PROPERTIES INTERFACE_LINK_LIBRARIES Pkg::core)
add_subdirectory(lib/base)
add_subdirectory(lib/upper)
"""
BASE = """add_library(base INTERFACE)
target_include_directories(base INTERFACE include)
target_link_libraries(base INTERFACE Pkg::extra)
"""
UPPER = """add_library(upper INTERFACE src/upper.cpp)
target_include_directories(upper INTERFACE include)
target_link_libraries(upper INTERFACE base)
add_library(upper_test INTERFACE)
set_property(TARGET upper_test PROPERTY INCLUDE_DIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(upper_test INTERFACE upper)
"""
TABLE = """# Contributing

## Layers

| layer | target | folder | what |
|---|---|---|---|
| 1 | `Pkg::*` | installed | |
| 2 | `base` | `lib/base/` | the base |
| 3 | `upper` | `lib/upper/` | above it |
| 4 | `upper_test` | `lib/upper/` | its test |

## Next section

| 1 | `ignored` | `nowhere/` | outside the section |
"""


def write_fixture(root, top=TOP, base=BASE, upper=UPPER, table=TABLE):
    for path, text in [("CMakeLists.txt", top), ("lib/base/CMakeLists.txt", base),
                       ("lib/upper/CMakeLists.txt", upper), ("lib/upper/src/upper.cpp", ""),
                       ("layers.md", table)]:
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
    assert "5 targets, 4 links and 4 include folders and sources agree" in done.stdout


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
    pytest.param({"table": TABLE.replace("`Pkg::*`", "`Pkg::*`, `*_bench`")},
                 "the layer table names *_bench, which matches no target of the build",
                 id="pattern matching nothing"),
    pytest.param({"table": TABLE.replace("`lib/upper/`", "`lib/base/`")},
                 "upper is not defined by the CMake files of lib/base/", id="wrong folder"),
    pytest.param({"table": TABLE.replace("`upper` |", "`upper`, `base` |")},
                 "base is listed twice", id="listed twice"),
    pytest.param({"base": BASE + "target_include_directories(base INTERFACE ../upper/include)\n"},
                 "base has lib/upper/include on its include path, a folder of upper, "
                 "which it does not link", id="include path into a higher library"),
    pytest.param({"upper": UPPER + "target_include_directories(upper INTERFACE ../base/src)\n"},
                 "upper has lib/base/src on its include path, a folder private to the targets "
                 "of lib/base/", id="include path into another library's src"),
    pytest.param({"base": BASE + "target_sources(base INTERFACE ../upper/src/upper.cpp)\n"},
                 "base compiles lib/upper/src/upper.cpp, a file private to the targets of "
                 "lib/upper/", id="higher library's source compiled into a lower target"),
    pytest.param({"upper": UPPER + "target_include_directories(upper INTERFACE "
                                   "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/more>)\n"},
                 "/more> on its include path, a generator expression this check cannot follow",
                 id="generator expression"),
])
def test_each_fault_is_named(tmp_path, change, expected):
    write_fixture(tmp_path, **change)
    done = check(tmp_path)
    assert done.returncode != 0
    assert expected in done.stderr
    assert "the table is the '## Layers' section of" in done.stderr
