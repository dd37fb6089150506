"""drovel's smoothing on chunked Dask arrays, for volumes larger than memory.

Each chunk is smoothed together with a halo of its neighbours exactly as
wide as the mask reaches along each axis (``trunc(2 dt) + 1`` for the
Gaussian mask, 1 for the flat block, none across slices for slice-by-slice
smoothing), and only its interior is kept; the outer faces see the
library's own mirrored border. The result is byte-identical to
:func:`drovel.smooth_volume` (or :func:`drovel.smooth_slices`) on the whole
array, for every chunking.

The graph has one task per output chunk. It copies its chunk and halo from
the neighbouring input chunks into one buffer, which the library smooths in
place. An array read straight from a Zarr store on disk
(``dask.array.from_zarr(path)``, re-chunked or not) is not read through
Dask's chunks at all: each task reads its own chunk and halo from the store,
so no halo moves between workers and a worker holds only the chunks it
works on. Any other array (in memory, or computed) hands each task its
neighbouring chunks whole: on a distributed cluster, better read from a
Zarr store.

The edge detection thins each slice as a whole, so its chunks hold whole
slices: y and x are made one chunk each, z stays chunked as given.

A chunk thinner than the halo cannot lend its neighbour a full halo, and an
axis shorter than the mask's reach is mirrored more than once by the
library, which only the whole axis reproduces; a chunk barely thicker than
the halo spends most of its time on the halo. Chunks thinner than
``min_chunk`` (by default 32 times the halo, at most 256) are merged with their neighbours,
with a :class:`ChunkMergeWarning` naming the chunks used (an axis shorter
than that made one chunk), or those thinner than the halo refused with
``rechunk=False``.

Functions
---------
smooth_volume
    The volume smoothing of a dask array, lazily.
smooth_slices
    The slice-by-slice smoothing of a dask array, lazily.
edges, edge_strength, edge_mask
    The edge detection of a dask stack, slice by slice, lazily.
halo
    How far the mask reaches along each axis.
check_workers
    Whether a distributed client's workers import this drovel.
"""

from __future__ import annotations

import itertools
import numbers
import re
import warnings
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Sequence, Tuple, Union

import dask.array as da
import numpy as np
import numpy.typing as npt
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

from . import _checks
from . import _drovel
from ._core import edge_mask as _edge_mask
from ._core import edge_strength as _edge_strength
from ._core import edges as _edges
from ._drovel import MAX_NO_DEFAULT as _MAX_NO_DEFAULT

if TYPE_CHECKING:
    import distributed

__all__ = ["smooth_volume", "smooth_slices", "edges", "edge_strength", "edge_mask", "halo", "check_workers",
           "ChunkMergeWarning"]

DT = Union[float, Sequence[float]]
Chunks = Tuple[Tuple[int, ...], ...]
MinChunk = Union[None, int, Sequence[int]]


class ChunkMergeWarning(UserWarning):
    """Chunks too thin for their halo were merged with their neighbours."""


def halo(dt: DT = 1.0, flat: bool = False, volume: bool = True) -> Tuple[int, ...]:
    """How far the smoothing mask reaches along each axis, (z, y, x).

    Parameters
    ----------
    dt : float or tuple of float
        The distance threshold, as for :func:`drovel.smooth_volume` (or, with
        ``volume=False``, :func:`drovel.smooth_slices`).
    flat : bool
        The flat block: 1 along each axis it covers.
    volume : bool
        The 3D mask; False: slice by slice, with no reach across slices.

    Returns
    -------
    tuple of int
        The halo width per axis.

    Examples
    --------
    >>> from drovel.dask import halo
    >>> halo(2.0), halo(1.0, flat=True), halo((0.5, 1.2), volume=False)
    ((5, 5, 5), (1, 1, 1), (0, 2, 3))
    """
    dts = _checks.check_volume_dt(dt) if volume else _checks.check_slice_dt(dt)
    return _checks.mask_reach(dts, flat, volume)


def _fit_axis(chunks: Tuple[int, ...], minimum: int, reach: int) -> Tuple[int, ...]:
    """Chunks along one axis, each at least `minimum` thick (or one chunk).

    Equal chunks (but for a thinner last one, as Zarr stores them) stay
    equal, each a multiple of the given size, so that the result can be
    stored with them; a last chunk thinner than `minimum` is kept unless it
    is thinner than the reach too.
    """
    if minimum == 0 or len(chunks) == 1 or min(chunks) >= minimum:
        return tuple(chunks)
    total = sum(chunks)
    if len(set(chunks[:-1])) == 1 and chunks[-1] <= chunks[0]:
        step = min(-(-minimum // chunks[0]) * chunks[0], total)
        merged = [step] * (total // step)
        rest = total - step * len(merged)
        if rest >= reach or not rest:
            return tuple(merged + [rest] if rest else merged)
        merged[-1] += rest
        return tuple(merged)
    merged = []
    pending = 0
    for c in chunks:
        pending += c
        if pending >= minimum:
            merged.append(pending)
            pending = 0
    if pending:
        if merged:
            merged[-1] += pending
        else:
            merged.append(pending)
    return tuple(merged)


def _minimum(min_chunk: MinChunk, depth: Tuple[int, ...]) -> Tuple[int, ...]:
    if min_chunk is None:
        # The halo then adds at most a sixteenth per face, as long as the
        # chunk stays small enough for a worker (256: 16 MiB of uint8).
        wanted = tuple(min(32 * r, 256) for r in depth)
    else:
        values: Tuple[Any, ...]
        if isinstance(min_chunk, numbers.Integral):
            values = (min_chunk,) * len(depth)
        else:
            values = tuple(min_chunk) if isinstance(min_chunk, (tuple, list)) else ()
        if len(values) != len(depth) or not all(isinstance(v, numbers.Integral) and int(v) >= 0 for v in values):
            raise ValueError(f"min_chunk must be a whole number of at least 0 or {len(depth)} of them, "
                             f"got {min_chunk!r}")
        wanted = tuple(int(v) for v in values)
    # Never below the halo, which the result needs; no minimum without one.
    return tuple(max(w, r) if r else 0 for w, r in zip(wanted, depth))


def _fitted_chunks(chunks: Chunks, depth: Tuple[int, ...], rechunk: bool, min_chunk: MinChunk) -> Chunks:
    if not rechunk:
        for axis, (sizes, r) in enumerate(zip(chunks, depth)):
            if len(sizes) > 1 and min(sizes) < r:
                raise ValueError(
                    f"a chunk of {min(sizes)} along axis {axis} is thinner than the mask's reach "
                    f"of {r} there; re-chunk to at least {r} (or one chunk along that axis), "
                    f"or pass rechunk=True"
                )
        return chunks
    minimum = _minimum(min_chunk, depth)
    fitted = tuple(_fit_axis(c, m, r) for c, m, r in zip(chunks, minimum, depth))
    changed = [f"along axis {axis} {after} instead of {before} (thinner than {m}, halo {depth[axis]})"
               for axis, (before, after, m) in enumerate(zip(chunks, fitted, minimum)) if before != after]
    if changed:
        warnings.warn("chunks too thin for their halo were merged with their neighbours: " + "; ".join(changed),
                      ChunkMergeWarning, stacklevel=4)
    return fitted


def _dask_input(darr: da.Array, ndims: Tuple[int, ...], what: str) -> np.dtype[Any]:
    if not isinstance(darr, da.Array):
        raise TypeError(f"darr must be a dask.array.Array, got {type(darr).__name__}")
    dtype = _checks.check_dtype(darr.dtype, "darr")
    _checks.check_ndim(darr.ndim, ndims, "darr", what)
    if any(isinstance(s, float) and np.isnan(s) for s in darr.shape):
        raise ValueError("darr has unknown chunk sizes; call compute_chunk_sizes() first")
    _checks.check_shape(darr.shape, "darr")
    return dtype


_FROM_ZARR = re.compile(r"(original-)?from-zarr-|rechunk-")


def _zarr_source(darr: da.Array) -> Any:
    """The Zarr array on disk that `darr` is all of, unchanged, or None.

    Only a store the workers open by its path qualifies: an array in
    memory would travel with every task.
    """
    try:
        import zarr
        from zarr.storage import DirectoryStore, FSStore
    except ImportError:
        return None
    graph = darr.__dask_graph__()
    layers = getattr(graph, "layers", None)
    if not layers or not all(_FROM_ZARR.match(str(name)) for name in layers):
        return None
    found = [value for name, layer in layers.items() if str(name).startswith("original-from-zarr-")
             for value in layer.values() if isinstance(value, zarr.Array)]
    if len(found) != 1:
        return None
    source = found[0]
    if source.shape != darr.shape or source.dtype != darr.dtype:
        return None
    if not isinstance(source.store, (DirectoryStore, FSStore)) or source.chunk_store is not None and \
            not isinstance(source.chunk_store, (DirectoryStore, FSStore)):
        return None
    return source


def _offsets(sizes: Tuple[int, ...]) -> npt.NDArray[Any]:
    return np.concatenate([[0], np.cumsum(sizes)]).astype(int)


def _slab_bounds(offsets: npt.NDArray[Any], i: int, r: int) -> Tuple[int, int]:
    return max(int(offsets[i]) - r, 0), min(int(offsets[i + 1]) + r, int(offsets[-1]))


def _from_blocks(blocks: List[Any], places: Tuple[Any, ...], shape: Tuple[Any, ...], inner: Tuple[Any, ...], dtype: np.dtype[Any],
                 call: Callable[[npt.NDArray[Any]], None]) -> npt.NDArray[Any]:
    """One output chunk: its chunk and halo copied from the input chunks,
    smoothed in place, the interior kept."""
    slab = np.empty(shape, dtype)
    for block, (into, part) in zip(blocks, places):
        slab[into] = block[part]
    call(slab)
    return slab[inner]


def _from_store(source: Any, index: Tuple[Any, ...], inner: Tuple[Any, ...], dtype: np.dtype[Any],
                call: Callable[[npt.NDArray[Any]], None]) -> npt.NDArray[Any]:
    """One output chunk: its chunk and halo read from the Zarr store."""
    slab = source[index]
    if slab.dtype != dtype or not slab.flags.c_contiguous or not slab.flags.writeable:
        slab = np.ascontiguousarray(slab, dtype)
    call(slab)
    return slab[inner]


class _Smoother:
    """The library call on one C-contiguous buffer, in place; picklable."""

    def __init__(self, volume: bool, flat: bool, dts: Tuple[Any, ...], bt: int, exclude_centre: bool, threads: int):
        self.args = (volume, flat, dts, bt, exclude_centre, threads)

    def __call__(self, slab: npt.NDArray[Any]) -> None:
        volume, flat, dts, bt, exclude_centre, threads = self.args
        if volume:
            _drovel.smooth_volume(slab, flat, dts[0], dts[1], dts[2], bt, exclude_centre, threads, None)
        else:
            stack = slab if slab.ndim == 3 else slab.reshape((1,) + slab.shape)
            _drovel.smooth_slices(stack, flat, dts[0], dts[1], bt, exclude_centre, threads, None)


def _haloed(darr: da.Array, dtype: np.dtype[Any], depth: Tuple[int, ...], rechunk: bool, min_chunk: MinChunk,
            call: _Smoother, label: str) -> da.Array:
    chunks = _fitted_chunks(darr.chunks, depth, rechunk, min_chunk)
    # An axis in one chunk has no neighbour to borrow from: the library's
    # mirror there is the whole array's.
    depth = tuple(0 if len(c) == 1 else r for c, r in zip(chunks, depth))
    source = _zarr_source(darr)
    name = f"{label}-{tokenize(darr.name, chunks, depth, call.args, source is not None)}"
    offsets = [_offsets(c) for c in chunks]
    layer: Dict[Any, Any] = {}
    if source is not None:
        store_key = f"{name}-source"
        layer[store_key] = source
        dependencies = []
    else:
        if chunks != darr.chunks:
            darr = darr.rechunk(chunks)
        dependencies = [darr]
    for index in itertools.product(*(range(len(c)) for c in chunks)):
        bounds = [_slab_bounds(o, i, r) for o, i, r in zip(offsets, index, depth)]
        shape = tuple(b - a for a, b in bounds)
        inner = tuple(slice(int(o[i]) - a, int(o[i + 1]) - a) for o, i, (a, _) in zip(offsets, index, bounds))
        if source is not None:
            slab = tuple(slice(a, b) for a, b in bounds)
            layer[(name,) + index] = (_from_store, store_key, slab, inner, dtype, call)
            continue
        # The input chunks the slab overlaps, and where each part goes.
        spans = []
        for o, i, (a, b) in zip(offsets, index, bounds):
            spans.append([(j, slice(max(a, int(o[j])) - a, min(b, int(o[j + 1])) - a),
                           slice(max(a, int(o[j])) - int(o[j]), min(b, int(o[j + 1])) - int(o[j])))
                          for j in range(max(i - 1, 0), min(i + 2, len(o) - 1))
                          if int(o[j]) < b and int(o[j + 1]) > a])
        keys, places = [], []
        for combo in itertools.product(*spans):
            keys.append((darr.name,) + tuple(j for j, _, _ in combo))
            places.append((tuple(s for _, s, _ in combo), tuple(p for _, _, p in combo)))
        layer[(name,) + index] = (_from_blocks, keys, tuple(places), shape, inner, dtype, call)
    graph = HighLevelGraph.from_collections(name, layer, dependencies=dependencies)
    return da.Array(graph, name, chunks, dtype=dtype, meta=np.empty((0,) * darr.ndim, dtype))


def smooth_volume(darr: da.Array, bt: int = 20, dt: DT = 1.0, flat: bool = False, exclude_centre: bool = False,
                  threads: int = 1, rechunk: bool = True, min_chunk: MinChunk = None) -> da.Array:
    """Smooth a chunked volume with a 3D mask, lazily.

    The same smoothing as :func:`drovel.smooth_volume`, chunk by chunk with
    a halo as wide as the mask reaches, byte-identical to the whole-array
    call.

    Parameters
    ----------
    darr : (Z, Y, X) dask.array.Array of uint8 or uint16
        The volume, for example ``dask.array.from_zarr(path)`` (whose tasks
        then read their chunk and halo from the store themselves).
    bt, dt, flat, exclude_centre
        As for :func:`drovel.smooth_volume`.
    threads : int, optional
        Library threads per chunk; 1 (the default) leaves the parallelism
        to Dask's workers. 0: one per core.
    rechunk : bool, optional
        Merge chunks thinner than ``min_chunk`` with their neighbours (the
        default), or keep the chunks as they are and refuse those thinner
        than the halo with a ValueError.
    min_chunk : int or (int, int, int), optional
        The thinnest chunk worth its halo, per axis; None (the default):
        32 times the halo, at most 256. Never below the halo; 0 merges only
        chunks thinner than the halo. Merging warns with a
        :class:`ChunkMergeWarning` naming the chunks used.

    Returns
    -------
    dask.array.Array of the input's dtype
        The smoothed volume, not yet computed. Its chunks are those of the
        input, after any merging.

    Examples
    --------
    >>> import dask.array as da, numpy as np, drovel, drovel.dask
    >>> volume = np.random.default_rng(0).integers(0, 256, (20, 30, 40), dtype=np.uint8)
    >>> lazy = drovel.dask.smooth_volume(da.from_array(volume, chunks=(7, 16, 16)), dt=1, min_chunk=10)
    >>> lazy.chunks
    ((14, 6), (16, 14), (16, 16, 8))
    >>> bool((lazy.compute(scheduler="threads") == drovel.smooth_volume(volume, dt=1)).all())
    True
    """
    dtype = _dask_input(darr, (3,), "(z, y, x)")
    bt = _checks.check_bt(bt, dtype)
    dts = _checks.check_volume_dt(dt)
    depth = halo(dts, flat, volume=True)
    _checks.check_sizes_with_border(darr.shape, depth, "darr")
    threads = _checks.check_threads(threads)
    call = _Smoother(True, bool(flat), tuple(dts), bt, bool(exclude_centre), threads)
    return _haloed(darr, dtype, depth, rechunk, min_chunk, call, "drovel-smooth-volume")


def smooth_slices(darr: da.Array, bt: int = 20, dt: DT = 1.0, flat: bool = False, exclude_centre: bool = False,
                  threads: int = 1, rechunk: bool = True, min_chunk: MinChunk = None) -> da.Array:
    """Smooth each slice of a chunked stack on its own, lazily.

    The same smoothing as :func:`drovel.smooth_slices`: a halo in y and x as
    wide as the mask reaches, none across slices, so the stack may be
    chunked freely along z.

    Parameters
    ----------
    darr : (Z, Y, X) or (Y, X) dask.array.Array of uint8 or uint16
        The stack, or one large image.
    bt, dt, flat, exclude_centre
        As for :func:`drovel.smooth_slices`.
    threads : int, optional
        Library threads per chunk; 1 (the default) leaves the parallelism
        to Dask. 0: one per core.
    rechunk, min_chunk : optional
        As for :func:`smooth_volume`, ``min_chunk`` one per axis of
        ``darr`` (none applies across slices).

    Returns
    -------
    dask.array.Array of the input's dtype
        The smoothed stack, not yet computed.
    """
    dtype = _dask_input(darr, (2, 3), "(z, y, x) or (y, x)")
    bt = _checks.check_bt(bt, dtype)
    dts = _checks.check_slice_dt(dt)
    depth = halo(dts, flat, volume=False)[3 - darr.ndim:]
    _checks.check_sizes_with_border(darr.shape, depth, "darr")
    threads = _checks.check_threads(threads)
    call = _Smoother(False, bool(flat), tuple(dts), bt, bool(exclude_centre), threads)
    return _haloed(darr, dtype, depth, rechunk, min_chunk, call, "drovel-smooth-slices")


def _whole_slices(darr: da.Array) -> da.Array:
    # The thinning looks across a whole slice: no halo can stand in for it.
    whole = darr.chunks[:-2] + tuple((n,) for n in darr.shape[-2:])
    return darr if whole == darr.chunks else darr.rechunk(whole)


def _edge_args(darr: da.Array, bt: int, mask: str, max_no: int, threads: int) -> Tuple[Any, ...]:
    dtype = _dask_input(darr, (2, 3), "(z, y, x) or (y, x)")
    return dtype, _checks.check_bt(bt, dtype), _checks.check_mask(mask), _checks.check_max_no(max_no), \
        _checks.check_threads(threads)


def _edge_block(block: npt.NDArray[Any], routine: Callable[..., npt.NDArray[Any]], **kwargs: Any) -> npt.NDArray[Any]:
    return routine(block, **kwargs)


def _per_slices(func: Callable[..., npt.NDArray[Any]], darr: da.Array, dtype: np.dtype[Any], **kwargs: Any) -> da.Array:
    darr = _whole_slices(darr)
    return da.map_blocks(_edge_block, darr, routine=func, dtype=dtype, meta=np.empty((0,) * darr.ndim, dtype),
                         **kwargs)


def edges(darr: da.Array, bt: int = 20, mask: str = "37", thin: bool = True, max_no: int = _MAX_NO_DEFAULT,
          rings: bool = True, threads: int = 1) -> da.Array:
    """Detect the edges of each slice of a chunked stack, lazily.

    The same as :func:`drovel.edges`, byte-identical to the whole-array
    call. Each chunk holds whole slices (y and x one chunk, z as given).

    Parameters
    ----------
    darr : (Z, Y, X) or (Y, X) dask.array.Array of uint8 or uint16
        The stack.
    bt, mask, thin, max_no, rings
        As for :func:`drovel.edges`; ``bt`` is given (20 by default), as the
        ImageJ plugin's default for uint16 depends on the whole array.
    threads : int, optional
        Library threads per chunk; 1 (the default) leaves the parallelism
        to Dask. 0: one per core.

    Returns
    -------
    dask.array.Array of the input's dtype
        The stack with its edges drawn, not yet computed.

    Examples
    --------
    >>> import dask.array as da, numpy as np, drovel, drovel.dask
    >>> stack = np.random.default_rng(0).integers(0, 256, (9, 30, 40), dtype=np.uint8)
    >>> lazy = drovel.dask.edges(da.from_array(stack, chunks=(4, 16, 16)))
    >>> lazy.chunks
    ((4, 4, 1), (30,), (40,))
    >>> bool((lazy.compute(scheduler="threads") == drovel.edges(stack, bt=20)).all())
    True
    """
    dtype, bt, _, max_no, threads = _edge_args(darr, bt, mask, max_no, threads)
    return _per_slices(_edges, darr, dtype, bt=bt, mask=mask, thin=bool(thin), max_no=max_no,
                       rings=bool(rings), threads=threads)


def edge_strength(darr: da.Array, bt: int = 20, mask: str = "37", max_no: int = _MAX_NO_DEFAULT,
                  threads: int = 1) -> da.Array:
    """The edge strength of each slice of a chunked stack, lazily.

    The same as :func:`drovel.edge_strength` (each slice rescaled on its
    own), byte-identical to the whole-array call. Parameters as for
    :func:`edges`.

    Returns
    -------
    dask.array.Array of the input's dtype
        The strength, not yet computed.
    """
    dtype, bt, _, max_no, threads = _edge_args(darr, bt, mask, max_no, threads)
    return _per_slices(_edge_strength, darr, dtype, bt=bt, mask=mask, max_no=max_no, threads=threads)


def edge_mask(darr: da.Array, bt: int = 20, mask: str = "37", thin: bool = True, max_no: int = _MAX_NO_DEFAULT,
              threads: int = 1) -> da.Array:
    """The edge pixels of each slice of a chunked stack as booleans, lazily.

    The same as :func:`drovel.edge_mask`, byte-identical to the whole-array
    call. Parameters as for :func:`edges`.

    Returns
    -------
    dask.array.Array of bool
        True at the edge pixels, not yet computed.
    """
    _, bt, _, max_no, threads = _edge_args(darr, bt, mask, max_no, threads)
    return _per_slices(_edge_mask, darr, np.dtype(np.bool_), bt=bt, mask=mask, thin=bool(thin), max_no=max_no,
                       threads=threads)


# Run on each worker. Compiled here from source, in a module that is in no
# sys.modules, so that cloudpickle sends it by value: a worker without
# drovel could not unpickle a function of drovel.dask to report that.
_PROBE = '''
def probe():
    try:
        import drovel
        return ("version", str(drovel.__version__), str(drovel.__file__))
    except BaseException as e:
        return ("error", f"{type(e).__name__}: {e}", "")
'''


def _probe() -> Callable[[], Tuple[str, str, str]]:
    namespace: Dict[str, Any] = {"__name__": "_drovel_worker_probe"}
    exec(_PROBE, namespace)
    probe: Callable[[], Tuple[str, str, str]] = namespace["probe"]
    return probe


def check_workers(client: "distributed.Client") -> int:
    """Check that every worker of a distributed client imports this drovel.

    Parameters
    ----------
    client : distributed.Client
        The client whose workers will run the chunks.

    Returns
    -------
    int
        The number of workers checked.

    Raises
    ------
    RuntimeError
        A worker cannot import drovel, or has another version: the message
        says which and what to install.
    """
    from . import __version__

    answers = client.run(_probe(), on_error="return")
    missing, other = [], []
    for address, answer in sorted(answers.items()):
        if isinstance(answer, BaseException):
            missing.append((address, f"{type(answer).__name__}: {answer}"))
        elif answer[0] == "error":
            missing.append((address, answer[1]))
        elif answer[1] != str(__version__):
            other.append((address, answer[1]))
    count = len(answers)
    if missing:
        address, reason = missing[0]
        more = f" (and {len(missing) - 1} more of {count})" if len(missing) > 1 else ""
        raise RuntimeError(f"the worker {address}{more} cannot import drovel ({reason}): install drovel "
                           f"{__version__} where the workers run, or start them with PYTHONPATH holding it")
    if other:
        address, version = other[0]
        more = f" (and {len(other) - 1} more of {count})" if len(other) > 1 else ""
        raise RuntimeError(f"the worker {address}{more} has drovel {version}, this is drovel {__version__}: "
                           f"install drovel {__version__} where the workers run")
    return count
