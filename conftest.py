"""Fixtures shared by every Python test of the project."""

import gc
import os
import subprocess
import sys
import textwrap
import time

import pytest


@pytest.fixture
def run_python():
    """Runs code in a fresh interpreter (fresh type registry, own signals) and returns the
    CompletedProcess; `env` adds to the current environment."""

    def run(code, *, timeout=60, env=None, **kwargs):
        full_env = dict(os.environ)
        full_env.update(env or {})
        return subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)],
            capture_output=True,
            text=True,
            timeout=timeout,
            env=full_env,
            **kwargs,
        )

    return run


@pytest.fixture
def wait_for():
    """Polls predicate until it holds; fails the test after timeout seconds, a hang guard only."""

    def wait(predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not predicate():
            assert time.monotonic() < deadline, "timed out"
            time.sleep(0.002)

    return wait


@pytest.fixture
def imu():
    """A mock IMU, released (with its one-instance flag) when the test ends."""
    import murvane.hal as hal

    i = hal.IMU()
    yield i
    del i
    gc.collect()
