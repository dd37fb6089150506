"""The package as pip and a source distribution make it: its metadata, an
archive that builds away from the checkout, builds that leave their source
folder as it was, and the tests and a type checker run on the package as
installed."""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tarfile
import xml.etree.ElementTree as ET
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


def pip(*args, cwd, env=None, python=sys.executable):
    """pip on the given arguments, offline, with Debian's setuptools and NumPy."""
    run = subprocess.run([python, "-m", "pip", *args, "--no-build-isolation", "--no-deps",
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
                 "drovel/py.typed", "drovel/_drovel.pyi",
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


def untracked(folder):
    """The files git does not track under `folder` (ignored ones too), but
    Python's byte code; None away from a git checkout."""
    if shutil.which("git") is None:
        return None
    run = subprocess.run(["git", "--no-optional-locks", "status", "--porcelain", "--ignored",
                          "--untracked-files=all", "--", "."], cwd=folder, capture_output=True, text=True)
    if run.returncode != 0:
        return None
    return sorted(line for line in run.stdout.splitlines()
                  if line[:2] in ("??", "!!") and "__pycache__/" not in line)


def without_build_tree(env=None):
    """The environment with the build tree the tests import taken off the path."""
    return {k: v for k, v in (env or os.environ).items() if k != "PYTHONPATH"}


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A virtual environment over Debian's packages with the checkout's
    python/ installed by pip, as the README says to."""
    root = tmp_path_factory.mktemp("venv")
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(root)],
                   check=True)
    python = root / "bin" / "python"
    before = leftovers(PYTHON_DIR), untracked(PYTHON_DIR)
    pip("install", str(PYTHON_DIR), cwd=root, env=without_build_tree(), python=python)
    # Installing from a checkout leaves it as it was: no build/, no .egg-info, no extension in place.
    assert (leftovers(PYTHON_DIR), untracked(PYTHON_DIR)) == before
    return python


def test_installed_package_carries_its_type_information(venv):
    run = subprocess.run([venv, "-c", "import drovel; print(drovel.__file__)"], cwd=REPOSITORY,
                         env=without_build_tree(), capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    package = Path(run.stdout.strip()).parent
    assert package.is_relative_to(venv.parent.parent)
    assert (package / "py.typed").is_file()
    assert (package / "_drovel.pyi").read_text() == (PYTHON_DIR / "drovel" / "_drovel.pyi").read_text()


def test_the_tests_run_against_the_installed_package(venv, tmp_path):
    """Away from a build tree the samples come from the checkout, and only the
    comparisons with the build tree's programs are skipped."""
    report = tmp_path / "report.xml"
    run = subprocess.run([venv, "-m", "pytest", "-q", "-p", "no:cacheprovider", f"--junitxml={report}",
                          "python/tests/test_numpy.py", "python/tests/test_u16.py"],
                         cwd=REPOSITORY, env=without_build_tree(), capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stdout[-5000:] + run.stderr[-3000:]
    cases = {c.get("name"): c for c in ET.parse(report).iter("testcase")}
    skipped = {name: c.find("skipped").get("message") for name, c in cases.items()
               if c.find("skipped") is not None}
    # The samples were found: the digests of the MRI stack and the 16-bit cases were checked.
    digests = [name for name in cases if name.startswith("test_mri_sample_gives_the_recorded_digests")]
    assert digests and not set(digests) & set(skipped)
    assert not {name for name in skipped if name.startswith("test_bytes_widened")}
    # What needs the reference program or the tool is skipped, saying so.
    for prefix in ("test_smooth_slices_matches_the_library", "test_camera_edges_match_the_tool",
                   "test_u16_matches_the_library"):
        names = [name for name in cases if name.startswith(prefix)]
        assert names and all("only a build tree has" in skipped.get(name, "") for name in names), prefix
    assert len(cases) - len(skipped) > 50


USER_CODE = """\
import numpy as np
import drovel

image = np.zeros((32, 32), np.uint8)
reveal_type(drovel.smooth_slices(image, bt=20, dt=(1.5, 1.0)))
reveal_type(drovel.smooth_volume(np.zeros((4, 8, 8), np.uint16), spacing=(2.2, 2, 2)))
reveal_type(drovel.edge_mask(image))
reveal_type(drovel.edges([[1, 2], [3, 4]]))
reveal_type(drovel.__version__)
drovel.edges(image, mask="5x5")
drovel.smooth_slices(image, bt="20", progress=print)
"""


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="needs mypy (Debian's python3-mypy)")
def test_a_type_checker_sees_the_installed_packages_types(venv, tmp_path):
    (tmp_path / "user.py").write_text(USER_CODE)
    run = subprocess.run([venv, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"), "--no-error-summary",
                          "--hide-error-context", "user.py"],
                         cwd=tmp_path, env=without_build_tree(), capture_output=True, text=True, timeout=600)
    lines = run.stdout.splitlines()
    notes = [line.split("Revealed type is ")[1] for line in lines if "Revealed type is" in line]
    assert notes == [
        '"numpy.ndarray[Any, numpy.dtype[numpy.unsignedinteger[numpy._typing._8Bit]]]"',
        '"numpy.ndarray[Any, numpy.dtype[numpy.unsignedinteger[numpy._typing._16Bit]]]"',
        '"numpy.ndarray[Any, numpy.dtype[numpy.bool_]]"',
        '"numpy.ndarray[Any, numpy.dtype[Any]]"',
        '"builtins.str"',
    ], run.stdout
    errors = [line for line in lines if ": error: " in line]
    # The wrong mask, and bt as text.
    assert [e.split(":")[1] for e in errors] == ["10", "11"], run.stdout
    assert '"edges"' in errors[0] and '"smooth_slices"' in errors[1], errors
