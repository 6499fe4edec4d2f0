"""scripts/lint_changed.py picks the units to lint from the build this test run uses."""

import importlib.util
import os
import pathlib

TOP = pathlib.Path(__file__).resolve().parent.parent
spec = importlib.util.spec_from_file_location("lint_changed", TOP / "scripts" / "lint_changed.py")
lint_changed = importlib.util.module_from_spec(spec)
spec.loader.exec_module(lint_changed)


def test_changed_sources_and_headers_map_to_units(tmp_path):
    build = pathlib.Path(os.environ.get("MURVANE_BUILD", TOP / "build"))
    unit = str(TOP / "modules/libvorn-kmeans/tests/kmeans_test.cpp")
    own_header = str(TOP / "modules/libvorn-kmeans/include/libvorn/kmeans/KMeans.hpp")
    header = str(TOP / "modules/libvorn-map/include/libvorn/map/WorldMap.hpp")
    unknown = str(tmp_path / "Unused.hpp")
    changed = [unit, own_header, header, unknown, str(TOP / "README.md")]
    units, through = lint_changed.select(build, changed)

    assert list(through) == [own_header, header, unknown]
    # A header through a unit linted anyway, else through one unit of its own library, never
    # through every unit that includes it.
    assert through[own_header] == unit
    assert through[header].startswith(str(TOP / "modules/libvorn-map/")), through
    assert through[unknown] is None
    assert units == sorted([unit, through[header]])
