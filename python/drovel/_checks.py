"""Argument checks shared by the NumPy and the Dask functions.

Everything is checked before any work, so that a bad argument raises at once
with the caller's data untouched. Every limit is the library's own, asked of
it at each check: the library refuses the same values, and these checks only
refuse them before any copy is made, in the package's words.
"""

from __future__ import annotations

import math
import numbers
from typing import Any, Callable, Optional, Sequence, SupportsInt

import numpy as np
import numpy.typing as npt

from . import _drovel

# The types the library works in. Any unsigned 8- or 16-bit dtype is taken,
# in either byte order and whatever object describes it; the library gets a
# copy in one of these.
NATIVE_DTYPES: dict[int, np.dtype[Any]] = {1: np.dtype(np.uint8), 2: np.dtype(np.uint16)}
INT_MAX = 2**31 - 1  # the library's sizes and counts are C ints


def native_dtype(dtype: npt.DTypeLike) -> Optional[np.dtype[Any]]:
    """The library's dtype for samples of `dtype`, or None if it takes none."""
    dtype = np.dtype(dtype)
    if dtype.kind == "u" and dtype.itemsize in NATIVE_DTYPES:
        return NATIVE_DTYPES[dtype.itemsize]
    return None


FLOAT_DTYPES: tuple[np.dtype[Any], ...] = (np.dtype(np.float32), np.dtype(np.float64))


def float_dtype(dtype: npt.DTypeLike) -> Optional[np.dtype[Any]]:
    """The float dtype (float32 or float64, the machine's byte order) of `dtype`, or None."""
    dtype = np.dtype(dtype)
    if dtype.kind == "f" and dtype.itemsize in (4, 8):
        return np.dtype(f"f{dtype.itemsize}")
    return None


def _conversion_hint(dtype: np.dtype[Any], floats: bool) -> str:
    """How to bring samples of `dtype` to a dtype the functions take."""
    if dtype.kind == "b":
        return "convert it with astype(np.uint8)"
    if dtype.kind in "iu":
        return ("convert it with astype(np.uint16) once its samples are within 0..65535 "
                "(e.g. shifted by the minimum)")
    if dtype.kind == "f":
        if floats:
            return ("pass data_range=(lo, hi) for float32 or float64 samples "
                    "(quantised to 16 bits over that range)")
        return "scale it to 0..65535 and convert it with astype(np.uint16)"
    return "convert it to uint8 or uint16"


def check_dtype(dtype: npt.DTypeLike, name: str, floats: bool = False) -> np.dtype[Any]:
    """The library's dtype (uint8 or uint16, the machine's byte order) for `dtype`.

    floats: the caller takes float32/float64 with a data_range, which the
    message then names.
    """
    native = native_dtype(dtype)
    if native is None:
        dtype = np.dtype(dtype)
        names = " or ".join(str(d) for d in NATIVE_DTYPES.values())
        if floats and dtype.kind == "f" and dtype.itemsize == 2:
            hint = "convert it with astype(np.float32) and pass data_range=(lo, hi)"
        else:
            hint = _conversion_hint(dtype, floats)
        raise TypeError(f"{name} must have dtype {names}, got {dtype}: {hint}")
    return native


def check_ndim(ndim: int, allowed: Sequence[int], name: str, what: str) -> None:
    if ndim not in allowed:
        wanted = " or ".join(str(n) for n in allowed)
        raise ValueError(f"{name} must have {wanted} dimensions ({what}), got {ndim}")


def check_shape(shape: Sequence[int], name: str) -> None:
    for axis, size in enumerate(shape):
        if size < 1:
            raise ValueError(f"{name} has size {size} along axis {axis}: every size must be at least 1")
        if size > INT_MAX:
            raise ValueError(f"{name} has size {size} along axis {axis}: the library takes at most {INT_MAX}")


def check_int(value: object, name: str, low: int, high: int) -> int:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a whole number, got {value!r}")
    value = int(value)
    if not low <= value <= high:
        raise ValueError(f"{name} must be in {low}..{high}, got {value}")
    return value


def check_bt(bt: object, dtype: npt.DTypeLike) -> int:
    # In grey levels of the sample type, as the ImageJ plugin: 0 would make
    # every weight 0, and negative values mirror positive ones. A float that
    # is a whole number (20.0, as a dialog or a file gives it) is that number.
    bits = 8 * np.dtype(dtype).itemsize
    if isinstance(bt, (numbers.Real, np.floating)) and not isinstance(bt, numbers.Integral):
        value = float(bt)
        if not (math.isfinite(value) and value == math.floor(value)):
            raise TypeError(f"bt must be a whole number, got {bt!r}")
        bt = int(value)
    return check_int(bt, "bt", _drovel.bt_min(), _drovel.bt_max(bits))


def java_round(value: float) -> int:
    """Math.round of the ImageJ plugin: to the nearest, halves up."""
    return math.floor(value + 0.5)


def default_bt16(low: SupportsInt, high: SupportsInt) -> int:
    """The ImageJ plugin's default 16-bit threshold for samples spanning low..high.

    The share of that span that the 8-bit default 20 is of 0..255, rounded,
    at least 1: 91 for 0..1162, at most 20 for samples within 0..255.
    """
    return max(1, java_round(20.0 * (int(high) - int(low)) / 255.0))


def check_data_range(data_range: object) -> tuple[float, float]:
    """(lo, hi) as two finite floats, lo below hi."""
    if not isinstance(data_range, (tuple, list, np.ndarray)) or len(data_range) != 2:
        raise ValueError(f"data_range must be two numbers (lo, hi), got {data_range!r}")
    values = []
    for v in data_range:
        if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Real):
            raise TypeError(f"data_range must be two numbers (lo, hi), got {data_range!r}")
        values.append(float(v))
    lo, hi = values
    if not (math.isfinite(lo) and math.isfinite(hi) and lo < hi):
        raise ValueError(f"data_range must be finite (lo, hi) with lo below hi, got {data_range!r}")
    return lo, hi


def check_float_bt(bt: object, data_range: tuple[float, float]) -> Optional[int]:
    """bt in the data's units as 16-bit levels over data_range: bt * 65535 / (hi - lo),
    rounded, at least 1, within the library's 16-bit limit. None stays None."""
    if bt is None:
        return None
    if isinstance(bt, (bool, np.bool_)) or not isinstance(bt, numbers.Real):
        raise TypeError(f"bt must be a number, got {bt!r}")
    value = float(bt)
    if not (math.isfinite(value) and value > 0):
        raise ValueError(f"bt must be a positive finite number in the data's units, got {bt!r}")
    lo, hi = data_range
    levels = max(_drovel.bt_min(), java_round(value * 65535 / (hi - lo)))
    most = _drovel.bt_max(16)
    if levels > most:
        raise ValueError(
            f"bt {value:g} is {levels} 16-bit levels over data_range ({lo:g}, {hi:g}), "
            f"and must be at most {most} (bt {most * (hi - lo) / 65535:g} in the data's units)"
        )
    return levels


def check_channel_axis(channel_axis: object, ndim: int) -> Optional[int]:
    """The channel axis as a non-negative index, or None."""
    if channel_axis is None:
        return None
    if isinstance(channel_axis, (bool, np.bool_)) or not isinstance(channel_axis, numbers.Integral):
        raise TypeError(f"channel_axis must be a whole number or None, got {channel_axis!r}")
    axis = int(channel_axis)
    if not -ndim <= axis < ndim:
        raise ValueError(f"channel_axis {axis} is outside the {ndim} axes of the array")
    return axis % ndim


def check_max_no(max_no: object) -> int:
    return check_int(max_no, "max_no", _drovel.max_no_min(), _drovel.max_no_max())


def check_threads(threads: object) -> int:
    return check_int(threads, "threads", 0, INT_MAX)


def _one_dt(value: object, limit: float, name: str) -> float:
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


def check_dt(dt: object, axes: Sequence[str], limit: float) -> tuple[float, ...]:
    """dt as a tuple of len(axes) float32 values, one per axis (outer first)."""
    if isinstance(dt, (tuple, list, np.ndarray)):
        values = list(dt)
        if len(values) != len(axes):
            names = ", ".join("d" + a for a in axes)
            raise ValueError(f"dt must be one number or {len(axes)} numbers ({names}), got {len(values)}")
        return tuple(_one_dt(v, limit, "dt" if len(axes) == 1 else "d" + a) for v, a in zip(values, axes))
    value = _one_dt(dt, limit, "dt")
    return (value,) * len(axes)


def _per_axis(value: object, name: str, axes: Sequence[str]) -> list[object]:
    """One value per axis: a sequence of that many, or one value for all."""
    n = len(axes)
    if isinstance(value, (tuple, list, np.ndarray)):
        values = list(value)
        if len(values) != n:
            names = ", ".join("d" + a for a in axes)
            raise ValueError(f"{name} must be one number or {n} numbers ({names}), got {len(values)}")
        return values
    return [value] * n


def check_spaced_dt(dt: object, spacing: object, axes: Sequence[str], limit: float) -> tuple[float, ...]:
    """dt in the units of `spacing` (one number per axis, or one for all),
    as float32 thresholds in pixels: dt_axis / spacing_axis, formed in double
    and then rounded to float32, as the ImageJ plugin's scaled units."""
    steps = []
    for s, a in zip(_per_axis(spacing, "spacing", axes), axes):
        if isinstance(s, (bool, np.bool_)) or not isinstance(s, numbers.Real):
            raise TypeError(f"spacing must be numbers, got {s!r} along {a}")
        s = float(s)
        if not (math.isfinite(s) and s > 0):
            raise ValueError(f"spacing must be positive finite numbers, got {s} along {a}")
        steps.append(s)
    result = []
    for d, s, a in zip(_per_axis(dt, "dt", axes), steps, axes):
        if isinstance(d, (bool, np.bool_)) or not isinstance(d, numbers.Real):
            raise TypeError(f"dt must be a number, got {d!r}")
        d = float(d)
        if not (math.isfinite(d) and d > 0):
            raise ValueError(f"dt must be a positive finite number, got {d}")
        pixels = float(np.float32(d / s))
        if not 0 < pixels < limit:
            raise ValueError(
                f"dt {d:g} over spacing {s:g} is {pixels:g} pixels along {a}, "
                f"and must be above 0 and below {limit:g} pixels"
            )
        result.append(pixels)
    return tuple(result)


def check_slice_dt(dt: object, spacing: object = None) -> tuple[float, ...]:
    """(dt_y, dt_x) of the slice smoothing, below the library's limit; with
    spacing, dt in its units."""
    if spacing is not None:
        return check_spaced_dt(dt, spacing, ("y", "x"), _drovel.slice_dt_limit())
    return check_dt(dt, ("y", "x"), _drovel.slice_dt_limit())


def check_volume_dt(dt: object, spacing: object = None) -> tuple[float, ...]:
    """(dt_z, dt_y, dt_x) of the volume smoothing, below the library's limit;
    with spacing, dt in its units."""
    if spacing is not None:
        return check_spaced_dt(dt, spacing, ("z", "y", "x"), _drovel.volume_dt_limit())
    return check_dt(dt, ("z", "y", "x"), _drovel.volume_dt_limit())


def mask_reach(dts: Sequence[float], flat: bool, volume: bool) -> tuple[int, ...]:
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


def check_progress(progress: object) -> Optional[Callable[..., object]]:
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable or None, got {progress!r}")
    return progress


def check_mask(mask: object) -> bool:
    if mask not in ("37", "3x3"):
        raise ValueError(f'mask must be "37" (the 37-pixel disc) or "3x3" (the flat block), got {mask!r}')
    return mask == "3x3"


def check_sizes_with_border(shape: Sequence[int], reach: Sequence[int], name: str) -> None:
    """The library refuses an image whose side with the mirrored border passes INT_MAX."""
    for axis, (size, r) in enumerate(zip(shape, reach)):
        if size + 2 * r > INT_MAX:
            raise ValueError(
                f"{name} is too large for the library along axis {axis}: "
                f"{size} plus a border of {r} on each side passes {INT_MAX}"
            )
