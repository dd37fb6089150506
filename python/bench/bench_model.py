"""A cost model of drovel.dask.smooth_volume, fitted here and checked against runs.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_model.py [--cpus 8] [--dir DIR]

1. Fit, on single chunks in one process:
   - compute: the library's time for one slab of side s + 2h, one thread,
     t = a + c * voxels, per dt (1, 2, 4) and sample type (uint8, uint16);
     the slowdown when k slabs run at once on k CPUs (memory bandwidth,
     shared caches), and the speedup of one slab on T library threads;
   - I/O, on a worker: reading a slab from a Zarr store of 128^3 Blosc
     chunks (each stored chunk it touches decoded whole), and writing its
     interior as one Zarr chunk, per voxel;
   - the scheduler: the time per task of a LocalCluster on trivial tasks,
     and the fixed cost of a run (a tiny volume from Zarr to Zarr).
2. Print the halo's share of the work for chunk sides 64 to 512 at dt 1, 2, 4.
3. Predict, by list-scheduling the model's task times on the workers in the
   graph's order, the runs of other chunkings and worker counts, run them
   (Zarr to Zarr, uint8, dt 2), and print predicted against measured. The
   slowdown of W slabs at once is measured again just before each run, as
   other work on a shared machine changes it.

Fitting and checking on the same machine under the same load; other helpers'
work on a shared machine shows up as spread, reported beside each figure.
"""

import argparse
import itertools
import os
import shutil
import statistics
import sys
import threading
import time
from pathlib import Path

import dask.array as da
import numpy as np
import zarr
from distributed import Client, LocalCluster

import drovel
import drovel.dask
from drovel import _drovel

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_dask import load, make_volume, to_zarr, zarr_input  # noqa: E402


def median(run, repeat=3):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def slab_of(side, dtype, seed=0):
    volume = make_volume((side,) * 3, seed)
    return volume.astype(np.uint16) * 4 if dtype == np.uint16 else volume


def smooth_in_place(slab, dt, threads=1, bt=20):
    _drovel.smooth_volume(slab, False, dt, dt, dt, bt, False, threads, None)


def fit_compute(dts, sides, repeat):
    """(dt, dtype) -> (a, c): seconds = a + c * slab voxels, one thread."""
    fits = {}
    for dt, dtype in itertools.product(dts, (np.uint8, np.uint16)):
        xs, ys = [], []
        for side in sides:
            base = slab_of(side, dtype)
            bt = 20 if dtype == np.uint8 else 80
            t = median(lambda: smooth_in_place(base.copy(), dt, 1, bt), repeat)
            xs.append(side ** 3)
            ys.append(t)
        c, a = np.polyfit(xs, ys, 1)
        fits[(dt, np.dtype(dtype).name)] = (a, c)
        print(f"| {dt} | {np.dtype(dtype).name} | {' '.join(f'{s}:{t:.3f}' for s, t in zip(sides, ys))} | "
              f"{a * 1e3:.1f} | {c * 1e9:.1f} |", flush=True)
    return fits


def concurrency(side, dt, counts, repeat):
    """k slabs at once on k threads (the library releases the GIL): the slowdown."""
    base = slab_of(side, np.uint8)
    alone = median(lambda: smooth_in_place(base.copy(), dt), repeat)
    factors = {}
    for k in counts:
        def run():
            slabs = [base.copy() for _ in range(k)]
            threads = [threading.Thread(target=smooth_in_place, args=(s, dt)) for s in slabs]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        factors[k] = median(run, repeat) / alone
    return alone, factors


def library_threads(side, dt, counts, repeat):
    base = slab_of(side, np.uint8)
    one = median(lambda: smooth_in_place(base.copy(), dt, 1), repeat)
    return {t: one / median(lambda: smooth_in_place(base.copy(), dt, t), repeat) for t in counts}


def touched(lo, hi, stored, n):
    """The stored chunks along one axis that a read of lo..hi decodes."""
    return (min(hi, n) - 1) // stored - max(lo, 0) // stored + 1


def io_in_worker(source, target, side, h, repeat):
    """On a worker: the medians of reading a slab at (128, 128, 128) with its
    halo, and of writing its interior as one new Zarr chunk."""
    store = zarr.open(source, mode="r")
    lo = 128
    index = (slice(lo - h, lo + side + h),) * 3
    t_read = median(lambda: store[index], repeat)
    data = store[lo:lo + side, lo:lo + side, lo:lo + side]

    def write():
        shutil.rmtree(target, ignore_errors=True)
        out = zarr.open(target, mode="w", shape=data.shape, chunks=data.shape, dtype=data.dtype)
        out[...] = data
    t_write = median(write, repeat)
    shutil.rmtree(target, ignore_errors=True)
    return t_read, t_write


def fit_io(directory, sides, h, repeat):
    """Seconds to decode one stored 128^3 chunk, and per voxel to encode and
    write, measured on a worker (where Blosc runs on one thread)."""
    source = zarr_input(directory, (512,) * 3, 128)
    per_chunk, writes = [], []
    with LocalCluster(n_workers=1, threads_per_worker=1, dashboard_address=None) as lc, Client(lc) as client:
        for side in sides:
            t_read, t_write = client.submit(io_in_worker, str(source), str(directory / "io_out.zarr"), side, h,
                                            repeat, pure=False).result()
            count = touched(128 - h, 128 + side + h, 128, 512) ** 3
            per_chunk.append(t_read / count)
            writes.append(t_write / side ** 3)
            print(f"| {side} | {count} | {t_read * 1e3:.1f} | {t_write * 1e3:.1f} |", flush=True)
    return statistics.median(per_chunk), statistics.median(writes)


def noop(x):
    return x


def scheduler_costs(directory, workers, repeat):
    """(seconds per task at the scheduler, fixed seconds per Zarr-to-Zarr run)."""
    with LocalCluster(n_workers=workers, threads_per_worker=1, dashboard_address=None) as lc, Client(lc) as client:
        n = 2000

        def tasks():
            client.gather(client.map(noop, range(n), pure=False))
        per_task = median(tasks, repeat) / n
        tiny = directory / "tiny.zarr"
        zarr.save_array(str(tiny), make_volume((32,) * 3), chunks=(32,) * 3)

        def run():
            to_zarr(client, drovel.dask.smooth_volume(da.from_zarr(str(tiny)), dt=2.0), directory / "tiny_out.zarr")
        fixed = median(run, repeat)
    return per_task, fixed


def task_times(shape, chunk, h, fit, read, write, per_task, slowdown, stored=128):
    times = []
    for index in itertools.product(*(range(-(-n // chunk)) for n in shape)):
        slab, inner, decoded = 1, 1, 1
        for n, i in zip(shape, index):
            lo, hi = i * chunk, min((i + 1) * chunk, n)
            slab *= min(hi + h, n) - max(lo - h, 0)
            inner *= hi - lo
            decoded *= touched(lo - h, hi + h, stored, n)
        a, c = fit
        times.append((a + c * slab) * slowdown + read * decoded + write * inner + per_task)
    return times


def makespan(times, workers):
    free = [0.0] * workers
    for t in times:  # in the graph's order, each to the first worker free
        i = min(range(workers), key=free.__getitem__)
        free[i] += t
    return max(free)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--cpus", type=int, default=8)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--dir", default="/tmp/drovel-bench-dask")
    p.add_argument("--check", default="2:128,2:256,4:128,4:256,8:96,8:128,8:192,8:256",
                   help="WORKERS:CHUNK runs to predict and measure")
    args = p.parse_args()
    cpus = sorted(os.sched_getaffinity(0))[: args.cpus]
    os.sched_setaffinity(0, cpus)
    directory = Path(args.dir)
    directory.mkdir(parents=True, exist_ok=True)
    print(f"drovel {drovel.__version__}, {len(cpus)} CPUs {cpus[0]}-{cpus[-1]}; {load()}\n", flush=True)

    print("compute, one thread: t = a + c * slab voxels\n")
    print("| dt | dtype | slab side: seconds | a (ms) | c (ns per voxel) |")
    print("| --- | --- | --- | --- | --- |", flush=True)
    # Sides of the slabs of chunks of 64, 128 and 192 at dt 2: the sizes the runs smooth.
    fits = fit_compute((1.0, 2.0, 4.0), (74, 138, 202), args.repeat)

    alone, factors = concurrency(160, 2.0, sorted({1, 2, 4, len(cpus)}), args.repeat)
    print(f"\nk slabs of 160^3 at once on k CPUs, dt 2 (one alone: {alone:.3f} s): slowdown "
          + ", ".join(f"k={k}: {f:.2f}" for k, f in factors.items()))
    speedups = library_threads(256, 2.0, sorted({1, 2, 4, len(cpus)}), args.repeat)
    print("one slab of 256^3 on T library threads, dt 2: speedup "
          + ", ".join(f"T={t}: {s:.2f}" for t, s in speedups.items()) + f"; {load()}", flush=True)

    h = drovel.dask.halo(2.0)[0]
    print("\nI/O on a worker, Zarr (Blosc lz4) on /tmp, 128^3 stored chunks\n")
    print("| chunk side | stored chunks decoded | read slab with halo (ms) | write chunk (ms) |")
    print("| --- | --- | --- | --- |", flush=True)
    read, write = fit_io(directory, (96, 128, 192, 256), h, args.repeat)
    print(f"\nread {read * 1e3:.2f} ms per stored chunk decoded, write {write * 1e9:.1f} ns per voxel", flush=True)

    per_task, fixed = scheduler_costs(directory, len(cpus), args.repeat)
    print(f"scheduler: {per_task * 1e3:.2f} ms per trivial task on {len(cpus)} workers; a 32^3 run Zarr to Zarr "
          f"takes {fixed:.2f} s (the fixed cost per run); {load()}\n", flush=True)

    print("halo share of the work of an interior chunk, 1 - s^3 / (s + 2h)^3\n")
    print("| side | dt 1 (h 3) | dt 2 (h 5) | dt 4 (h 9) |")
    print("| --- | --- | --- | --- |")
    for s in (64, 96, 128, 192, 256, 384, 512):
        print(f"| {s} | " + " | ".join(f"{1 - s ** 3 / (s + 2 * drovel.dask.halo(d)[0]) ** 3:.1%}"
                                        for d in (1.0, 2.0, 4.0)) + " |")

    print("\npredicted against measured, 512^3 uint8, dt 2, Zarr to Zarr, W workers of one thread\n")
    print("| workers | chunk | tasks | slowdown of W slabs at once | predicted (s) | measured (s) | error | load |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |", flush=True)
    source = zarr_input(directory, (512,) * 3, 128)
    expected = drovel.smooth_volume(zarr.open(str(source), mode="r")[:], dt=2.0, threads=len(cpus))
    errors = []
    for run_case in args.check.split(","):
        workers, chunk = (int(v) for v in run_case.split(":"))
        # Other work on a shared machine changes how much W slabs at once slow
        # each other: measured again just before the run it is checked against.
        slowdown = concurrency(160, 2.0, [workers], args.repeat)[1][workers]
        times = task_times((512,) * 3, chunk, h, fits[(2.0, "uint8")], read, write, 2 * per_task, slowdown)
        predicted = makespan(times, workers) + fixed
        with LocalCluster(n_workers=workers, threads_per_worker=1, dashboard_address=None) as lc, \
                Client(lc) as client:
            target = directory / "model_out.zarr"

            def run():
                lazy = drovel.dask.smooth_volume(da.from_zarr(str(source)).rechunk(chunk), dt=2.0, min_chunk=0)
                to_zarr(client, lazy, target)
            run()  # warm the workers
            measured = median(run, args.repeat)
        if not np.array_equal(zarr.open(str(target), mode="r")[:], expected):
            raise SystemExit(f"{run_case}: DIFFERENT BYTES")
        errors.append(predicted / measured - 1)
        print(f"| {workers} | {chunk} | {len(times)} | {slowdown:.2f} | {predicted:.2f} | {measured:.2f} | "
              f"{errors[-1]:+.0%} | {os.getloadavg()[0]:.1f} |", flush=True)
    shutil.rmtree(directory / "model_out.zarr", ignore_errors=True)
    print(f"\nlargest error {max(abs(e) for e in errors):.0%}; all results byte-identical; {load()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
