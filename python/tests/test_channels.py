"""channel_axis: each channel on its own, the result in the input's layout."""

import numpy as np
import pytest

import drovel


def levels(shape, seed, top=256, dtype=np.uint8):
    return np.random.default_rng(seed).integers(0, top, shape, dtype=dtype)


def per_channel(func, a, axis, **kwargs):
    """The oracle: the function on each channel alone, stacked back along `axis`."""
    return np.stack([func(np.take(a, c, axis=axis), **kwargs) for c in range(a.shape[axis])], axis=axis)


# Channels with different ranges, so that a default bt taken from the whole
# image rather than each channel would differ.
def rgb16(shape, seed):
    a = levels(shape, seed, 4096, np.uint16)
    return a * np.array([1, 3, 15], np.uint16)


CASES = [
    (drovel.smooth_slices, lambda: levels((48, 40, 3), 1), -1, dict(bt=20, dt=1.5)),
    (drovel.smooth_slices, lambda: levels((2, 30, 33, 4), 2), 3, dict(exclude_centre=True)),
    (drovel.smooth_slices, lambda: rgb16((30, 36, 3), 3), 2, dict()),
    (drovel.smooth_volume, lambda: levels((6, 20, 22, 2), 4), -1, dict(dt=(0.5, 1.0, 1.2))),
    (drovel.smooth_volume, lambda: np.moveaxis(rgb16((5, 16, 18, 3), 5), -1, 0), 0, dict(flat=True)),
    (drovel.edges, lambda: levels((40, 44, 3), 6) // 64 * 64, -1, dict()),
    (drovel.edges, lambda: levels((2, 3, 30, 30), 7) // 100 * 100, 1, dict(rings=False, mask="3x3")),
    (drovel.edge_strength, lambda: rgb16((30, 32, 3), 8) // 5000 * 5000, -1, dict()),
    (drovel.edge_mask, lambda: levels((36, 38, 3), 9) // 64 * 64, 2, dict(thin=False)),
]


@pytest.mark.parametrize("func, source, axis, kwargs", CASES,
                         ids=[f"{i}-{c[0].__name__}" for i, c in enumerate(CASES)])
def test_each_channel_is_processed_on_its_own(func, source, axis, kwargs):
    a = source()
    before = a.copy()
    result = func(a, channel_axis=axis, **kwargs)
    assert result.shape == a.shape
    assert np.array_equal(result, per_channel(func, a, axis, **kwargs))
    assert np.array_equal(a, before)


def test_without_channel_axis_a_last_axis_of_three_is_x():
    rgb = levels((40, 36, 3), 10)
    stacked = drovel.smooth_slices(rgb)
    assert np.array_equal(stacked, np.stack([drovel.smooth_slices(s) for s in rgb]))
    assert not np.array_equal(stacked, drovel.smooth_slices(rgb, channel_axis=-1))


def test_channels_into_out_and_in_place():
    a = levels((24, 26, 3), 11)
    expected = per_channel(drovel.smooth_slices, a, 2, dt=2.0)
    out = np.zeros((24, 26, 6), np.uint8)[:, :, ::2]
    assert drovel.smooth_slices(a, dt=2.0, channel_axis=2, out=out) is out
    assert np.array_equal(out, expected)
    drovel.smooth_slices(a, dt=2.0, channel_axis=2, out=a)
    assert np.array_equal(a, expected)


def test_progress_runs_through_the_channels_as_one_run():
    a = levels((4, 12, 14, 3), 12)
    reports = []
    drovel.smooth_volume(a, dt=1.0, channel_axis=-1, progress=lambda d, t: reports.append((d, t)))
    one = []
    drovel.smooth_volume(a[..., 0], dt=1.0, progress=lambda d, t: one.append((d, t)))
    total = one[0][1]
    assert {t for _, t in reports} == {3 * total}
    assert [d for d, _ in reports] == [c * total + d for c in range(3) for d, _ in one]


def test_a_stop_in_a_later_channel_leaves_out_unchanged():
    a = levels((5, 16, 16, 3), 13)
    out = np.full_like(a, 7)
    calls = []

    def progress(done, total):
        calls.append(done)
        if done >= total // 2:
            raise KeyError("stop")

    with pytest.raises(KeyError):
        drovel.smooth_slices(a, channel_axis=-1, out=out, progress=progress)
    assert max(calls) >= 5  # past the first channel
    assert (out == 7).all()


@pytest.mark.parametrize(
    "func, shape, axis, exc, phrase",
    [
        (drovel.smooth_volume, (4, 5, 6), -1, ValueError, "volume without its channel axis must have 3"),
        (drovel.smooth_slices, (4, 5), 0, ValueError, "without its channel axis must have 2 or 3"),
        (drovel.edges, (4, 5, 3), 3, ValueError, "channel_axis 3 is outside the 3 axes"),
        (drovel.edges, (4, 5, 3), -4, ValueError, "outside"),
        (drovel.edge_mask, (4, 5, 3), True, TypeError, "channel_axis must be a whole number"),
        (drovel.edge_strength, (4, 5, 3), 1.0, TypeError, "channel_axis must be a whole number"),
        (drovel.smooth_slices, (4, 0, 3), -1, ValueError, "at least 1"),
    ],
)
def test_bad_channel_axis(func, shape, axis, exc, phrase):
    with pytest.raises(exc, match=phrase):
        func(np.zeros(shape, np.uint8), channel_axis=axis)
