"""Benchmark of the Dask path against one threaded whole-array call.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_dask.py [--workers 1,2,4,8,15]
        [--sizes 256,512,768] [--dt 2] [--chunk 128] [--repeat 3] [--dir /tmp/drovel-bench]

1. The 512^3 volume, dt 2: drovel.smooth_volume(threads=n) on the array in
   memory, against drovel.dask.smooth_volume from Zarr on disk to Zarr on
   disk on a LocalCluster of n worker processes of one thread each.
2. Growth with the volume's side (from Zarr to Zarr, all workers).

The volume is the bundled MRI stack tiled to size, with noise, so that the
smoothing sees real structure. Prints a Markdown table per part; medians of
--repeat runs. Not a test: the figures go into python/bench/README.md.
"""

import argparse
import os
import shutil
import statistics
import sys
import time
from pathlib import Path

import dask.array as da
import numpy as np
import zarr
from distributed import Client, LocalCluster

import drovel
import drovel.dask

SAMPLE = Path(__file__).resolve().parents[2] / "samples" / "epi_128x96x24.u8"


def make_volume(side, seed=0):
    epi = np.fromfile(SAMPLE, np.uint8).reshape(24, 96, 128)
    reps = [-(-side // n) for n in epi.shape]
    volume = np.tile(epi, reps)[:side, :side, :side]
    noise = np.random.default_rng(seed).integers(-8, 9, volume.shape, dtype=np.int16)
    return np.clip(volume + noise, 0, 255).astype(np.uint8)


def zarr_input(directory, side, chunk):
    path = directory / f"in_{side}.zarr"
    if not path.exists():
        zarr.save_array(str(path), make_volume(side), chunks=(chunk,) * 3)
    return path


def median_time(run, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def dask_run(client, source, target, dt):
    def run():
        shutil.rmtree(target, ignore_errors=True)
        lazy = drovel.dask.smooth_volume(da.from_zarr(str(source)), dt=dt)
        client.compute(da.to_zarr(lazy, str(target), compute=False)).result()

    return run


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--workers", default="1,2,4,8,15")
    p.add_argument("--sizes", default="256,512,768")
    p.add_argument("--dt", type=float, default=2.0)
    p.add_argument("--chunk", type=int, default=128)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--dir", default="/tmp/drovel-bench")
    args = p.parse_args()
    directory = Path(args.dir)
    directory.mkdir(parents=True, exist_ok=True)
    workers = [int(w) for w in args.workers.split(",")]
    sizes = [int(s) for s in args.sizes.split(",")]
    print(f"drovel {drovel.__version__}, {os.cpu_count()} cores, dt {args.dt}, chunks {args.chunk}^3, "
          f"halo {drovel.dask.halo(args.dt)[0]}, medians of {args.repeat}", flush=True)

    source = zarr_input(directory, 512, args.chunk)
    volume = zarr.open(str(source), mode="r")[:]
    expected = None
    print("\n| workers / threads | threaded call (s) | Dask, Zarr to Zarr (s) | ratio |")
    print("| --- | --- | --- | --- |", flush=True)
    for n in workers:
        threaded = median_time(lambda: drovel.smooth_volume(volume, dt=args.dt, threads=n), args.repeat)
        with LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                          dashboard_address=":0") as cluster, Client(cluster) as client:
            target = directory / "out_512.zarr"
            distributed_time = median_time(dask_run(client, source, target, args.dt), args.repeat)
        if expected is None:
            expected = drovel.smooth_volume(volume, dt=args.dt)
        same = np.array_equal(zarr.open(str(target), mode="r")[:], expected)
        print(f"| {n} | {threaded:.2f} | {distributed_time:.2f} | {distributed_time / threaded:.2f}"
              f"{'' if same else ' (DIFFERENT BYTES)'} |", flush=True)

    n = max(workers)
    print(f"\n| side | voxels | Dask on {n} workers, Zarr to Zarr (s) | ns per voxel |")
    print("| --- | --- | --- | --- |", flush=True)
    with LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        for side in sizes:
            src = zarr_input(directory, side, args.chunk)
            t = median_time(dask_run(client, src, directory / f"out_{side}.zarr", args.dt), args.repeat)
            print(f"| {side} | {side ** 3} | {t:.2f} | {t / side ** 3 * 1e9:.1f} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
