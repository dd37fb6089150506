"""Argument checks shared by the NumPy and the Dask functions.

Everything is checked before any work, so that a bad argument raises at once
with the caller's data untouched.
"""

import math
import numbers

import numpy as np

# The sample types the extension takes, each with its largest bt: for uint8
# any int (past 255 every difference weighs the same); for uint16 the range
# the library's 16-bit table is built for.
BT_MAX = {
    np.dtype(np.uint8): 2**31 - 1,
    np.dtype(np.uint16): 65535,
}
SUPPORTED_DTYPES = tuple(BT_MAX)

# Where the library's window would pass 2**31 - 1 entries (it refuses those
# thresholds without a word, so they are refused here with one).
SLICE_DT_LIMIT = 11584.5
VOLUME_DT_LIMIT = 322.0
INT_MAX = 2**31 - 1
MAX_NO_LIMIT = 3700  # the 37-pixel mask's full similarity area


def check_dtype(dtype, name):
    dtype = np.dtype(dtype)
    if dtype not in SUPPORTED_DTYPES:
        names = " or ".join(str(d) for d in SUPPORTED_DTYPES)
        raise TypeError(f"{name} must have dtype {names}, got {dtype}")
    return dtype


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
    # As the ImageJ plugin: a whole number of at least 1, in grey levels of
    # the sample type. 0 would make every weight 0; negative values mirror
    # positive ones.
    return check_int(bt, "bt", 1, BT_MAX[np.dtype(dtype)])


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
        raise ValueError(f"{name} must be above 0 and below {limit}, got {value}")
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


def half_extent(dt_single):
    """How far the Gaussian mask reaches: trunc(2 dt) + 1, in float32 as the library."""
    return int(np.float32(2.0) * np.float32(dt_single)) + 1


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
