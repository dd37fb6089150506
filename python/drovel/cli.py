"""The command line: smoothing of volumes and stacks in Zarr or TIFF on Dask.

    python3 -m drovel smooth-volume IN OUT --dt 2 --bt 20 [--scheduler ADDRESS]
    python3 -m drovel smooth-slices IN OUT --dt 1.5 --bt 20

IN and OUT are Zarr arrays (a folder; read and written chunk by chunk, for
data larger than memory) or TIFF stacks (``.tif``/``.tiff``, read whole
through tifffile, for data that fits; a TIFF OUT of a TIFF IN keeps IN's
pixel size and ImageJ calibration: spacing, unit, display range, Info).
Without ``--scheduler`` a LocalCluster of worker processes, one per CPU this
process may use, runs the work on this machine; with it, the cluster at that
address does, and its workers must see IN and OUT at the same paths. Either
way the workers must import this drovel, of the same version: checked before
any work (status 1 otherwise).

IN holds uint8 or uint16 samples, one grey sample per pixel (colour TIFFs
are refused: split the channels first); OUT gets the same type, and ``--bt``
counts grey levels of it (1..65535 for uint16). IN and OUT must be different
stores, neither inside the other.

OUT is written beside itself under a hidden name (``.NAME.XXXXXXXX``) and
takes its place only once complete, so an earlier OUT stays as it was when
the run fails or is stopped. A TIFF OUT is always replaced (keeping its
permissions); a Zarr OUT only with ``--overwrite``, and only a Zarr array
or group.

Exit status: 0 done; 2 a fault of the arguments, of IN or of OUT (one line
on standard error); 1 another failure; 130 or 143 stopped by SIGINT
(Ctrl-C) or SIGTERM. A run prints nothing unless standard error is a
terminal (a line and a progress bar) or ``--verbose`` is given (the line).
"""

from __future__ import annotations

import argparse
import contextlib
import errno
import functools
import logging
import os
import shutil
import signal
import stat
import sys
import tempfile
import warnings
from types import FrameType
from typing import TYPE_CHECKING, Any, Callable, Iterator, NoReturn, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

from . import _checks

if TYPE_CHECKING:  # imported where used: the command needs them, the package does not
    import dask.array as da
    import tifffile
    import zarr
    from dask.delayed import Delayed
    from distributed import Client, Future, LocalCluster

# A signal's disposition, as signal.signal takes and returns it.
_Handler = Union[Callable[[int, Optional[FrameType]], Any], int, signal.Handlers, None]


class _Refused(Exception):
    """A fault of the arguments, of IN or of OUT: one line, status 2."""


class _Failed(Exception):
    """The work failed on the cluster: one line, status 1."""


class _Stopped(KeyboardInterrupt):
    """SIGINT or SIGTERM; a KeyboardInterrupt, so that distributed's waits cancel too."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


class _Signals:
    """SIGINT and SIGTERM raised as _Stopped in the main thread.

    Within held() a signal is kept and raised as the block ends, so that
    starting the cluster, closing it and replacing OUT are never left half
    done. Only the first signal is raised: the clean-up it starts runs to
    its end.
    """

    NAMES: dict[int, str] = {signal.SIGINT: "interrupted", signal.SIGTERM: "terminated"}

    def __init__(self) -> None:
        self.pending: Optional[int] = None
        self.raised = False
        self.holding = 0
        self.previous: dict[int, _Handler] = {}

    def install(self) -> None:
        for signum in self.NAMES:
            # Also over an inherited SIG_IGN (a job started with & by a script).
            self.previous[signum] = signal.signal(signum, self._handler)

    def restore(self) -> None:
        for signum, handler in self.previous.items():
            signal.signal(signum, handler)

    def _handler(self, signum: int, frame: Optional[FrameType]) -> None:
        if self.pending is None:
            self.pending = signum
        if not self.holding:
            self._raise()

    def _raise(self) -> None:
        if self.pending is not None and not self.raised:
            self.raised = True
            raise _Stopped(self.pending)

    @contextlib.contextmanager
    def held(self) -> Iterator[None]:
        self.holding += 1
        try:
            yield
        finally:
            self.holding -= 1
        if not self.holding:
            self._raise()


@contextlib.contextmanager
def _workers_deaf_to_sigint() -> Iterator[None]:
    """SIGINT ignored by the worker processes started meanwhile, which inherit
    the disposition: Ctrl-C, which the terminal sends to every process of
    the job, then stops this process alone, and the clean-up stays its own.
    Blocked here the while, so that one sent now is kept, not lost."""
    before = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    handler = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, handler)
        signal.pthread_sigmask(signal.SIG_SETMASK, before)


def _is_tiff(path: str) -> bool:
    return path.lower().endswith((".tif", ".tiff"))


def _dt(text: str) -> Union[float, tuple[float, ...]]:
    try:
        parts = [float(p) for p in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number or numbers separated by commas") from None
    return parts[0] if len(parts) == 1 else tuple(parts)


def _chunks(text: str) -> tuple[int, ...]:
    try:
        parts = tuple(int(p) for p in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not whole numbers separated by commas") from None
    if any(p < 1 for p in parts):
        raise argparse.ArgumentTypeError("chunk sizes must be at least 1")
    return parts


def _workers(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 0:
        raise argparse.ArgumentTypeError("the worker count must be at least 0 (0: one per core)")
    return value


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line, as every other refusal; the usage is a --help away.
        self.exit(2, f"drovel: {message} (see {self.prog} --help)\n")


def _parser() -> argparse.ArgumentParser:
    from . import __version__

    p = _Parser(prog="python3 -m drovel", description=__doc__,
                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--version", action="version", version=f"drovel {__version__}")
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
        s.add_argument("--workers", type=_workers, default=0,
                       help="LocalCluster worker processes (default: one per CPU this process may use)")
        s.add_argument("--overwrite", action="store_true", help="replace an existing Zarr OUT")
        s.add_argument("--verbose", action="store_true",
                       help="print the line on the work once it is handed to the workers, "
                            "also when standard error is no terminal")
    return p


def _reason(error: OSError) -> str:
    """The system's words for an OSError, without the errno and path around them."""
    return error.strerror or str(error) or type(error).__name__


def _umask() -> int:
    # Read, not set and reset: other threads may be creating files.
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except OSError:
        pass
    return 0o022


# -- IN ----------------------------------------------------------------------

_COLOUR_AXES = {"S": "samples per pixel", "C": "channels"}


def _read_tiff(path: str) -> tuple[npt.NDArray[Any], dict[str, Any]]:
    import tifffile

    try:
        with tifffile.TiffFile(path) as tif:
            series = tif.series[0]
            page = series.keyframe
            photometric = getattr(page.photometric, "name", str(page.photometric))
            colour = [f"{series.shape[series.axes.index(a)]} {what}" for a, what in _COLOUR_AXES.items()
                      if a in series.axes]
            if page.samplesperpixel > 1 or photometric in ("RGB", "YCBCR", "SEPARATED", "CIELAB") or colour:
                what = ", ".join(colour) or f"{page.samplesperpixel} samples per pixel"
                raise _Refused(
                    f"{path} is a colour image ({photometric}, {what}, axes {series.axes}): the smoothing "
                    f"takes one grey sample per pixel; split the channels into greyscale TIFFs and "
                    f"smooth each")
            return series.asarray(), _tiff_calibration(tif, series, page)
    except OSError as e:
        raise _Refused(f"cannot read {path}: {_reason(e)}") from None
    except (tifffile.TiffFileError, ValueError, IndexError) as e:
        raise _Refused(f"cannot read {path} as a TIFF: {e}") from None


# Written anew by tifffile from the array itself.
_IMAGEJ_SHAPE_KEYS = {"ImageJ", "images", "slices", "frames", "channels", "hyperstack", "mode"}


def _tiff_calibration(tif: tifffile.TiffFile, series: tifffile.TiffPageSeries,
                      page: tifffile.TiffPage) -> dict[str, Any]:
    """What a TIFF OUT takes from IN: the pixel size and the ImageJ
    calibration (spacing, unit, display range, Info, ...)."""
    tags = page.tags
    calibration: dict[str, Any] = {}
    if "XResolution" in tags and "YResolution" in tags:
        calibration["resolution"] = (tuple(tags["XResolution"].value), tuple(tags["YResolution"].value))
        if "ResolutionUnit" in tags:
            calibration["resolutionunit"] = int(tags["ResolutionUnit"].value)
    imagej = tif.imagej_metadata
    if imagej:
        calibration["imagej"] = dict({k: v for k, v in imagej.items() if k not in _IMAGEJ_SHAPE_KEYS},
                                     axes=series.axes)
    return calibration


def _array_names(group: zarr.Group, most: int = 8) -> str:
    import zarr

    names: list[str] = []
    group.visititems(lambda name, node: names.append(name) if isinstance(node, zarr.Array) else None)
    if not names:
        return "none"
    return ", ".join(names[:most]) + (f" and {len(names) - most} more" if len(names) > most else "")


def _open_zarr(path: str, component: Optional[str]) -> tuple[zarr.Array, str]:
    import zarr

    if not os.path.exists(path):
        raise _Refused(f"cannot read {path}: no such Zarr store (nor a file or folder of that name)")
    if os.path.isfile(path) and not path.lower().endswith(".zip"):
        raise _Refused(f"cannot read {path}: a file, neither a Zarr store (a folder) nor a TIFF (.tif, .tiff)")
    try:
        node = zarr.open(path, mode="r")
    except zarr.errors.PathNotFoundError:
        raise _Refused(f"cannot read {path}: it holds no Zarr array or group") from None
    except OSError as e:
        raise _Refused(f"cannot read {path}: {_reason(e)}") from None
    except (ValueError, KeyError) as e:
        raise _Refused(f"cannot read {path} as Zarr: {e}") from None
    where = path
    if component:
        if not isinstance(node, zarr.Group):
            raise _Refused(f"{path} is a Zarr array, not a group: --component {component!r} names nothing in it")
        if component not in node:
            raise _Refused(f"cannot read {path}: the Zarr group has no member {component!r} "
                           f"(its arrays: {_array_names(node)})")
        node = node[component]
        where = f"{path} (component {component!r})"
    if isinstance(node, zarr.Group):
        raise _Refused(f"{where} is a Zarr group, not an array: name one of its arrays with --component "
                       f"(its arrays: {_array_names(node)})")
    return node, where


def _check_samples(where: str, shape: Sequence[int], dtype: npt.DTypeLike, volume: bool) -> None:
    if _checks.native_dtype(dtype) is None:
        raise _Refused(f"{where} holds {np.dtype(dtype)} samples; the smoothing takes uint8 or uint16")
    if volume and len(shape) != 3:
        raise _Refused(f"{where} has {len(shape)} dimensions {tuple(shape)}; smooth-volume takes a (z, y, x) "
                       f"volume (smooth-slices also takes one (y, x) image)")
    if not volume and len(shape) not in (2, 3):
        raise _Refused(f"{where} has {len(shape)} dimensions {tuple(shape)}; smooth-slices takes a "
                       f"(z, y, x) stack or a (y, x) image")
    if 0 in shape:
        raise _Refused(f"{where} is empty: its shape is {tuple(shape)}")


def _check_chunks(where: str, chunks: Optional[Sequence[int]], ndim: int) -> None:
    if chunks is not None and len(chunks) != ndim:
        raise _Refused(f"--chunks gives {len(chunks)} sizes, {where} has {ndim} axes")


def _in_location(args: argparse.Namespace) -> str:
    """Where IN's array lies: the TIFF file, or the Zarr array's own folder."""
    if _is_tiff(args.input):
        return os.path.realpath(args.input)
    return os.path.realpath(os.path.join(args.input, (args.component or "").strip("/")))


def _read(args: argparse.Namespace) -> tuple[da.Array, Optional[tuple[int, ...]], str, dict[str, Any]]:
    """IN as a dask array, the Zarr chunks (None for TIFF), IN's name in
    messages and its TIFF calibration (empty for Zarr)."""
    import dask.array as da

    volume = args.command == "smooth-volume"
    if _is_tiff(args.input):
        if args.component:
            raise _Refused(f"--component names an array in a Zarr group; {args.input} is a TIFF")
        data, calibration = _read_tiff(args.input)
        _check_samples(args.input, data.shape, data.dtype, volume)
        _check_chunks(args.input, args.chunks, data.ndim)
        darr = da.from_array(data, chunks=args.chunks or (64, 256, 256)[-data.ndim:])
        return darr, None, args.input, calibration
    node, where = _open_zarr(args.input, args.component)
    _check_samples(where, node.shape, node.dtype, volume)
    _check_chunks(where, args.chunks, node.ndim)
    darr = da.from_zarr(node)
    zarr_chunks = tuple(c[0] for c in darr.chunks)
    if args.chunks:
        darr = darr.rechunk(args.chunks)
    return darr, zarr_chunks, where, {}


def _check_apart(in_location: str, args: argparse.Namespace) -> None:
    """IN and OUT neither the same nor one inside the other: OUT replaced
    would remove IN with it, or the run would read what it writes."""
    out_location = os.path.realpath(args.output)
    same = in_location == out_location
    if not same and os.path.exists(out_location):
        with contextlib.suppress(OSError):
            same = os.path.samefile(in_location, out_location)  # hard links, bind mounts
    shown = f"{args.input}" + (f" (component {args.component!r})" if args.component else "")
    if same:
        what = "file" if os.path.isfile(in_location) else "store"
        raise _Refused(f"IN {shown} and OUT {args.output} are the same {what} ({out_location}); "
                       f"write to another path")
    common = os.path.commonpath([in_location, out_location])
    if common == out_location:
        raise _Refused(f"IN {shown} lies inside OUT {args.output}, which replacing OUT would remove; "
                       f"write to another path")
    if common == in_location:
        raise _Refused(f"OUT {args.output} lies inside IN {shown}; write to another path")


# The library's argument names in the checks' messages, as the options say them.
_OPTION_WORDS: dict[str, str] = {"bt": "--bt", "dt": "--dt", "dz": "--dt DZ", "dy": "--dt DY",
                                  "dx": "--dt DX"}


def _as_option(message: str) -> str:
    word, _, rest = message.partition(" ")
    return f"{_OPTION_WORDS[word]} {rest}" if word in _OPTION_WORDS else message


def _smoothing(args: argparse.Namespace, darr: da.Array, where: str) -> da.Array:
    from . import dask as ddask

    volume = args.command == "smooth-volume"
    dtype = _checks.native_dtype(darr.dtype)
    try:
        _checks.check_bt(args.bt, dtype)
        (_checks.check_volume_dt if volume else _checks.check_slice_dt)(args.dt)
    except (TypeError, ValueError) as e:
        raise _Refused(_as_option(str(e))) from None
    func = ddask.smooth_volume if volume else ddask.smooth_slices
    try:
        # Chunks named with --chunks are kept unless the halo needs more.
        with warnings.catch_warnings(record=True) as merges:
            warnings.simplefilter("always", ddask.ChunkMergeWarning)
            result = func(darr, bt=args.bt, dt=args.dt, flat=args.flat,
                          exclude_centre=args.exclude_centre,
                          min_chunk=0 if args.chunks else None)
    except (TypeError, ValueError) as e:
        raise _Refused(f"{where}: {str(e).replace('darr', 'the array')}") from None
    if args.verbose:
        for merge in merges:
            print(f"drovel: {merge.message}", file=sys.stderr)
    return result


# -- OUT ---------------------------------------------------------------------

def _fsync_folder(path: str) -> None:
    # The rename made durable; not every file system can sync a folder.
    with contextlib.suppress(OSError):
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


def _check_folder(path: str, folder: str) -> None:
    if not os.path.isdir(folder):
        raise _Refused(f"cannot write {path}: there is no folder {folder}")


class _TiffOutput:
    """A TIFF OUT written to a new file beside it, which replaces it only once complete."""

    def __init__(self, path: str, umask: int, calibration: dict[str, Any]) -> None:
        self.calibration = calibration
        self.shown = path
        self.target = os.path.realpath(path)  # through a symlink, to the file it names
        if os.path.isdir(self.target):
            raise _Refused(f"cannot write {path}: it is a folder, not a TIFF file")
        folder, name = os.path.split(self.target)
        try:
            self.mode = stat.S_IMODE(os.stat(self.target).st_mode)
        except FileNotFoundError:
            self.mode = 0o666 & ~umask
        except OSError as e:
            raise _Refused(f"cannot write {path}: {_reason(e)}") from None
        _check_folder(path, folder)
        try:
            fd, temp = tempfile.mkstemp(prefix=f".{name}.", dir=folder)
        except OSError as e:
            raise _Refused(f"cannot write {path}: no new file can be made in {folder}: {_reason(e)}") from None
        self.temp: Optional[str] = temp
        os.close(fd)

    def store(self, result: da.Array) -> Union[da.Array, Delayed]:
        return result

    def writers(self, work: Union[da.Array, Delayed]) -> set[str]:
        return set()  # written here, once computed

    def finish(self, data: npt.ArrayLike) -> None:
        import tifffile

        assert self.temp is not None, "finished after discard()"

        try:
            # minisblack: a stack whose x is 3 or 4 wide is no RGB image.
            calibration = dict(self.calibration)
            imagej = calibration.pop("imagej", None)
            try:
                if imagej is not None:
                    tifffile.imwrite(self.temp, np.asarray(data), photometric="minisblack", imagej=True,
                                     metadata=imagej, **calibration)
            except (TypeError, ValueError) as e:
                # ImageJ metadata tifffile cannot write back: the pixel size alone, and say so.
                print(f"drovel: {self.shown} is written without IN's ImageJ metadata: {e}", file=sys.stderr)
                imagej = None
            if imagej is None:
                tifffile.imwrite(self.temp, np.asarray(data), photometric="minisblack", **calibration)
            fd = os.open(self.temp, os.O_RDONLY)
            try:
                os.fchmod(fd, self.mode)
                os.fsync(fd)
            finally:
                os.close(fd)
        except OSError as e:
            raise _Refused(f"cannot write {self.shown}: {_reason(e)}") from None

    def commit(self) -> None:
        assert self.temp is not None, "committed after discard()"
        try:
            os.replace(self.temp, self.target)
        except OSError as e:
            raise _Refused(f"cannot write {self.shown}: {_reason(e)}") from None
        self.temp = None
        _fsync_folder(os.path.dirname(self.target))

    def discard(self) -> None:
        if self.temp is not None:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(self.temp)
            self.temp = None


def _is_zarr_folder(path: str) -> bool:
    return any(os.path.exists(os.path.join(path, key)) for key in (".zarray", ".zgroup"))


class _ZarrOutput:
    """A Zarr OUT written to a new store beside it, renamed over it once complete."""

    def __init__(self, path: str, overwrite: bool, umask: int) -> None:
        self.shown = path
        self.target = os.path.realpath(path)
        folder, name = os.path.split(self.target)
        if not name:
            raise _Refused(f"cannot write a Zarr array at {path}: name a folder to create")
        if os.path.lexists(self.target):
            if not overwrite:
                raise _Refused(f"{path} exists; pass --overwrite to replace it")
            if not os.path.isdir(self.target):
                raise _Refused(f"{path} is a file, not a Zarr store; it is not replaced")
            try:
                if os.listdir(self.target) and not _is_zarr_folder(self.target):
                    raise _Refused(f"{path} is a folder that holds no Zarr array or group; it is not replaced")
                self.mode = stat.S_IMODE(os.stat(self.target).st_mode)
            except OSError as e:
                raise _Refused(f"cannot replace {path}: {_reason(e)}") from None
        else:
            self.mode = 0o777 & ~umask
        _check_folder(path, folder)
        try:
            self.temp: Optional[str] = tempfile.mkdtemp(prefix=f".{name}.", dir=folder)
        except OSError as e:
            raise _Refused(f"cannot write {path}: no new file can be made in {folder}: {_reason(e)}") from None

    def store(self, result: da.Array) -> Union[da.Array, Delayed]:
        import dask.array as da

        try:
            return da.to_zarr(result, self.temp, compute=False)
        except OSError as e:
            raise _Refused(f"cannot write {self.shown}: {_reason(e)}") from None

    def writers(self, work: Union[da.Array, Delayed]) -> set[str]:
        """The names of the tasks that write chunks into the new store."""
        layers = set(work.__dask_graph__().layers)
        return {n for n in layers if n.startswith("store-map-")} or layers

    def finish(self, _: object) -> None:
        # The workers wrote the chunks; made durable before the store takes OUT's name.
        assert self.temp is not None, "finished after discard()"
        try:
            for root, dirs, files in os.walk(self.temp):
                for f in files:
                    fd = os.open(os.path.join(root, f), os.O_RDONLY)
                    try:
                        os.fsync(fd)
                    finally:
                        os.close(fd)
                _fsync_folder(root)
            os.chmod(self.temp, self.mode)
        except OSError as e:
            raise _Refused(f"cannot write {self.shown}: {_reason(e)}") from None

    def commit(self) -> None:
        assert self.temp is not None, "committed after discard()"
        folder, name = os.path.split(self.target)
        aside = None
        try:
            if os.path.lexists(self.target):
                # The earlier store moved aside, and removed only once the new one is in.
                aside = tempfile.mkdtemp(prefix=f".{name}.old.", dir=folder)
                os.rename(self.target, aside)  # over the empty folder just made
        except OSError as e:
            if aside is not None:
                with contextlib.suppress(OSError):
                    os.rmdir(aside)
            raise _Refused(f"cannot replace {self.shown}: {_reason(e)}") from None
        try:
            os.rename(self.temp, self.target)
        except OSError as e:
            reason = "it appeared while the run went on" if e.errno in (errno.ENOTEMPTY, errno.EEXIST) \
                else _reason(e)
            if aside is not None:
                try:
                    os.rename(aside, self.target)
                except OSError:
                    raise _Refused(f"cannot write {self.shown}: {reason}; the earlier one is left at "
                                   f"{aside}") from None
            raise _Refused(f"cannot write {self.shown}: {reason}") from None
        self.temp = None
        _fsync_folder(folder)
        if aside is not None:
            try:
                shutil.rmtree(aside)
            except OSError as e:
                print(f"drovel: the earlier {self.shown} is left at {aside}: {_reason(e)}", file=sys.stderr)

    def discard(self) -> None:
        if self.temp is not None:
            shutil.rmtree(self.temp, ignore_errors=True)
            self.temp = None


# -- the cluster -------------------------------------------------------------

def _silence_distributed() -> None:
    # Closing a cluster logs cancelled tasks and late connections as errors;
    # the run's own outcome is reported on its own.
    for name in ("distributed", "asyncio", "tornado"):
        logging.getLogger(name).setLevel(logging.CRITICAL + 1)


async def _stop_workers(cluster: LocalCluster) -> None:
    import asyncio

    # A worker in the middle of a chunk closes only when the chunk is done:
    # killed after a short grace instead.
    await asyncio.gather(*(w.close(timeout=1) for w in list(cluster.workers.values())), return_exceptions=True)


def _writers_left(dask_worker: Any, names: set[str]) -> list[str]:
    """On a worker: its tasks of the layers in `names`, in any state."""
    state = getattr(dask_worker, "state", dask_worker)
    return [str(k) for k in getattr(state, "tasks", {}) if (k[0] if isinstance(k, tuple) else k) in names]


def _wait_writers_gone(client: Client, writers: set[str], guard: float = 30.0) -> None:
    """Cancelled, a task already running on a worker still runs to its end:
    a chunk written then would bring back the new store just removed.
    Waits (at most `guard` seconds) until no worker knows any of them."""
    import time

    deadline = time.monotonic() + guard
    while time.monotonic() < deadline:
        left = client.run(_writers_left, names=writers, on_error="return").values()
        if not any(v for v in left if not isinstance(v, BaseException)):
            return
        time.sleep(0.05)


def _close(client: Optional[Client], cluster: Optional[LocalCluster], futures: list[Future],
           writers: set[str], clean: bool) -> None:
    _silence_distributed()
    steps: list[Callable[[], object]] = []
    if client is not None:
        if futures and not clean:
            steps.append(functools.partial(client.cancel, futures, force=True))
            if cluster is None and writers:
                # Workers elsewhere, not stopped by this process.
                steps.append(functools.partial(_wait_writers_gone, client, writers))
        steps.append(functools.partial(client.close, timeout=5))
    if cluster is not None:
        if not clean:
            steps.append(functools.partial(cluster.sync, _stop_workers, cluster))
        steps.append(functools.partial(cluster.close, timeout=10))
    for step in steps:
        # Each step tried whatever the one before did: nothing left running.
        with contextlib.suppress(BaseException):
            step()


# Passed on to the processes multiprocessing starts, the tracker among them.
_TRACKER_QUIET = "ignore::UserWarning:multiprocessing.resource_tracker"


@contextlib.contextmanager
def _cluster(args: argparse.Namespace, stop: _Signals,
             writers: set[str]) -> Iterator[tuple[Client, list[Future]]]:
    """A client of the cluster, and a list for the futures to cancel should
    the run end otherwise than done."""
    from distributed import Client, LocalCluster

    client = cluster = None
    futures: list[Future] = []
    clean = False
    try:
        with stop.held(), _workers_deaf_to_sigint():
            if args.scheduler:
                try:
                    client = Client(args.scheduler)
                except (OSError, ValueError, TypeError) as e:
                    raise _Refused(f"cannot reach the scheduler at {args.scheduler}: {e}") from None
            else:
                # A worker killed on the way out leaves a lock of numcodecs registered
                # with multiprocessing's tracker, which warns of it after the end.
                if _TRACKER_QUIET not in sys.warnoptions:
                    sys.warnoptions.append(_TRACKER_QUIET)
                # The workers' notes (stale folders of killed workers purged, ...) untold.
                os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "error")
                cluster = LocalCluster(n_workers=args.workers or _cpus(), threads_per_worker=1,
                                       processes=True, dashboard_address=None,
                                       # the workers' shutdown noise; a task's failure reaches its future
                                       silence_logs=logging.CRITICAL,
                                       # its HTTP server on a free port, not on a dashboard's 8787
                                       scheduler_kwargs={"dashboard_address": ":0"})
                client = Client(cluster)
        _check_workers(client)  # outside held(): a signal stops a hung check
        yield client, futures
        clean = True
    finally:
        with stop.held():
            _close(client, cluster, futures, writers, clean)


def _check_workers(client: Client) -> None:
    """Before any work: a worker without this drovel would fail each chunk
    only once the work is under way, in a worker's log."""
    from .dask import check_workers

    try:
        check_workers(client)
    except RuntimeError as e:
        raise _Failed(str(e)) from None
    except OSError as e:
        raise _Failed(f"cannot ask the workers which drovel they have: {e}") from None


def _cpus() -> int:
    # The CPUs this process may run on (taskset, a container's cpuset), not the machine's.
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _wait(future: Future, show_bar: bool) -> Any:
    if show_bar:
        from distributed import progress

        # distributed draws on standard output; the bar belongs with the messages.
        with contextlib.redirect_stdout(sys.stderr):
            progress(future)
        print(file=sys.stderr)
    return future.result()


def _regular(chunks: Sequence[Sequence[int]]) -> bool:
    """Whether Zarr can store these dask chunks: equal but for the last."""
    return all(len(set(c[:-1])) <= 1 and (len(c) == 1 or c[-1] <= c[0]) for c in chunks)


def _run(args: argparse.Namespace, stop: _Signals) -> int:
    umask = _umask()
    in_location = _in_location(args)
    _check_apart(in_location, args)  # before IN is read: a TIFF is read whole
    darr, zarr_chunks, where, calibration = _read(args)
    result = _smoothing(args, darr, where)
    tiff = _is_tiff(args.output)
    if not tiff and not _regular(result.chunks):
        # Zarr stores equal chunks only: those of the input, or the first.
        result = result.rechunk(zarr_chunks or tuple(c[0] for c in result.chunks))
    output: Optional[Union[_TiffOutput, _ZarrOutput]] = None
    try:
        with stop.held():
            output = _TiffOutput(args.output, umask, calibration) if tiff \
                else _ZarrOutput(args.output, args.overwrite, umask)
        work = output.store(result)
        terminal = sys.stderr.isatty()
        with _cluster(args, stop, output.writers(work)) as (client, futures):
            futures.append(client.compute(work))
            if terminal or args.verbose:
                print(f"drovel: smoothing {where} {darr.shape} {darr.dtype} in chunks "
                      f"{tuple(c[0] for c in result.chunks)} on {len(client.scheduler_info()['workers'])} "
                      f"workers", file=sys.stderr, flush=True)
            try:
                data = _wait(futures[0], terminal)
            except OSError as e:
                if e.errno is None:  # the scheduler's connection, not a file
                    raise _Failed(f"the work failed on the cluster: {e}") from None
                # Raised on a worker: reading IN's chunks, or writing OUT's.
                name = getattr(e, "filename", None)
                if isinstance(name, str) and os.path.realpath(name).startswith(in_location + os.sep):
                    raise _Refused(f"cannot read {where}: {_reason(e)}") from None
                raise _Refused(f"cannot write {args.output}: {_reason(e)}") from None
            except MemoryError:
                raise
            except Exception as e:
                raise _Failed(f"the work failed on the cluster: {type(e).__name__}: {e}") from None
        # The cluster is closed: no worker writes into the new store any more.
        output.finish(data)
        with stop.held():
            output.commit()
    finally:
        if output is not None:
            with stop.held():
                output.discard()
    return 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = _parser().parse_args(argv)
    stop = _Signals()
    stop.install()
    try:
        try:
            return _run(args, stop)
        finally:
            stop.raised = True  # the outcome is settled: a later signal changes nothing
    except _Stopped as e:
        print(f"drovel: {_Signals.NAMES[e.signum]}", file=sys.stderr)
        return 128 + e.signum
    except _Refused as e:
        print(f"drovel: {e}", file=sys.stderr)
        return 2
    except MemoryError as e:
        print(f"drovel: not enough memory: {e}", file=sys.stderr)
        return 1
    except _Failed as e:
        print(f"drovel: {e}", file=sys.stderr)
        return 1
    finally:
        stop.restore()
