"""Checks the build's link graph against the layer table (the `## Layers` section of
docs/contributing.md), and each target's include folders and sources against its links;
scripts/check-layers runs it in the build environment.

A row of the table gives a layer number, one or more targets in backticks (`*` matches any
characters), the folder whose CMake files define them, or `installed` for targets imported from
an installed package, and what they are. A target may link only targets of smaller layer
numbers; the links of installed targets among themselves are not checked, nor the folder of a
name with `*`.

Each target's include folders and sources are checked too. A public include folder belongs to
the target that publishes it when the CMake files of that folder, or the nearest above it, define
the target; any other file of the tree is private to the targets those CMake files define (their
`src/`, their tests). A target may have a folder on its include path, or compile a file, only
when it belongs to the target itself or to one it links, directly or through others, or is
private to the targets of its own folder. Files outside the tree or in the build folder are not
checked. The header-only targets are interface libraries, which the CMake file API leaves out,
so CMake itself writes what each target was given (check_layers.cmake)."""

import argparse
import fnmatch
import os
import pathlib
import re
import subprocess
import sys
from dataclasses import dataclass, field

TABLE_HEADING = "## Layers"
# Whatever the options, every target is defined, so the table can name each of them.
CONFIGURE_OPTIONS = ["-DBUILD_TESTING=ON", "-DVORN_BUILD_BENCHMARKS=ON",
                     "-DVORN_BUILD_FUZZERS=ON"]
# One graph file, none per target.
GRAPHVIZ_OPTIONS = ("set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)\n"
                    "set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)\n")
# Included into the configure; writes each target's include folders and sources.
COMPILE_EDGES_SCRIPT = pathlib.Path(__file__).with_suffix(".cmake")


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


@dataclass
class CompileInputs:
    """What a target's CMake files give it: its include folders (those it publishes among them)
    and its sources, as written."""
    folder: pathlib.Path  # the folder whose CMake files define it
    includes: list[str] = field(default_factory=list)
    published: list[str] = field(default_factory=list)
    sources: list[str] = field(default_factory=list)

    def path(self, value: str) -> pathlib.Path:
        """A value as an absolute path; CMake keeps sources relative to the target's folder."""
        return pathlib.Path(os.path.normpath(self.folder / value))


def read_compile_edges(path: pathlib.Path) -> tuple[set[pathlib.Path], dict[str, CompileInputs]]:
    """The CMake folders and each target's compile inputs, as check_layers.cmake writes them."""
    folders, targets = set(), {}
    for line in path.read_text(encoding="utf-8").splitlines():
        kind, *values = line.split("\t")
        if kind == "directory":
            folders.add(pathlib.Path(values[0]))
        elif kind == "target":
            targets[values[0]] = CompileInputs(pathlib.Path(values[1]))
        else:
            inputs = targets[values[0]]
            {"include": inputs.includes, "publish": inputs.published,
             "source": inputs.sources}[kind].append(values[1])
    return folders, targets


def read_graph(path: pathlib.Path) -> tuple[set[str], set[tuple[str, str]]]:
    """The targets and the links of a `cmake --graphviz` file."""
    labels, links = {}, set()
    for line in path.read_text(encoding="utf-8").splitlines():
        if node := re.match(r'\s*"(node\d+)" \[ label = "([^"]+)"', line):
            labels[node[1]] = node[2]
        elif edge := re.match(r'\s*"(node\d+)" -> "(node\d+)"', line):
            links.add((edge[1], edge[2]))
    return set(labels.values()), {(labels[a], labels[b]) for a, b in links}


def configure(root: pathlib.Path, build: pathlib.Path) -> tuple[pathlib.Path, pathlib.Path]:
    """Configures `root` into `build`; the link graph file and the compile edges file."""
    build.mkdir(parents=True, exist_ok=True)
    (build / "CMakeGraphVizOptions.cmake").write_text(GRAPHVIZ_OPTIONS, encoding="utf-8")
    graph, edges = build / "links.dot", build / "compile-edges.txt"
    edges.unlink(missing_ok=True)
    done = subprocess.run(
        ["cmake", "-S", root, "-B", build, "-G", "Ninja", "--no-warn-unused-cli",
         *CONFIGURE_OPTIONS, f"-DCMAKE_PROJECT_TOP_LEVEL_INCLUDES={COMPILE_EDGES_SCRIPT}",
         f"--graphviz={graph}"],
        capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"check-layers: configuring {root} failed:\n{done.stdout}{done.stderr}")
    return graph, edges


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


def linked(links: set[tuple[str, str]]) -> dict[str, set[str]]:
    """Every target each target links, directly or through others."""
    direct: dict[str, set[str]] = {}
    for source, target in links:
        direct.setdefault(source, set()).add(target)
    closures = {}
    for start in direct:
        seen, todo = set(), [start]
        while todo:
            for target in direct.get(todo.pop(), set()) - seen:
                seen.add(target)
                todo.append(target)
        closures[start] = seen
    return closures


def lies_in(path: pathlib.Path, folder: pathlib.Path) -> bool:
    return path == folder or folder in path.parents


def check_compile_edges(targets: dict[str, CompileInputs], folders: set[pathlib.Path],
                        links: set[tuple[str, str]], root: pathlib.Path,
                        build: pathlib.Path) -> tuple[list[str], int]:
    """The problems of each target's include folders and sources, and how many were checked."""
    def cmake_folder(path: pathlib.Path) -> pathlib.Path | None:
        return next((folder for folder in (path, *path.parents) if folder in folders), None)

    def shown(path: pathlib.Path) -> str:
        return path.relative_to(root).as_posix()

    # A published folder belongs to its target only where that target's folder defines it.
    owned = [(path, name) for name, inputs in targets.items()
             for path in map(inputs.path, inputs.published)
             if cmake_folder(path) == inputs.folder]
    reach = linked(links)
    problems, checked = [], 0
    for name, inputs in sorted(targets.items()):
        uses = [(value, "has {} on its include path", "folder")
                for value in dict.fromkeys(inputs.includes)]
        uses += [(value, "compiles {}", "file") for value in inputs.sources]
        for value, use, noun in uses:
            if "$<" in value:
                problems.append(f"{name} {use.format(value)}, a generator expression this check "
                                "cannot follow")
                continue
            path = inputs.path(value)
            if not lies_in(path, root) or lies_in(path, build):
                continue
            checked += 1
            owners = [owner for folder, owner in owned if lies_in(path, folder)]
            if owners:
                if name not in owners and not reach.get(name, set()) & set(owners):
                    problems.append(f"{name} {use.format(shown(path))}, a {noun} of "
                                    f"{' and '.join(owners)}, which it does not link")
            elif (owner_folder := cmake_folder(path)) != inputs.folder:
                problems.append(f"{name} {use.format(shown(path))}, a {noun} private to the "
                                f"targets of {shown(owner_folder)}/")
    return problems, checked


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
    graph, edges = configure(root, build)
    targets, links = read_graph(graph)
    folders, inputs = read_compile_edges(edges)
    edge_problems, checked = check_compile_edges(inputs, folders, links, root, build.resolve())
    problems = check(rows, targets, links, root) + edge_problems
    for problem in problems:
        print(f"check-layers: {problem}", file=sys.stderr)
    if problems:
        sys.exit(f"check-layers: {len(problems)} problem(s); the table is the '{TABLE_HEADING}' "
                 f"section of {table}")
    print(f"check-layers: {len(targets)} targets, {len(links)} links and {checked} include "
          f"folders and sources agree with {table}")


if __name__ == "__main__":
    main()
