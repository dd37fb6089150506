"""The command line: refusals in one line, OUT replaced whole or not at all, signals."""

import errno
import logging
import os
import queue
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest
import tifffile
import zarr
from distributed import Client, LocalCluster

import drovel
import drovel.dask
from drovel import cli

GUARD = 120  # seconds: only against a hang, never reached by a working run


@pytest.fixture(scope="module")
def address():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster):
            yield cluster.scheduler.address


@pytest.fixture
def run(address, capsys):
    """main() in this process on the test cluster: (status, lines on standard error)."""
    levels = {n: logging.getLogger(n).level for n in ("distributed", "asyncio", "tornado")}

    def call(*argv):
        capsys.readouterr()
        # A hung run is stopped as Ctrl-C would stop it, and fails.
        watchdog = threading.Timer(GUARD, os.kill, (os.getpid(), signal.SIGINT))
        watchdog.start()
        try:
            status = cli.main([str(a) for a in argv] + ["--scheduler", address])
        except SystemExit as e:  # argparse
            status = e.code
        finally:
            watchdog.cancel()
        out, err = capsys.readouterr()
        assert out == ""
        return status, err.splitlines()

    yield call
    for name, level in levels.items():
        logging.getLogger(name).setLevel(level)


def snapshot(folder):
    """Every file and folder under `folder`, hidden ones too, with the files' bytes."""
    folder = Path(folder)
    return {str(p.relative_to(folder)): (p.read_bytes() if p.is_file() and not p.is_symlink() else p.is_symlink())
            for p in sorted(folder.rglob("*"))}


def volume(shape=(6, 20, 24), dtype=np.uint8, seed=0):
    return np.random.default_rng(seed).integers(0, 200, shape).astype(dtype)


# -- refusals ----------------------------------------------------------------

def _same_zarr(d):
    zarr.save_array(str(d / "s.zarr"), volume(), chunks=(3, 10, 12))
    return ["smooth-volume", "s.zarr", "s.zarr", "--dt", "2", "--overwrite"], ["same store", "s.zarr"]


def _same_zarr_through_symlink(d):
    zarr.save_array(str(d / "s.zarr"), volume(), chunks=(3, 10, 12))
    (d / "link.zarr").symlink_to("s.zarr")
    return ["smooth-volume", "s.zarr", "link.zarr", "--overwrite"], ["same store", "link.zarr"]


def _group(d):
    g = zarr.open_group(str(d / "g.zarr"), mode="w")
    g.create_dataset("a", data=volume())
    return g


def _same_component(d):
    _group(d)
    return ["smooth-volume", "g.zarr", "g.zarr/a", "--component", "a", "--overwrite"], ["same store", "'a'"]


def _input_inside_output(d):
    _group(d)
    return ["smooth-volume", "g.zarr/a", "g.zarr", "--overwrite"], ["g.zarr/a lies inside OUT g.zarr"]


def _output_inside_input(d):
    zarr.save_array(str(d / "s.zarr"), volume())
    return ["smooth-volume", "s.zarr", "s.zarr/o.zarr"], ["OUT s.zarr/o.zarr lies inside IN s.zarr"]


def _same_tiff_u16(d):
    tifffile.imwrite(d / "t.tif", volume(dtype=np.uint16))
    return ["smooth-slices", "t.tif", "t.tif", "--bt", "90"], ["same file", "t.tif"]


def _tiff_hard_link(d):
    tifffile.imwrite(d / "t.tif", volume())
    os.link(d / "t.tif", d / "h.tif")
    return ["smooth-slices", "t.tif", "h.tif"], ["same file", "h.tif"]


def _missing_store(d):
    return ["smooth-volume", "nope.zarr", "o.zarr"], ["cannot read nope.zarr", "no such"]


def _group_without_component(d):
    _group(d)
    return ["smooth-volume", "g.zarr", "o.zarr"], ["g.zarr is a Zarr group", "--component", "arrays: a"]


def _missing_component(d):
    _group(d)
    return ["smooth-volume", "g.zarr", "o.zarr", "--component", "b"], ["g.zarr", "no member 'b'", "arrays: a"]


def _output_under_proc(d):
    zarr.save_array(str(d / "s.zarr"), volume())
    return ["smooth-volume", "s.zarr", "/proc/drovel-test-out.zarr"], ["cannot write /proc/drovel-test-out.zarr",
                                                                      "in /proc"]


def _output_in_missing_folder(d):
    tifffile.imwrite(d / "t.tif", volume())
    return ["smooth-volume", "t.tif", "no/o.tif"], ["cannot write no/o.tif", "no folder"]


def _rerun_without_overwrite(d):
    zarr.save_array(str(d / "s.zarr"), volume())
    zarr.save_array(str(d / "o.zarr"), volume(seed=1))
    return ["smooth-volume", "s.zarr", "o.zarr"], ["o.zarr exists", "--overwrite"]


def _overwrite_a_folder_not_zarr(d):
    zarr.save_array(str(d / "s.zarr"), volume())
    (d / "data").mkdir()
    (d / "data" / "notes.txt").write_text("mine")
    return ["smooth-volume", "s.zarr", "data", "--overwrite"], ["data", "holds no Zarr", "not replaced"]


def _int16(d):
    zarr.save_array(str(d / "i.zarr"), volume(dtype=np.int16))
    return ["smooth-volume", "i.zarr", "o.zarr"], ["i.zarr holds int16 samples", "uint8 or uint16"]


def _rgb(d):
    tifffile.imwrite(d / "rgb.tif", volume((8, 8, 3)), photometric="rgb")
    return ["smooth-slices", "rgb.tif", "o.tif"], ["rgb.tif is a colour image", "3 samples per pixel", "split"]


def _rgb_planar(d):
    tifffile.imwrite(d / "rgb.tif", volume((3, 8, 8)), photometric="rgb", planarconfig="separate")
    return ["smooth-volume", "rgb.tif", "o.tif"], ["rgb.tif is a colour image", "axes SYX", "split"]


def _imagej_channels(d):
    tifffile.imwrite(d / "c.tif", volume((2, 8, 8)), imagej=True, metadata={"axes": "CYX"})
    return ["smooth-volume", "c.tif", "o.tif"], ["c.tif is a colour image", "2 channels", "split"]


def _image_for_volume(d):
    tifffile.imwrite(d / "i.tif", volume((20, 24)))
    return ["smooth-volume", "i.tif", "o.tif"], ["i.tif has 2 dimensions", "smooth-slices"]


def _bt_too_high(d):
    tifffile.imwrite(d / "t.tif", volume(dtype=np.uint16))
    return ["smooth-volume", "t.tif", "o.tif", "--bt", "70000"], ["--bt must be in 1..65535, got 70000"]


def _dt_per_axis(d):
    zarr.save_array(str(d / "s.zarr"), volume())
    return ["smooth-volume", "s.zarr", "o.zarr", "--dt", "1,1,400"], ["--dt DX", "below 322"]


def _dt_not_a_number(d):
    zarr.save_array(str(d / "s.zarr"), volume())
    return ["smooth-slices", "s.zarr", "o.zarr", "--dt", "wide"], ["argument --dt", "'wide'", "--help"]


def _chunks_of_another_rank(d):
    zarr.save_array(str(d / "s.zarr"), volume())
    return ["smooth-volume", "s.zarr", "o.zarr", "--chunks", "4,4"], ["--chunks gives 2 sizes", "s.zarr has 3 axes"]


def _not_a_tiff(d):
    (d / "t.tif").write_bytes(b"not an image")
    return ["smooth-volume", "t.tif", "o.tif"], ["cannot read t.tif"]


REFUSALS = {f.__name__.strip("_").replace("_", " "): f for f in [
    _same_zarr, _same_zarr_through_symlink, _same_component, _input_inside_output, _output_inside_input,
    _same_tiff_u16, _tiff_hard_link, _missing_store, _group_without_component, _missing_component,
    _output_under_proc, _output_in_missing_folder, _rerun_without_overwrite, _overwrite_a_folder_not_zarr,
    _int16, _rgb, _rgb_planar, _imagej_channels, _image_for_volume, _bt_too_high, _dt_per_axis,
    _dt_not_a_number, _chunks_of_another_rank, _not_a_tiff]}


@pytest.mark.parametrize("case", REFUSALS.values(), ids=REFUSALS.keys())
def test_refusals_are_one_line_naming_path_and_reason(run, tmp_path, monkeypatch, case):
    monkeypatch.chdir(tmp_path)
    argv, fragments = case(tmp_path)
    before = snapshot(tmp_path)
    status, lines = run(*argv)
    assert status == 2
    assert len(lines) == 1 and lines[0].startswith("drovel: "), lines
    for fragment in fragments:
        assert fragment in lines[0]
    assert "darr" not in lines[0] and "%r" not in lines[0]
    assert snapshot(tmp_path) == before  # nothing written, nothing left
    assert not os.path.exists("/proc/drovel-test-out.zarr")


# -- OUT: replaced whole, or not at all --------------------------------------

def test_outputs_replace_earlier_ones_keeping_their_permissions(run, tmp_path, epi):
    source = tmp_path / "in.zarr"
    zarr.save_array(str(source), epi, chunks=(8, 32, 32))
    expected = drovel.smooth_volume(epi, dt=2.0)
    earlier_tif, earlier_zarr, new_tif = tmp_path / "old.tif", tmp_path / "old.zarr", tmp_path / "new.tif"
    tifffile.imwrite(earlier_tif, volume())
    earlier_tif.chmod(0o640)
    zarr.save_array(str(earlier_zarr), volume(), chunks=(2, 5, 5))
    earlier_zarr.chmod(0o750)
    for target, more in [(earlier_tif, []), (earlier_zarr, ["--overwrite"]), (new_tif, [])]:
        assert run("smooth-volume", source, target, "--dt", "2", *more) == (0, [])
    assert np.array_equal(tifffile.imread(earlier_tif), expected)
    assert np.array_equal(zarr.open(str(earlier_zarr), mode="r")[:], expected)
    assert np.array_equal(tifffile.imread(new_tif), expected)
    umask = os.umask(0o022)
    os.umask(umask)
    assert [p.stat().st_mode & 0o777 for p in (earlier_tif, earlier_zarr, new_tif)] == \
        [0o640, 0o750, 0o666 & ~umask]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.zarr", "new.tif", "old.tif", "old.zarr"]


def test_a_volume_three_wide_in_x_is_written_as_grey_pages(run, tmp_path):
    data = volume((5, 12, 3))
    zarr.save_array(str(tmp_path / "in.zarr"), data)
    assert run("smooth-volume", tmp_path / "in.zarr", tmp_path / "out.tif") == (0, [])
    with tifffile.TiffFile(tmp_path / "out.tif") as tif:
        assert tif.series[0].keyframe.samplesperpixel == 1
        assert np.array_equal(tif.asarray(), drovel.smooth_volume(data))


def _tiff_full_disk(monkeypatch, target):
    def imwrite(path, data, **kwargs):
        Path(path).write_bytes(b"II*\0" + bytes(100))  # half a file, then the disk is full
        raise OSError(errno.ENOSPC, "No space left on device")

    monkeypatch.setattr(tifffile, "imwrite", imwrite)


def _tiff_replace_fails(monkeypatch, target):
    replace = os.replace

    def failing(src, dst, *args, **kwargs):
        if os.fspath(dst) == str(target.resolve()):
            raise OSError(errno.EIO, "Input/output error")
        return replace(src, dst, *args, **kwargs)

    monkeypatch.setattr(os, "replace", failing)


def _zarr_full_disk(monkeypatch, target):
    smooth_volume = drovel.dask.smooth_volume

    def with_a_failing_chunk(darr, **kwargs):
        def fail(block, block_id=None):  # runs on a worker, sent there by value
            if block_id == (0, 0, 0):
                raise OSError(errno.ENOSPC, "No space left on device")
            return block

        return smooth_volume(darr, **kwargs).map_blocks(fail, dtype=darr.dtype, meta=np.empty((0, 0, 0), darr.dtype))

    monkeypatch.setattr(drovel.dask, "smooth_volume", with_a_failing_chunk)


def _zarr_rename_in_fails(monkeypatch, target):
    rename = os.rename

    def failing(src, dst, *args, **kwargs):
        # The new store's move in; the earlier one is already aside.
        if os.fspath(dst) == str(target.resolve()) and not os.path.basename(src).startswith(f".{target.name}.old."):
            raise OSError(errno.EIO, "Input/output error")
        return rename(src, dst, *args, **kwargs)

    monkeypatch.setattr(os, "rename", failing)


FAILURES = {
    "tiff, full disk": (".tif", _tiff_full_disk, "No space left on device"),
    "tiff, replace fails": (".tif", _tiff_replace_fails, "Input/output error"),
    "zarr, full disk on a worker": (".zarr", _zarr_full_disk, "No space left on device"),
    "zarr, rename in fails": (".zarr", _zarr_rename_in_fails, "Input/output error"),
}


def earlier_output(target):
    """An output from an earlier run, TIFF or Zarr by the target's suffix."""
    if target.suffix == ".tif":
        tifffile.imwrite(target, volume())
    else:
        zarr.save_array(str(target), volume(), chunks=(2, 5, 5))


@pytest.mark.parametrize("suffix, fault, reason", FAILURES.values(), ids=FAILURES.keys())
def test_a_failed_write_keeps_the_earlier_output_and_leaves_nothing(run, tmp_path, monkeypatch, epi,
                                                                    suffix, fault, reason):
    source = tmp_path / "in.zarr"
    zarr.save_array(str(source), epi, chunks=(8, 32, 32))
    target = tmp_path / ("out" + suffix)
    earlier_output(target)
    before = snapshot(tmp_path)
    fault(monkeypatch, target)
    status, lines = run("smooth-volume", source, target, "--overwrite")
    assert status == 2
    assert lines == [f"drovel: cannot write {target}: {reason}"]
    assert snapshot(tmp_path) == before


# -- signals -----------------------------------------------------------------

def _await_exits(pids, deadline):
    """Waits for each process to end (its pidfd turns readable), or the deadline."""
    import select

    for pid in pids:
        try:
            fd = os.pidfd_open(pid)
        except ProcessLookupError:
            continue
        try:
            select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        finally:
            os.close(fd)


def _live_processes_in_group(pgid):
    alive = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid and fields[0] != "Z":
                alive.append(int(entry.name))
    return alive


@pytest.fixture(scope="module")
def long_volume(tmp_path_factory):
    # One chunk, which the mask of dt 20 (reach 41) keeps a worker on for
    # minutes; the other worker stays idle, as free to hear Ctrl-C.
    folder = tmp_path_factory.mktemp("long")
    data = volume((96, 160, 160), seed=3)
    zarr.save_array(str(folder / "long.zarr"), data, chunks=data.shape)
    return folder / "long.zarr"


@pytest.mark.parametrize("signum, to_group, suffix", [
    (signal.SIGINT, True, ".zarr"),  # Ctrl-C: the terminal signals every process of the job
    (signal.SIGTERM, False, ".tif"),
], ids=["SIGINT to the job, zarr", "SIGTERM, tiff"])
def test_a_signal_stops_the_run_and_keeps_the_earlier_output(tmp_path, long_volume, signum, to_group, suffix):
    target = tmp_path / ("out" + suffix)
    earlier_output(target)
    before = snapshot(tmp_path)
    proc = subprocess.Popen([sys.executable, "-m", "drovel", "smooth-volume", str(long_volume), str(target),
                             "--dt", "20", "--workers", "2", "--overwrite", "--verbose"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    lines = queue.Queue()

    def read():
        for line in proc.stderr:
            lines.put(line)
        lines.put(None)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        started = lines.get(timeout=GUARD)  # the work is handed to the cluster
        assert started is not None and started.startswith("drovel: smoothing"), started
        if to_group:
            os.killpg(proc.pid, signum)
        else:
            os.kill(proc.pid, signum)
        status = proc.wait(timeout=GUARD)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    reader.join(timeout=GUARD)
    rest = []
    while (line := lines.get_nowait()) is not None:
        rest.append(line.rstrip("\n"))
    assert status == 128 + signum
    assert rest == [f"drovel: {'interrupted' if signum == signal.SIGINT else 'terminated'}"]
    assert proc.stdout.read() == ""
    assert snapshot(tmp_path) == before
    # The cluster's processes end with it (multiprocessing's tracker just after).
    _await_exits(_live_processes_in_group(proc.pid), time.monotonic() + GUARD)
    assert _live_processes_in_group(proc.pid) == []


def test_a_run_on_its_own_cluster_is_quiet(tmp_path, epi16):
    source, target = tmp_path / "in.tif", tmp_path / "out.zarr"
    tifffile.imwrite(source, epi16)
    done = subprocess.run([sys.executable, "-m", "drovel", "smooth-slices", str(source), str(target), "--bt", "90",
                           "--dt", "1.5", "--workers", "2"], capture_output=True, text=True, timeout=GUARD)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    assert np.array_equal(zarr.open(str(target), mode="r")[:], drovel.smooth_slices(epi16, bt=90, dt=1.5))
