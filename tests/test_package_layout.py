"""The tool's package imports in one direction: no module reaches, by any
chain of imports (those inside functions too), back to itself; below the
command line nothing imports the commands, and no command another; below the
command line only what must imports it; and the files, the readings and the
drawing import neither."""

import ast
import textwrap
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[1] / "graded_progression_sim"
#: The modules outside ``commands`` that may import it: the command line.
COMMAND_LINE = {"graded_progression_sim.cli", "graded_progression_sim.__main__"}
COMMANDS = "graded_progression_sim.commands"
CLI = "graded_progression_sim.cli"
#: What of the command line the modules below it may import: its errors, which
#: any work may raise; ``python -m`` runs the command line itself; and the odds
#: engine's calls as the commands make them take the shared arguments and show
#: paths as the output does; and the live session that play and serve run
#: holds the stop signals back while it saves and names the one that stopped it.
CLI_BELOW = {
    "": {"graded_progression_sim.cli.errors", "graded_progression_sim.cli.engine"},
    "graded_progression_sim.__main__": {CLI},
    "graded_progression_sim.engine_runs.calls": {"graded_progression_sim.cli.arguments",
                                                 "graded_progression_sim.cli.output"},
    "graded_progression_sim.host_runs.live_session": {"graded_progression_sim.cli.signals"},
}
#: The parts that neither the command line nor the commands may reach into.
LOWEST = ("graded_progression_sim.files", "graded_progression_sim.readings",
          "graded_progression_sim.drawing")


def inside(name, package):
    return name == package or name.startswith(package + ".")


def modules(root):
    """Each module of the package below ``root`` by its dotted name."""
    found = {}
    for path in root.rglob("*.py"):
        parts = path.relative_to(root.parent).with_suffix("").parts
        if parts[-1] == "__init__":
            parts = parts[:-1]
        found[".".join(parts)] = path
    return found


def import_graph(root):
    """Which of the package's modules each module imports, anywhere in its code.
    ``from X import name`` counts X.name where that is a module, else X."""
    found = modules(root)
    graph = {}
    for name, path in found.items():
        package = name.split(".") if path.name == "__init__.py" else name.split(".")[:-1]
        imported = set()
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"), str(path))):
            if isinstance(node, ast.Import):
                targets = [alias.name for alias in node.names]
            elif isinstance(node, ast.ImportFrom):
                base = package[:len(package) - node.level + 1] if node.level else []
                source = ".".join(base + ([node.module] if node.module else []))
                targets = [f"{source}.{alias.name}" if f"{source}.{alias.name}" in found
                           else source for alias in node.names]
            else:
                continue
            imported.update(t for t in targets if t in found and t != name)
        graph[name] = imported
    return graph


def circle(graph):
    """One chain of imports that comes back to where it started, or None."""
    state = {}                                   # name: "open" on the path, "done" after

    def visit(name, path):
        state[name] = "open"
        for other in sorted(graph[name]):
            if state.get(other) == "open":
                return path[path.index(other):] + [other]
            if other not in state:
                found = visit(other, path + [other])
                if found:
                    return found
        state[name] = "done"
        return None

    for name in sorted(graph):
        if name not in state:
            found = visit(name, [name])
            if found:
                return found
    return None


def test_no_module_of_the_package_imports_itself_round_a_circle():
    chain = circle(import_graph(PACKAGE))
    assert chain is None, "import circle: " + " -> ".join(chain)


def test_below_the_command_line_nothing_imports_the_commands():
    reaching = {name: sorted(t for t in targets if inside(t, COMMANDS))
                for name, targets in import_graph(PACKAGE).items()
                if not inside(name, COMMANDS) and name not in COMMAND_LINE}
    assert {name: t for name, t in reaching.items() if t} == {}


def test_no_command_imports_another():
    graph = import_graph(PACKAGE)
    commands = [name for name in graph if inside(name, COMMANDS) and name != COMMANDS]
    assert len(commands) >= 10                    # the check sees the commands
    reaching = {name: sorted(t for t in graph[name] if inside(t, COMMANDS))
                for name in commands}
    assert {name: t for name, t in reaching.items() if t} == {}


def test_below_the_command_line_only_what_must_imports_it():
    reaching = {}
    for name, targets in import_graph(PACKAGE).items():
        if inside(name, CLI) or inside(name, COMMANDS):
            continue
        allowed = CLI_BELOW[""] | CLI_BELOW.get(name, set())
        found = sorted(t for t in targets if inside(t, CLI) and t not in allowed)
        if found:
            reaching[name] = found
    assert reaching == {}


@pytest.mark.parametrize("part", LOWEST)
def test_the_files_readings_and_drawing_import_neither_commands_nor_cli(part):
    graph = import_graph(PACKAGE)
    assert any(inside(name, part) for name in graph)
    reaching = {name: sorted(t for t in targets if inside(t, CLI) or inside(t, COMMANDS))
                for name, targets in graph.items() if inside(name, part)}
    assert {name: t for name, t in reaching.items() if t} == {}


@pytest.mark.parametrize("files, expected", [
    # An import inside a function closes the circle as well as one at the top.
    ({"a.py": "from . import b", "b.py": "def f():\n    from .a import x"},
     ["pkg.a", "pkg.b", "pkg.a"]),
    # From a subpackage up to its parent's module, and an absolute import back.
    ({"sub/__init__.py": "", "sub/c.py": "from ..d import y", "d.py": "import pkg.sub.c"},
     ["pkg.d", "pkg.sub.c", "pkg.d"]),
    # A chain in one direction is no circle.
    ({"a.py": "from .b import x", "b.py": "from .c import y", "c.py": "import os"}, None),
])
def test_the_check_finds_a_circle_however_it_is_imported(tmp_path, files, expected):
    root = tmp_path / "pkg"
    for name, text in {"__init__.py": "", **files}.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(textwrap.dedent(text))
    assert circle(import_graph(root)) == expected
