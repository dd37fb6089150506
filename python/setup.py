"""Builds drovel._drovel with CMake: python/CMakeLists.txt, which takes the
library from the folder above in the checkout, or from _library/ in a source
distribution (which the sdist command below copies there), for the
interpreter running this script. The package's version is the library's,
read from its C header.

DROVEL_PYTHON_PORTABLE=1 in the environment builds the extension as the
jar's native library is built (cmake/DrovelPortableNative.cmake): Highway,
libstdc++ and libgcc inside, glibc symbols no newer than the jar's floor, so
that the wheel needs NumPy alone."""

import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent
BUNDLED = HERE / "_library"
LIBRARY = BUNDLED if (BUNDLED / "CMakeLists.txt").is_file() else HERE.parent
HEADER = LIBRARY / "include" / "drovel_c.h"
# The licence is the repository's: at the top of the checkout, beside
# setup.py in a source distribution.
LICENSE = HERE / "LICENSE" if (HERE / "LICENSE").is_file() else HERE.parent / "LICENSE"
# What the library's CMake build of libdrovel and the tool reads (the
# samples, tests, Java and demo parts are not built for the package).
LIBRARY_PARTS = ["CMakeLists.txt", "include", "common", "smoothing", "edges", "pgm", "interface",
                 "tools", "cmake", "binding/exports.map", "scripts/fetch-highway-source.sh"]

# pip builds a local folder in place: setuptools' build/ and drovel.egg-info/
# go to a temporary folder instead, removed when this script ends, so that
# an install leaves the checkout as it was. Options given on the command
# line or in a setup.cfg still win.
SCRATCH = Path(tempfile.mkdtemp(prefix="drovel-setup-"))
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)


def library_version():
    """DROVEL_VERSION_STRING of the header, the version's one source."""
    try:
        text = HEADER.read_text()
    except OSError as e:
        sys.exit(f"drovel: the package is built from the repository's python/ folder, "
                 f"beside include/, or from its source distribution: cannot read {HEADER} "
                 f"({e.strerror})")
    match = re.search(r'^#define DROVEL_VERSION_STRING "([^"]+)"$', text, re.MULTILINE)
    if match is None:
        sys.exit(f"drovel: {HEADER} defines no DROVEL_VERSION_STRING")
    return match.group(1)


def portable():
    return os.environ.get("DROVEL_PYTHON_PORTABLE", "") not in ("", "0", "OFF", "off")


def glibc_floor():
    """DROVEL_GLIBC_FLOOR of cmake/DrovelPortableNative.cmake, which the
    portable extension is linked to, for the wheel's manylinux tag."""
    text = (LIBRARY / "cmake" / "DrovelPortableNative.cmake").read_text()
    match = re.search(r"^set\(DROVEL_GLIBC_FLOOR (\d+)\.(\d+) ", text, re.MULTILINE)
    if match is None:
        sys.exit("drovel: cmake/DrovelPortableNative.cmake sets no DROVEL_GLIBC_FLOOR")
    return match.groups()


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(HERE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     f"-DPython3_EXECUTABLE={sys.executable}",
                     f"-DDROVEL_PYTHON_PORTABLE={'ON' if portable() else 'OFF'}"]
        if os.environ.get("DROVEL_HWY_SOURCE_DIR"):
            # Highway's source for the portable build; else Debian's is fetched.
            configure.append(f"-DDROVEL_HWY_SOURCE_DIR={os.environ['DROVEL_HWY_SOURCE_DIR']}")
        subprocess.run(configure, check=True)
        # CMake's own variable narrows the jobs on a shared machine.
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "drovel_python", "-j", jobs],
                       check=True)
        built = next((build / "drovel").glob("_drovel*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


class LicensedDistribution(Distribution):
    """Names the licence, which is outside python/ in the checkout, after
    pyproject.toml is read (reading it resets license_files)."""

    def parse_config_files(self, *args, **kwargs):
        super().parse_config_files(*args, **kwargs)
        self.metadata.license_files = [os.path.relpath(LICENSE)]


class Sdist(sdist):
    """Puts the library's sources into the archive's _library/ and the
    licence beside setup.py, so that the archive builds on its own."""

    def make_release_tree(self, base_dir, files):
        # The checkout's licence is named as ../LICENSE: it goes in below.
        super().make_release_tree(base_dir, [f for f in files if not f.startswith("..")])
        for part in LIBRARY_PARTS:
            source, dest = LIBRARY / part, Path(base_dir) / "_library" / part
            if not source.exists():
                sys.exit(f"drovel: the source distribution needs {source}")
            dest.parent.mkdir(parents=True, exist_ok=True)
            if source.is_dir():
                shutil.copytree(source, dest, dirs_exist_ok=True,
                                ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
            else:
                shutil.copy2(source, dest)
        if not (Path(base_dir) / "LICENSE").exists():  # an sdist's own is linked in already
            shutil.copy2(LICENSE, Path(base_dir) / "LICENSE")


options = {"build": {"build_base": str(SCRATCH / "build")}, "egg_info": {"egg_base": str(SCRATCH)}}
if portable():
    # Needs no library beyond glibc's, none of its symbols newer than the
    # floor: what manylinux_X_Y promises (tests/portable checks the wheel).
    options["bdist_wheel"] = {"plat_name": "manylinux_{}_{}_x86_64".format(*glibc_floor())}

setup(version=library_version(), ext_modules=[Extension("drovel._drovel", sources=[])],
      distclass=LicensedDistribution, cmdclass={"build_ext": CMakeBuild, "sdist": Sdist},
      options=options)
