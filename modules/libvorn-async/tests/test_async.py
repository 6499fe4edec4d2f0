"""The async module: entry, the constructor-less class, and coroutines driven from Python."""

import gc
import importlib

import pytest

async_module = importlib.import_module("murvane.async")
AsyncAlgorithmInt = async_module.AsyncAlgorithmInt

import vorn_test_async_samples  # noqa: E402  (needs the class registered above)


def steps(algorithm, count):
    return [(algorithm.advance(), algorithm.current()) for _ in range(count)]


def test_module_docstring():
    assert async_module.__doc__ == "Python bindings for libvorn-async"
    assert async_module.__name__ == "murvane.async"


def test_class_has_no_constructor():
    assert AsyncAlgorithmInt.__doc__ is None
    with pytest.raises(TypeError) as error:
        AsyncAlgorithmInt()
    assert str(error.value) == "murvane.async.AsyncAlgorithmInt: No constructor defined!"


@pytest.mark.parametrize("name, result", [("advance", "bool"), ("current", "int")])
def test_methods_carry_only_their_signature(name, result):
    doc = getattr(AsyncAlgorithmInt, name).__doc__
    assert doc == f"{name}(self: murvane.async.AsyncAlgorithmInt) -> {result}\n"


def test_stepping_from_python():
    algorithm = vorn_test_async_samples.play_back([1, 2, 3])
    assert type(algorithm) is AsyncAlgorithmInt
    assert steps(algorithm, 5) == [(True, 1), (True, 2), (False, 3), (False, 3), (False, 3)]


def test_immediate_return():
    algorithm = vorn_test_async_samples.play_back([5])
    assert steps(algorithm, 2) == [(False, 5), (False, 5)]


def test_co_await_delivers_one_step_per_await():
    algorithm = vorn_test_async_samples.relay([10, 20], 3)
    assert steps(algorithm, 4) == [(True, 10), (True, 20), (False, 20), (False, 20)]


def test_freeing_the_object_destroys_a_suspended_frame():
    before = vorn_test_async_samples.live_play_back_frames()
    algorithm = vorn_test_async_samples.play_back([1, 2, 3])
    algorithm.advance()
    assert vorn_test_async_samples.live_play_back_frames() == before + 1
    del algorithm
    gc.collect()
    assert vorn_test_async_samples.live_play_back_frames() == before


def test_methods_take_no_arguments():
    algorithm = vorn_test_async_samples.play_back([1, 2])
    with pytest.raises(TypeError):
        algorithm.advance(1)
    with pytest.raises(TypeError):
        algorithm.current(1)


@pytest.mark.parametrize("name", ["advance", "current"])
@pytest.mark.parametrize("self", [None, 1])
def test_methods_refuse_a_self_that_is_not_an_algorithm(name, self):
    # None once reached the method as a null object and crashed the interpreter.
    with pytest.raises(TypeError, match="incompatible function arguments"):
        getattr(AsyncAlgorithmInt, name)(self)


def test_type_comes_from_the_async_module(run_python):
    # The samples module registers nothing: without murvane.async the result has no type.
    proc = run_python(
        """
        import importlib
        import vorn_test_async_samples
        try:
            vorn_test_async_samples.play_back([1, 2])
        except TypeError as e:
            print("TypeError:", str(e).splitlines()[0])
        mod = importlib.import_module("murvane.async")
        alg = vorn_test_async_samples.play_back([1, 2])
        print(type(alg) is mod.AsyncAlgorithmInt, alg.advance(), alg.current())
        """,
        timeout=30,
    )
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0].startswith("TypeError: Unable to convert function return value")
    assert lines[1] == "True True 1"
