"""Shared fixtures: the samples, the reference program and the tool.

The package is imported from the build tree: run with
PYTHONPATH=<build>/python (or <build-py> for a build of python/ alone), so
that Dask's worker processes import the same package.
"""

import json
import subprocess
from pathlib import Path

import numpy as np
import pytest

import drovel

BUILD = Path(drovel.__file__).resolve().parent.parent
if not (BUILD / "drovel_test_paths.json").exists():
    raise ImportError(f"drovel was imported from {BUILD}, not from a build tree: "
                      "run from the repository's top folder with PYTHONPATH=<build>/python")
PATHS = json.loads((BUILD / "drovel_test_paths.json").read_text())
SAMPLES = Path(PATHS["samples"])


def read_pgm(path):
    """A binary PGM whose header has no comments, as the bundled samples."""
    data = Path(path).read_bytes()
    fields = data.split(maxsplit=4)
    assert fields[0] == b"P5"
    width, height = int(fields[1]), int(fields[2])
    raster = data[len(data) - width * height:]
    return np.frombuffer(raster, np.uint8).reshape(height, width).copy()


@pytest.fixture(scope="session")
def epi():
    """The functional MRI stack, 128 x 96 x 24, as (z, y, x)."""
    return np.fromfile(SAMPLES / "epi_128x96x24.u8", np.uint8).reshape(24, 96, 128)


@pytest.fixture(scope="session")
def epi16():
    """The same stack at the scanner's 16-bit values (0..1162), little-endian."""
    return np.fromfile(SAMPLES / "epi_128x96x24.u16", "<u2").astype(np.uint16).reshape(24, 96, 128)


@pytest.fixture(scope="session")
def camera():
    return read_pgm(SAMPLES / "camera_512x512.pgm")


def run_reference(tmp_path, op, array, *params):
    """The library routine on `array` through the plain C++ program (the _u16
    routine for a uint16 array)."""
    stack = array.reshape((1,) + array.shape) if array.ndim == 2 else array
    src, dst = tmp_path / "in.raw", tmp_path / "out.raw"
    np.ascontiguousarray(stack).tofile(src)
    z, y, x = stack.shape
    if array.dtype == np.uint16:
        op += "16"
    args = [PATHS["reference"], op, str(src), str(dst), str(x), str(y), str(z)]
    args += [str(int(p)) if isinstance(p, bool) else repr(float(p)) if isinstance(p, float) else str(p)
             for p in params]
    subprocess.run(args, check=True)
    return np.fromfile(dst, array.dtype).reshape(array.shape)


def run_tool(tmp_path, image, *options):
    """The drovel tool on `image`, returning the image it writes."""
    src, dst = tmp_path / "in.pgm", tmp_path / "out.pgm"
    h, w = image.shape
    src.write_bytes(b"P5\n%d %d\n255\n" % (w, h) + image.tobytes())
    subprocess.run([PATHS["tool"], str(src), str(dst), *options], check=True, stdout=subprocess.DEVNULL)
    return read_pgm(dst)
