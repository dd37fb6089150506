"""Argument checks shared by the NumPy and the Dask functions.

Everything is checked before any work, so that a bad argument raises at once
with the caller's data untouched. Every limit is the library's own, asked of
it at each check: the library refuses the same values, and these checks only
refuse them before any copy is made, in the package's words.
"""

import math
import numbers

import numpy as np

from . import _drovel

# The types the library works in. Any unsigned 8- or 16-bit dtype is taken,
# in either byte order and whatever object describes it; the library gets a
# copy in one of these.
NATIVE_DTYPES = {1: np.dtype(np.uint8), 2: np.dtype(np.uint16)}
INT_MAX = 2**31 - 1  # the library's sizes and counts are C ints


def native_dtype(dtype):
    """The library's dtype for samples of `dtype`, or None if it takes none."""
    dtype = np.dtype(dtype)
    if dtype.kind == "u" and dtype.itemsize in NATIVE_DTYPES:
        return NATIVE_DTYPES[dtype.itemsize]
    return None


def check_dtype(dtype, name):
    """The library's dtype (uint8 or uint16, the machine's byte order) for `dtype`."""
    native = native_dtype(dtype)
    if native is None:
        names = " or ".join(str(d) for d in NATIVE_DTYPES.values())
        raise TypeError(f"{name} must have dtype {names}, got {np.dtype(dtype)}")
    return native


def check_ndim(ndim, allowed, name, what):
    if ndim not in allowed:
        wanted = " or ".join(str(n) for n in allowed)
        raise ValueError(f"{name} must have {wanted} dimensions ({what}), got {ndim}")


def check_shape(shape, name):
    for axis, size in enumerate(shape):
        if size < 1:
            raise ValueError(f"{name} has size {size} along axis {axis}: every size must be at least 1")
        if size > INT_MAX:
            raise ValueError(f"{name} has size {size} along axis {axis}: the library takes at most {INT_MAX}")


def check_int(value, name, low, high):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a whole number, got {value!r}")
    value = int(value)
    if not low <= value <= high:
        raise ValueError(f"{name} must be in {low}..{high}, got {value}")
    return value


def check_bt(bt, dtype):
    # In grey levels of the sample type, as the ImageJ plugin: 0 would make
    # every weight 0, and negative values mirror positive ones.
    bits = 8 * np.dtype(dtype).itemsize
    return check_int(bt, "bt", _drovel.bt_min(), _drovel.bt_max(bits))


def check_max_no(max_no):
    return check_int(max_no, "max_no", _drovel.max_no_min(), _drovel.max_no_max())


def check_threads(threads):
    return check_int(threads, "threads", 0, INT_MAX)


def _one_dt(value, limit, name):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, got {value!r}")
    value = float(value)
    if not math.isfinite(value) or value <= 0:
        raise ValueError(f"{name} must be a positive finite number, got {value}")
    # The library reads a float32: check what it will see.
    as_single = float(np.float32(value))
    if not 0 < as_single < limit:
        raise ValueError(f"{name} must be above 0 and below {limit:g}, got {value}")
    return as_single


def check_dt(dt, axes, limit):
    """dt as a tuple of len(axes) float32 values, one per axis (outer first)."""
    if isinstance(dt, (tuple, list, np.ndarray)):
        values = list(dt)
        if len(values) != len(axes):
            names = ", ".join("d" + a for a in axes)
            raise ValueError(f"dt must be one number or {len(axes)} numbers ({names}), got {len(values)}")
        return tuple(_one_dt(v, limit, "dt" if len(axes) == 1 else "d" + a) for v, a in zip(values, axes))
    value = _one_dt(dt, limit, "dt")
    return (value,) * len(axes)


def check_slice_dt(dt):
    """(dt_y, dt_x) of the slice smoothing, below the library's limit."""
    return check_dt(dt, ("y", "x"), _drovel.slice_dt_limit())


def check_volume_dt(dt):
    """(dt_z, dt_y, dt_x) of the volume smoothing, below the library's limit."""
    return check_dt(dt, ("z", "y", "x"), _drovel.volume_dt_limit())


def mask_reach(dts, flat, volume):
    """How far the mask reaches along (z, y, x), as the library sizes it.

    dts: the checked thresholds, (dt_z, dt_y, dt_x) for the volume, (dt_y,
    dt_x) for slices, which reach nothing across slices. The flat block
    reaches 1.
    """
    if flat:
        reach = (1,) * len(dts)
    else:
        reach = tuple(_drovel.half_extent(d) for d in dts)
        if min(reach) < 0:
            raise ValueError(f"the library gives no Gaussian mask for dt {dts}")
    return reach if volume else (0,) + reach


def check_progress(progress):
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable or None, got {progress!r}")
    return progress


def check_mask(mask):
    if mask not in ("37", "3x3"):
        raise ValueError(f'mask must be "37" (the 37-pixel disc) or "3x3" (the flat block), got {mask!r}')
    return mask == "3x3"


def check_sizes_with_border(shape, reach, name):
    """The library refuses an image whose side with the mirrored border passes INT_MAX."""
    for axis, (size, r) in enumerate(zip(shape, reach)):
        if size + 2 * r > INT_MAX:
            raise ValueError(
                f"{name} is too large for the library along axis {axis}: "
                f"{size} plus a border of {r} on each side passes {INT_MAX}"
            )
