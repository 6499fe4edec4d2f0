"""The motor fail-safe, in fresh interpreters: SIGTERM and SIGINT switch the motors off once and end
the process by the signal; normal exit switches them off once while the platform still exists;
none of it happens without drive."""

import signal
import subprocess
import sys
import textwrap

import pytest

DISABLED = "Mock Motor disableAll executed"

# Motors 0 to 3 running in an attached world, with info logs echoed to stderr.
SETUP = """
import sys, time
import murvane.foundation as foundation
foundation.set_log_level(2)
{imports}
import murvane.hal as hal, murvane.hal.mock as mock, murvane.map as mapmod
mock.configure_sim(mock.RobotConfig(), mock.SimMotorMap(), mapmod.WorldMap(), mock.Pose2D())
motors = [hal.Motor(port) for port in range(4)]
for motor in motors:
    motor.set_speed(80)
mock.tick_sim(0.05)
"""


@pytest.fixture
def start():
    """Starts the setup in a child that waits after printing "ready"; killed at teardown if a
    failed test left it running."""
    children = []

    def spawn(imports):
        code = SETUP.format(imports=imports) + textwrap.dedent(
            """
            print("ready", flush=True)
            time.sleep(30)
            print("still alive", flush=True)
            """)
        child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        children.append(child)
        assert child.stdout.readline().strip() == "ready", child.communicate(timeout=30)
        return child

    yield spawn
    for child in children:
        if child.poll() is None:
            child.kill()
            child.communicate()


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT])
def test_signal_switches_motors_off_and_ends_the_process_by_it(start, signum):
    child = start("import murvane.drive")
    child.send_signal(signum)
    out, err = child.communicate(timeout=30)
    assert child.returncode == -signum, err
    assert err.count(DISABLED) == 1, err
    assert "KeyboardInterrupt" not in err
    assert "still alive" not in out


@pytest.mark.parametrize("signum, returncode, traceback", [
    (signal.SIGTERM, -signal.SIGTERM, False),
    # Python's own handler is still in place: a KeyboardInterrupt, then death by SIGINT.
    (signal.SIGINT, -signal.SIGINT, True),
])
def test_without_drive_no_fail_safe(start, signum, returncode, traceback):
    child = start("")
    child.send_signal(signum)
    out, err = child.communicate(timeout=30)
    assert child.returncode == returncode, err
    assert DISABLED not in err
    assert ("KeyboardInterrupt" in err) == traceback


@pytest.mark.parametrize("imports", [
    "import murvane.drive",
    # drive loaded after the platform exists
    "import murvane.hal.mock as m\nm.has_sim()\nimport murvane.drive",
])
@pytest.mark.parametrize("ending, status", [("pass", 0), ("sys.exit(3)", 3)])
def test_exit_switches_motors_off_exactly_once(run_python, imports, ending, status):
    result = run_python(SETUP.format(imports=imports) + ending + "\n", timeout=60)
    assert result.returncode == status, result.stderr
    assert result.stderr.count(DISABLED) == 1, result.stderr
    # The final shut-off comes after every motor object has been freed and braked.
    assert result.stderr.rindex("Mock Motor port=3 brake") < result.stderr.index(DISABLED)


def test_exit_without_drive_does_not_run_it(run_python):
    result = run_python(SETUP.format(imports=""), timeout=60)
    assert result.returncode == 0, result.stderr
    assert DISABLED not in result.stderr


def test_one_thread_and_one_handler_for_both_signals(run_python):
    result = run_python(
        """
        import ctypes, os, signal
        import murvane.hal, murvane.hal.mock as mock
        mock.has_sim()

        def threads():
            return len(os.listdir("/proc/self/task"))

        def handler(signum):
            action = ctypes.create_string_buffer(256)  # struct sigaction, handler first
            assert ctypes.CDLL(None).sigaction(signum, None, action) == 0
            return int.from_bytes(action.raw[:8], "little")

        def module_holding(address):
            for line in open("/proc/self/maps"):
                fields = line.split()
                low, high = (int(v, 16) for v in fields[0].split("-"))
                if low <= address < high and len(fields) > 5:
                    return os.path.basename(fields[5]).split(".")[0]

        before = threads()
        python_handler = module_holding(handler(signal.SIGINT))
        import murvane.drive
        with_drive = threads()
        import platform_probe  # more modules with the platform code: no more threads
        print(with_drive - before, python_handler,
              module_holding(handler(signal.SIGINT)), module_holding(handler(signal.SIGTERM)),
              handler(signal.SIGINT) == handler(signal.SIGTERM), threads() - with_drive)
        """,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    added, python_handler, sigint, sigterm, same, later = result.stdout.split()
    assert added == "1", "loading drive starts exactly one thread"
    assert python_handler != "drive"
    assert (sigint, sigterm, same) == ("drive", "drive", "True")
    assert later == "0"


def test_forked_child_keeps_a_fail_safe(run_python):
    """A child forked after drive was loaded (a multiprocessing worker, say) still ends on SIGTERM
    instead of ignoring it for want of a worker thread."""
    result = run_python(
        """
        import os, signal, sys, time, warnings
        warnings.simplefilter("ignore", DeprecationWarning)  # fork of a threaded process
        import murvane.foundation as foundation
        foundation.set_log_level(2)
        import murvane.drive
        pid = os.fork()
        if pid == 0:
            time.sleep(20)
            os._exit(7)
        time.sleep(0.1)
        os.kill(pid, signal.SIGTERM)
        _, status = os.waitpid(pid, 0)
        print(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGTERM, flush=True)
        """,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "True"
    # One shut-off in the child, one at the parent's exit.
    assert result.stderr.count(DISABLED) == 2, result.stderr
