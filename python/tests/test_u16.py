"""uint16 input: the _u16 routines, against the library's own results."""

import numpy as np
import pytest

import drovel
from conftest import run_reference


def full_range(shape, seed):
    return np.random.default_rng(seed).integers(0, 65536, shape, dtype=np.uint16)


def plateaus(shape, seed):
    # Four levels across the whole 16-bit range: flat regions with edges to find.
    return full_range(shape, seed) // 16384 * 16384


def reference(tmp_path, func, a, kwargs):
    """The plain C++ program's result for func(a, **kwargs)."""
    bt = kwargs.get("bt", 20)
    if func in (drovel.smooth_slices, drovel.smooth_volume):
        flat, ex = kwargs.get("flat", False), kwargs.get("exclude_centre", False)
        n = 2 if func is drovel.smooth_slices else 3
        dt = kwargs.get("dt", 1.0)
        dts = tuple(dt) if isinstance(dt, tuple) else (dt,) * n
        op = "slices" if n == 2 else "volume"
        return run_reference(tmp_path, op, a, flat, *map(float, dts), bt, ex)
    strength = func is drovel.edge_strength
    return run_reference(tmp_path, "edges", a, kwargs.get("mask", "37") == "3x3", strength,
                         kwargs.get("thin", True), kwargs.get("max_no", 2775), bt,
                         0 if kwargs.get("rings", True) else 1)


# (input, function, parameters): the 16-bit MRI sample (0..1162, so bt 90 is
# about the 8-bit sample's 20) and random arrays over the full range.
CASES = [
    ("epi16", drovel.smooth_slices, dict(bt=90, dt=1.5, exclude_centre=True)),
    ("epi16", drovel.smooth_volume, dict(bt=90, dt=1.0, exclude_centre=True)),
    ("epi16", drovel.smooth_volume, dict(bt=90, flat=True)),
    ("epi16", drovel.edges, dict(bt=90)),
    ("epi16", drovel.edge_strength, dict(bt=90)),
    (lambda: full_range((3, 40, 57), 1), drovel.smooth_slices, dict(bt=5000, dt=(0.6, 2.7))),
    (lambda: full_range((2, 33, 31), 2), drovel.smooth_slices, dict(bt=65535, flat=True, exclude_centre=True)),
    (lambda: full_range((9, 30, 41), 3), drovel.smooth_volume, dict(bt=3000, dt=(0.4, 1.3, 2.2))),
    (lambda: full_range((2, 9, 7), 4), drovel.smooth_volume, dict(bt=1, dt=3.0, exclude_centre=True)),
    (lambda: plateaus((3, 40, 45), 5), drovel.edges, dict(bt=5000, max_no=2000, rings=False)),
    (lambda: plateaus((2, 25, 31), 6), drovel.edges, dict(bt=8000, mask="3x3", thin=False)),
    (lambda: full_range((60, 70), 7), drovel.edge_strength, dict(bt=20000)),
]


@pytest.mark.parametrize("source, func, kwargs", CASES,
                         ids=[f"{i}-{c[1].__name__}" for i, c in enumerate(CASES)])
def test_u16_matches_the_library(tmp_path, epi16, source, func, kwargs):
    a = epi16 if source == "epi16" else source()
    before = a.copy()
    result = func(a, **kwargs)
    assert result.dtype == np.uint16 and result.shape == a.shape
    assert np.array_equal(result, reference(tmp_path, func, a, kwargs))
    assert np.array_equal(a, before)


# For samples in 0..255 the 16-bit routines give the 8-bit results widened;
# drawn white becomes 65535, and the strength, rescaled to 65535 = 257 * 255
# instead of 255, floors to the 8-bit value when divided by 257.
def widened(func, kwargs, r8, r16):
    if func is drovel.edge_strength:
        return np.array_equal(r16 // 257, r8) and r16.max() == 65535
    if func is drovel.edges and kwargs.get("rings", True):
        return np.array_equal(np.where(r16 == 65535, 255, r16), r8) and (r16 == 65535).any()
    return np.array_equal(r16, r8)


@pytest.mark.parametrize(
    "func, kwargs",
    [
        (drovel.smooth_slices, dict(bt=20, dt=(0.8, 1.7), exclude_centre=True)),
        (drovel.smooth_slices, dict(bt=300, flat=True)),
        (drovel.smooth_volume, dict(bt=25, dt=1.2, exclude_centre=True)),
        (drovel.smooth_volume, dict(bt=40, flat=True, exclude_centre=True)),
        (drovel.edges, dict(bt=20)),
        (drovel.edges, dict(bt=30, mask="3x3", thin=False, rings=False)),
        (drovel.edge_strength, dict(bt=20)),
        (drovel.edge_strength, dict(bt=10, mask="3x3")),
    ],
)
def test_bytes_widened_give_the_byte_result_widened(epi, func, kwargs):
    r8 = func(epi, **kwargs)
    r16 = func(epi.astype(np.uint16), **kwargs)
    assert r16.dtype == np.uint16
    assert widened(func, kwargs, r8, r16)


def test_u16_out_and_in_place():
    a = full_range((4, 30, 30), 8)
    expected = drovel.smooth_volume(a, bt=4000, dt=1.5)
    out = np.zeros((4, 30, 60), np.uint16)[:, :, ::2]
    assert drovel.smooth_volume(a, bt=4000, dt=1.5, out=out) is out
    assert np.array_equal(out, expected)
    drovel.smooth_volume(a, bt=4000, dt=1.5, out=a)
    assert np.array_equal(a, expected)


@pytest.mark.parametrize("func", [drovel.smooth_slices, drovel.smooth_volume, drovel.edges])
def test_u16_thread_count_does_not_change_the_result(func):
    a = plateaus((6, 48, 48), 9) + full_range((6, 48, 48), 10) // 8
    results = [func(a, bt=6000, threads=t) for t in (1, 3, 0)]
    assert all(np.array_equal(results[0], r) for r in results[1:])


# The same samples in another byte order, or described by a dtype object
# other than NumPy's own uint16 (tifffile's for big-endian files, one with
# metadata), are read by value; results are in the machine's order.
SAME_SAMPLES = {
    "other byte order": np.dtype(np.uint16).newbyteorder(),
    "native, spelt out": np.dtype(np.uint16).newbyteorder().newbyteorder(),
    "with metadata": np.dtype(np.uint16, metadata={"source": "tiff"}),
}


@pytest.mark.parametrize("dtype", SAME_SAMPLES.values(), ids=SAME_SAMPLES.keys())
@pytest.mark.parametrize("func", [drovel.smooth_slices, drovel.smooth_volume, drovel.edges, drovel.edge_strength])
def test_u16_samples_of_any_uint16_dtype(func, dtype):
    a = plateaus((3, 30, 36), 11) + full_range((3, 30, 36), 12) // 8
    expected = func(a, bt=5000)
    other = a.astype(dtype)
    assert other.dtype == np.uint16 or not other.dtype.isnative
    result = func(other, bt=5000)
    assert result.dtype == np.uint16 and result.dtype.isnative
    assert np.array_equal(result, expected)
    assert np.array_equal(other, a)
    assert func(other, bt=5000, out=other) is other  # written by value, in its own order
    assert other.dtype is not np.dtype(np.uint16) and np.array_equal(other, expected)


def test_extension_takes_a_native_uint16_of_another_dtype_object():
    a = full_range((2, 20, 24), 13)
    expected = drovel.smooth_slices(a, bt=4000)
    for dtype in (SAME_SAMPLES["native, spelt out"], SAME_SAMPLES["with metadata"]):
        work = a.astype(dtype)
        assert work.dtype is not np.dtype(np.uint16)
        drovel._drovel.smooth_slices(work, False, 1.0, 1.0, 4000, False, 0, None)
        assert np.array_equal(work, expected)


U16 = np.zeros((3, 3, 3), np.uint16)
U8 = np.zeros((3, 3, 3), np.uint8)


@pytest.mark.parametrize(
    "func, args, kwargs, exc, phrase",
    [
        (drovel.smooth_volume, (U16,), dict(out=U8.copy()), TypeError, "out must have dtype uint16, got uint8"),
        (drovel.edges, (U8,), dict(out=U16.copy()), TypeError, "out must have dtype uint8, got uint16"),
        (drovel.smooth_slices, (U16,), dict(bt=65536), ValueError, "bt must be in 1..65535"),
        (drovel.edge_strength, (U16[0],), dict(bt=0), ValueError, "bt must be in 1..65535"),
        (drovel.smooth_volume, (U16.astype(np.int16),), {}, TypeError, "uint8 or uint16, got int16"),
        (drovel.edges, (U16.astype(np.uint32),), {}, TypeError, "uint8 or uint16, got uint32"),
    ],
)
def test_u16_bad_arguments(func, args, kwargs, exc, phrase):
    out = kwargs.get("out")
    before = None if out is None else out.copy()
    with pytest.raises(exc, match=phrase.replace(".", r"\.")):
        func(*args, **kwargs)
    if out is not None:
        assert np.array_equal(out, before)
