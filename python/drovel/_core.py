"""The NumPy functions: checks, a private copy, the library call, the result."""

from __future__ import annotations

import functools
from typing import Any, Callable, Iterator, Literal, Optional, Sequence, Tuple, TypeVar, Union, overload

import numpy as np
import numpy.typing as npt

from . import _checks
from . import _drovel

# What the signatures take. A number may be a NumPy scalar as well; a
# sequence of numbers may also be a 1-d array.
Real = Union[float, "np.integer[Any]", "np.floating[Any]"]
Reals = Union[Real, Sequence[Real], "npt.NDArray[Any]"]
DataRange = Union[Sequence[Real], "npt.NDArray[Any]"]
Mask = Literal["37", "3x3"]
# Called as progress(current, maximum); what it returns is not used.
Progress = Callable[[int, int], object]
# The sample types an array keeps through a call.
Samples = TypeVar("Samples", np.uint8, np.uint16, np.float32, np.float64)

# What a function hands the library for one channel: call(work, bt, progress),
# returning the result of work's shape.
_Call = Callable[["npt.NDArray[Any]", int, Optional[Progress]], "npt.NDArray[Any]"]
_Span = Optional[Tuple[float, float]]


def _input(array: npt.ArrayLike, name: str, ndims: Sequence[int], what: str, channel_axis: object = None,
           data_range: object = None) -> tuple[npt.NDArray[Any], Optional[int], _Span]:
    """The array, its channel axis (or None) and its data range (or None for
    uint8/uint16 samples), all checked."""
    array = np.asarray(array)
    floats = _checks.float_dtype(array.dtype)
    if floats is None:
        _checks.check_dtype(array.dtype, name, floats=True)
        if data_range is not None:
            raise ValueError(
                f"data_range is for float32 or float64 samples; {name} has dtype {array.dtype}, "
                "whose grey levels are used as they are"
            )
        span = None
    else:
        if data_range is None:
            raise TypeError(
                f"{name} must have dtype uint8 or uint16, got {array.dtype}: pass "
                "data_range=(lo, hi) for float samples, quantised to 16 bits over that range"
            )
        span = _checks.check_data_range(data_range)
    axis = _checks.check_channel_axis(channel_axis, array.ndim)
    if axis is None:
        _checks.check_ndim(array.ndim, ndims, name, what)
    else:
        _checks.check_ndim(array.ndim - 1, ndims, f"{name} without its channel axis", what)
    _checks.check_shape(array.shape, name)
    return array, axis, span


def _image_shape(array: npt.NDArray[Any], axis: Optional[int]) -> tuple[int, ...]:
    """The shape of one channel, as (z, y, x)."""
    shape = array.shape if axis is None else array.shape[:axis] + array.shape[axis + 1:]
    return (1,) * (3 - len(shape)) + shape


def _result_dtype(array: npt.NDArray[Any], span: _Span) -> np.dtype[Any]:
    dtype = _checks.native_dtype(array.dtype) if span is None else _checks.float_dtype(array.dtype)
    assert dtype is not None, "_input takes no other dtype"
    return dtype


def _check_out(out: object, like: npt.NDArray[Any], wanted: np.dtype[Any]) -> None:
    if out is None:
        return
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a NumPy array, got {type(out).__name__}")
    # The same sample type; the byte order may differ, as the assignment converts.
    given = _checks.native_dtype(out.dtype) or _checks.float_dtype(out.dtype)
    if given != wanted:
        raise TypeError(f"out must have dtype {wanted}, got {out.dtype}")
    if out.shape != like.shape:
        raise ValueError(f"out must have shape {like.shape}, got {out.shape}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")


def _work_copy(array: npt.NDArray[Any]) -> npt.NDArray[Any]:
    """A C-contiguous copy of (z, y, x) for the library to write into, in the
    machine's byte order.

    The library works in place and, stopped midway, may leave part of its
    buffer written; the caller's arrays are only written once it is done.
    """
    work = np.array(array, dtype=_checks.native_dtype(array.dtype), order="C", copy=True)
    return work.reshape((1,) + work.shape) if work.ndim == 2 else work


# Float samples go through the 16-bit path in blocks of about this many
# samples along the first axis, so that the float64 arithmetic needs little
# more than a block of scratch.
_BLOCK = 1 << 20


def _parts(shape: tuple[int, ...]) -> Iterator[tuple[Union[int, slice], ...]]:
    """Index tuples that cover a (z, y, x) array in blocks of about _BLOCK samples."""
    z, y, x = shape
    if y * x >= _BLOCK:
        rows = max(1, _BLOCK // x)
        for k in range(z):
            for start in range(0, y, rows):
                yield (k, slice(start, min(y, start + rows)))
    else:
        step = max(1, _BLOCK // (y * x))
        for start in range(0, z, step):
            yield (slice(start, min(z, start + step)),)


def _quantise(samples: npt.NDArray[np.floating[Any]], span: tuple[float, float],
              nan: Optional[npt.NDArray[np.bool_]]) -> npt.NDArray[np.uint16]:
    """uint16 levels of (z, y, x) float samples over span = (lo, hi),
    C-contiguous: round((v - lo) / (hi - lo) * 65535) in float64, ties to
    even, clipped to 0..65535; NaN as lo (level 0)."""
    lo, hi = span
    levels = np.empty(samples.shape, np.uint16)
    for part in _parts(samples.shape):
        x = np.array(samples[part], dtype=np.float64)
        x -= lo
        x /= hi - lo
        x *= 65535.0
        np.rint(x, out=x)
        np.clip(x, 0.0, 65535.0, out=x)
        if nan is not None:
            x[nan[part]] = 0.0
        levels[part] = x
    return levels


def _dequantise(levels: npt.NDArray[np.uint16], span: tuple[float, float], dtype: np.dtype[Any],
                into: npt.NDArray[Any]) -> None:
    """lo + q * (hi - lo) / 65535 in float64, then in `dtype`, written into `into`."""
    lo, hi = span
    for part in _parts(levels.shape):
        into[part] = (lo + levels[part].astype(np.float64) * (hi - lo) / 65535).astype(dtype)


def _default_bt(levels: npt.NDArray[Any], nan: Optional[npt.NDArray[np.bool_]]) -> int:
    """The ImageJ plugin's default: 20 for bytes; for 16 bits the same share
    of the samples' range (NaN pixels left out)."""
    if levels.dtype.itemsize == 1:
        return 20
    if nan is not None:
        levels = levels[~nan]
        if levels.size == 0:
            return _checks.default_bt16(0, 0)
    return _checks.default_bt16(levels.min(), levels.max())


def _one_image(samples: npt.NDArray[Any], span: _Span, bt: Optional[int], call: _Call,
               progress: Optional[Progress], reads_only: bool,
               result_dtype: np.dtype[Any]) -> npt.NDArray[Any]:
    """The library's result for one channel (or the whole array), of its shape."""
    shape = samples.shape
    if span is None:
        if reads_only:
            work = np.ascontiguousarray(samples, dtype=_checks.native_dtype(samples.dtype))
            work = work.reshape((1,) * (3 - work.ndim) + work.shape)
        else:
            work = _work_copy(samples)
        levels = call(work, _default_bt(work, None) if bt is None else bt, progress)
        return levels.reshape(shape)
    nan = np.isnan(samples)
    if not nan.any():
        nan = None
    work = _quantise(samples.reshape((1,) * (3 - len(shape)) + shape), span,
                     None if nan is None else nan.reshape((1,) * (3 - len(shape)) + shape))
    flat_nan = None if nan is None else nan.reshape(work.shape)
    levels = call(work, _default_bt(work, flat_nan) if bt is None else bt, progress)
    if levels.dtype == np.bool_:
        if flat_nan is not None:
            levels[flat_nan] = False
        return levels.reshape(shape)
    result = np.empty(levels.shape, result_dtype)
    _dequantise(levels, span, result_dtype, result)
    if flat_nan is not None:
        result[flat_nan] = np.nan
    return result.reshape(shape)


def _is_own_buffer(out: npt.NDArray[Any], array: npt.NDArray[Any]) -> bool:
    """Whether `out` is the input itself, as the library can take it: the same
    C-contiguous, writeable samples of uint8 or uint16 in the machine's order."""
    return bool(
        _checks.native_dtype(out.dtype) is not None
        and out.dtype.isnative
        and out.flags.c_contiguous
        and out.flags.writeable
        and out.shape == array.shape
        and out.strides == array.strides
        and out.ctypes.data == array.ctypes.data
    )


def _channel_report(progress: Progress, c: int, count: int, current: int, maximum: int) -> None:
    # The channels in turn, as one run of `count` times the reports.
    progress(c * maximum + current, count * maximum)


def _run(array: npt.NDArray[Any], axis: Optional[int], span: _Span, bt: Optional[int],
         out: Optional[npt.NDArray[Any]], call: _Call, progress: Optional[Progress] = None,
         reads_only: bool = False, result_dtype: Optional[np.dtype[Any]] = None,
         in_place: bool = False) -> npt.NDArray[Any]:
    """call(work, bt, progress) on each channel's (z, y, x) work array; the
    results gathered in the input's layout, into `out` if given.

    in_place: the routine leaves its buffer as it was when it fails or is
    stopped, so that with `out` the input itself it may work there, without
    a copy.
    """
    if result_dtype is None:
        result_dtype = _result_dtype(array, span)
    if in_place and axis is None and span is None and out is not None and _is_own_buffer(out, array):
        work = out.reshape((1,) * (3 - out.ndim) + out.shape)
        call(work, _default_bt(work, None) if bt is None else bt, progress)
        return out
    if axis is None:
        result = _one_image(array, span, bt, call, progress, reads_only, result_dtype)
    else:
        count = array.shape[axis]
        result = np.empty(array.shape, result_dtype)
        for c in range(count):
            index = (slice(None),) * axis + (c,)
            report: Optional[Progress] = None
            if progress is not None:
                report = functools.partial(_channel_report, progress, c, count)
            result[index] = _one_image(array[index], span, bt, call, report, reads_only, result_dtype)
    if out is None:
        return result
    out[...] = result
    return out


def _check_bt(bt: object, array: npt.NDArray[Any], span: _Span) -> Optional[int]:
    """bt as grey levels of the library's call; None for the default, which
    depends on each channel's samples."""
    if span is not None:
        return _checks.check_float_bt(bt, span)
    return None if bt is None else _checks.check_bt(bt, array.dtype)


_FLOAT_NOTES = """
    Float images (float32 or float64) need ``data_range=(lo, hi)``: each
    sample becomes the 16-bit level ``q = round((v - lo) / (hi - lo) *
    65535)`` (in float64, ties to even, clipped to 0..65535, so values
    outside the range become ``lo`` or ``hi``), the 16-bit routine runs on
    those levels with ``bt`` in the data's units turned into levels
    (``round(bt * 65535 / (hi - lo))``, halves up, at least 1, at most
    65535), and each result level maps back to ``lo + q * (hi - lo) /
    65535`` (in float64, then in the input's dtype). The result is exactly
    that of the 16-bit call on the levels. NaN pixels take the level of
    ``lo`` for the call, so their neighbours see them as ``lo``, and are NaN
    in the result."""

_CHANNEL_NOTES = """
    With ``channel_axis`` each channel is processed on its own, as if it
    were passed alone (the default ``bt`` too comes from its own samples),
    and the result keeps the input's layout. Without it, no axis is taken
    for channels: a (Y, X, 3) array is a stack of Y slices of X x 3."""


def _notes(doc: str) -> str:
    return doc.replace("    %(float)s", _FLOAT_NOTES.strip("\n")).replace(
        "    %(channels)s", _CHANNEL_NOTES.strip("\n"))


_BT_DOC = """bt : number, optional
        Brightness threshold: a neighbour ``bt`` away weighs 36 of 100
        against one of the same brightness. For uint8 and uint16, grey
        levels of the input's dtype, a whole number from 1 (at most 65535
        for uint16); a float that is a whole number (20.0) is taken. For
        float images, in the data's units (see Notes). None (the default)
        takes the ImageJ plugin's default: 20 for uint8; for uint16 (and
        the levels of a float image) the same share of the samples' range,
        min to max, as 20 is of 0..255 (rounded, halves up, at least 1: 91
        for samples spanning 0..1162)."""

_COMMON_DOC = """channel_axis : int, optional
        The axis of the channels (an RGB image's last, say), each processed
        on its own; None (the default): no channel axis.
    data_range : (float, float), optional
        For float32 or float64 images, the values ``(lo, hi)`` that become
        the 16-bit levels 0 and 65535 (see Notes). Refused for uint8 and
        uint16."""


@overload
def smooth_slices(stack: npt.NDArray[Samples], bt: Optional[Real] = ..., dt: Reals = ..., flat: bool = ...,
                  exclude_centre: bool = ..., threads: int = ..., progress: Optional[Progress] = ..., *,
                  out: Optional[npt.NDArray[Samples]] = ..., spacing: Optional[Reals] = ...,
                  channel_axis: Optional[int] = ..., data_range: Optional[DataRange] = ...
                  ) -> npt.NDArray[Samples]: ...


@overload
def smooth_slices(stack: npt.ArrayLike, bt: Optional[Real] = ..., dt: Reals = ..., flat: bool = ...,
                  exclude_centre: bool = ..., threads: int = ..., progress: Optional[Progress] = ..., *,
                  out: Optional[npt.NDArray[Any]] = ..., spacing: Optional[Reals] = ...,
                  channel_axis: Optional[int] = ..., data_range: Optional[DataRange] = ...
                  ) -> npt.NDArray[Any]: ...


def smooth_slices(stack: npt.ArrayLike, bt: Optional[Real] = None, dt: Reals = 1.0, flat: bool = False,
                  exclude_centre: bool = False, threads: int = 0, progress: Optional[Progress] = None, *,
                  out: Optional[npt.NDArray[Any]] = None, spacing: Optional[Reals] = None,
                  channel_axis: Optional[int] = None, data_range: Optional[DataRange] = None
                  ) -> npt.NDArray[Any]:
    """Smooth each slice of a stack on its own, preserving structure.

    Every pixel becomes the mean of its neighbourhood in the slice, weighted
    by a spatial Gaussian and by how close each neighbour is in brightness,
    so that region boundaries stay sharp.

    Parameters
    ----------
    stack : (Z, Y, X) or (Y, X) ndarray of uint8, uint16, float32 or float64
        The stack, or one image, with a channel axis more if
        ``channel_axis`` is given. Any memory layout; x is the last axis
        (but for the channel axis).
    %(bt)s
    dt : float or (float, float), optional
        Distance threshold, the Gaussian's sigma in pixels, above 0 and
        below 11584.5; or ``(dy, dx)``, one per axis. The mask reaches
        ``trunc(2 * dt) + 1`` pixels each way. Not used when ``flat``.
        With ``spacing``, in the spacing's units.
    flat : bool, optional
        Use the flat 3x3 block instead of the Gaussian mask.
    exclude_centre : bool, optional
        Leave the centre out of the mean; where too little similar
        neighbourhood remains take the median of the 8 neighbours. This
        removes isolated bright or dark pixels.
    threads : int, optional
        Threads to use; 0 (the default) takes as many as the image pays
        for, up to one per core. The result does not depend on it.
    progress : callable, optional
        Called as ``progress(i, Z)`` after slice ``i``, on the calling
        thread (with C channels, ``progress(c * Z + i, C * Z)`` in
        channel ``c``). An exception raised inside it stops the smoothing
        at that report and propagates; the input (and ``out``) are left
        unchanged. Ctrl-C stops the smoothing the same way.
    out : ndarray, optional
        Array of the input's shape and dtype to write the result into (it
        may be the input itself). It is written only when the smoothing
        completes.
    spacing : float or (float, float), optional
        The pixel size ``(dy, dx)`` (or one for both): ``dt`` is then in
        its units, and the library gets ``dt / dy`` and ``dt / dx`` pixels
        (formed in double, rounded to float32, as the ImageJ plugin's
        scaled units), each above 0 and below 11584.5.
    %(common)s

    Returns
    -------
    ndarray of the input's dtype
        The smoothed stack, of the input's shape: a new array (in the
        machine's byte order), or ``out``.

    Raises
    ------
    TypeError
        For a dtype other than uint8, uint16, float32 and float64 (of the
        input or of ``out``; the message says how to convert), a float
        image without ``data_range``, a non-numeric parameter or a
        progress that is not callable.
    ValueError
        For a wrong number of dimensions, an empty axis, a ``dt`` that is
        not a positive finite number below the limit (after the division
        by ``spacing``), a ``bt`` outside its range, or an image the
        library finds too large.
    MemoryError
        When the library cannot allocate its scratch storage, with its
        message naming what; the input and ``out`` are left unchanged.

    Notes
    -----
    %(float)s

    %(channels)s

    Examples
    --------
    >>> import numpy as np, drovel
    >>> noisy = np.random.default_rng(0).integers(0, 256, (4, 64, 64), dtype=np.uint8)
    >>> smooth = drovel.smooth_slices(noisy, bt=20, dt=1.5)
    >>> smooth.shape, smooth.dtype
    ((4, 64, 64), dtype('uint8'))
    >>> rgb = np.random.default_rng(1).integers(0, 256, (32, 32, 3), dtype=np.uint8)
    >>> drovel.smooth_slices(rgb, channel_axis=-1).shape
    (32, 32, 3)
    >>> field = np.random.default_rng(2).normal(0.0, 1.0, (32, 32))
    >>> drovel.smooth_slices(field, bt=0.3, data_range=(-4, 4)).dtype
    dtype('float64')
    """
    stack, axis, span = _input(stack, "stack", (2, 3), "(z, y, x) or (y, x)", channel_axis, data_range)
    bt = _check_bt(bt, stack, span)
    dt_y, dt_x = _checks.check_slice_dt(dt, spacing)
    reach = _checks.mask_reach((dt_y, dt_x), flat, volume=False)
    _checks.check_sizes_with_border(_image_shape(stack, axis), reach, "stack")
    threads = _checks.check_threads(threads)
    _checks.check_progress(progress)
    _check_out(out, stack, _result_dtype(stack, span))

    def call(work: npt.NDArray[Any], level: int, report: Optional[Progress]) -> npt.NDArray[Any]:
        _drovel.smooth_slices(work, bool(flat), dt_y, dt_x, level, bool(exclude_centre), threads, report)
        return work

    return _run(stack, axis, span, bt, out, call, progress)


@overload
def smooth_volume(volume: npt.NDArray[Samples], bt: Optional[Real] = ..., dt: Reals = ..., flat: bool = ...,
                  exclude_centre: bool = ..., threads: int = ..., progress: Optional[Progress] = ..., *,
                  out: Optional[npt.NDArray[Samples]] = ..., spacing: Optional[Reals] = ...,
                  channel_axis: Optional[int] = ..., data_range: Optional[DataRange] = ...
                  ) -> npt.NDArray[Samples]: ...


@overload
def smooth_volume(volume: npt.ArrayLike, bt: Optional[Real] = ..., dt: Reals = ..., flat: bool = ...,
                  exclude_centre: bool = ..., threads: int = ..., progress: Optional[Progress] = ..., *,
                  out: Optional[npt.NDArray[Any]] = ..., spacing: Optional[Reals] = ...,
                  channel_axis: Optional[int] = ..., data_range: Optional[DataRange] = ...
                  ) -> npt.NDArray[Any]: ...


def smooth_volume(volume: npt.ArrayLike, bt: Optional[Real] = None, dt: Reals = 1.0, flat: bool = False,
                  exclude_centre: bool = False, threads: int = 0, progress: Optional[Progress] = None, *,
                  out: Optional[npt.NDArray[Any]] = None, spacing: Optional[Reals] = None,
                  channel_axis: Optional[int] = None, data_range: Optional[DataRange] = None
                  ) -> npt.NDArray[Any]:
    """Smooth a volume with a 3D mask, preserving structure.

    Every voxel becomes the mean of its 3D neighbourhood, weighted by a
    spatial Gaussian and by how close each neighbour is in brightness. The
    volume's faces are extended by mirroring (the edge voxel repeated), as
    often as needed when the volume is thinner than the mask.

    Parameters
    ----------
    volume : (Z, Y, X) ndarray of uint8, uint16, float32 or float64
        The volume, with a channel axis more if ``channel_axis`` is given
        ((Z, Y, X, C) for ``channel_axis=-1``). Any memory layout; x is
        the last axis (but for the channel axis).
    %(bt)s
    dt : float or (float, float, float), optional
        Distance threshold in voxels, above 0 and below 322; or
        ``(dz, dy, dx)``, one per axis (for anisotropic voxels). The mask
        reaches ``trunc(2 * dt) + 1`` voxels each way along each axis. Not
        used when ``flat``. With ``spacing``, in the spacing's units.
    flat : bool, optional
        Use the flat 3x3x3 block instead of the Gaussian mask.
    exclude_centre : bool, optional
        Leave the centre out of the mean; where too little similar
        neighbourhood remains take the median of the 26 neighbours.
    threads : int, optional
        Threads to use; 0 (the default) takes as many as the volume pays
        for, up to one per core. The result does not depend on it.
    progress : callable, optional
        Called as ``progress(z, Z + 2 r)`` before each slice ``z`` (``r``
        the mask's largest half-extent), or ``progress(z + 1, Z + 2)`` with
        the flat block, on the calling thread; with C channels, as one run
        C times as long (``progress(c * M + z, C * M)`` in channel ``c``,
        ``M`` the maximum above). An exception raised inside it stops the
        smoothing and propagates, the input and ``out`` left unchanged.
        Ctrl-C stops the smoothing the same way.
    out : ndarray, optional
        Array of the input's shape and dtype to write the result into (it
        may be the input itself), written only when the smoothing completes.
    spacing : float or (float, float, float), optional
        The voxel size ``(dz, dy, dx)`` (or one for all): ``dt`` is then in
        its units (a microscope's micrometres, an MRI's millimetres), and
        the library gets ``dt / dz``, ``dt / dy`` and ``dt / dx`` voxels
        (formed in double, rounded to float32, as the ImageJ plugin's
        scaled units), each above 0 and below 322.
    %(common)s

    Returns
    -------
    ndarray of the input's dtype
        The smoothed volume: a new array, or ``out``.

    Raises
    ------
    TypeError
        For a dtype other than uint8, uint16, float32 and float64 (of the
        input or of ``out``; the message says how to convert), a float
        volume without ``data_range``, a non-numeric parameter or a
        progress that is not callable.
    ValueError
        For a wrong number of dimensions, an empty axis, a ``dt`` that is
        not a positive finite number below 322 (after the division by
        ``spacing``), a ``bt`` outside its range, or a volume the library
        finds too large.
    MemoryError
        When the library cannot allocate its scratch storage, with its
        message naming what; the input and ``out`` are left unchanged.

    Notes
    -----
    %(float)s

    %(channels)s

    See Also
    --------
    drovel.dask.smooth_volume : the same smoothing on a chunked Dask array.

    Examples
    --------
    >>> import numpy as np, drovel
    >>> volume = np.random.default_rng(0).integers(0, 256, (16, 32, 32), dtype=np.uint8)
    >>> drovel.smooth_volume(volume, dt=(0.5, 1, 1)).shape
    (16, 32, 32)
    >>> drovel.smooth_volume(volume, dt=0.4, spacing=(0.8, 0.4, 0.4)).shape  # dt in micrometres
    (16, 32, 32)
    """
    volume, axis, span = _input(volume, "volume", (3,), "(z, y, x)", channel_axis, data_range)
    bt = _check_bt(bt, volume, span)
    dts = _checks.check_volume_dt(dt, spacing)
    reach = _checks.mask_reach(dts, flat, volume=True)
    _checks.check_sizes_with_border(_image_shape(volume, axis), reach, "volume")
    threads = _checks.check_threads(threads)
    _checks.check_progress(progress)
    _check_out(out, volume, _result_dtype(volume, span))

    def call(work: npt.NDArray[Any], level: int, report: Optional[Progress]) -> npt.NDArray[Any]:
        _drovel.smooth_volume(work, bool(flat), dts[0], dts[1], dts[2], level, bool(exclude_centre),
                              threads, report)
        return work

    # A stop or a failure of the volume smoothing leaves its buffer as it
    # was: smoothing the input in place needs no copy of it.
    return _run(volume, axis, span, bt, out, call, progress, in_place=True)


def _edge_call(image: npt.ArrayLike, bt: Optional[Real], mask: Mask, thin: bool, max_no: int, rings: bool,
               threads: int, out: Optional[npt.NDArray[Any]], strength: bool, channel_axis: Optional[int],
               data_range: Optional[DataRange]) -> npt.NDArray[Any]:
    image, axis, span = _input(image, "image", (2, 3), "(y, x), or (z, y, x) for a stack", channel_axis,
                               data_range)
    bt = _check_bt(bt, image, span)
    flat = _checks.check_mask(mask)
    max_no = _checks.check_max_no(max_no)
    threads = _checks.check_threads(threads)
    _check_out(out, image, _result_dtype(image, span))

    def call(work: npt.NDArray[Any], level: int, report: Optional[Progress]) -> npt.NDArray[Any]:
        _drovel.edges(work, flat, strength, bool(thin), max_no, level, 0 if rings else 1, threads)
        return work

    return _run(image, axis, span, bt, out, call)


@overload
def edges(image: npt.NDArray[Samples], bt: Optional[Real] = ..., mask: Mask = ..., thin: bool = ...,
          max_no: int = ..., rings: bool = ..., threads: int = ..., *,
          out: Optional[npt.NDArray[Samples]] = ..., channel_axis: Optional[int] = ...,
          data_range: Optional[DataRange] = ...
          ) -> npt.NDArray[Samples]: ...


@overload
def edges(image: npt.ArrayLike, bt: Optional[Real] = ..., mask: Mask = ..., thin: bool = ...,
          max_no: int = ..., rings: bool = ..., threads: int = ..., *,
          out: Optional[npt.NDArray[Any]] = ..., channel_axis: Optional[int] = ...,
          data_range: Optional[DataRange] = ...
          ) -> npt.NDArray[Any]: ...


def edges(image: npt.ArrayLike, bt: Optional[Real] = None, mask: Mask = "37", thin: bool = True,
          max_no: int = _drovel.MAX_NO_DEFAULT, rings: bool = True, threads: int = 0, *,
          out: Optional[npt.NDArray[Any]] = None, channel_axis: Optional[int] = None,
          data_range: Optional[DataRange] = None
          ) -> npt.NDArray[Any]:
    """Detect edges and draw them into a copy of the image.

    Each pixel is compared with a 37-pixel disc (or the 3x3 block) around
    it; the brightness differences become similarity weights (sixth-power
    form: near 100 for small differences, 36 at ``bt``). Where the similar
    area falls short of the geometric threshold ``max_no`` the shortfall is
    the edge strength, and an edge is marked where it peaks across the edge
    direction.

    Parameters
    ----------
    image : (Y, X) ndarray of uint8, uint16, float32 or float64, or (Z, Y, X) for a stack
        The image; a stack is processed slice by slice. With
        ``channel_axis``, an axis more.
    %(bt)s
    mask : {"37", "3x3"}, optional
        The 37-pixel disc, or the flat 3x3 block (whose threshold is fixed
        at 730; ``max_no`` is then not used).
    thin : bool, optional
        Thin the edges to one pixel: remove isolated points, extend line
        ends, trim corners.
    max_no : int, optional
        Geometric threshold of the 37-pixel mask, 1..3700 (its full
        similarity area); 2775 is three quarters of it.
    rings : bool, optional
        Draw each edge pixel black (0) inside a white ring (255, or 65535
        for uint16; ``lo`` and ``hi`` of a float image's ``data_range``);
        False: black only.
    threads : int, optional
        Threads to use; 0 (the default) as many as pay off. The result does
        not depend on it.
    out : ndarray, optional
        Array of the input's shape and dtype for the result (it may be the
        input itself).
    %(common)s

    Returns
    -------
    ndarray of the input's dtype
        The image with its edges drawn: a new array, or ``out``.

    Notes
    -----
    %(float)s

    %(channels)s

    See Also
    --------
    edge_mask : the edge pixels as a boolean array.
    edge_strength : the strength itself as a grey image.

    Examples
    --------
    >>> import numpy as np, drovel
    >>> square = np.zeros((32, 32), np.uint8); square[8:24, 8:24] = 200
    >>> marked = drovel.edges(square, rings=False)
    >>> bool((marked == 0).any() and (marked[8:24, 8:24] == 0).any())
    True
    """
    return _edge_call(image, bt, mask, thin, max_no, rings, threads, out, False, channel_axis, data_range)


@overload
def edge_strength(image: npt.NDArray[Samples], bt: Optional[Real] = ..., mask: Mask = ..., max_no: int = ...,
                  threads: int = ..., *, out: Optional[npt.NDArray[Samples]] = ...,
                  channel_axis: Optional[int] = ..., data_range: Optional[DataRange] = ...
                  ) -> npt.NDArray[Samples]: ...


@overload
def edge_strength(image: npt.ArrayLike, bt: Optional[Real] = ..., mask: Mask = ..., max_no: int = ...,
                  threads: int = ..., *, out: Optional[npt.NDArray[Any]] = ...,
                  channel_axis: Optional[int] = ..., data_range: Optional[DataRange] = ...
                  ) -> npt.NDArray[Any]: ...


def edge_strength(image: npt.ArrayLike, bt: Optional[Real] = None, mask: Mask = "37",
                  max_no: int = _drovel.MAX_NO_DEFAULT, threads: int = 0, *,
                  out: Optional[npt.NDArray[Any]] = None, channel_axis: Optional[int] = None,
                  data_range: Optional[DataRange] = None
                  ) -> npt.NDArray[Any]:
    """The edge strength as a grey image, rescaled so that the strongest is white.

    The strength is how far the similar area around each pixel falls short
    of the geometric threshold ``max_no`` (see :func:`edges`). A stack is
    processed slice by slice, each slice rescaled on its own: to 0..255 for
    uint8, to 0..65535 for uint16 (to ``lo``..``hi`` of a float image's
    ``data_range``).

    Parameters
    ----------
    image : (Y, X) ndarray of uint8, uint16, float32 or float64, or (Z, Y, X) for a stack
        The image. With ``channel_axis``, an axis more.
    %(bt)s
    mask : {"37", "3x3"}, optional
        The 37-pixel disc, or the flat 3x3 block (threshold fixed at 730).
    max_no : int, optional
        Geometric threshold of the 37-pixel mask, 1..3700.
    threads : int, optional
        Threads to use; 0 (the default) as many as pay off.
    out : ndarray, optional
        Array of the input's shape and dtype for the result.
    %(common)s

    Returns
    -------
    ndarray of the input's dtype
        The strength, 0..255 (uint8) or 0..65535 (uint16): a new array, or
        ``out``.

    Notes
    -----
    %(float)s

    %(channels)s

    Examples
    --------
    >>> import numpy as np, drovel
    >>> square = np.zeros((32, 32), np.uint8); square[8:24, 8:24] = 200
    >>> int(drovel.edge_strength(square).max())
    255
    >>> int(drovel.edge_strength(square.astype(np.uint16)).max())
    65535
    """
    return _edge_call(image, bt, mask, True, max_no, True, threads, out, True, channel_axis, data_range)


def edge_mask(image: npt.ArrayLike, bt: Optional[Real] = None, mask: Mask = "37", thin: bool = True,
              max_no: int = _drovel.MAX_NO_DEFAULT, threads: int = 0, *, channel_axis: Optional[int] = None,
              data_range: Optional[DataRange] = None) -> npt.NDArray[np.bool_]:
    """The edge pixels of :func:`edges` as a boolean array, the image only read.

    True exactly at the pixels that :func:`edges` draws black, including
    those that were black already, which its drawing cannot tell apart.

    Parameters
    ----------
    image : (Y, X) ndarray of uint8, uint16, float32 or float64, or (Z, Y, X) for a stack
        The image; a stack is processed slice by slice. With
        ``channel_axis``, an axis more.
    %(bt)s
    mask : {"37", "3x3"}, optional
        The 37-pixel disc, or the flat 3x3 block (threshold fixed at 730).
    thin : bool, optional
        Thin the edges to one pixel, as :func:`edges` does.
    max_no : int, optional
        Geometric threshold of the 37-pixel mask, 1..3700.
    threads : int, optional
        Threads to use; 0 (the default) as many as pay off. The result does
        not depend on it.
    %(common)s

    Returns
    -------
    ndarray of bool
        Of the input's shape: True at the edge pixels. NaN pixels of a float
        image are False.

    Notes
    -----
    %(float)s

    %(channels)s

    Examples
    --------
    >>> import numpy as np, drovel
    >>> square = np.zeros((32, 32), np.uint8); square[8:24, 8:24] = 200
    >>> found = drovel.edge_mask(square)
    >>> found.dtype, bool(found[8:24, 8:24].any()), bool(found[:4].any())
    (dtype('bool'), True, False)
    """
    image, axis, span = _input(image, "image", (2, 3), "(y, x), or (z, y, x) for a stack", channel_axis,
                               data_range)
    bt = _check_bt(bt, image, span)
    flat = _checks.check_mask(mask)
    max_no = _checks.check_max_no(max_no)
    threads = _checks.check_threads(threads)

    def call(work: npt.NDArray[Any], level: int, report: Optional[Progress]) -> npt.NDArray[Any]:
        marks = np.zeros(work.shape, np.uint8)
        _drovel.edge_mask(work, marks, flat, bool(thin), max_no, level, threads)
        return marks.view(np.bool_)

    return _run(image, axis, span, bt, None, call, reads_only=True, result_dtype=np.dtype(np.bool_))


for _f in (smooth_slices, smooth_volume, edges, edge_strength, edge_mask):
    if _f.__doc__:  # None under python -OO
        _f.__doc__ = _notes(_f.__doc__.replace("%(bt)s", _BT_DOC).replace("%(common)s", _COMMON_DOC))
del _f
