"""spacing (dt in physical units) and the default brightness threshold."""

import numpy as np
import pytest

import drovel
from drovel import _checks


def levels(shape, seed, top=256, dtype=np.uint8):
    return np.random.default_rng(seed).integers(0, top, shape, dtype=dtype)


# dt over the spacing, formed in double and rounded to float32, as the
# ImageJ plugin's (float) (distanceThreshold / pixelWidth).
def in_pixels(dt, spacing):
    return tuple(float(np.float32(d / s)) for d, s in zip(dt, spacing))


@pytest.mark.parametrize(
    "func, dt, spacing",
    [
        (drovel.smooth_volume, 0.9, (2.0, 0.45, 0.6)),
        (drovel.smooth_volume, (1.0, 0.8, 0.8), (1.0, 0.4, 0.5)),
        (drovel.smooth_volume, 0.7, 0.35),
        (drovel.smooth_slices, 1.1, (0.5, 0.7)),
    ],
)
def test_spacing_divides_dt_per_axis(func, dt, spacing):
    n = 3 if func is drovel.smooth_volume else 2
    a = levels((6, 22, 24), sum(map(ord, repr(spacing))))
    dts = dt if isinstance(dt, tuple) else (dt,) * n
    steps = spacing if isinstance(spacing, tuple) else (spacing,) * n
    assert np.array_equal(func(a, dt=dt, spacing=spacing), func(a, dt=in_pixels(dts, steps)))


def test_spacing_rounds_the_double_quotient_to_float32():
    # 0.1 / 0.3 in double, then float32, is 0.33333334; in float32 throughout, 0.3333333.
    assert _checks.check_volume_dt(0.1, (0.3, 0.3, 0.3)) == (float(np.float32(0.1 / 0.3)),) * 3
    assert _checks.check_volume_dt(0.1, (0.3, 0.3, 0.3))[0] != float(np.float32(0.1) / np.float32(0.3))


@pytest.mark.parametrize(
    "func, kwargs, exc, phrase",
    [
        (drovel.smooth_volume, dict(dt=100.0, spacing=(1.0, 1.0, 0.25)), ValueError,
         "dt 100 over spacing 0.25 is 400 pixels along x, and must be above 0 and below 322"),
        (drovel.smooth_slices, dict(dt=1e-40, spacing=(1e10, 1.0)), ValueError, "along y"),
        (drovel.smooth_volume, dict(dt=1.0, spacing=(1.0, 1.0)), ValueError, "3 numbers"),
        (drovel.smooth_slices, dict(dt=1.0, spacing=(1.0, 0.0)), ValueError, "positive finite"),
        (drovel.smooth_slices, dict(dt=1.0, spacing=(1.0, np.nan)), ValueError, "positive finite"),
        (drovel.smooth_slices, dict(dt=1.0, spacing=("1", 1.0)), TypeError, "numbers"),
        (drovel.smooth_slices, dict(dt=-1.0, spacing=0.5), ValueError, "positive finite"),
        (drovel.smooth_slices, dict(dt=(1.0, 2.0, 3.0), spacing=0.5), ValueError, "2 numbers"),
    ],
)
def test_bad_spacing(func, kwargs, exc, phrase):
    with pytest.raises(exc, match=phrase):
        func(np.zeros((3, 3, 3), np.uint8), **kwargs)


def test_default_bt_is_20_for_bytes():
    a = levels((3, 30, 30), 1)
    for func in (drovel.smooth_slices, drovel.smooth_volume, drovel.edges, drovel.edge_mask):
        assert np.array_equal(func(a), func(a, bt=20)), func.__name__


@pytest.mark.parametrize(
    "low, high, bt",
    [(0, 1162, 91), (0, 255, 20), (100, 112, 1), (7, 7, 1), (0, 65535, 5140), (300, 1000, 55)],
)
def test_default_bt_of_uint16_is_the_plugins(low, high, bt):
    # max(1, Math.round(20 * span / 255.0)): 91 for the MRI sample's 0..1162.
    a = levels((2, 24, 26), high, high - low + 1, np.uint16) + np.uint16(low)
    a[0, 0, 0], a[1, 0, 0] = low, high
    assert _checks.default_bt16(low, high) == bt
    for func in (drovel.smooth_slices, drovel.edge_strength):
        assert np.array_equal(func(a), func(a, bt=bt)), func.__name__


def test_mri_sample_default_is_91(epi16):
    assert np.array_equal(drovel.smooth_volume(epi16), drovel.smooth_volume(epi16, bt=91))


@pytest.mark.parametrize("bt", [20.0, np.float32(20), np.float64(20), np.int16(20)])
def test_whole_float_bt_is_taken(bt):
    a = levels((2, 20, 20), 2)
    assert np.array_equal(drovel.smooth_slices(a, bt=bt), drovel.smooth_slices(a, bt=20))


@pytest.mark.parametrize("bt", [20.5, float("nan"), float("inf")])
def test_fractional_bt_of_integer_images_is_refused(bt):
    with pytest.raises(TypeError, match="whole number"):
        drovel.edges(np.zeros((5, 5), np.uint16), bt=bt)
