"""Shared fixtures: the samples, the reference program and the tool.

The package is imported from the build tree, with PYTHONPATH=<build>/python
(or <build-py> for a build of python/ alone), so that Dask's worker
processes import the same package; or as installed (pip), when the samples
come from the checkout these tests are in and the tests that compare with
the build tree's reference program or tool are skipped. Either way run from
the repository's top folder: from python/ the package's source folder,
which lacks the extension, would be imported instead.
"""

import json
import subprocess
from pathlib import Path

import numpy as np
import pytest

try:
    import drovel
except ImportError as e:
    raise ImportError(f"cannot import drovel ({e}): run from the repository's top folder with "
                      "PYTHONPATH=<build>/python, or with the package installed") from e

BUILD = Path(drovel.__file__).resolve().parent.parent
CHECKOUT = Path(__file__).resolve().parent.parent.parent
# Whether drovel is imported from a build tree or from an installed package.
FROM_BUILD_TREE = (BUILD / "drovel_test_paths.json").exists()
if FROM_BUILD_TREE:
    PATHS = json.loads((BUILD / "drovel_test_paths.json").read_text())
else:
    # Installed: only the samples are to be found, beside the tests.
    PATHS = {"samples": str(CHECKOUT / "samples")}
SAMPLES = Path(PATHS["samples"])


def sample(name):
    """A sample's path; the test is skipped when the tests run away from a
    checkout (from a source distribution, which ships no samples)."""
    path = SAMPLES / name
    if not path.is_file():
        pytest.skip(f"needs the sample {name}, not found in {SAMPLES}: run the tests of a checkout")
    return path


def build_program(key, what):
    """The build tree's program named `key` in the paths file."""
    if key not in PATHS:
        pytest.skip(f"needs {what}, which only a build tree has: drovel is imported from {BUILD} "
                    "(run with PYTHONPATH=<build>/python)")
    return PATHS[key]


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
    return np.fromfile(sample("epi_128x96x24.u8"), np.uint8).reshape(24, 96, 128)


@pytest.fixture(scope="session")
def epi16():
    """The same stack at the scanner's 16-bit values (0..1162), little-endian."""
    return np.fromfile(sample("epi_128x96x24.u16"), "<u2").astype(np.uint16).reshape(24, 96, 128)


@pytest.fixture(scope="session")
def camera():
    return read_pgm(sample("camera_512x512.pgm"))


def run_reference(tmp_path, op, array, *params):
    """The library routine on `array` through the plain C++ program (the _u16
    routine for a uint16 array)."""
    reference = build_program("reference", "the reference program (python/tests/reference_main.cc)")
    stack = array.reshape((1,) + array.shape) if array.ndim == 2 else array
    src, dst = tmp_path / "in.raw", tmp_path / "out.raw"
    np.ascontiguousarray(stack).tofile(src)
    z, y, x = stack.shape
    if array.dtype == np.uint16:
        op += "16"
    args = [reference, op, str(src), str(dst), str(x), str(y), str(z)]
    args += [str(int(p)) if isinstance(p, bool) else repr(float(p)) if isinstance(p, float) else str(p)
             for p in params]
    subprocess.run(args, check=True)
    return np.fromfile(dst, array.dtype).reshape(array.shape)


def run_tool(tmp_path, image, *options):
    """The drovel tool on `image`, returning the image it writes."""
    tool = build_program("tool", "the drovel tool")
    src, dst = tmp_path / "in.pgm", tmp_path / "out.pgm"
    h, w = image.shape
    src.write_bytes(b"P5\n%d %d\n255\n" % (w, h) + image.tobytes())
    subprocess.run([tool, str(src), str(dst), *options], check=True, stdout=subprocess.DEVNULL)
    return read_pgm(dst)
