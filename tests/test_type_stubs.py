"""The type stubs beside the built modules: one for every module, and parameter lists that match
the bindings' own signatures (which stubtest cannot read from the extension modules)."""

import ast
import importlib
import pathlib
import re

import pytest

import murvane

PACKAGE = pathlib.Path(murvane.__file__).resolve().parent
STUBS = sorted(PACKAGE.rglob("*.pyi"))


def module_name(stub):
    parts = stub.relative_to(PACKAGE).with_suffix("").parts
    return ".".join(("murvane",) + tuple(p for p in parts if p != "__init__"))


def split_top_level(text):
    """Splits at the commas outside brackets and quotes."""
    pieces, depth, quote, current = [], 0, None, ""
    for ch in text:
        if quote:
            quote = None if ch == quote else quote
        elif ch in "'\"":
            quote = ch
        elif ch in "([{<":
            depth += 1
        elif ch in ")]}>":
            depth -= 1
        elif ch == "," and depth == 0:
            pieces.append(current)
            current = ""
            continue
        current += ch
    return [p.strip() for p in pieces + [current] if p.strip()]


def bound_signatures(name, doc):
    """[(parameter, default text or None), ...] for each overload the binding's docstring lists;
    None when the docstring carries no binding signature."""
    lines = [l[3:] if re.match(r"\d+\. ", l) else l for l in (doc or "").splitlines()]
    found = [l for l in lines if l.startswith(name + "(") and l != name + "(*args, **kwargs)"]
    if not found:
        return None
    signatures = []
    for line in found:
        inner = line[len(name) + 1 : line.rindex(") -> ")]
        params = []
        for piece in split_top_level(inner):
            if piece in ("/", "*"):
                continue
            head, _, default = piece.partition(" = ")
            params.append((head.split(":")[0].strip(), default or None))
        signatures.append([p for p in params if p[0] != "self"])
    return signatures


def stub_signature(fn):
    args = fn.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + args.defaults
    params = list(zip(positional, defaults)) + list(zip(args.kwonlyargs, args.kw_defaults))
    return [(a.arg, d) for a, d in params if a.arg != "self"]


def stub_functions(tree):
    """(qualified name, [overload definitions]) of every function and method, properties aside."""
    found = {}

    def visit(body, prefix):
        for node in body:
            if isinstance(node, ast.ClassDef):
                visit(node.body, prefix + [node.name])
            elif isinstance(node, ast.FunctionDef):
                decorators = {ast.unparse(d) for d in node.decorator_list}
                if "property" in decorators or any(d.endswith(".setter") for d in decorators):
                    continue
                found.setdefault(tuple(prefix + [node.name]), []).append(node)

    visit(tree.body, [])
    return found.items()


def defaults_agree(stub_default, bound_default):
    if (stub_default is None) != (bound_default is None):
        return False
    if stub_default is None or ast.unparse(stub_default) == "...":
        return True
    try:
        return ast.literal_eval(stub_default) == ast.literal_eval(bound_default)
    except ValueError:
        return False


def test_every_module_has_a_stub_and_the_package_is_marked_typed():
    assert (PACKAGE / "py.typed").is_file()
    stubbed = {module_name(s) for s in STUBS}
    built = {"murvane." + so.name.split(".")[0] for so in PACKAGE.glob("*.cpython-*.so")}
    assert built - stubbed == set()
    assert {"murvane", "murvane.hal.mock"} <= stubbed


def agree(stubbed, bound):
    return [[n for n, _ in s] for s in stubbed] == [[n for n, _ in b] for b in bound] and all(
        defaults_agree(sd, bd) for s, b in zip(stubbed, bound) for (_, sd), (_, bd) in zip(s, b)
    )


def shown(stubbed):
    return [[(n, d and ast.unparse(d)) for n, d in s] for s in stubbed]


@pytest.mark.parametrize("stub", STUBS, ids=module_name)
def test_stub_parameters_match_the_bindings(stub):
    module = importlib.import_module(module_name(stub))
    mismatches = []
    for path, overloads in stub_functions(ast.parse(stub.read_text())):
        target = module
        for part in path:
            target = getattr(target, part, None)
        bound = bound_signatures(path[-1], getattr(target, "__doc__", None))
        if bound is None:
            continue
        stubbed = [stub_signature(fn) for fn in overloads]
        if not agree(stubbed, bound):
            mismatches.append(f"{'.'.join(path)}: stub {shown(stubbed)}, bound {bound}")
    assert mismatches == []


# Editors show the stubs' docstrings, never the modules' own: each call a robot program makes
# has its one line of help there, with units and frames. None stands for the module's functions.
ROBOT_CALLS = [
    ("murvane.drive", "Drive"),
    ("murvane.odometry", "IOdometry"),
    ("murvane.coprocessor_odometry", "Stm32Odometry"),
    ("murvane.localization", "Localization"),
    ("murvane.hal.mock", None),
]


@pytest.mark.parametrize("module, cls", ROBOT_CALLS, ids=lambda v: v or "functions")
def test_robot_calls_have_one_line_of_help_in_the_stubs(module, cls):
    stub = next(s for s in STUBS if module_name(s) == module)
    body = ast.parse(stub.read_text()).body
    if cls is not None:
        body = next(n for n in body if isinstance(n, ast.ClassDef) and n.name == cls).body
    calls = [n for n in body if isinstance(n, ast.FunctionDef) and not n.name.startswith("_")]
    assert calls
    unhelped = [n.name for n in calls if "\n" in (ast.get_docstring(n) or "\n")]
    assert unhelped == []
