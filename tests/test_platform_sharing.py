"""One mock platform and one motor-port registry per process, shared by every module that carries
their code, while each module keeps its own mock-IMU flag; the fail-safe lives in drive alone."""

import pathlib
import subprocess

import pytest

import murvane

PACKAGE = pathlib.Path(murvane.__file__).parent

PLATFORM = "_ZZN8platform4mock4core12MockPlatform8instanceEvE8platform"
PLATFORM_GUARD = "_ZGVZN8platform4mock4core12MockPlatform8instanceEvE8platform"
REGISTRY = "_ZN7libvorn3hal5motor5Motor9registry_E"
REGISTRY_GUARD = "_ZGVN7libvorn3hal5motor5Motor9registry_E"
IMU_FLAG = "_ZN7libvorn3hal3imu3IMU18imuInstanceCreatedE"


def built_module(name):
    for folder in (PACKAGE, PACKAGE.parent / "testing"):
        found = sorted(folder.glob(f"{name}.cpython-313*.so"))
        if found:
            return found[0]
    pytest.skip(f"module {name} is not built")


def symbol_table(path, *, dynamic):
    """name -> (type, bind, visibility, section) of the defined symbols."""
    option = "--dyn-syms" if dynamic else "--syms"
    out = subprocess.run(["readelf", "-W", option, str(path)], capture_output=True, text=True,
                         check=True, timeout=60).stdout
    table = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(":") and fields[6] != "UND":
            table[fields[7]] = tuple(fields[3:7])
    return table


# Modules that carry the platform code, and whether they carry the motor code too.
CARRIERS = [("drive", True), ("hal", True), ("vorn_test_platform_probe", True), ("coprocessor_odometry", False)]


@pytest.mark.parametrize("name, has_motor", CARRIERS)
def test_shared_objects_are_unique_and_exported(name, has_motor):
    dynamic = symbol_table(built_module(name), dynamic=True)
    shared = [PLATFORM, PLATFORM_GUARD] + ([REGISTRY, REGISTRY_GUARD] if has_motor else [])
    for symbol in shared:
        assert symbol in dynamic, f"{symbol} not exported by {name}"
        kind, bind, visibility, _ = dynamic[symbol]
        assert (kind, bind, visibility) == ("OBJECT", "UNIQUE", "DEFAULT"), f"{symbol} in {name}"
    # Each deliverable keeps its own flag: never exported.
    assert IMU_FLAG not in dynamic


@pytest.mark.parametrize("name, has_fail_safe", [("drive", True), ("hal", False),
                                                 ("vorn_test_platform_probe", False)])
def test_only_drive_carries_the_fail_safe(name, has_fail_safe):
    names = symbol_table(built_module(name), dynamic=False)
    assert any("MotorFailSafe" in symbol for symbol in names) == has_fail_safe


def test_one_platform_and_registry_across_modules(run_python):
    result = run_python(
        """
        import murvane.foundation as foundation
        foundation.set_log_echo(False)
        foundation.set_log_level(2)
        import murvane.hal as hal, murvane.hal.mock as mock, murvane.map as tablemap
        import vorn_test_platform_probe as probe

        # A command written by one module's code lands in the slot the other reads.
        probe.set_motor(2, mock.FORWARD, 300)
        assert mock.motor_slot(2) == (mock.FORWARD, 300), mock.motor_slot(2)

        # A world attached through hal is stepped and read through the probe.
        mock.configure_sim(mock.RobotConfig(), mock.SimMotorMap(), tablemap.WorldMap(),
                           mock.Pose2D(10, 20, 0))
        motors = [hal.Motor(0), hal.Motor(1)]
        for motor in motors:
            motor.set_speed(100)
        probe.tick_sim(0.1)
        x, y, theta = probe.sim_pose()
        assert x > 10 and (x, y, theta) == (mock.sim_pose().x, mock.sim_pose().y,
                                            mock.sim_pose().theta)

        # One registry: the probe sees hal's ports and warns about a port hal uses.
        assert probe.registered_ports() == [0, 1], probe.registered_ports()
        foundation.clear_log_records()
        probe.make_and_drop_motor(1)
        records = [(f, m) for _, f, m in foundation.log_records()]
        assert ("modules/libvorn-hal/src/Motor", "Motor port 1 is already in use!") in records
        assert probe.registered_ports() == [0], "the drop freed port 1 for everybody"

        # One flag per module: hal's live IMU does not make the probe's IMU warn.
        imu = hal.IMU()
        assert not probe.imu_instance_created()
        foundation.clear_log_records()
        probe.make_and_drop_imu()
        assert not any("already initialized" in m for _, _, m in foundation.log_records())
        second = hal.IMU()
        assert any("already initialized" in m for _, _, m in foundation.log_records())
        print("ok")
        """,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"

