"""The type stubs name exactly what the module has, so that an editor
completes every name and no name that is gone."""

import ast

import sondrak
from conftest import ROOT


def public(names):
    return {n for n in names if not n.startswith("_") or n == "__len__"}


def test_stubs_match_module():
    tree = ast.parse((ROOT / "python" / "sondrak.pyi").read_text())
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    assert set(classes) == {n for n in public(dir(sondrak)) if isinstance(getattr(sondrak, n), type)}
    for name, node in classes.items():
        cls = getattr(sondrak, name)
        if issubclass(cls, BaseException):
            continue
        stubbed = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
        have = public(n for n in dir(cls) if n in vars(cls))
        skip = {"__init__", "__eq__", "__hash__"}
        assert stubbed - skip == have - skip, name
