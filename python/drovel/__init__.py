"""Structure-preserving smoothing and edge detection of 8- and 16-bit images.

drovel smooths greyscale images, stacks and volumes so that noise goes and
region boundaries stay sharp: every pixel becomes the mean of its
neighbourhood weighted by a spatial Gaussian (sigma ``dt``) and by how
similar each neighbour is in brightness (threshold ``bt``). It also detects
edges with optional thinning. Results are exact: integer arithmetic, the same
bytes on every machine, whatever the thread count.

Arrays are NumPy arrays of dtype uint8 or uint16 shaped (z, y, x) or (y, x),
x the last (fastest) axis; results have the input's dtype, and ``bt`` counts
grey levels of it (1..65535 for uint16). For samples in 0..255 a uint16
array smooths to exactly the uint8 result, widened, and has the same edge
pixels marked; only the white of the edge rings (65535) and the scale of the
edge strength (0..65535) follow the type. Arrays in the other byte order
(``>u2``) are read by value, and results are in the machine's. Every
function returns a new array unless ``out=`` (of the input's dtype) is
given, and never writes into its input otherwise. When the library cannot
allocate its scratch storage the call raises MemoryError with the library's
message, its arrays unchanged. The GIL is released while the library
computes, so calls in several Python threads run in parallel; with
``threads=0`` those share the cores between them.

Float32 and float64 images are taken with ``data_range=(lo, hi)``: quantised
to 16-bit levels over that range, run through the uint16 path (``bt`` in the
data's units) and mapped back, NaN pixels kept. ``channel_axis`` processes
each channel (of an RGB image, say) on its own; ``spacing`` gives the
smoothing's ``dt`` in physical units. ``bt=None`` takes the ImageJ plugin's
default: 20 for uint8, the same share of the samples' range for uint16.

Functions
---------
smooth_slices
    Smooth a stack slice by slice (or one image).
smooth_volume
    Smooth a volume with a 3D mask.
edges
    Detect edges and draw them into the image.
edge_strength
    The edge strength as a grey image.
edge_mask
    The edge pixels as a boolean array.

Submodules
----------
drovel.dask
    The smoothing on chunked Dask arrays, byte-identical to the whole-array
    call, for volumes larger than memory. Run ``python3 -m drovel --help``
    for the command line.
"""

import types as _types
import typing as _typing

from . import _drovel
from ._core import edge_mask, edge_strength, edges, smooth_slices, smooth_volume

__version__: str = _drovel.version  # the library's

if _typing.TYPE_CHECKING:
    from . import dask as dask

__all__ = ["smooth_slices", "smooth_volume", "edges", "edge_strength", "edge_mask"]


def __getattr__(name: str) -> _types.ModuleType:
    # drovel.dask without an explicit import, loaded only when used: Dask is
    # heavy and optional for the NumPy functions.
    if name == "dask":
        import importlib

        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
