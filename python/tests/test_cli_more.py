"""The command line: a TIFF OUT keeps IN's calibration; the worker count; --version."""

import os
import subprocess
import sys

import numpy as np
import pytest
import tifffile
from distributed import Client, LocalCluster

import drovel
from drovel import cli


@pytest.fixture(scope="module")
def address():
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster):
            yield cluster.scheduler.address


def stack(dtype=np.uint8, shape=(5, 20, 24)):
    return np.random.default_rng(3).integers(0, 200, shape).astype(dtype)


def calibration(path):
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        return (tif.imagej_metadata, tif.series[0].axes, page.tags["XResolution"].value,
                page.tags["YResolution"].value, page.tags["ResolutionUnit"].value, tif.series[0].asarray())


# (writer's keywords, what OUT must hold: ImageJ keys, axes, x and y resolution, unit tag)
CASES = {
    "imagej volume": (dict(imagej=True, resolution=(0.5, 0.5), metadata={"spacing": 2.2, "unit": "mm", "axes": "ZYX"}),
                      {"spacing": 2.2, "unit": "mm"}, "ZYX", (1, 2), (1, 2), 1),
    "imagej frames, display range and info": (
        dict(imagej=True, resolution=(4.0, 0.25),
             metadata={"unit": "um", "finterval": 0.5, "axes": "TYX", "min": 3.0, "max": 150.0, "Info": "a\nb"}),
        {"unit": "um", "finterval": 0.5, "min": 3.0, "max": 150.0, "Info": "a\nb"}, "TYX", (4, 1), (1, 4), 1),
    "plain with a resolution in centimetres": (dict(resolution=(10.0, 20.0), resolutionunit="CENTIMETER"),
                                               None, None, (10, 1), (20, 1), 3),
}


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_a_tiff_output_keeps_the_inputs_calibration(address, tmp_path, capsys, dtype, case):
    written, imagej, axes, xres, yres, unit = case
    data = stack(dtype)
    source, target = tmp_path / "in.tif", tmp_path / "out.tif"
    tifffile.imwrite(source, data, **written)
    status = cli.main(["smooth-slices", str(source), str(target), "--bt", "20", "--dt", "1.5", "--scheduler", address])
    assert (status, capsys.readouterr().err) == (0, "")
    got_imagej, got_axes, got_xres, got_yres, got_unit, got = calibration(target)
    assert (got_xres, got_yres, got_unit) == (xres, yres, unit)
    if imagej is None:
        assert got_imagej is None
    else:
        assert {k: got_imagej.get(k) for k in imagej} == imagej
        assert got_axes == axes
    assert got.dtype == dtype and np.array_equal(got, drovel.smooth_slices(data, bt=20, dt=1.5))


def test_a_zarr_input_gives_a_tiff_without_calibration(address, tmp_path, capsys):
    import zarr

    data = stack()
    zarr.save_array(str(tmp_path / "in.zarr"), data, chunks=(2, 10, 12))
    status = cli.main(["smooth-volume", str(tmp_path / "in.zarr"), str(tmp_path / "out.tif"), "--scheduler", address])
    assert (status, capsys.readouterr().err) == (0, "")
    got_imagej, *_, got = calibration(tmp_path / "out.tif")
    assert got_imagej is None and np.array_equal(got, drovel.smooth_volume(data, bt=20))


def test_the_worker_count_is_the_cpus_this_process_may_use(monkeypatch):
    monkeypatch.setattr(os, "sched_getaffinity", lambda pid: {0, 5, 7})
    monkeypatch.setattr(os, "cpu_count", lambda: 64)
    assert cli._cpus() == 3


def test_the_local_cluster_gets_that_many_workers(tmp_path, monkeypatch, capsys):
    started = {}

    class Stop(Exception):
        pass

    class FakeCluster:
        def __init__(self, n_workers, **kwargs):
            started["n_workers"] = n_workers
            raise Stop

    import distributed

    monkeypatch.setattr(distributed, "LocalCluster", FakeCluster)
    monkeypatch.setattr(os, "sched_getaffinity", lambda pid: {1, 2})
    # What the run sets for its own cluster, restored afterwards.
    monkeypatch.setenv("DASK_LOGGING__DISTRIBUTED", "error")
    monkeypatch.setattr(sys, "warnoptions", list(sys.warnoptions))
    tifffile.imwrite(tmp_path / "in.tif", stack())
    with pytest.raises(Stop):
        cli.main(["smooth-volume", str(tmp_path / "in.tif"), str(tmp_path / "out.tif")])
    assert started == {"n_workers": 2}
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.tif"]  # nothing left behind


def test_version():
    done = subprocess.run([sys.executable, "-m", "drovel", "--version"], capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, f"drovel {drovel.__version__}\n", "")
