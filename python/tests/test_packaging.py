"""The package as pip and a source distribution make it: its metadata, an
archive that builds away from the checkout, and builds that leave their
source folder as it was."""

import os
import re
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

import drovel

PYTHON_DIR = Path(__file__).resolve().parent.parent
REPOSITORY = PYTHON_DIR.parent


def backend(hook, out):
    """Runs a setuptools build hook (what pip and `python -m build` call) on python/."""
    code = f"from setuptools import build_meta; print(build_meta.{hook}({str(out)!r}))"
    run = subprocess.run([sys.executable, "-W", "ignore", "-c", code], cwd=PYTHON_DIR,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr[-3000:]
    return out / run.stdout.strip().splitlines()[-1]


def leftovers(folder):
    """What setuptools would leave in a source folder it builds in."""
    return sorted(p.name for p in folder.iterdir() if p.name == "build" or p.name.endswith(".egg-info"))


def test_metadata_names_the_licence_and_the_library_version(tmp_path):
    before = leftovers(PYTHON_DIR)
    dist_info = backend("prepare_metadata_for_build_wheel", tmp_path)
    metadata = (dist_info / "METADATA").read_text()
    assert f"\nVersion: {drovel.__version__}\n" in metadata
    assert "\nLicense: Apache-2.0\n" in metadata
    assert "\nClassifier: License :: OSI Approved :: Apache Software License\n" in metadata
    assert "\nDescription-Content-Type: text/markdown\n" in metadata
    # The long description is the package's README, which the archive ships.
    assert (PYTHON_DIR / "README.md").read_text().strip()[:200] in metadata
    licence = (dist_info / "LICENSE").read_text()
    assert licence == (REPOSITORY / "LICENSE").read_text()
    assert "Apache License" in licence and "Version 2.0, January 2004" in licence
    assert leftovers(PYTHON_DIR) == before


@pytest.fixture(scope="module")
def sdist(tmp_path_factory):
    """The source distribution, built from the checkout, and unpacked."""
    tmp = tmp_path_factory.mktemp("sdist")
    before = leftovers(PYTHON_DIR)
    archive = backend("build_sdist", tmp / "dist")
    assert leftovers(PYTHON_DIR) == before
    with tarfile.open(archive) as tar:
        names = set(tar.getnames())
        tar.extractall(tmp / "unpacked")
    return names, tmp / "unpacked" / f"drovel-{drovel.__version__}"


def pip(*args, cwd, env=None):
    """pip on the given arguments, offline, with Debian's setuptools and NumPy."""
    run = subprocess.run([sys.executable, "-m", "pip", *args, "--no-build-isolation", "--no-deps",
                          "--no-index"], cwd=cwd, env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-3000:]


SMOOTHED = ("import numpy as np, drovel; a = np.full((12, 12), 100, np.uint8); a[5, 5] = 110; "
            "r = drovel.smooth_slices(a, bt=20); print(drovel.__file__, r[5, 5])")


def installed_smoothing(target, cwd):
    """The centre of a small smoothed image, by the package in target alone
    (not the build tree the tests import)."""
    env = dict(os.environ, PYTHONPATH=str(target))
    run = subprocess.run([sys.executable, "-c", SMOOTHED], cwd=cwd, env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    path, centre = run.stdout.split()
    assert Path(path).is_relative_to(target)
    return int(centre)


@pytest.fixture(scope="module")
def installed(sdist):
    """The package installed by pip from the unpacked source distribution."""
    _, unpacked = sdist
    target = unpacked.parent.parent / "target"
    pip("install", "--target", str(target), ".", cwd=unpacked)
    return target


def test_sdist_carries_the_library(sdist):
    names, unpacked = sdist
    top = unpacked.name
    for name in ["LICENSE", "CMakeLists.txt", "src/drovel_module.cc", "tests/reference_main.cc",
                 "_library/CMakeLists.txt", "_library/include/drovel_c.h",
                 "_library/cmake/DrovelPortableNative.cmake", "_library/binding/exports.map"]:
        assert f"{top}/{name}" in names, name
    # Every source of the library's parts, as the checkout has it now.
    for part in ["common", "smoothing", "edges", "pgm", "interface", "tools"]:
        for source in (REPOSITORY / part).iterdir():
            if source.suffix in (".cc", ".h") or source.name == "CMakeLists.txt":
                assert f"{top}/_library/{part}/{source.name}" in names, source


def test_sdist_installs_away_from_the_checkout(sdist, installed, tmp_path):
    _, unpacked = sdist
    assert leftovers(unpacked) == []
    assert 100 <= installed_smoothing(installed, tmp_path) < 110  # towards its neighbours


def test_portable_wheel_needs_glibc_alone(sdist, installed, tmp_path):
    """The wheel for nodes without libhwy or a new libstdc++, built from the
    source distribution and checked as the jar's library is."""
    _, unpacked = sdist
    env = dict(os.environ, DROVEL_PYTHON_PORTABLE="1")
    # Highway's Debian source, where the checkout has fetched it already.
    fetched = sorted((REPOSITORY / "build-deps").glob("highway-*/hwy/targets.cc"))
    if fetched:
        env["DROVEL_HWY_SOURCE_DIR"] = str(fetched[-1].parent.parent)
    pip("wheel", "-w", str(tmp_path / "wheel"), ".", cwd=unpacked, env=env)
    assert leftovers(unpacked) == []
    (wheel,) = (tmp_path / "wheel").glob("drovel-*.whl")
    floor = re.search(r"^set\(DROVEL_GLIBC_FLOOR ([0-9.]+) ",
                      (REPOSITORY / "cmake/DrovelPortableNative.cmake").read_text(), re.MULTILINE)
    (plain,) = (installed / "drovel").glob("_drovel*.so")
    check = subprocess.run([REPOSITORY / "tests/portable/check_python_wheel.sh", wheel, plain,
                            floor.group(1)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout[-3000:] + check.stderr
    # The wheel installs and computes as the plain build does.
    pip("install", "--target", str(tmp_path / "target"), str(wheel), cwd=tmp_path)
    assert installed_smoothing(tmp_path / "target", tmp_path) == installed_smoothing(installed, tmp_path)
