"""The command line: smoothing of volumes and stacks in Zarr or TIFF on Dask.

    python3 -m drovel smooth-volume IN OUT --dt 2 --bt 20 [--scheduler ADDRESS]
    python3 -m drovel smooth-slices IN OUT --dt 1.5 --bt 20

IN and OUT are Zarr arrays (a folder; read and written chunk by chunk, for
data larger than memory) or TIFF stacks (``.tif``/``.tiff``, read whole
through tifffile, for data that fits). Without ``--scheduler`` a
LocalCluster of worker processes runs the work on this machine; with it, the
cluster at that address does, and its workers must see IN and OUT at the
same paths.

IN holds uint8 or uint16 samples; OUT gets the same type, and ``--bt`` counts
grey levels of it (1..65535 for uint16).
"""

import argparse
import os
import sys

import numpy as np


def _is_tiff(path):
    return path.lower().endswith((".tif", ".tiff"))


def _dt(text):
    parts = [float(p) for p in text.split(",")]
    return parts[0] if len(parts) == 1 else tuple(parts)


def _chunks(text):
    parts = tuple(int(p) for p in text.split(","))
    if any(p < 1 for p in parts):
        raise argparse.ArgumentTypeError("chunk sizes must be at least 1")
    return parts


def _parser():
    p = argparse.ArgumentParser(prog="python3 -m drovel", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    for name, what in (("smooth-volume", "smooth a (z, y, x) volume with the 3D mask"),
                       ("smooth-slices", "smooth a (z, y, x) stack slice by slice")):
        s = sub.add_parser(name, help=what, description=what)
        s.add_argument("input", metavar="IN", help="Zarr array (folder) or TIFF stack")
        s.add_argument("output", metavar="OUT", help="Zarr array (folder) or TIFF stack to write")
        s.add_argument("--dt", type=_dt, default=1.0,
                       help="distance threshold, or DZ,DY,DX (volume) / DY,DX (slices) (default 1)")
        s.add_argument("--bt", type=int, default=20, help="brightness threshold in grey levels of IN's type, at least 1; "
                            "at most 65535 for uint16 (default 20)")
        s.add_argument("--flat", action="store_true", help="the flat 3x3(x3) block instead of the Gaussian")
        s.add_argument("--exclude-centre", action="store_true", help="leave the centre out of the mean")
        s.add_argument("--chunks", type=_chunks, metavar="Z,Y,X",
                       help="chunks to work in (default: the Zarr input's, or 64,256,256 for TIFF)")
        s.add_argument("--component", help="array inside a Zarr group IN")
        s.add_argument("--scheduler", metavar="ADDRESS",
                       help="address of a running Dask scheduler (default: a LocalCluster)")
        s.add_argument("--workers", type=int, default=0,
                       help="LocalCluster worker processes (default: one per core)")
        s.add_argument("--overwrite", action="store_true", help="replace an existing Zarr OUT")
    return p


def _regular(chunks):
    """Whether Zarr can store these dask chunks: equal but for the last."""
    return all(len(set(c[:-1])) <= 1 and (len(c) == 1 or c[-1] <= c[0]) for c in chunks)


def _read(args):
    import dask.array as da

    if _is_tiff(args.input):
        import tifffile

        data = tifffile.imread(args.input)
        darr = da.from_array(data, chunks=args.chunks or (64, 256, 256)[-data.ndim:])
        return darr, None
    darr = da.from_zarr(args.input, component=args.component)
    zarr_chunks = tuple(c[0] for c in darr.chunks)
    if args.chunks:
        darr = darr.rechunk(args.chunks)
    return darr, zarr_chunks


def run(args):
    import dask.array as da
    from distributed import Client, LocalCluster, progress

    from . import dask as ddask

    darr, zarr_chunks = _read(args)
    volume = args.command == "smooth-volume"
    func = ddask.smooth_volume if volume else ddask.smooth_slices
    result = func(darr, bt=args.bt, dt=args.dt, flat=args.flat, exclude_centre=args.exclude_centre)

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        workers = args.workers or os.cpu_count() or 1
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        print(f"drovel: {args.input} {darr.shape} in chunks {tuple(c[0] for c in result.chunks)} "
              f"on {len(client.scheduler_info()['workers'])} workers", file=sys.stderr)
        if _is_tiff(args.output):
            import tifffile

            future = client.compute(result)
            progress(future)
            tifffile.imwrite(args.output, np.asarray(future.result()))
        else:
            if not _regular(result.chunks):
                # Zarr stores equal chunks only: those of the input, or the first.
                result = result.rechunk(zarr_chunks or tuple(c[0] for c in result.chunks))
            store = da.to_zarr(result, args.output, overwrite=args.overwrite, compute=False)
            future = client.compute(store)
            progress(future)
            future.result()
        print(file=sys.stderr)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return 0


def main(argv=None):
    args = _parser().parse_args(argv)
    try:
        return run(args)
    except (TypeError, ValueError, FileNotFoundError) as e:
        print(f"drovel: {e}", file=sys.stderr)
        return 2
