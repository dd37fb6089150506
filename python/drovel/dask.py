"""drovel's smoothing on chunked Dask arrays, for volumes larger than memory.

Each chunk is smoothed together with a halo of its neighbours exactly as
wide as the mask reaches along each axis (``trunc(2 dt) + 1`` for the
Gaussian mask, 1 for the flat block, none across slices for slice-by-slice
smoothing), through :func:`dask.array.map_overlap` without boundary padding,
so that the outer faces see the library's own mirrored border. The result is
byte-identical to :func:`drovel.smooth_volume` (or
:func:`drovel.smooth_slices`) on the whole array, for every chunking.

The edge detection thins each slice as a whole, so its chunks hold whole
slices: y and x are made one chunk each, z stays chunked as given.

A chunk thinner than the halo cannot lend its neighbour a full halo, and an
axis shorter than the mask's reach is mirrored more than once by the
library, which only the whole axis reproduces. Such axes are re-chunked
(neighbouring chunks merged until each is at least as thick as the halo, an
axis shorter than the halo made one chunk), or refused with ``rechunk=False``.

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

import numbers

import dask.array as da
import numpy as np

from . import _checks
from ._core import edge_mask as _edge_mask
from ._core import edge_strength as _edge_strength
from ._core import edges as _edges
from ._core import smooth_slices as _smooth_slices
from ._core import smooth_volume as _smooth_volume
from ._drovel import MAX_NO_DEFAULT as _MAX_NO_DEFAULT

__all__ = ["smooth_volume", "smooth_slices", "edges", "edge_strength", "edge_mask", "halo", "check_workers"]


def halo(dt=1.0, flat=False, volume=True):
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


def _fit_axis(chunks, reach):
    """Chunks along one axis, each at least `reach` thick (or one chunk)."""
    if reach == 0 or len(chunks) == 1 or min(chunks) >= reach:
        return tuple(chunks)
    merged = []
    pending = 0
    for c in chunks:
        pending += c
        if pending >= reach:
            merged.append(pending)
            pending = 0
    if pending:
        if merged:
            merged[-1] += pending
        else:
            merged.append(pending)
    return tuple(merged)


def _fitted(darr, depth, rechunk):
    fitted = tuple(_fit_axis(c, r) for c, r in zip(darr.chunks, depth))
    if fitted == darr.chunks:
        return darr
    if not rechunk:
        for axis, (chunks, r) in enumerate(zip(darr.chunks, depth)):
            if len(chunks) > 1 and min(chunks) < r:
                raise ValueError(
                    f"a chunk of {min(chunks)} along axis {axis} is thinner than the mask's reach "
                    f"of {r} there; re-chunk to at least {r} (or one chunk along that axis), "
                    f"or pass rechunk=True"
                )
    return darr.rechunk(fitted)


def _dask_input(darr, ndims, what):
    if not isinstance(darr, da.Array):
        raise TypeError(f"darr must be a dask.array.Array, got {type(darr).__name__}")
    dtype = _checks.check_dtype(darr.dtype, "darr")
    _checks.check_ndim(darr.ndim, ndims, "darr", what)
    if any(isinstance(s, numbers.Number) and np.isnan(s) for s in darr.shape):
        raise ValueError("darr has unknown chunk sizes; call compute_chunk_sizes() first")
    _checks.check_shape(darr.shape, "darr")
    return dtype


def _overlap(func, darr, dtype, depth, rechunk, **kwargs):
    darr = _fitted(darr, depth, rechunk)
    # An axis in one chunk has no neighbour to borrow from: the library's
    # mirror there is the whole array's.
    depth = tuple(0 if len(c) == 1 else r for c, r in zip(darr.chunks, depth))
    return da.map_overlap(
        func,
        darr,
        depth=dict(enumerate(depth)),
        boundary="none",
        trim=True,
        allow_rechunk=False,  # the chunks are already fitted; never silently changed
        dtype=dtype,  # the blocks come back in the machine's byte order
        meta=np.empty((0,) * darr.ndim, dtype),
        **kwargs,
    )


def _volume_block(block, bt, dt, flat, exclude_centre, threads):
    return _smooth_volume(block, bt=bt, dt=dt, flat=flat, exclude_centre=exclude_centre, threads=threads)


def _slices_block(block, bt, dt, flat, exclude_centre, threads):
    return _smooth_slices(block, bt=bt, dt=dt, flat=flat, exclude_centre=exclude_centre, threads=threads)


def smooth_volume(darr, bt=20, dt=1.0, flat=False, exclude_centre=False, threads=1, rechunk=True):
    """Smooth a chunked volume with a 3D mask, lazily.

    The same smoothing as :func:`drovel.smooth_volume`, chunk by chunk with
    a halo as wide as the mask reaches, byte-identical to the whole-array
    call.

    Parameters
    ----------
    darr : (Z, Y, X) dask.array.Array of uint8 or uint16
        The volume, for example ``dask.array.from_zarr(path)``.
    bt, dt, flat, exclude_centre
        As for :func:`drovel.smooth_volume`.
    threads : int, optional
        Library threads per chunk; 1 (the default) leaves the parallelism
        to Dask's workers. 0: one per core.
    rechunk : bool, optional
        Merge chunks thinner than the halo with their neighbours (the
        default), or refuse them with a ValueError.

    Returns
    -------
    dask.array.Array of the input's dtype
        The smoothed volume, not yet computed. Its chunks are those of the
        input, after any merging.

    Examples
    --------
    >>> import dask.array as da, numpy as np, drovel, drovel.dask
    >>> volume = np.random.default_rng(0).integers(0, 256, (20, 30, 40), dtype=np.uint8)
    >>> lazy = drovel.dask.smooth_volume(da.from_array(volume, chunks=(7, 16, 16)), dt=1)
    >>> bool((lazy.compute(scheduler="threads") == drovel.smooth_volume(volume, dt=1)).all())
    True
    """
    dtype = _dask_input(darr, (3,), "(z, y, x)")
    bt = _checks.check_bt(bt, dtype)
    dts = _checks.check_volume_dt(dt)
    depth = halo(dts, flat, volume=True)
    _checks.check_sizes_with_border(darr.shape, depth, "darr")
    threads = _checks.check_threads(threads)
    return _overlap(_volume_block, darr, dtype, depth, rechunk, bt=bt, dt=dts, flat=bool(flat),
                    exclude_centre=bool(exclude_centre), threads=threads)


def smooth_slices(darr, bt=20, dt=1.0, flat=False, exclude_centre=False, threads=1, rechunk=True):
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
    rechunk : bool, optional
        Merge chunks thinner than the halo (the default), or refuse them.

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
    return _overlap(_slices_block, darr, dtype, depth, rechunk, bt=bt, dt=dts, flat=bool(flat),
                    exclude_centre=bool(exclude_centre), threads=threads)


def _whole_slices(darr):
    # The thinning looks across a whole slice: no halo can stand in for it.
    whole = darr.chunks[:-2] + tuple((n,) for n in darr.shape[-2:])
    return darr if whole == darr.chunks else darr.rechunk(whole)


def _edge_args(darr, bt, mask, max_no, threads):
    dtype = _dask_input(darr, (2, 3), "(z, y, x) or (y, x)")
    return dtype, _checks.check_bt(bt, dtype), _checks.check_mask(mask), _checks.check_max_no(max_no), \
        _checks.check_threads(threads)


def _edge_block(block, routine, **kwargs):
    return routine(block, **kwargs)


def _per_slices(func, darr, dtype, **kwargs):
    darr = _whole_slices(darr)
    return da.map_blocks(_edge_block, darr, routine=func, dtype=dtype, meta=np.empty((0,) * darr.ndim, dtype),
                         **kwargs)


def edges(darr, bt=20, mask="37", thin=True, max_no=_MAX_NO_DEFAULT, rings=True, threads=1):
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


def edge_strength(darr, bt=20, mask="37", max_no=_MAX_NO_DEFAULT, threads=1):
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


def edge_mask(darr, bt=20, mask="37", thin=True, max_no=_MAX_NO_DEFAULT, threads=1):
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


def _probe():
    namespace = {"__name__": "_drovel_worker_probe"}
    exec(_PROBE, namespace)
    return namespace["probe"]


def check_workers(client):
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
