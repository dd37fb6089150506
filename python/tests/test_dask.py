"""The Dask path on a real LocalCluster: byte-identical to the whole-array call."""

import os
import signal
import subprocess
import sys

import dask.array as da
import numpy as np
import pytest
import tifffile
import zarr
from distributed import Client, LocalCluster, futures_of, wait

import drovel
import drovel.dask


@pytest.fixture(scope="module")
def client():
    # Worker processes import drovel from PYTHONPATH, as the test process did.
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as c:
            yield c


@pytest.fixture(scope="module")
def epi_zarr(tmp_path_factory, epi):
    path = tmp_path_factory.mktemp("zarr") / "epi.zarr"
    zarr.save_array(str(path), epi, chunks=(8, 32, 32))
    return str(path)


# Chunkings of the (24, 96, 128) sample; the halo of dt 2 is 5, of dt 1 is 3.
CHUNKINGS = {
    "zarr chunks": None,
    "uneven": ((5, 11, 8), (40, 7, 49), (60, 3, 65)),
    "thinner than the halo in z": (3, 48, 64),
    "thinner than the halo in x": (12, 96, 4),
    "thicker than the halo": (12, 48, 64),
    "one chunk": (24, 96, 128),
}
SETTINGS = [
    dict(dt=2.0),
    dict(dt=1.0, exclude_centre=True, bt=30),
    dict(dt=(0.5, 1.2, 2.6)),
    dict(flat=True, exclude_centre=True),
]


@pytest.mark.parametrize("chunks", CHUNKINGS.values(), ids=CHUNKINGS.keys())
@pytest.mark.parametrize("kwargs", SETTINGS, ids=lambda k: ",".join(f"{a}={b}" for a, b in k.items()))
def test_volume_from_zarr_is_the_whole_array_call(client, epi, epi_zarr, chunks, kwargs):
    darr = da.from_zarr(epi_zarr)
    if chunks is not None:
        darr = darr.rechunk(chunks)
    result = client.compute(drovel.dask.smooth_volume(darr, min_chunk=0, **kwargs)).result()
    assert np.array_equal(result, drovel.smooth_volume(epi, **kwargs))


@pytest.mark.parametrize("chunks", [(1, 48, 50), ((3, 21), (50, 46), (1, 127)), (24, 96, 128)])
def test_slices_are_the_whole_array_call(client, epi, chunks):
    darr = da.from_array(epi, chunks=chunks)
    result = client.compute(drovel.dask.smooth_slices(darr, dt=1.5, exclude_centre=True, min_chunk=0)).result()
    assert np.array_equal(result, drovel.smooth_slices(epi, dt=1.5, exclude_centre=True))


# uint16: the 16-bit sample and a full-range volume, chunked unevenly and
# thinner than the halo (dt 2: 5).
@pytest.mark.parametrize("chunks", [((5, 11, 8), (40, 7, 49), (60, 3, 65)), (3, 48, 64)],
                         ids=["uneven", "thin"])
@pytest.mark.parametrize("source", ["epi16", "full range"])
def test_u16_is_the_whole_array_call(client, epi16, chunks, source):
    volume = epi16 if source == "epi16" else \
        np.random.default_rng(2).integers(0, 65536, epi16.shape, dtype=np.uint16)
    bt = 90 if source == "epi16" else 6000
    darr = da.from_array(volume, chunks=chunks)
    lazy_volume = drovel.dask.smooth_volume(darr, bt=bt, dt=2.0, exclude_centre=True, min_chunk=0)
    lazy_slices = drovel.dask.smooth_slices(darr, bt=bt, dt=(1.0, 2.5), min_chunk=0)
    assert lazy_volume.dtype == np.uint16
    got_volume, got_slices = client.compute([lazy_volume, lazy_slices], sync=True)
    assert got_volume.dtype == np.uint16
    assert np.array_equal(got_volume, drovel.smooth_volume(volume, bt=bt, dt=2.0, exclude_centre=True))
    assert np.array_equal(got_slices, drovel.smooth_slices(volume, bt=bt, dt=(1.0, 2.5)))


def test_volume_thinner_than_the_mask_is_one_chunk_along_that_axis(client):
    # 3 slices under a reach of 5: the library mirrors repeatedly along z.
    volume = np.random.default_rng(1).integers(0, 256, (3, 40, 50), dtype=np.uint8)
    lazy = drovel.dask.smooth_volume(da.from_array(volume, chunks=(1, 10, 10)), dt=2.0, min_chunk=0)
    assert lazy.chunks[0] == (3,)
    assert np.array_equal(client.compute(lazy).result(), drovel.smooth_volume(volume, dt=2.0))


def test_other_byte_order_gives_native_results(client, epi16):
    big = epi16.astype(epi16.dtype.newbyteorder())
    lazy = drovel.dask.smooth_volume(da.from_array(big, chunks=(8, 48, 64)), bt=90, dt=1.0, min_chunk=0)
    assert lazy.dtype == np.uint16 and lazy.dtype.isnative
    result = client.compute(lazy).result()
    assert result.dtype == np.uint16 and result.dtype.isnative
    assert np.array_equal(result, drovel.smooth_volume(epi16, bt=90, dt=1.0))


# (shape, chunks, smoothing, min_chunk, the chunks used); dt 2 reaches 5,
# dt 1 reaches 3, the flat block 1. Equal chunks become equal multiples of
# themselves (a thinner last one kept if it covers the halo), uneven ones
# are merged in turn.
MERGES = [
    ((600, 40, 40), ((128,) * 4 + (88,), (40,), (40,)), dict(dt=2.0), None, ((256, 256, 88), (40,), (40,))),
    ((130, 40, 40), ((64, 64, 2), (20, 20), (40,)), dict(dt=1.0), None, ((130,), (40,), (40,))),
    ((40, 40, 40), ((8,) * 5, (3, 37), (40,)), dict(flat=True), None, ((32, 8), (40,), (40,))),
    ((30, 40, 40), ((4,) * 6 + (6,), (20, 20), (16, 16, 8)), dict(dt=2.0), 12,
     ((12, 18), (20, 20), (16, 16, 8))),
    ((30, 40, 40), ((4,) * 6 + (6,), (10, 30), (40,)), dict(dt=2.0), (0, 3, 0), ((8, 8, 8, 6), (10, 30), (40,))),
]


@pytest.mark.parametrize("shape, chunks, kwargs, min_chunk, used", MERGES)
def test_chunks_too_thin_for_their_halo_are_merged_with_a_warning(shape, chunks, kwargs, min_chunk, used):
    volume = np.random.default_rng(3).integers(0, 256, shape, dtype=np.uint8)
    darr = da.from_array(volume, chunks=chunks)
    with pytest.warns(drovel.dask.ChunkMergeWarning) as caught:
        lazy = drovel.dask.smooth_volume(darr, min_chunk=min_chunk, **kwargs)
    assert lazy.chunks == used
    (warning,) = caught  # one, naming each axis changed
    for axis in range(3):
        named = f"along axis {axis} {used[axis]} instead of {darr.chunks[axis]}" in str(warning.message)
        assert named == (used[axis] != darr.chunks[axis])
    assert np.array_equal(lazy.compute(scheduler="threads"), drovel.smooth_volume(volume, **kwargs))


def test_chunks_worth_their_halo_are_kept_without_a_warning(epi):
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        # dt 1: halo 3 in y and x, none across slices, so z may be one slice.
        lazy = drovel.dask.smooth_slices(da.from_array(epi, chunks=(1, 96, 128)), dt=1.0)
        assert lazy.chunks[0] == (1,) * 24
        assert drovel.dask.smooth_volume(da.from_array(epi, chunks=(12, 48, 64)), dt=1.0, min_chunk=12).chunks == \
            ((12, 12), (48, 48), (64, 64))


@pytest.mark.parametrize("rechunk", [None, (12, 48, 40)], ids=["as stored", "re-chunked"])
@pytest.mark.parametrize("dtype, bt", [(np.uint8, 20), (">u2", 90)], ids=["uint8", "big-endian uint16"])
def test_tasks_read_their_halo_straight_from_the_zarr_store(client, tmp_path, epi16, rechunk, dtype, bt):
    volume = epi16.astype(dtype) if dtype != np.uint8 else (epi16 // 5).astype(np.uint8)
    path = str(tmp_path / "in.zarr")
    zarr.save_array(path, volume, chunks=(8, 32, 32))
    darr = da.from_zarr(path)
    if rechunk:
        darr = darr.rechunk(rechunk)
    lazy = drovel.dask.smooth_volume(darr, bt=bt, dt=2.0, min_chunk=0)
    # No chunk of the input in the graph: one task per output chunk, and the store.
    assert len(lazy.__dask_graph__().layers) == 1
    assert len(lazy.__dask_graph__()) == lazy.npartitions + 1
    target = str(tmp_path / "out.zarr")
    client.compute(da.to_zarr(lazy, target, compute=False)).result()
    native = volume.astype(volume.dtype.newbyteorder("="))
    assert np.array_equal(zarr.open(target, mode="r")[:], drovel.smooth_volume(native, bt=bt, dt=2.0))


def test_merged_zarr_chunks_can_be_stored_again(client, tmp_path):
    # dt 2 wants 160: z (32s of 140) becomes one chunk, y (40s of 300) 160
    # and 140, x (110s of 330) 220 and 110; equal but for a thinner last.
    volume = np.random.default_rng(4).integers(0, 256, (140, 300, 330), dtype=np.uint8)
    path = str(tmp_path / "in.zarr")
    zarr.save_array(path, volume, chunks=(32, 40, 110))
    with pytest.warns(drovel.dask.ChunkMergeWarning):
        lazy = drovel.dask.smooth_volume(da.from_zarr(path), dt=2.0)
    assert lazy.chunks == ((140,), (160, 140), (220, 110))
    target = str(tmp_path / "out.zarr")
    client.compute(da.to_zarr(lazy, target, compute=False)).result()
    assert np.array_equal(zarr.open(target, mode="r")[:], drovel.smooth_volume(volume, dt=2.0))


def test_a_zarr_array_in_memory_goes_through_the_dask_chunks(epi):
    # Read by each task, an array in memory would travel with every task.
    memory = zarr.array(epi, chunks=(8, 32, 32))
    lazy = drovel.dask.smooth_volume(da.from_zarr(memory), dt=2.0, min_chunk=0)
    assert len(lazy.__dask_graph__().layers) > 1
    assert np.array_equal(lazy.compute(scheduler="threads"), drovel.smooth_volume(epi, dt=2.0))


def test_chunks_thinner_than_the_halo_are_refused_without_rechunk(epi):
    with pytest.raises(ValueError, match="thinner than the mask's reach of 5"):
        drovel.dask.smooth_volume(da.from_array(epi, chunks=(4, 96, 128)), dt=2.0, rechunk=False)


@pytest.mark.parametrize(
    "darr, kwargs, exc, phrase",
    [
        (np.zeros((4, 4, 4), np.uint8), {}, TypeError, "dask.array.Array"),
        (da.zeros((4, 4, 4), dtype=np.int16), {}, TypeError, "uint8 or uint16, got int16"),
        (da.zeros((4, 4, 4), dtype=np.uint16), dict(bt=65536), ValueError, "1..65535"),
        (da.zeros((4, 4), dtype=np.uint8), {}, ValueError, "3 dimensions"),
        (da.zeros((4, 4, 4), dtype=np.uint8), dict(dt=float("nan")), ValueError, "positive finite"),
        (da.zeros((4, 4, 4), dtype=np.uint8), dict(min_chunk=-1), ValueError, "min_chunk"),
        (da.zeros((4, 4, 4), dtype=np.uint8), dict(min_chunk=(8, 8)), ValueError, "min_chunk"),
        (da.zeros((4, 4, 4), dtype=np.uint8), dict(min_chunk=2.5), ValueError, "min_chunk"),
    ],
)
def test_bad_dask_arguments(darr, kwargs, exc, phrase):
    with pytest.raises(exc, match=phrase):
        drovel.dask.smooth_volume(darr, **kwargs)


def test_a_killed_worker_still_gives_the_identical_result(client, epi):
    volume = np.concatenate([epi] * 4)  # (96, 96, 128) in many small chunks
    expected = drovel.smooth_volume(volume, dt=2.0)
    lazy = client.persist(drovel.dask.smooth_volume(da.from_array(volume, chunks=(8, 32, 32)), dt=2.0,
                                                    min_chunk=0))
    blocks = futures_of(lazy)
    wait(blocks, return_when="FIRST_COMPLETED")
    pid = next(iter(client.run(os.getpid).values()))
    os.kill(pid, signal.SIGKILL)  # its results and running tasks are lost; the nanny restarts it
    assert not all(b.done() for b in blocks), "the run ended before the kill"
    assert np.array_equal(lazy.compute(), expected)


# A big-endian TIFF: tifffile gives native samples under a dtype object of its own.
@pytest.mark.parametrize("suffix, bits, byteorder", [(".zarr", 8, None), (".tif", 8, None), (".zarr", 16, None),
                                                     (".tif", 16, None), (".tif", 16, ">")])
def test_command_line_on_the_cluster(client, tmp_path, epi, epi16, epi_zarr, suffix, bits, byteorder):
    data, bt = (epi, "20") if bits == 8 else (epi16, "90")
    if suffix == ".zarr" and bits == 8:
        source = epi_zarr
    else:
        source = str(tmp_path / ("in" + suffix))
        if suffix == ".tif":
            tifffile.imwrite(source, data, byteorder=byteorder)
        else:
            zarr.save_array(source, data, chunks=(8, 32, 32))
    target = str(tmp_path / ("out" + suffix))
    subprocess.run([sys.executable, "-m", "drovel", "smooth-volume", source, target, "--dt", "2",
                    "--bt", bt, "--chunks", "7,40,50", "--scheduler", client.scheduler.address],
                   check=True, capture_output=True)
    written = zarr.open(target, mode="r")[:] if suffix == ".zarr" else tifffile.imread(target)
    assert written.dtype == data.dtype
    assert np.array_equal(written, drovel.smooth_volume(data, dt=2.0, bt=int(bt)))


def test_docstring_examples_hold():
    import doctest

    result = doctest.testmod(drovel.dask)
    assert result.attempted > 0 and result.failed == 0
