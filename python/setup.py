"""pip install ./python: the module quorvelandine, its native half built by the tree's
CMake (into build-python/ beside this directory) on the static library."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
TREE = HERE.parent
VERSION = re.search(r"project\(quorvelandine VERSION ([0-9.]+)",
                    (TREE / "CMakeLists.txt").read_text()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = TREE / "build-python"
        subprocess.run(["cmake", "-S", str(TREE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        f"-DQV_PYTHON={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_quorvelandine", "-j",
                        str(os.cpu_count() or 2)], check=True)
        name = pathlib.Path(self.get_ext_filename("_quorvelandine")).name
        dest = pathlib.Path(self.get_ext_fullpath(ext.name))
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(build / "python" / "quorvelandine" / name, dest)


setup(
    name="quorvelandine",
    version=VERSION + ".0",
    description="Pieces of the Quorvelandine music player as numpy arrays",
    license="MIT",
    packages=["quorvelandine"],
    package_data={"quorvelandine": ["py.typed", "_quorvelandine.pyi"]},
    ext_modules=[Extension("quorvelandine._quorvelandine", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy"],
    python_requires=">=3.9",
)
