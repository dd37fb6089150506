"""Benchmark of the Dask path against one threaded whole-array call.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_dask.py ratio [options]
    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_dask.py memory [options]
    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_dask.py all    # both, defaults

ratio: the 512^3 volume, dt 2, on the CPUs this process may use (taskset
narrows them; --cpus takes fewer), each configuration timed in turn, round
after round (interleaved), medians of --repeat rounds:
  - threaded: one drovel.smooth_volume(threads=n) on the array in memory;
  - threaded-zarr: the same call reading its input from the Zarr store and
    writing the result to a new one (the I/O share of the Dask runs);
  - dask-threads: drovel.dask.smooth_volume on the array in memory, Dask's
    threaded scheduler with n threads, per chunk side of --chunks;
  - cluster: from the Zarr store to a new one on a LocalCluster of n worker
    processes of one thread each, with the default chunks (the store's,
    merged up to the default min_chunk) and per chunk side;
  - cluster-NxT: the same on N workers of T threads (--shapes).

memory: a volume several times one worker's memory limit, Zarr to Zarr on a
LocalCluster of --mem-workers workers limited to --mem-limit each; the
peak resident memory of each worker (VmHWM of its process, reset before the
run), the time, the spilled bytes, and the result checked against the
whole-array call on slabs of it.

Every Dask result is checked against the whole-array call's bytes. The
volume is the bundled MRI stack tiled to size, with noise of 8 grey levels,
so that the smoothing sees real structure. Prints Markdown tables; not a
test: the figures go into python/bench/README.md.
"""

import argparse
import os
import shutil
import statistics
import sys
import time
import warnings
from pathlib import Path

import dask
import dask.array as da
import numpy as np
import zarr
from distributed import Client, LocalCluster

import drovel
import drovel.dask

SAMPLE = Path(__file__).resolve().parents[2] / "samples" / "epi_128x96x24.u8"


def make_volume(shape, seed=0):
    epi = np.fromfile(SAMPLE, np.uint8).reshape(24, 96, 128)
    reps = [-(-s // n) for s, n in zip(shape, epi.shape)]
    volume = np.tile(epi, reps)[: shape[0], : shape[1], : shape[2]]
    noise = np.random.default_rng(seed).integers(-8, 9, volume.shape, dtype=np.int16)
    return np.clip(volume + noise, 0, 255).astype(np.uint8)


def zarr_input(directory, shape, chunk):
    path = directory / f"in_{'x'.join(map(str, shape))}_{chunk}.zarr"
    if not path.exists():
        if np.prod(shape) <= 512 ** 3:
            zarr.save_array(str(path), make_volume(shape), chunks=(chunk,) * 3)
        else:  # in slabs, to keep the client small
            out = zarr.open(str(path), mode="w", shape=shape, chunks=(chunk,) * 3, dtype=np.uint8)
            for z in range(0, shape[0], chunk):
                out[z:z + chunk] = make_slab(shape, z, min(z + chunk, shape[0]))
    return path


def make_slab(shape, z0, z1):
    """Slices z0..z1 of make_volume(shape) with noise of their own (a large volume)."""
    epi = np.fromfile(SAMPLE, np.uint8).reshape(24, 96, 128)
    zs = np.arange(z0, z1) % 24
    reps = [1, -(-shape[1] // 96), -(-shape[2] // 128)]
    slab = np.tile(epi[zs], reps)[:, : shape[1], : shape[2]]
    noise = np.random.default_rng(z0).integers(-8, 9, slab.shape, dtype=np.int16)
    return np.clip(slab + noise, 0, 255).astype(np.uint8)


def cluster(n_workers, threads, memory_limit="auto"):
    return LocalCluster(n_workers=n_workers, threads_per_worker=threads, processes=True,
                        dashboard_address=None, memory_limit=memory_limit)


def to_zarr(client, lazy, target):
    shutil.rmtree(target, ignore_errors=True)
    work = da.to_zarr(lazy, str(target), compute=False)
    if client is None:
        work.compute(scheduler="threads")
    else:
        client.compute(work).result()


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def load():
    return "load %.1f %.1f %.1f" % os.getloadavg()


def ratio(args):
    directory = Path(args.dir)
    directory.mkdir(parents=True, exist_ok=True)
    cpus = sorted(os.sched_getaffinity(0))[: args.cpus or None]
    os.sched_setaffinity(0, cpus)
    n = len(cpus)
    side = args.side
    chunks = [int(c) for c in args.chunks.split(",")]
    source = zarr_input(directory, (side,) * 3, args.zarr_chunk)
    volume = zarr.open(str(source), mode="r")[:]
    expected = drovel.smooth_volume(volume, dt=args.dt, threads=n)
    print(f"drovel {drovel.__version__}, {side}^3 uint8, dt {args.dt} (halo {drovel.dask.halo(args.dt)[0]}), "
          f"{n} CPUs {cpus[0]}-{cpus[-1]}, Zarr chunks {args.zarr_chunk}^3, medians of {args.repeat} "
          f"interleaved rounds; {load()}", flush=True)

    def check(result, what):
        if not np.array_equal(result, expected):
            raise SystemExit(f"{what}: DIFFERENT BYTES")

    runs = {}

    def threaded():
        drovel.smooth_volume(volume, dt=args.dt, threads=n)

    def threaded_zarr():
        target = directory / "out_threaded.zarr"
        shutil.rmtree(target, ignore_errors=True)
        data = zarr.open(str(source), mode="r")[:]
        zarr.save_array(str(target), drovel.smooth_volume(data, dt=args.dt, threads=n),
                        chunks=(args.zarr_chunk,) * 3)

    runs["threaded call, in memory"] = threaded
    runs["threaded call, Zarr to Zarr"] = threaded_zarr
    for c in chunks:
        def dask_threads(c=c):
            lazy = drovel.dask.smooth_volume(da.from_array(volume, chunks=c), dt=args.dt, min_chunk=0)
            check(lazy.compute(scheduler="threads", num_workers=n), f"dask threads {c}")
        runs[f"Dask threaded scheduler, in memory, chunks {c}^3"] = dask_threads

    clusters = {}
    shapes = [(n, 1)] + [tuple(int(v) for v in s.split("x")) for s in args.shapes.split(",") if s]
    for workers, threads in shapes:
        clusters[(workers, threads)] = Client(cluster(workers, threads))
        drovel.dask.check_workers(clusters[(workers, threads)])
        for c in [None] + chunks:
            def on_cluster(c=c, client=clusters[(workers, threads)]):
                target = directory / "out_cluster.zarr"
                darr = da.from_zarr(str(source))
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", drovel.dask.ChunkMergeWarning)
                    lazy = drovel.dask.smooth_volume(darr if c is None else darr.rechunk(c), dt=args.dt,
                                                     min_chunk=None if c is None else 0)
                to_zarr(client, lazy, target)
            used = "default chunks" if c is None else f"chunks {c}^3"
            runs[f"LocalCluster {workers}x{threads}, Zarr to Zarr, {used}"] = on_cluster

    times = {name: [] for name in runs}
    for round_ in range(args.repeat + 1):  # the first round warms up and is not counted
        for name, run in runs.items():
            t = timed(run)
            if round_:
                times[name].append(t)
        print(f"round {round_} done; {load()}", file=sys.stderr, flush=True)
    check(zarr.open(str(directory / "out_cluster.zarr"), mode="r")[:], "cluster")
    check(zarr.open(str(directory / "out_threaded.zarr"), mode="r")[:], "threaded zarr")
    for client in clusters.values():
        local = client.cluster
        client.close()
        local.close()

    base = statistics.median(times["threaded call, in memory"])
    base_zarr = statistics.median(times["threaded call, Zarr to Zarr"])
    print(f"\n| run | median (s) | all (s) | / threaded call | / threaded call Zarr to Zarr |")
    print("| --- | --- | --- | --- | --- |")
    for name, ts in times.items():
        m = statistics.median(ts)
        print(f"| {name} | {m:.2f} | {' '.join(f'{t:.2f}' for t in ts)} | {m / base:.2f} | {m / base_zarr:.2f} |")
    print(f"\nall results byte-identical to the whole-array call; {load()}", flush=True)


def reset_peak(pids):
    for pid in pids:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")


def peak_rss(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
    return 0


def worker_rss():
    import psutil

    return psutil.Process().memory_info().rss


def spilled_bytes(dask_worker):
    metrics = dask_worker.data.get_metrics() if hasattr(dask_worker.data, "get_metrics") else {}
    return int(metrics.get("disk_write_bytes_total", 0))


def memory(args):
    cpus = sorted(os.sched_getaffinity(0))[: args.cpus or None]
    os.sched_setaffinity(0, cpus)
    directory = Path(args.dir)
    directory.mkdir(parents=True, exist_ok=True)
    shape = tuple(int(v) for v in args.mem_shape.split(","))
    source = zarr_input(directory, shape, args.zarr_chunk)
    target = directory / "out_memory.zarr"
    limit = args.mem_limit
    size = int(np.prod(shape))
    environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ"))
    if args.mmap_threshold:
        environ["MALLOC_MMAP_THRESHOLD_"] = str(args.mmap_threshold)
    print(f"volume {shape} uint8 = {size / 2**20:.0f} MiB ({size / limit:.1f} times one worker's limit of "
          f"{limit / 2**20:.0f} MiB), dt {args.dt}, chunks {args.mem_chunk}^3, {args.mem_workers} workers "
          f"of 1 thread{f', MALLOC_MMAP_THRESHOLD_={args.mmap_threshold}' if args.mmap_threshold else ''}; "
          f"{load()}", flush=True)
    with dask.config.set({"distributed.nanny.pre-spawn-environ": environ}), \
            cluster(args.mem_workers, 1, memory_limit=limit) as lc, Client(lc) as client:
        drovel.dask.check_workers(client)
        pids = client.run(os.getpid)
        idle = client.run(worker_rss)
        reset_peak(pids.values())
        lazy = drovel.dask.smooth_volume(da.from_zarr(str(source)).rechunk(args.mem_chunk), dt=args.dt)
        t = timed(lambda: to_zarr(client, lazy, target))
        peaks = {w: peak_rss(pid) for w, pid in pids.items()}
        spilled = client.run(spilled_bytes)
    print("\n| worker | RSS idle (MiB) | peak RSS in the run (MiB) | spilled to disk (bytes) |")
    print("| --- | --- | --- | --- |")
    for w in sorted(pids):
        print(f"| {w.split(':')[-1]} | {idle[w] / 2**20:.0f} | {peaks[w] / 2**20:.0f} | {spilled[w]} |")
    slab = args.mem_chunk + 2 * drovel.dask.halo(args.dt)[0]
    print(f"\ntime {t:.1f} s ({t / size * 1e9:.1f} ns per voxel); one slab of {slab}^3 is "
          f"{slab ** 3 / 2**20:.0f} MiB; {load()}", flush=True)
    # The whole-array call on slabs along z with a halo, their interiors compared.
    h = drovel.dask.halo(args.dt)[0]
    written = zarr.open(str(target), mode="r")
    data = zarr.open(str(source), mode="r")
    for z0 in (0, shape[0] // 2 - 7, shape[0] - 16):
        z1 = min(z0 + 16, shape[0])
        a, b = max(z0 - h, 0), min(z1 + h, shape[0])
        reference = drovel.smooth_volume(data[a:b], dt=args.dt)[z0 - a:z1 - a]
        if not np.array_equal(written[z0:z1], reference):
            raise SystemExit(f"slices {z0}..{z1}: DIFFERENT BYTES")
    print(f"slices 0..16, {shape[0] // 2 - 7}..{shape[0] // 2 + 9}, {shape[0] - 16}..{shape[0]}: byte-identical "
          f"to the whole-array call on them with their halo", flush=True)
    if not args.keep:
        shutil.rmtree(target, ignore_errors=True)
        shutil.rmtree(source, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("what", choices=["ratio", "memory", "all"], nargs="?", default="all")
    p.add_argument("--side", type=int, default=512)
    p.add_argument("--dt", type=float, default=2.0)
    p.add_argument("--cpus", type=int, default=0, help="use the first CPUs of those allowed (0: all)")
    p.add_argument("--chunks", default="128,256", help="chunk sides of the Dask runs")
    p.add_argument("--shapes", default="", help="more clusters, as WORKERSxTHREADS,...")
    p.add_argument("--zarr-chunk", type=int, default=128)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--mem-shape", default="1536,1024,1024")
    p.add_argument("--mem-chunk", type=int, default=256)
    p.add_argument("--mem-workers", type=int, default=8)
    p.add_argument("--mem-limit", type=int, default=320 * 2**20)
    p.add_argument("--keep", action="store_true", help="keep the memory run's Zarr stores")
    p.add_argument("--mmap-threshold", type=int, default=0,
                   help="MALLOC_MMAP_THRESHOLD_ for the workers of the memory run (0: glibc's own)")
    p.add_argument("--dir", default="/tmp/drovel-bench-dask")
    args = p.parse_args()
    dask.config.set({"distributed.worker.daemon": True})
    if args.what in ("ratio", "all"):
        ratio(args)
    if args.what in ("memory", "all"):
        memory(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
