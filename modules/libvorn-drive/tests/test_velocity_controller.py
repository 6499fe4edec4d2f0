"""The drive module's entry and its VelocityController class."""

import gc
import math
import weakref

import pytest

import murvane.drive as drive
from murvane.foundation import Feedforward, PidGains


def pass_through():
    return drive.VelocityController(PidGains(), Feedforward(kv=1.0))


def test_module_docstring():
    assert drive.__doc__ == "Python bindings for libvorn-drive"


@pytest.mark.parametrize(
    "u_max, expected", [(math.inf, (1.0, False)), (0.5, (0.5, True)), (-0.5, (0.5, True))]
)
def test_compute_returns_command_and_saturation(u_max, expected):
    result = pass_through().compute(w_ref=1.0, a_ref=0.0, w_meas=0.0, dt=0.02, u_max=u_max)
    assert result == expected
    assert isinstance(result[1], bool)


def test_gains_and_feedforward_round_trip():
    c = pass_through()
    c.set_gains(PidGains(kp=2.0, ki=0.5, kd=0.1))
    c.set_ff(Feedforward(ks=0.1, kv=0.0, ka=0.3))
    assert (c.gains().kp, c.gains().ki, c.gains().kd) == (2.0, 0.5, 0.1)
    assert (c.ff().ks, c.ff().kv, c.ff().ka) == (0.1, 0.0, 0.3)


def test_gains_reference_writes_through_and_keeps_controller_alive():
    c = pass_through()
    gains = c.gains()
    ff = c.ff()
    alive = weakref.ref(c)
    del c
    gc.collect()
    assert alive() is not None, "the gains view must keep its controller alive"
    gains.kp = 1.0  # now u = kv * w_ref + kp * (w_ref - w_meas) = 1 + 1
    assert alive().compute(1.0, 0.0, 0.0, 0.02, math.inf) == (2.0, False)
    ff.kv = 0.0
    assert alive().compute(1.0, 0.0, 0.0, 0.02, math.inf) == (1.0, False)
    del gains, ff
    gc.collect()
    assert alive() is None


def test_reset_clears_state():
    c = drive.VelocityController(PidGains(ki=1.0), Feedforward())
    c.compute(1.0, 0.0, 0.0, 0.5, math.inf)
    assert c.compute(0.0, 0.0, 0.0, 0.5, math.inf)[0] == pytest.approx(0.5)
    c.reset()
    assert c.compute(0.0, 0.0, 0.0, 0.5, math.inf)[0] == 0.0


@pytest.mark.parametrize(
    "call",
    [
        lambda: drive.VelocityController(None, Feedforward()),
        lambda: drive.VelocityController(PidGains()),
        lambda: pass_through().compute(1.0, 0.0, 0.0, 0.02),
        lambda: pass_through().set_gains(Feedforward()),
    ],
)
def test_bad_arguments_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_records_unusable_until_foundation_registers_them(run_python):
    run = run_python(
        """
        import murvane.drive as drive
        assert not hasattr(drive, "PidGains")
        try:
            drive.VelocityController(1, 2)
        except TypeError as e:
            print("before:", type(e).__name__)
        from murvane.foundation import PidGains, Feedforward
        c = drive.VelocityController(PidGains(), Feedforward(kv=1.0))
        print("after:", c.compute(1.0, 0.0, 0.0, 0.02, 10.0))
        """
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["before: TypeError", "after: (1.0, False)"]


# A non-finite dt runs as no time passed: as dt 0.
@pytest.mark.parametrize("dt", [math.inf, -math.inf, math.nan])
def test_non_finite_dt_runs_as_zero_dt(dt):
    def controller():
        return drive.VelocityController(PidGains(kp=0.5, ki=1.0, kd=0.1), Feedforward(kv=1.0))

    hit, clean = controller(), controller()
    for c in (hit, clean):
        c.compute(1.0, 0.0, 0.3, 0.02, math.inf)
    assert hit.compute(1.0, 0.0, 0.5, dt, math.inf) == clean.compute(1.0, 0.0, 0.5, 0.0, math.inf)
    for w in (0.5, 0.8):
        step = (1.0, 0.0, w, 0.02, math.inf)
        assert hit.compute(*step) == clean.compute(*step)


def test_non_finite_gains_and_samples_are_refused():
    with pytest.raises(ValueError, match=r"^PidGains\.kp must be finite, got inf$"):
        drive.VelocityController(PidGains(kp=math.inf), Feedforward(kv=1.0))
    c = drive.VelocityController(PidGains(kp=0.5, ki=1.0), Feedforward(kv=1.0))
    with pytest.raises(ValueError, match=r"^Feedforward\.kv must be finite, got nan$"):
        c.set_ff(Feedforward(kv=math.nan))
    with pytest.raises(ValueError, match="^w_meas must be finite, got -inf$"):
        c.compute(1.0, 0.0, -math.inf, 0.02, math.inf)
    assert c.compute(1.0, 0.0, 0.0, 0.02, math.inf) == (1.5, False)
    c.gains().kd = math.nan  # through the view, past set_gains
    with pytest.raises(ValueError, match=r"^PidGains\.kd must be finite, got nan$"):
        c.compute(1.0, 0.0, 0.0, 0.02, math.inf)
