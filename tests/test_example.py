"""The drive-and-localize example, run headless as a user runs it."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

EXAMPLE = pathlib.Path(__file__).resolve().parents[1] / "examples" / "drive_and_localize.py"
FINAL = re.compile(r"final position error: odometry ([\d.]+) cm, localization ([\d.]+) cm")


def run_example(*args, env=None):
    full_env = dict(os.environ, MPLBACKEND="Agg")
    full_env.update(env or {})
    return subprocess.run(
        [sys.executable, str(EXAMPLE), *args],
        capture_output=True,
        text=True,
        timeout=120,
        env=full_env,
    )


def test_the_localization_removes_the_start_error_that_the_odometry_keeps():
    # 24 simulated seconds: two corners of the loop, which pin the position along the lines.
    run = run_example("--duration", "24")
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0].split() == ["time", "true", "x", "true", "y", "odometry", "error",
                                "localization", "error"]
    rows = [line.split() for line in lines[2:-1]]
    assert float(rows[-1][0]) == 24.0
    # The robot has followed the loop up its right-hand side and back along the upper line.
    last_x, last_y = float(rows[-1][1]), float(rows[-1][2])
    assert last_x < 100.0 and last_y == pytest.approx(80.0, abs=3.0), rows[-1]
    final = FINAL.search(run.stdout)
    assert final, run.stdout
    odometry_error, localization_error = map(float, final.groups())
    assert odometry_error > 8.0  # the deliberate start error, carried along
    assert localization_error < 5.0, run.stdout


def test_repeatable_runs_print_identical_tables():
    # Without --repeatable the filter's draws follow the wall clock; with it, two runs at once
    # (so they also compete for the machine) must agree to the last digit.
    args = [sys.executable, str(EXAMPLE), "--duration", "24", "--repeatable"]
    env = dict(os.environ, MPLBACKEND="Agg")
    runs = [subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
            for _ in range(2)]
    outputs = [run.communicate(timeout=120) for run in runs]
    for run, (_, stderr) in zip(runs, outputs):
        assert run.returncode == 0, stderr
    first, second = (stdout for stdout, _ in outputs)
    assert first == second
    final = FINAL.search(first)
    assert final, first
    assert float(final.group(2)) < 5.0, first  # the localization still does its work


def test_plot_writes_a_png_of_the_run(tmp_path):
    pytest.importorskip("matplotlib")
    picture = tmp_path / "run.png"
    run = run_example("--duration", "2", "--plot", str(picture))
    assert run.returncode == 0, run.stderr
    assert f"plot written to {picture}" in run.stdout
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_plot_without_matplotlib_stops_before_the_run(tmp_path):
    # A package of that name that cannot be imported stands for a missing matplotlib.
    shadow = tmp_path / "shadow" / "matplotlib"
    shadow.mkdir(parents=True)
    (shadow / "__init__.py").write_text("raise ImportError('no matplotlib here')\n")
    path = os.pathsep.join(filter(None, [str(shadow.parent), os.environ.get("PYTHONPATH")]))
    picture = tmp_path / "run.png"
    run = run_example("--plot", str(picture), env={"PYTHONPATH": path})
    assert run.returncode == 2
    assert "--plot needs matplotlib" in run.stderr
    assert run.stdout == "" and not picture.exists()
