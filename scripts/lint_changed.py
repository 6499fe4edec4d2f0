"""Runs clang-tidy over the units of a build that a change touches; scripts/lint --changed runs it
in the build environment with the changed files.

A changed source is linted when it is a unit of the compile database; a changed header through
one unit that includes it (by the build's recorded header dependencies, so after a build), since
clang-tidy reports a header's findings from any unit that includes it: one linted anyway if there
is one, else one beside it. Other files are not C++ units and are skipped."""

import argparse
import json
import os
import pathlib
import re
import subprocess
import sys


def header_users(build: pathlib.Path, output_to_unit: dict[str, str]) -> dict[str, set[str]]:
    """Each header to the units whose last build included it."""
    listing = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True,
                             check=True).stdout
    users: dict[str, set[str]] = {}
    unit = None
    for line in listing.splitlines():
        if not line.startswith(" ") and line.strip():
            unit = output_to_unit.get(line.split(":", 1)[0])
        elif line.strip() and unit:
            users.setdefault(os.path.normpath(build / line.strip()), set()).add(unit)
    return users


def nearest(header: str, units: set[str]) -> str:
    def shared(unit: str) -> int:
        return len(os.path.commonpath([header, unit]))

    return min(units, key=lambda unit: (-shared(unit), unit))


def select(build: pathlib.Path, changed: list[str]) -> tuple[list[str], dict[str, str | None]]:
    """The units to lint, and for each changed header the unit it is linted through (None when
    no unit of the build includes it)."""
    database = json.loads((build / "compile_commands.json").read_text(encoding="utf-8"))
    output_to_unit = {entry["output"]: os.path.normpath(entry["file"]) for entry in database}
    all_units = set(output_to_unit.values())
    units = {path for path in changed if path in all_units}
    headers = [path for path in changed if path.endswith((".hpp", ".h")) and path not in all_units]
    users = header_users(build, output_to_unit) if headers else {}
    through: dict[str, str | None] = {}
    for header in headers:
        including = users.get(header, set())
        # A unit that is linted anyway costs nothing more.
        unit = nearest(header, including & units or including) if including else None
        through[header] = unit
        if unit:
            units.add(unit)
    return sorted(units), through


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("files", nargs="*", help="changed files, absolute paths")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()
    changed = [os.path.normpath(path) for path in args.files]
    units, through = select(args.build.resolve(), changed)
    top = pathlib.Path(__file__).resolve().parent.parent
    for header, unit in through.items():
        header = os.path.relpath(header, top)
        print(f"[lint] {header} through {os.path.relpath(unit, top)}" if unit else
              f"[lint] {header}: no unit of the build includes it, not linted")
    print(f"[lint] changed files: {len(changed)}, units to lint: {len(units)}")
    if not units:
        return
    sys.stdout.flush()
    patterns = [f"^{re.escape(unit)}$" for unit in units]
    os.execvp("run-clang-tidy", ["run-clang-tidy", "-p", str(args.build), "-j", str(args.jobs),
                                 "-quiet", *patterns])


if __name__ == "__main__":
    main()
