"""The NumPy functions against the library's own results, and their checks."""

import _thread
import hashlib
import signal
import threading

import numpy as np
import pytest

import drovel
from conftest import run_reference, run_tool


def sha256(array):
    return hashlib.sha256(np.ascontiguousarray(array).tobytes()).hexdigest()


def rng_array(shape, seed=0):
    return np.random.default_rng(seed).integers(0, 256, shape, dtype=np.uint8)


# Digests the C++ tests record for the MRI sample (tests/tools/sample_digests_test.cc).
@pytest.mark.parametrize(
    "func, kwargs, digest",
    [
        (drovel.smooth_slices, dict(dt=1.5, exclude_centre=True),
         "b9e71207f08a8908182c6f4b8a315b7110956daeb6abb758689d496b1d5ce6a7"),
        (drovel.smooth_volume, dict(dt=1.0, exclude_centre=True),
         "09f66b7a9a817a578524831d7751c7931dae9c7577a3c08a56722c47266cc366"),
        (drovel.smooth_volume, dict(flat=True),
         "466206ef0430ef555cd0c0487dba3ba4a86b09c2f40cbf681e15714c6ce4d718"),
        (drovel.smooth_volume, dict(flat=True, exclude_centre=True),
         "ae7082dbcf6d8a8204f38a7f63f971658102c4f5f48f6a1eeb8cd6fc6e2a3a5d"),
    ],
)
def test_mri_sample_gives_the_recorded_digests(epi, func, kwargs, digest):
    before = epi.copy()
    assert sha256(func(epi, bt=20, **kwargs)) == digest
    assert np.array_equal(epi, before)


# The tool's edge mode runs the same edge operation as edges()/edge_strength().
@pytest.mark.parametrize(
    "options, func, kwargs",
    [
        (["-e", "-t", "20"], drovel.edges, dict(bt=20)),
        (["-e", "-p", "-t", "20"], drovel.edge_strength, dict(bt=20)),
        (["-e", "-3", "-n", "-b"], drovel.edges, dict(mask="3x3", thin=False, rings=False)),
        (["-e", "-t", "35", "-n"], drovel.edges, dict(bt=35, thin=False)),
    ],
)
def test_camera_edges_match_the_tool(tmp_path, camera, options, func, kwargs):
    assert np.array_equal(func(camera, **kwargs), run_tool(tmp_path, camera, *options))


# Random arrays, several shapes and parameters, against the plain C++ program
# (single-threaded routines; the binding uses the threaded ones on all cores).
@pytest.mark.parametrize(
    "shape, kwargs",
    [
        ((3, 40, 57), dict(bt=20, dt=1.0)),
        ((2, 33, 31), dict(bt=5, dt=(0.6, 2.7), exclude_centre=True)),
        ((4, 17, 64), dict(bt=60, flat=True)),
        ((1, 1, 1), dict(bt=20, dt=3.0)),
        ((2, 5, 3), dict(bt=12, dt=4.0, exclude_centre=True)),
    ],
)
def test_smooth_slices_matches_the_library(tmp_path, shape, kwargs):
    a = rng_array(shape, seed=sum(shape))
    dt = kwargs.get("dt", 1.0)
    dy, dx = dt if isinstance(dt, tuple) else (dt, dt)
    expected = run_reference(tmp_path, "slices", a, kwargs.get("flat", False), dy, dx, kwargs["bt"],
                             kwargs.get("exclude_centre", False))
    assert np.array_equal(drovel.smooth_slices(a, **kwargs), expected)


@pytest.mark.parametrize(
    "shape, kwargs",
    [
        ((9, 30, 41), dict(bt=20, dt=1.0)),
        ((12, 20, 24), dict(bt=25, dt=(0.4, 1.3, 2.2), exclude_centre=True)),
        ((5, 16, 18), dict(bt=40, flat=True, exclude_centre=True)),
        ((2, 9, 7), dict(bt=20, dt=3.0)),  # thinner than the mask: mirrored repeatedly
        ((1, 1, 1), dict(bt=20, dt=2.0)),
    ],
)
def test_smooth_volume_matches_the_library(tmp_path, shape, kwargs):
    a = rng_array(shape, seed=sum(shape))
    dt = kwargs.get("dt", 1.0)
    dz, dy, dx = dt if isinstance(dt, tuple) else (dt,) * 3
    expected = run_reference(tmp_path, "volume", a, kwargs.get("flat", False), dz, dy, dx, kwargs["bt"],
                             kwargs.get("exclude_centre", False))
    assert np.array_equal(drovel.smooth_volume(a, **kwargs), expected)


@pytest.mark.parametrize(
    "shape, kwargs",
    [
        ((60, 70), dict()),
        ((3, 40, 45), dict(bt=30, max_no=2000, rings=False)),
        ((2, 25, 31), dict(mask="3x3", thin=False)),
        ((5, 4), dict(bt=10)),  # smaller than the 37-pixel mask
    ],
)
@pytest.mark.parametrize("strength", [False, True])
def test_edges_match_the_library(tmp_path, shape, kwargs, strength):
    a = rng_array(shape, seed=sum(shape))
    a = (a // 64) * 64  # flat regions give edges to find
    flat = kwargs.get("mask", "37") == "3x3"
    thin = kwargs.get("thin", True)
    max_no = kwargs.get("max_no", 2775)
    expected = run_reference(tmp_path, "edges", a, flat, strength, thin, max_no, kwargs.get("bt", 20),
                             0 if kwargs.get("rings", True) else 1)
    if strength:
        kwargs.pop("thin", None)
        kwargs.pop("rings", None)
        result = drovel.edge_strength(a, **kwargs)
    else:
        result = drovel.edges(a, **kwargs)
    assert np.array_equal(result, expected)


@pytest.mark.parametrize(
    "view",
    [
        lambda a: a[:, ::-1, :],                   # negative strides
        lambda a: a[:, :, ::2],                    # x not contiguous
        lambda a: np.asfortranarray(a),            # reversed memory order
        lambda a: a.transpose(1, 0, 2)[:, :, :],   # a permuted view
    ],
    ids=["flipped", "strided", "fortran", "transposed"],
)
@pytest.mark.parametrize("func", [drovel.smooth_slices, drovel.smooth_volume, drovel.edges])
def test_non_contiguous_input_is_read_by_value(view, func):
    v = view(rng_array((6, 20, 22), seed=3))
    assert np.array_equal(func(v), func(np.ascontiguousarray(v)))


@pytest.mark.parametrize("func", [drovel.smooth_slices, drovel.edges, drovel.edge_strength])
def test_image_is_a_stack_of_one(func):
    image = rng_array((37, 41), seed=5)
    result = func(image)
    assert result.shape == image.shape
    assert np.array_equal(result, func(image[np.newaxis])[0])


def test_edges_of_a_stack_are_those_of_each_slice():
    stack = rng_array((3, 30, 30), seed=9) // 128 * 128
    assert np.array_equal(drovel.edges(stack), np.stack([drovel.edges(s) for s in stack]))


@pytest.mark.parametrize("func", [drovel.smooth_slices, drovel.smooth_volume, drovel.edges])
def test_thread_count_does_not_change_the_result(func):
    a = rng_array((8, 64, 64), seed=11)
    results = [func(a, threads=t) for t in (1, 3, 0)]
    assert all(np.array_equal(results[0], r) for r in results[1:])


def test_out_receives_the_result_and_is_returned():
    a = rng_array((4, 30, 30), seed=1)
    expected = drovel.smooth_volume(a, dt=1.5)
    out = np.zeros((4, 30, 60), np.uint8)[:, :, ::2]  # a strided out is written by value
    assert drovel.smooth_volume(a, dt=1.5, out=out) is out
    assert np.array_equal(out, expected)
    in_place = a.copy()
    drovel.smooth_volume(in_place, dt=1.5, out=in_place)
    assert np.array_equal(in_place, expected)


# The table of bad arguments: the exception type and a phrase of its message.
BAD = [
    (drovel.smooth_slices, (np.zeros((4, 4), np.int16),), {}, TypeError, "uint8 or uint16, got int16"),
    (drovel.smooth_volume, (np.zeros((4, 4, 4), np.float32),), {}, TypeError, "got float32"),
    (drovel.edges, (np.zeros((4, 4), bool),), {}, TypeError, "got bool"),
    (drovel.smooth_volume, (np.zeros((4, 4), np.uint8),), {}, ValueError, "3 dimensions"),
    (drovel.smooth_slices, (np.zeros((2, 2, 2, 2), np.uint8),), {}, ValueError, "2 or 3 dimensions"),
    (drovel.edges, (np.zeros(5, np.uint8),), {}, ValueError, "got 1"),
    (drovel.smooth_slices, (np.zeros((0, 4, 4), np.uint8),), {}, ValueError, "at least 1"),
    (drovel.smooth_volume, (np.zeros((3, 3, 3), np.uint8),), dict(dt=0), ValueError, "positive finite"),
    (drovel.smooth_volume, (np.zeros((3, 3, 3), np.uint8),), dict(dt=-1.0), ValueError, "positive finite"),
    (drovel.smooth_slices, (np.zeros((3, 3), np.uint8),), dict(dt=float("nan")), ValueError, "positive finite"),
    (drovel.smooth_slices, (np.zeros((3, 3), np.uint8),), dict(dt=float("inf")), ValueError, "positive finite"),
    (drovel.smooth_slices, (np.zeros((3, 3), np.uint8),), dict(dt=1e-60), ValueError, "above 0"),
    (drovel.smooth_volume, (np.zeros((3, 3, 3), np.uint8),), dict(dt=322.0), ValueError, "below 322"),
    (drovel.smooth_slices, (np.zeros((3, 3), np.uint8),), dict(dt=11584.5), ValueError, "below 11584.5"),
    (drovel.smooth_volume, (np.zeros((3, 3, 3), np.uint8),), dict(dt=(1, 2)), ValueError, "3 numbers"),
    (drovel.smooth_volume, (np.zeros((3, 3, 3), np.uint8),), dict(dt=(1, 0, 2)), ValueError, "dy"),
    (drovel.smooth_volume, (np.zeros((3, 3, 3), np.uint8),), dict(dt="2"), TypeError, "number"),
    (drovel.smooth_volume, (np.zeros((3, 3, 3), np.uint8),), dict(bt=0), ValueError, "bt must be in 1.."),
    (drovel.smooth_slices, (np.zeros((3, 3), np.uint8),), dict(bt=2.5), TypeError, "whole number"),
    (drovel.edges, (np.zeros((3, 3), np.uint8),), dict(bt=True), TypeError, "whole number"),
    (drovel.edges, (np.zeros((3, 3), np.uint8),), dict(max_no=0), ValueError, "max_no must be in 1..3700"),
    (drovel.edge_strength, (np.zeros((3, 3), np.uint8),), dict(max_no=3701), ValueError, "1..3700"),
    (drovel.edges, (np.zeros((3, 3), np.uint8),), dict(mask="5x5"), ValueError, "mask must be"),
    (drovel.smooth_volume, (np.zeros((3, 3, 3), np.uint8),), dict(threads=-1), ValueError, "threads"),
    (drovel.smooth_volume, (np.zeros((3, 3, 3), np.uint8),), dict(progress=5), TypeError, "callable"),
    (drovel.smooth_volume, (np.zeros((3, 3, 3), np.uint8),), dict(out=np.zeros((3, 3), np.uint8)),
     ValueError, "shape"),
    (drovel.smooth_volume, (np.zeros((3, 3, 3), np.uint8),), dict(out=np.zeros((3, 3, 3), np.int8)),
     TypeError, "int8"),
    # A side that with the mirrored border would pass 2^31 - 1 (a broadcast view: no memory).
    (drovel.smooth_slices, (np.broadcast_to(np.uint8(0), (1, 1, 2**31 - 4)),), dict(dt=1.0),
     ValueError, "too large"),
]


@pytest.mark.parametrize("func, args, kwargs, exc, phrase", BAD)
def test_bad_arguments_raise_before_any_work(func, args, kwargs, exc, phrase):
    with pytest.raises(exc, match=phrase.replace(".", r"\.").replace("(", r"\(")):
        func(*args, **kwargs)


def test_progress_reports_as_the_host_does():
    a = rng_array((5, 20, 20), seed=2)
    slices, volume, flat = [], [], []
    drovel.smooth_slices(a, progress=lambda d, t: slices.append((d, t)))
    drovel.smooth_volume(a, dt=1.0, progress=lambda d, t: volume.append((d, t)))  # r = 3
    drovel.smooth_volume(a, flat=True, progress=lambda d, t: flat.append((d, t)))
    assert slices and all(t == 5 for _, t in slices) and slices[-1][0] in (4, 5)
    assert [d for d, _ in volume] == sorted(d for d, _ in volume)
    assert {t for _, t in volume} == {5 + 2 * 3}
    assert {t for _, t in flat} == {5 + 2}


class Stop(Exception):
    pass


@pytest.mark.parametrize("func", [drovel.smooth_slices, drovel.smooth_volume])
@pytest.mark.parametrize("stop_at", [1, 3])
def test_raising_progress_stops_and_leaves_the_arrays_unchanged(func, stop_at):
    a = rng_array((6, 24, 24), seed=4)
    before = a.copy()
    out = np.full_like(a, 7)
    calls = []

    def progress(done, total):
        calls.append(done)
        if len(calls) == stop_at:
            raise Stop("stopped by the callback")

    with pytest.raises(Stop, match="stopped by the callback"):
        func(a, out=a, progress=progress)
    assert len(calls) == stop_at
    assert np.array_equal(a, before)
    with pytest.raises(Stop):
        calls.clear()
        func(a, out=out, progress=progress)
    assert (out == 7).all()


def test_ctrl_c_stops_at_the_next_report():
    # Python's own Ctrl-C handler, whatever ran before: a simulated SIGINT
    # does nothing where the handler is SIG_DFL or SIG_IGN.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        interrupted_volume_call()
    finally:
        signal.signal(signal.SIGINT, previous)


def interrupted_volume_call():
    a = rng_array((6, 24, 24), seed=4)
    before = a.copy()
    calls = []

    def progress(done, total):
        calls.append(done)
        if len(calls) == 1:
            _thread.interrupt_main()  # as Ctrl-C would: a pending SIGINT

    with pytest.raises(KeyboardInterrupt):
        drovel.smooth_volume(a, out=a, progress=progress)
    assert len(calls) == 1
    assert np.array_equal(a, before)


@pytest.mark.parametrize("func", [drovel.smooth_slices, drovel.smooth_volume, drovel.edges])
def test_two_python_threads_give_the_serial_results(func):
    inputs = [rng_array((8, 96, 96), seed=s) for s in (21, 22)]
    serial = [func(a, threads=2) for a in inputs]
    results = [None, None]
    start = threading.Barrier(2)

    def work(i):
        start.wait()
        results[i] = func(inputs[i], threads=2)

    workers = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert all(np.array_equal(r, s) for r, s in zip(results, serial))


def test_help_reads_like_a_module():
    assert "smooth_volume" in drovel.__doc__ and "drovel.dask" in drovel.__doc__
    for name in drovel.__all__:
        doc = getattr(drovel, name).__doc__
        assert "Parameters" in doc and "Returns" in doc, name


def test_docstring_examples_hold():
    import doctest

    import drovel._core

    result = doctest.testmod(drovel._core)
    assert result.attempted > 0 and result.failed == 0
