"""The package's type information: its annotations check, and the extension's
stub says what the extension takes."""

import ast
import importlib.util
import re
import subprocess
import sys
from pathlib import Path

import pytest

from drovel import _drovel

PACKAGE_DIR = Path(__file__).resolve().parent.parent / "drovel"
STUB = PACKAGE_DIR / "_drovel.pyi"

needs_mypy = pytest.mark.skipif(importlib.util.find_spec("mypy") is None,
                                reason="needs mypy (Debian's python3-mypy)")


@needs_mypy
def test_the_package_type_checks(tmp_path):
    # The package's sources with the extension's stub beside them, under the
    # settings of pyproject.toml (strict, for the oldest Python supported).
    run = subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(PACKAGE_DIR.parent / "pyproject.toml"),
                          "--cache-dir", str(tmp_path / "cache"), "--no-error-summary", str(PACKAGE_DIR)],
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stdout[-5000:] + run.stderr[-3000:]


def stub_functions():
    """name: ([parameter names], return annotation) of each function in the stub."""
    tree = ast.parse(STUB.read_text())
    return {node.name: ([a.arg for a in node.args.args], ast.unparse(node.returns))
            for node in tree.body if isinstance(node, ast.FunctionDef)}


def stub_constants():
    tree = ast.parse(STUB.read_text())
    return {node.target.id: ast.unparse(node.annotation)
            for node in tree.body if isinstance(node, ast.AnnAssign)}


# pybind11's names for the C++ types, and how the stub writes them.
PYBIND_TYPES = {"numpy.ndarray": "npt.NDArray", "bool": "bool", "float": "float", "int": "int",
                "str": "str", "None": "None", "object": "Optional[Callable[[int, int], object]]"}


def extension_signature(func):
    """([(name, type)], return type) from the signature pybind11 writes first in the docstring."""
    match = re.match(rf"{func.__name__}\((.*)\) -> (\S+)\n", func.__doc__)
    assert match, func.__doc__
    params = [p.split(": ") for p in match.group(1).split(", ")] if match.group(1) else []
    return [(name.strip(), kind) for name, kind in params], match.group(2)


def test_the_stub_names_what_the_extension_has():
    names = {n for n in dir(_drovel) if not n.startswith("__")}
    assert names == set(stub_functions()) | set(stub_constants())
    for name, annotation in stub_constants().items():
        assert type(getattr(_drovel, name)).__name__ == annotation, name


@pytest.mark.parametrize("name", sorted(stub_functions()))
def test_the_stub_takes_the_extensions_parameters(name):
    params, returns = extension_signature(getattr(_drovel, name))
    stub_params, stub_returns = stub_functions()[name]
    assert stub_params == [p for p, _ in params]
    assert stub_returns == PYBIND_TYPES[returns]
    # Each parameter's type as the stub writes it.
    tree = ast.parse(STUB.read_text())
    (node,) = [n for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == name]
    for arg, (pname, kind) in zip(node.args.args, params):
        assert ast.unparse(arg.annotation).startswith(PYBIND_TYPES[kind]), (name, pname)

