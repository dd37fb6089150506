"""The NumPy functions: checks, a private copy, the library call, the result."""

import numpy as np

from . import _checks
from . import _drovel


def _input(array, name, ndims, what):
    array = np.asarray(array)
    _checks.check_dtype(array.dtype, name)
    _checks.check_ndim(array.ndim, ndims, name, what)
    _checks.check_shape(array.shape, name)
    return array


def _check_out(out, like):
    if out is None:
        return
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a NumPy array, got {type(out).__name__}")
    # The same sample type; the byte order may differ, as the assignment converts.
    wanted = _checks.native_dtype(like.dtype)
    if _checks.native_dtype(out.dtype) != wanted:
        raise TypeError(f"out must have dtype {wanted}, got {out.dtype}")
    if out.shape != like.shape:
        raise ValueError(f"out must have shape {like.shape}, got {out.shape}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")


def _work_copy(array):
    """A C-contiguous copy of (z, y, x) for the library to write into, in the
    machine's byte order.

    The library works in place and, stopped midway, may leave part of its
    buffer written; the caller's arrays are only written once it is done.
    """
    work = np.array(array, dtype=_checks.native_dtype(array.dtype), order="C", copy=True)
    return work.reshape((1,) + work.shape) if work.ndim == 2 else work


def _finish(work, like, out):
    result = work.reshape(like.shape)
    if out is None:
        return result
    out[...] = result
    return out


def smooth_slices(stack, bt=20, dt=1.0, flat=False, exclude_centre=False, threads=0, progress=None,
                  *, out=None):
    """Smooth each slice of a stack on its own, preserving structure.

    Every pixel becomes the mean of its neighbourhood in the slice, weighted
    by a spatial Gaussian and by how close each neighbour is in brightness,
    so that region boundaries stay sharp.

    Parameters
    ----------
    stack : (Z, Y, X) or (Y, X) ndarray of uint8 or uint16
        The stack, or one image. Any memory layout; x is the last axis.
    bt : int, optional
        Brightness threshold in grey levels of the input's dtype, at least
        1 (at most 65535 for uint16): a neighbour ``bt`` grey levels away
        weighs 36 of 100 against one of the same brightness. On uint16
        data scaled to 0..65535 a threshold of 20 on the 8-bit scale is
        about 20 * 257.
    dt : float or (float, float), optional
        Distance threshold, the Gaussian's sigma in pixels, above 0 and
        below 11584.5; or ``(dy, dx)``, one per axis. The mask reaches
        ``trunc(2 * dt) + 1`` pixels each way. Not used when ``flat``.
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
        thread. An exception raised inside it stops the smoothing at that
        report and propagates; the input (and ``out``) are left unchanged.
        Ctrl-C stops the smoothing the same way.
    out : ndarray, optional
        Array of the input's shape and dtype to write the result into (it
        may be the input itself). It is written only when the smoothing
        completes.

    Returns
    -------
    ndarray of the input's dtype
        The smoothed stack, of the input's shape: a new array (in the
        machine's byte order), or ``out``.

    Raises
    ------
    TypeError
        For a dtype other than uint8 and uint16 (of the input or of
        ``out``), a non-numeric parameter or a progress that is not
        callable.
    ValueError
        For a wrong number of dimensions, an empty axis, a ``dt`` that is
        not a positive finite number below the limit, a ``bt`` outside
        its range, or an image the library finds too large.
    MemoryError
        When the library cannot allocate its scratch storage, with its
        message naming what; the input and ``out`` are left unchanged.

    Examples
    --------
    >>> import numpy as np, drovel
    >>> noisy = np.random.default_rng(0).integers(0, 256, (4, 64, 64), dtype=np.uint8)
    >>> smooth = drovel.smooth_slices(noisy, bt=20, dt=1.5)
    >>> smooth.shape, smooth.dtype
    ((4, 64, 64), dtype('uint8'))
    """
    stack = _input(stack, "stack", (2, 3), "(z, y, x) or (y, x)")
    bt = _checks.check_bt(bt, stack.dtype)
    dt_y, dt_x = _checks.check_slice_dt(dt)
    reach = _checks.mask_reach((dt_y, dt_x), flat, volume=False)
    _checks.check_sizes_with_border((1,) * (3 - stack.ndim) + stack.shape, reach, "stack")
    threads = _checks.check_threads(threads)
    _checks.check_progress(progress)
    _check_out(out, stack)
    work = _work_copy(stack)
    _drovel.smooth_slices(work, bool(flat), dt_y, dt_x, bt, bool(exclude_centre), threads, progress)
    return _finish(work, stack, out)


def smooth_volume(volume, bt=20, dt=1.0, flat=False, exclude_centre=False, threads=0, progress=None,
                  *, out=None):
    """Smooth a volume with a 3D mask, preserving structure.

    Every voxel becomes the mean of its 3D neighbourhood, weighted by a
    spatial Gaussian and by how close each neighbour is in brightness. The
    volume's faces are extended by mirroring (the edge voxel repeated), as
    often as needed when the volume is thinner than the mask.

    Parameters
    ----------
    volume : (Z, Y, X) ndarray of uint8 or uint16
        The volume. Any memory layout; x is the last axis.
    bt : int, optional
        Brightness threshold in grey levels of the input's dtype, at least
        1 (at most 65535 for uint16): a neighbour ``bt`` grey levels away
        weighs 36 of 100 against one of the same brightness. On uint16
        data scaled to 0..65535 a threshold of 20 on the 8-bit scale is
        about 20 * 257.
    dt : float or (float, float, float), optional
        Distance threshold in voxels, above 0 and below 322; or
        ``(dz, dy, dx)``, one per axis (for anisotropic voxels). The mask
        reaches ``trunc(2 * dt) + 1`` voxels each way along each axis. Not
        used when ``flat``.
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
        the flat block, on the calling thread. An exception raised inside it
        stops the smoothing and propagates, the input and ``out`` left
        unchanged. Ctrl-C stops the smoothing the same way.
    out : ndarray, optional
        Array of the input's shape and dtype to write the result into (it
        may be the input itself), written only when the smoothing completes.

    Returns
    -------
    ndarray of the input's dtype
        The smoothed volume: a new array, or ``out``.

    Raises
    ------
    TypeError
        For a dtype other than uint8 and uint16 (of the input or of
        ``out``), a non-numeric parameter or a progress that is not
        callable.
    ValueError
        For a wrong number of dimensions, an empty axis, a ``dt`` that is
        not a positive finite number below 322, a ``bt`` outside its range,
        or a volume the library finds too large.
    MemoryError
        When the library cannot allocate its scratch storage, with its
        message naming what; the input and ``out`` are left unchanged.

    See Also
    --------
    drovel.dask.smooth_volume : the same smoothing on a chunked Dask array.

    Examples
    --------
    >>> import numpy as np, drovel
    >>> volume = np.random.default_rng(0).integers(0, 256, (16, 32, 32), dtype=np.uint8)
    >>> drovel.smooth_volume(volume, dt=(0.5, 1, 1)).shape
    (16, 32, 32)
    """
    volume = _input(volume, "volume", (3,), "(z, y, x)")
    bt = _checks.check_bt(bt, volume.dtype)
    dts = _checks.check_volume_dt(dt)
    reach = _checks.mask_reach(dts, flat, volume=True)
    _checks.check_sizes_with_border(volume.shape, reach, "volume")
    threads = _checks.check_threads(threads)
    _checks.check_progress(progress)
    _check_out(out, volume)
    work = _work_copy(volume)
    _drovel.smooth_volume(work, bool(flat), dts[0], dts[1], dts[2], bt, bool(exclude_centre), threads,
                          progress)
    return _finish(work, volume, out)


def _edge_call(image, bt, mask, thin, max_no, rings, threads, out, strength):
    image = _input(image, "image", (2, 3), "(y, x), or (z, y, x) for a stack")
    bt = _checks.check_bt(bt, image.dtype)
    flat = _checks.check_mask(mask)
    max_no = _checks.check_max_no(max_no)
    threads = _checks.check_threads(threads)
    _check_out(out, image)
    work = _work_copy(image)
    _drovel.edges(work, flat, strength, bool(thin), max_no, bt, 0 if rings else 1, threads)
    return _finish(work, image, out)


def edges(image, bt=20, mask="37", thin=True, max_no=_drovel.MAX_NO_DEFAULT, rings=True, threads=0, *,
          out=None):
    """Detect edges and draw them into a copy of the image.

    Each pixel is compared with a 37-pixel disc (or the 3x3 block) around
    it; the brightness differences become similarity weights (sixth-power
    form: near 100 for small differences, 36 at ``bt``). Where the similar
    area falls short of the geometric threshold ``max_no`` the shortfall is
    the edge strength, and an edge is marked where it peaks across the edge
    direction.

    Parameters
    ----------
    image : (Y, X) ndarray of uint8 or uint16, or (Z, Y, X) for a stack
        The image; a stack is processed slice by slice.
    bt : int, optional
        Brightness threshold in grey levels of the input's dtype, at least
        1 (at most 65535 for uint16).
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
        for uint16); False: black only.
    threads : int, optional
        Threads to use; 0 (the default) as many as pay off. The result does
        not depend on it.
    out : ndarray, optional
        Array of the input's shape and dtype for the result (it may be the
        input itself).

    Returns
    -------
    ndarray of the input's dtype
        The image with its edges drawn: a new array, or ``out``.

    See Also
    --------
    edge_strength : the strength itself as a grey image.

    Examples
    --------
    >>> import numpy as np, drovel
    >>> square = np.zeros((32, 32), np.uint8); square[8:24, 8:24] = 200
    >>> marked = drovel.edges(square, rings=False)
    >>> bool((marked == 0).any() and (marked[8:24, 8:24] == 0).any())
    True
    """
    return _edge_call(image, bt, mask, thin, max_no, rings, threads, out, False)


def edge_strength(image, bt=20, mask="37", max_no=_drovel.MAX_NO_DEFAULT, threads=0, *, out=None):
    """The edge strength as a grey image, rescaled so that the strongest is white.

    The strength is how far the similar area around each pixel falls short
    of the geometric threshold ``max_no`` (see :func:`edges`). A stack is
    processed slice by slice, each slice rescaled on its own: to 0..255 for
    uint8, to 0..65535 for uint16.

    Parameters
    ----------
    image : (Y, X) ndarray of uint8 or uint16, or (Z, Y, X) for a stack
        The image.
    bt : int, optional
        Brightness threshold in grey levels of the input's dtype, at least
        1 (at most 65535 for uint16).
    mask : {"37", "3x3"}, optional
        The 37-pixel disc, or the flat 3x3 block (threshold fixed at 730).
    max_no : int, optional
        Geometric threshold of the 37-pixel mask, 1..3700.
    threads : int, optional
        Threads to use; 0 (the default) as many as pay off.
    out : ndarray, optional
        Array of the input's shape and dtype for the result.

    Returns
    -------
    ndarray of the input's dtype
        The strength, 0..255 (uint8) or 0..65535 (uint16): a new array, or
        ``out``.

    Examples
    --------
    >>> import numpy as np, drovel
    >>> square = np.zeros((32, 32), np.uint8); square[8:24, 8:24] = 200
    >>> int(drovel.edge_strength(square).max())
    255
    >>> int(drovel.edge_strength(square.astype(np.uint16)).max())
    65535
    """
    return _edge_call(image, bt, mask, True, max_no, True, threads, out, True)
