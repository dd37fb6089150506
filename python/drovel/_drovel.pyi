# The pybind11 extension (src/drovel_module.cc). Each routine works in place
# on a C-contiguous uint8 or uint16 (z, y, x) array in the machine's byte
# order; the package's Python layer checks every argument before the call.
from typing import Any, Callable, Optional

import numpy as np
import numpy.typing as npt

version: str
MAX_NO_DEFAULT: int

def version_string() -> str: ...
def version_number() -> int: ...
def slice_dt_limit() -> float: ...
def volume_dt_limit() -> float: ...
def bt_min() -> int: ...
def bt_max(bits: int) -> int: ...
def max_no_min() -> int: ...
def max_no_max() -> int: ...
def half_extent(dt: float) -> int: ...
def smooth_slices(
    stack: npt.NDArray[Any],
    flat: bool,
    dt_y: float,
    dt_x: float,
    bt: int,
    exclude_centre: bool,
    threads: int,
    progress: Optional[Callable[[int, int], object]],
) -> None: ...
def smooth_volume(
    volume: npt.NDArray[Any],
    flat: bool,
    dt_z: float,
    dt_y: float,
    dt_x: float,
    bt: int,
    exclude_centre: bool,
    threads: int,
    progress: Optional[Callable[[int, int], object]],
) -> None: ...
def edges(
    stack: npt.NDArray[Any],
    flat: bool,
    strength: bool,
    thin: bool,
    max_no: int,
    bt: int,
    drawing_mode: int,
    threads: int,
) -> None: ...
def edge_mask(
    stack: npt.NDArray[Any],
    mask: npt.NDArray[np.uint8],
    flat: bool,
    thin: bool,
    max_no: int,
    bt: int,
    threads: int,
) -> None: ...
