"""Checks the build's link graph against the layer table (the `## Layers` section of
docs/contributing.md); scripts/check-layers runs it in the build environment.

A row of the table gives a layer number, one or more targets in backticks (`*` matches any
characters), the folder whose CMake files define them, or `installed` for targets imported from
an installed package, and what they are. A target may link only targets of smaller layer
numbers; the links of installed targets among themselves are not checked, nor the folder of a
name with `*`."""

import argparse
import fnmatch
import os
import pathlib
import re
import subprocess
import sys
from dataclasses import dataclass

TABLE_HEADING = "## Layers"
# Whatever the options, every target is defined, so the table can name each of them.
CONFIGURE_OPTIONS = ["-DBUILD_TESTING=ON", "-DVORN_BUILD_BENCHMARKS=ON",
                     "-DVORN_BUILD_FUZZERS=ON"]
# One graph file, none per target.
GRAPHVIZ_OPTIONS = ("set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)\n"
                    "set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)\n")


@dataclass(frozen=True)
class Row:
    layer: int
    names: tuple[str, ...]
    folder: str  # "" for installed targets

    @property
    def installed(self) -> bool:
        return not self.folder


def read_table(path: pathlib.Path) -> list[Row]:
    lines = path.read_text(encoding="utf-8").splitlines()
    try:
        start = lines.index(TABLE_HEADING) + 1
    except ValueError:
        sys.exit(f"check-layers: {path} has no '{TABLE_HEADING}' section")
    rows = []
    for line in lines[start:]:
        if line.startswith("## "):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not line.startswith("|") or len(cells) < 3 or not cells[0].isdigit():
            continue
        names = tuple(re.findall(r"`([^`]+)`", cells[1]))
        folders = re.findall(r"`([^`]+)`", cells[2])
        if not names or (cells[2] != "installed" and len(folders) != 1):
            sys.exit(f"check-layers: {path}: a row needs targets in backticks and one folder in "
                     f"backticks or 'installed': {line}")
        rows.append(Row(int(cells[0]), names, folders[0] if folders else ""))
    if not rows:
        sys.exit(f"check-layers: {path}: no rows in its '{TABLE_HEADING}' section")
    return rows


def read_graph(path: pathlib.Path) -> tuple[set[str], set[tuple[str, str]]]:
    """The targets and the links of a `cmake --graphviz` file."""
    labels, links = {}, set()
    for line in path.read_text(encoding="utf-8").splitlines():
        if node := re.match(r'\s*"(node\d+)" \[ label = "([^"]+)"', line):
            labels[node[1]] = node[2]
        elif edge := re.match(r'\s*"(node\d+)" -> "(node\d+)"', line):
            links.add((edge[1], edge[2]))
    return set(labels.values()), {(labels[a], labels[b]) for a, b in links}


def configure(root: pathlib.Path, build: pathlib.Path) -> pathlib.Path:
    build.mkdir(parents=True, exist_ok=True)
    (build / "CMakeGraphVizOptions.cmake").write_text(GRAPHVIZ_OPTIONS, encoding="utf-8")
    graph = build / "links.dot"
    done = subprocess.run(
        ["cmake", "-S", root, "-B", build, "-G", "Ninja", "--no-warn-unused-cli",
         *CONFIGURE_OPTIONS, f"--graphviz={graph}"],
        capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"check-layers: configuring {root} failed:\n{done.stdout}{done.stderr}")
    return graph


def defines(root: pathlib.Path, folder: str, target: str) -> bool:
    """Whether the CMake files of `folder`, or of the nearest folder above it that has any,
    define `target`."""
    definition = re.compile(
        r"\b(add_library|add_executable|vorn_add_\w+)\(\s*" + re.escape(target) + r"[\s)]")
    here = (root / folder).resolve()
    if not here.is_dir():
        return False
    while True:
        files = [here / "CMakeLists.txt", *sorted(here.glob("*.cmake"))]
        files = [f for f in files if f.is_file()]
        if files:
            return any(definition.search(f.read_text(encoding="utf-8")) for f in files)
        if here == root.resolve():
            return False
        here = here.parent


def check(rows: list[Row], targets: set[str], links: set[tuple[str, str]],
          root: pathlib.Path) -> list[str]:
    problems = []
    named: dict[str, Row] = {}
    for row in rows:
        for name in row.names:
            if name in named:
                problems.append(f"{name} is listed twice")
            named.setdefault(name, row)
    patterns = [(name, row) for name, row in named.items() if "*" in name]

    def row_of(target: str) -> Row | None:
        if target in named:
            return named[target]
        return next((row for name, row in patterns if fnmatch.fnmatchcase(target, name)), None)

    for target in sorted(targets):
        if row_of(target) is None:
            problems.append(f"{target} is not in the layer table")
    for name, row in sorted(named.items()):
        if "*" in name:
            if not any(fnmatch.fnmatchcase(target, name) for target in targets):
                problems.append(
                    f"the layer table names {name}, which matches no target of the build")
        elif name not in targets:
            problems.append(f"the layer table names {name}, which the build does not define")
        elif not row.installed and not defines(root, row.folder, name):
            problems.append(f"{name} is not defined by the CMake files of {row.folder}")
    for source, target in sorted(links):
        from_row, to_row = row_of(source), row_of(target)
        if source == target or from_row is None or to_row is None or from_row.installed:
            continue
        if to_row.layer >= from_row.layer:
            problems.append(
                f"{source} (layer {from_row.layer}) links {target} (layer {to_row.layer}); "
                "a target may link only targets of the layers above its own")
    return problems


def main() -> None:
    top = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=top, help="the source tree")
    parser.add_argument("--table", type=pathlib.Path, help="default: ROOT/docs/contributing.md")
    parser.add_argument("--build", type=pathlib.Path,
                        help="where to configure; default: $MURVANE_BUILD/layer-graph")
    args = parser.parse_args()
    root = args.root.resolve()
    table = args.table or root / "docs" / "contributing.md"
    builds = pathlib.Path(os.environ.get("MURVANE_BUILD", root / "build"))
    build = args.build or builds / "layer-graph"

    rows = read_table(table)
    targets, links = read_graph(configure(root, build))
    problems = check(rows, targets, links, root)
    for problem in problems:
        print(f"check-layers: {problem}", file=sys.stderr)
    if problems:
        sys.exit(f"check-layers: {len(problems)} problem(s); the table is the '{TABLE_HEADING}' "
                 f"section of {table}")
    print(f"check-layers: {len(targets)} targets and {len(links)} links agree with {table}")


if __name__ == "__main__":
    main()
