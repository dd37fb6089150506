"""edge_mask: the pixels edges() draws black, including those black already."""

import numpy as np
import pytest

import drovel


def plateaus(shape, seed, step, dtype):
    return (np.random.default_rng(seed).integers(0, 4, shape) * step).astype(dtype)


CASES = [
    ((40, 44), np.uint8, 60, dict()),
    ((3, 30, 33), np.uint8, 50, dict(mask="3x3", thin=False)),
    ((2, 36, 30), np.uint16, 15000, dict(bt=4000, max_no=2000)),
    ((5, 4), np.uint8, 60, dict(bt=10)),
]


@pytest.mark.parametrize("shape, dtype, step, kwargs", CASES)
def test_mask_is_where_edges_draw_black(shape, dtype, step, kwargs):
    # Without zeros in the image the black pixels of edges() are its marks.
    a = plateaus(shape, sum(shape), step, dtype) + 1
    mask = drovel.edge_mask(a, **kwargs)
    assert mask.dtype == np.bool_ and mask.shape == a.shape
    assert np.array_equal(mask, drovel.edges(a, rings=False, **kwargs) == 0)


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
def test_pixels_black_already_are_told_apart(dtype):
    # The marks follow brightness differences only: the image raised by one
    # has the same marks, drawn where no pixel was 0.
    a = plateaus((2, 40, 48), 3, 60, dtype)
    a[:, 10:14, 5:40] = 0
    mask = drovel.edge_mask(a)
    raised = drovel.edges(a + 1, rings=False) == 0
    assert np.array_equal(mask, raised)
    assert (mask & (a == 0)).any() and (~mask & (a == 0)).any()


def test_read_only_and_strided_input_is_only_read():
    a = plateaus((3, 40, 80), 4, 60, np.uint8)
    view = a[:, :, ::2]
    view.flags.writeable = False
    before = view.copy()
    assert np.array_equal(drovel.edge_mask(view), drovel.edge_mask(np.ascontiguousarray(view)))
    assert np.array_equal(view, before)


def test_thread_count_does_not_change_the_mask():
    a = plateaus((2, 200, 220), 5, 60, np.uint8)
    masks = [drovel.edge_mask(a, threads=t) for t in (1, 3, 0)]
    assert masks[0].any() and all(np.array_equal(masks[0], m) for m in masks[1:])


@pytest.mark.parametrize(
    "kwargs, exc, phrase",
    [
        (dict(mask="5x5"), ValueError, "mask must be"),
        (dict(max_no=0), ValueError, "max_no must be in 1..3700"),
        (dict(bt=0), ValueError, "bt must be in 1.."),
        (dict(threads=-1), ValueError, "threads"),
    ],
)
def test_bad_arguments(kwargs, exc, phrase):
    with pytest.raises(exc, match=phrase):
        drovel.edge_mask(np.zeros((4, 4), np.uint8), **kwargs)
