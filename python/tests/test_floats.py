"""Float images through the 16-bit path, and the messages for other dtypes."""

import math

import numpy as np
import pytest

import drovel


def quantised(a, lo, hi):
    """The 16-bit levels, one sample at a time: round (ties to even), clip, NaN as lo."""
    q = np.empty(a.shape, np.uint16)
    for i, v in np.ndenumerate(a):
        v = float(v)
        q[i] = 0 if math.isnan(v) else min(65535, max(0, round((v - lo) / (hi - lo) * 65535)))
    return q


def mapped_back(q, lo, hi, dtype, nan):
    back = np.empty(q.shape, dtype)
    for i, level in np.ndenumerate(q):
        back[i] = lo + int(level) * (hi - lo) / 65535
    back[nan] = np.nan
    return back


def levels_of(bt, lo, hi):
    return max(1, math.floor(bt * 65535 / (hi - lo) + 0.5))


def field(shape, seed, dtype):
    """Smooth-ish float samples with plateaus, a few NaN, some outside the range."""
    rng = np.random.default_rng(seed)
    a = (rng.integers(0, 4, shape) * 0.7 - 1.2 + rng.normal(0, 0.05, shape)).astype(dtype)
    a.flat[rng.integers(0, a.size, 6)] = np.nan
    a.flat[rng.integers(0, a.size, 3)] = 5.0  # above hi: level 65535
    a.flat[rng.integers(0, a.size, 3)] = -9.0  # below lo: level 0
    return a


CASES = [
    (drovel.smooth_slices, (3, 20, 24), np.float32, (-1.5, 1.5), dict(bt=0.1, dt=1.5)),
    (drovel.smooth_slices, (22, 25), np.float64, (-2.0, 2.0), dict(bt=None, exclude_centre=True)),
    (drovel.smooth_volume, (5, 14, 16), np.float64, (-1.5, 1.5), dict(bt=0.25, dt=(0.6, 1.0, 1.0))),
    (drovel.edges, (30, 33), np.float32, (-1.3, 1.0), dict(bt=0.2)),
    (drovel.edge_strength, (2, 26, 28), np.float64, (-1.5, 1.5), dict(bt=0.3, mask="3x3")),
    (drovel.edge_mask, (30, 31), np.float32, (-1.5, 1.5), dict(bt=0.2)),
]


@pytest.mark.parametrize("func, shape, dtype, span, kwargs", CASES,
                         ids=[f"{i}-{c[0].__name__}" for i, c in enumerate(CASES)])
def test_float_is_the_16_bit_call_on_its_levels(func, shape, dtype, span, kwargs):
    a = field(shape, sum(shape), dtype)
    before = a.copy()
    lo, hi = span
    q = quantised(a, lo, hi)
    nan = np.isnan(a)
    if kwargs.get("bt") is None:
        valid = q[~nan]
        bt16 = max(1, math.floor(20 * (int(valid.max()) - int(valid.min())) / 255 + 0.5))
    else:
        bt16 = levels_of(kwargs["bt"], lo, hi)
    result = func(a, data_range=span, **kwargs)
    r16 = func(q, **dict(kwargs, bt=bt16))
    assert np.array_equal(a, before, equal_nan=True)
    if func is drovel.edge_mask:
        assert np.array_equal(result, r16 & ~nan) and result.any()
        return
    assert result.dtype == dtype and result.shape == a.shape
    assert np.array_equal(result, mapped_back(r16, lo, hi, dtype, nan), equal_nan=True)
    assert np.array_equal(np.isnan(result), nan)


@pytest.mark.parametrize(
    "value, level",
    [(0.5, 0), (1.5, 2), (2.5, 2), (65534.5, 65534), (-3.0, 0), (70000.0, 65535), (np.inf, 65535)],
)
def test_levels_round_ties_to_even_and_clip(value, level):
    # Over 0..65535 a level is the value itself, and a flat image smooths to itself.
    flat = np.full((4, 5), value)
    assert np.array_equal(drovel.smooth_slices(flat, data_range=(0, 65535)), np.full((4, 5), float(level)))


def test_nan_pixels_stay_nan_and_count_as_lo():
    a = np.full((9, 9), 0.75, np.float32)
    a[4, 4] = np.nan
    as_lo = a.copy()
    as_lo[4, 4] = 0.0
    result = drovel.smooth_slices(a, bt=0.5, data_range=(0.0, 1.0))
    expected = drovel.smooth_slices(as_lo, bt=0.5, data_range=(0.0, 1.0))
    assert np.isnan(result[4, 4]) and np.isnan(result).sum() == 1
    expected[4, 4] = np.nan
    assert np.array_equal(result, expected, equal_nan=True)
    assert np.isnan(drovel.smooth_slices(np.full((3, 3), np.nan), data_range=(0, 1))).all()


def test_float_out_and_channels():
    a = field((20, 22, 3), 3, np.float32)
    expected = np.stack([drovel.smooth_slices(a[..., c], bt=0.2, data_range=(-1.5, 1.5))
                         for c in range(3)], axis=-1)
    out = np.zeros(a.shape, ">f4")
    drovel.smooth_slices(a, bt=0.2, data_range=(-1.5, 1.5), channel_axis=-1, out=out)
    assert np.array_equal(out, expected, equal_nan=True)
    with pytest.raises(TypeError, match="out must have dtype float32, got float64"):
        drovel.smooth_slices(a, data_range=(-1.5, 1.5), channel_axis=-1, out=np.zeros(a.shape))


BAD = [
    (np.zeros((4, 4), np.float32), {}, TypeError, r"got float32: pass data_range=\(lo, hi\)"),
    (np.zeros((4, 4), np.int16), {}, TypeError, r"got int16: convert it with astype\(np.uint16\)"),
    (np.zeros((4, 4), np.uint32), {}, TypeError, r"astype\(np.uint16\)"),
    (np.zeros((4, 4), np.int64), {}, TypeError, r"astype\(np.uint16\)"),
    (np.zeros((4, 4), bool), {}, TypeError, r"got bool: convert it with astype\(np.uint8\)"),
    (np.zeros((4, 4), np.float16), {}, TypeError, r"astype\(np.float32\) and pass data_range"),
    (np.zeros((4, 4), np.complex64), {}, TypeError, "got complex64"),
    (np.zeros((4, 4), np.uint8), dict(data_range=(0, 1)), ValueError, "data_range is for float32"),
    (np.zeros((4, 4)), dict(data_range=(1, 1)), ValueError, "lo below hi"),
    (np.zeros((4, 4)), dict(data_range=(0, np.inf)), ValueError, "finite"),
    (np.zeros((4, 4)), dict(data_range=(0, 1, 2)), ValueError, "two numbers"),
    (np.zeros((4, 4)), dict(data_range=("0", 1)), TypeError, "two numbers"),
    (np.zeros((4, 4)), dict(data_range=(0, 1), bt=0.0), ValueError, "positive finite"),
    (np.zeros((4, 4)), dict(data_range=(0, 1), bt=1.5), ValueError, "at most 65535"),
    (np.zeros((4, 4)), dict(data_range=(0, 1), bt="1"), TypeError, "bt must be a number"),
]


@pytest.mark.parametrize("func", [drovel.smooth_slices, drovel.edges])
@pytest.mark.parametrize("a, kwargs, exc, phrase", BAD)
def test_refused_with_how_to_convert(func, a, kwargs, exc, phrase):
    with pytest.raises(exc, match=phrase):
        func(a, **kwargs)
