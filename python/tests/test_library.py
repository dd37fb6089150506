"""The library beneath the package: its C interface through ctypes alone, its
memory failures as MemoryError, and its limits as the package's rules."""

import ctypes
import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import drovel
from conftest import FROM_BUILD_TREE, PATHS, build_program

DROVEL_OK = 0
DROVEL_INVALID_ARGUMENT = 1


def rng_array(shape, seed=0):
    return np.random.default_rng(seed).integers(0, 256, shape, dtype=np.uint8)


@pytest.fixture(scope="module")
def libdrovel():
    if not FROM_BUILD_TREE:
        build_program("shared_library", "the build's libdrovel.so")  # skips with the reason
    path = PATHS.get("shared_library")
    if not path:
        pytest.skip("this build has no shared libdrovel.so (BUILD_SHARED_LIBS=OFF): "
                    "nothing to load through ctypes")
    lib = ctypes.CDLL(path)
    c_int, c_float, c_void_p = ctypes.c_int, ctypes.c_float, ctypes.c_void_p
    lib.drovel_smooth_slices_u8.argtypes = [c_void_p, c_int, c_int, c_int, c_int, c_float, c_float,
                                            c_int, c_int, c_int, c_void_p, c_void_p]
    lib.drovel_smooth_slices_u8.restype = c_int
    lib.drovel_last_error.argtypes = []
    lib.drovel_last_error.restype = ctypes.c_char_p
    lib.drovel_version_string.argtypes = []
    lib.drovel_version_string.restype = ctypes.c_char_p
    return lib


def c_smooth_slices(lib, stack, dt_y, dt_x, bt, exclude_centre=False, threads=0, z_size=None):
    """drovel_smooth_slices_u8 on a C-contiguous uint8 (z, y, x) array, in place."""
    assert stack.flags.c_contiguous and stack.dtype == np.uint8
    z, y, x = stack.shape
    return lib.drovel_smooth_slices_u8(stack.ctypes.data, x, y, z if z_size is None else z_size, 0,
                                       dt_x, dt_y, bt, int(exclude_centre), threads, None, None)


def test_c_interface_through_ctypes_smooths_as_the_package(libdrovel):
    a = rng_array((3, 40, 50), seed=7)
    expected = drovel.smooth_slices(a, bt=20, dt=(1.5, 0.8), exclude_centre=True)
    work = a.copy()
    assert c_smooth_slices(libdrovel, work, 1.5, 0.8, 20, exclude_centre=True) == DROVEL_OK
    assert libdrovel.drovel_last_error() == b""
    assert np.array_equal(work, expected)
    assert libdrovel.drovel_version_string().decode() == drovel.__version__


@pytest.mark.parametrize(
    "change, named",
    [
        (dict(bt=0), "bt 0"),
        (dict(dt_x=0.0), "dt_x 0"),
        (dict(dt_y=11584.5), "dt_y 11584.5"),
        (dict(threads=-1), "threads -1"),
        (dict(z_size=0), "z_size 0"),
    ],
)
def test_c_interface_through_ctypes_refuses_and_leaves_the_buffer(libdrovel, change, named):
    work = rng_array((2, 20, 30), seed=8)
    before = work.copy()
    args = dict(dt_y=1.0, dt_x=1.0, bt=20) | change
    assert c_smooth_slices(libdrovel, work, **args) == DROVEL_INVALID_ARGUMENT
    assert named in libdrovel.drovel_last_error().decode()
    assert np.array_equal(work, before)


# Run in a child whose address space is capped a little above its size once
# the inputs exist: room for the package's work copy, none for the library's
# scratch. The input is also `out`, which must stay as it was.
OUT_OF_MEMORY = r"""
import json, resource
import numpy as np
import drovel

def address_space():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

rng = np.random.default_rng(0)
cases = {
    # dt 11000 reaches 22001 pixels: an enlarged copy and a mask of about 44003^2 bytes, 1.9 GB each.
    "slices, a mask of gigabytes": (drovel.smooth_slices,
                                    rng.integers(0, 256, (2, 16, 16), dtype=np.uint8), dict(dt=11000.0)),
    # The enlarged copy, (32 + 202) x (1024 + 202)^2 samples of 2 bytes: 700 MB.
    "volume, an enlarged copy too large": (drovel.smooth_volume,
                                           rng.integers(0, 65536, (32, 1024, 1024), dtype=np.uint16),
                                           dict(bt=3000, dt=50.0)),
    # The response map, 4 bytes a pixel: 400 MB.
    "edge strength, a map too large": (drovel.edge_strength,
                                       rng.integers(0, 256, (10000, 10000), dtype=np.uint8), {}),
}
small = rng.integers(0, 256, (3, 20, 20), dtype=np.uint8)
expected_small = drovel.smooth_volume(small, threads=1)
befores = {name: a.copy() for name, (_, a, _) in cases.items()}
limit = address_space() + HEADROOM
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

results = {}
for name, (func, a, kwargs) in cases.items():
    try:
        func(a, out=a, **kwargs)
        raised = None
    except Exception as e:
        raised = [type(e).__name__, str(e)]
    results[name] = dict(raised=raised, unchanged=bool(np.array_equal(a, befores[name])))
# What fits still runs under the cap.
results["small"] = bool(np.array_equal(drovel.smooth_volume(small, threads=1), expected_small))
print(json.dumps(results))
"""


@pytest.mark.skipif(not Path("/proc/self/status").exists(), reason="needs /proc/self/status (Linux)")
def test_library_out_of_memory_raises_memory_error_with_its_message():
    script = OUT_OF_MEMORY.replace("HEADROOM", str(200 * 2**20))
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    # The library prints nothing: the JSON is the only output.
    results = json.loads(run.stdout)
    assert results.pop("small") is True
    for name, result in results.items():
        assert result["raised"] is not None, f"{name}: nothing raised"
        kind, message = result["raised"]
        # NumPy's own MemoryError would say "Unable to allocate": the library's names its scratch.
        assert kind == "MemoryError" and message.startswith("not enough memory for the "), (name, message)
        assert result["unchanged"], name


# Limits the library might give instead of its own: a narrower one the
# package must refuse with the library's number, a wider one the package lets
# through to the library, which refuses it with a ValueError of its own.
LIMITS = [
    ("volume_dt_limit", lambda: 5.0, drovel.smooth_volume, dict(dt=5.0), "dt must be above 0 and below 5,"),
    ("volume_dt_limit", lambda: 1000.0, drovel.smooth_volume, dict(dt=400.0),
     "dt_x 400 must be above 0 and below 322"),
    ("slice_dt_limit", lambda: 2.5, drovel.smooth_slices, dict(dt=(1.0, 2.5)), "dx must be above 0 and below 2.5"),
    ("bt_max", lambda bits: 100 if bits == 8 else 0, drovel.smooth_slices, dict(bt=101), "bt must be in 1..100"),
    ("bt_min", lambda: 0, drovel.edges, dict(bt=0), "bt 0 must be a brightness threshold from 1 to"),
    ("max_no_max", lambda: 2000, drovel.edge_strength, dict(max_no=2001), "max_no must be in 1..2000"),
    ("max_no_max", lambda: 5000, drovel.edges, dict(max_no=4000), "max_no 4000 must be from 1 to 3700"),
]


@pytest.mark.parametrize("name, limit, func, kwargs, phrase", LIMITS)
def test_the_package_takes_its_limits_from_the_library(monkeypatch, name, limit, func, kwargs, phrase):
    monkeypatch.setattr(drovel._drovel, name, limit)
    a = rng_array((3, 12, 14), seed=1)
    before = a.copy()
    with pytest.raises(ValueError, match=phrase.replace(".", r"\.").replace("(", r"\(")):
        func(a, out=a, **kwargs)
    assert np.array_equal(a, before)


def test_the_reach_of_the_mask_is_the_library_s(monkeypatch):
    ddask = pytest.importorskip("drovel.dask")
    monkeypatch.setattr(drovel._drovel, "half_extent", lambda dt: 7)
    assert ddask.halo(1.0) == (7, 7, 7)
    assert ddask.halo(1.0, volume=False) == (0, 7, 7)
    assert ddask.halo(1.0, flat=True) == (1, 1, 1)
    with pytest.raises(ValueError, match="a border of 7 on each side"):
        drovel.smooth_slices(np.broadcast_to(np.uint8(0), (1, 1, 2**31 - 14)), dt=1.0)
