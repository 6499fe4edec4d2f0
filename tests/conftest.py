"""Fixtures shared by the cross-module tests."""

import pytest

from murvane.hal import mock
from murvane.map import WorldMap


@pytest.fixture
def world():
    """Attaches a plain simulated world; detached again when the test ends."""

    def attach(start):
        table = WorldMap()
        table.widthCm, table.heightCm = 300.0, 200.0
        mock.configure_sim(mock.RobotConfig(), mock.SimMotorMap(), table, start)
        mock.set_auto_tick_enabled(False)

    mock.detach_sim()
    yield attach
    mock.detach_sim()
