"""Builds drovel._drovel with CMake: python/CMakeLists.txt, which takes the
library from the folder above, for the interpreter running this script. The
package's version is the library's, read from its C header."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
HEADER = HERE.parent / "include" / "drovel_c.h"


def library_version():
    """DROVEL_VERSION_STRING of the header, the version's one source."""
    try:
        text = HEADER.read_text()
    except OSError as e:
        sys.exit(f"drovel: the package is built from the repository's python/ folder, "
                 f"beside include/: cannot read {HEADER} ({e.strerror})")
    match = re.search(r'^#define DROVEL_VERSION_STRING "([^"]+)"$', text, re.MULTILINE)
    if match is None:
        sys.exit(f"drovel: {HEADER} defines no DROVEL_VERSION_STRING")
    return match.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(HERE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "drovel_python",
                        "-j", str(os.cpu_count() or 1)], check=True)
        built = next((build / "drovel").glob("_drovel*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(version=library_version(), ext_modules=[Extension("drovel._drovel", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
