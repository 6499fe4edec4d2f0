"""The kmeans module: entry, conversions and refusals, results."""

import math

import pytest

from murvane import kmeans
from murvane.kmeans import KMeans, KMeansResult

INT32_MAX = 2**31 - 1
INT32_MIN = -(2**31)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Int:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class Real:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


def test_module_docstring():
    assert kmeans.__doc__ == "Python bindings for libvorn-kmeans"


def test_classes_have_no_docstrings_of_their_own():
    assert KMeans.__doc__ is None
    assert KMeansResult.__doc__ is None
    for prop in (KMeansResult.centroid1, KMeansResult.centroid2):
        assert not prop.__doc__


@pytest.mark.parametrize(
    "kmeans_args, data, expected",
    [
        ((), [], (0.0, 0.0)),
        ((0,), [], (0.0, 0.0)),
        ((), [5.0], (5.0, 5.0)),
        ((), [4.0, 4.0, 4.0], (4.0, 4.0)),
        ((0,), [3.0, 1.0, 2.0], (1.0, 3.0)),
        ((-1,), [3.0, 1.0, 2.0], (1.0, 3.0)),
        ((1,), [0.0, 1.0, 2.0], (0.0, 1.5)),
        ((), [1.0, 2.0, 10.0, 11.0], (1.5, 10.5)),
        ((), [1, 2, 10, 11], (1.5, 10.5)),
        ((), (11.0, 1.0, 10.0, 2.0), (1.5, 10.5)),
        ((), [Index(1), Real(2.0), 10, 11.0], (1.5, 10.5)),
        ((INT32_MAX,), [5.0], (5.0, 5.0)),
        ((INT32_MIN,), [3.0, 1.0], (1.0, 3.0)),
        ((Index(0),), [3.0, 1.0, 2.0], (1.0, 3.0)),
        ((Int(0),), [3.0, 1.0, 2.0], (1.0, 3.0)),
    ],
)
def test_fit(kmeans_args, data, expected):
    result = KMeans(*kmeans_args).fit(data)
    assert isinstance(result, KMeansResult)
    assert (result.centroid1, result.centroid2) == expected


def test_fit_with_nan_keeps_cluster_order():
    result = KMeans().fit([1.0, float("nan"), 3.0])
    assert result.centroid1 == 1.0
    assert math.isnan(result.centroid2)


def test_keyword_and_default_iterations():
    # Ten iterations reach the fixed point of this data; none leaves the extremes.
    data = [0.0, 8.0, 9.0, 10.0, 11.0, 17.0, 20.0]
    fitted = KMeans(max_iterations=10).fit(data=data)
    default = KMeans().fit(data)
    assert (fitted.centroid1, fitted.centroid2) == (7.6, 18.5)
    assert (default.centroid1, default.centroid2) == (7.6, 18.5)


def test_fit_returns_a_new_result_each_call():
    km = KMeans()
    first = km.fit([1.0, 2.0])
    second = km.fit([1.0, 2.0])
    assert first is not second
    first.centroid1 = 99.0
    assert second.centroid1 == 1.0


def test_fit_copies_its_input():
    data = [1.0, 2.0, 10.0, 11.0]
    KMeans().fit(data)
    assert data == [1.0, 2.0, 10.0, 11.0]


@pytest.mark.parametrize(
    "value",
    [2.5, 1.0, INT32_MAX + 1, INT32_MIN - 1, 2**64, "3", None, Real(3.0)],
    ids=["float", "integral-float", "above-int32", "below-int32", "huge", "str", "None", "__float__"],
)
def test_max_iterations_refusals(value):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        KMeans(value)


def test_max_iterations_is_not_exposed():
    km = KMeans(3)
    assert not hasattr(km, "max_iterations")
    with pytest.raises(AttributeError):
        km.max_iterations = 4


@pytest.mark.parametrize(
    "data",
    ["abc", b"abc", "", 3.0, None, {1.0, 2.0}, ["1.0"], [1.0, None], [[1.0]]],
    ids=["str", "bytes", "empty-str", "float", "None", "set", "str-item", "None-item", "nested"],
)
def test_fit_refusals(data):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        KMeans().fit(data)


def test_result_defaults_and_assignment():
    result = KMeansResult()
    assert (result.centroid1, result.centroid2) == (0.0, 0.0)
    result.centroid1 = 3
    result.centroid2 = Real(-2.5)
    assert (result.centroid1, result.centroid2) == (3.0, -2.5)
    assert isinstance(result.centroid1, float)
    with pytest.raises(TypeError):
        result.centroid1 = "1.0"
    with pytest.raises(TypeError):
        KMeansResult(1.0, 2.0)
