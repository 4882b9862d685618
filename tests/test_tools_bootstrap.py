"""The tools' bootstrap: started by any python3, the README's scripts run under
a Python 3.12 found where one is usually installed, or say what is missing."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

TOOLS = Path(__file__).resolve().parent.parent / "tools"


def _other_python():
    """A python3 on this machine that is not 3.12, to start the bootstrap with."""
    for name in ("python3", "python3.11", "python3.10", "python3.13", "python3.9"):
        path = shutil.which(name)
        if not path:
            continue
        try:
            answer = subprocess.run(
                [path, "-c", "import sys; print(sys.version_info[:2]); print(sys.executable)"],
                capture_output=True, text=True, timeout=30)
        except OSError:
            continue
        lines = answer.stdout.splitlines()
        # The interpreter itself, not a shim that needs this shell's PATH and HOME.
        if answer.returncode == 0 and len(lines) == 2 and lines[0] != "(3, 12)":
            return lines[1]
    return None


OTHER = _other_python()
needs_other = pytest.mark.skipif(OTHER is None, reason="no python3 other than 3.12 here")


def _script(tmp_path):
    """A stand-in for tools/play.py: bootstraps, then shows who runs it and with what."""
    script = tmp_path / "show.py"
    script.write_text(
        "import sys\n"
        f"sys.path.insert(0, {str(TOOLS)!r})\n"
        "import python312\n"
        "python312.require(__file__)\n"
        "print(sys.version_info[:2], sys.argv[1:])\n"
        "sys.exit(7)\n")
    return script


def _bin(tmp_path, name, body):
    folder = tmp_path / name
    folder.mkdir()
    tool = folder / "python3.12"
    tool.write_text("#!/bin/sh\n" + body)
    tool.chmod(0o755)
    return folder


@needs_other
@pytest.mark.skipif(os.name == "nt", reason="shell-script stand-ins for interpreters")
@pytest.mark.parametrize("path_folders", [
    ["working"],            # python3.12 on the PATH
    ["shim", "working"],    # a pyenv shim that answers "command not found" comes first
])
def test_reruns_under_a_found_312_with_the_same_arguments(tmp_path, path_folders):
    folders = {
        "shim": _bin(tmp_path, "shim", "echo 'pyenv: python3.12: command not found' >&2\nexit 127\n"),
        "working": _bin(tmp_path, "working", f'exec {sys.executable!r} "$@"\n'),
    }
    env = {**os.environ, "PATH": os.pathsep.join(str(folders[f]) for f in path_folders),
           "HOME": str(tmp_path), "PYENV_ROOT": str(tmp_path / "no-pyenv")}
    env.pop("GRADED_PROGRESSION_PYTHON312", None)
    run = subprocess.run([OTHER, str(_script(tmp_path)), "--seed", "7"], env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 7, run.stderr  # the script's own status comes back
    assert run.stdout.strip() == "(3, 12) ['--seed', '7']"
    assert "is not 3.12: running show.py with" in run.stderr


@needs_other
def test_finds_pyenv_versions_newest_first(tmp_path):
    root = tmp_path / "pyenv"
    code = (f"import sys; sys.path.insert(0, {str(TOOLS)!r}); import python312; "
            f"print([c[0] for c in python312.candidates() if c[0].startswith({str(root)!r})])")
    for version in ("3.12.2", "3.12.10", "3.11.7"):
        folder = root / "versions" / version / "bin"
        folder.mkdir(parents=True)
        (folder / "python3.12").write_text("")
    env = {**os.environ, "PYENV_ROOT": str(root), "HOME": str(tmp_path)}
    run = subprocess.run([OTHER, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    if os.name == "nt":
        pytest.skip("pyenv-win keeps its versions elsewhere")
    assert [Path(p).parent.parent.name for p in eval(run.stdout)] == ["3.12.10", "3.12.2"]


@needs_other
def test_without_any_312_it_says_what_to_install(tmp_path):
    code = (f"import sys; sys.path.insert(0, {str(TOOLS)!r}); import python312; "
            "python312.candidates = lambda: [[sys.executable], ['/nowhere/python3.12']]; "
            "python312.require('play.py')")
    run = subprocess.run([OTHER, "-c", code], capture_output=True, text=True, timeout=60)
    assert run.returncode == 1
    assert "needs Python 3.12" in run.stderr and "pyenv install 3.12" in run.stderr
    assert "Traceback" not in run.stderr


def test_under_312_it_does_nothing(tmp_path):
    run = subprocess.run([sys.executable, str(_script(tmp_path)), "a"], capture_output=True,
                         text=True, timeout=60)
    assert (run.returncode, run.stdout.strip(), run.stderr) == (7, "(3, 12) ['a']", "")


@pytest.mark.parametrize("installed_before, says", [
    (False, "the first installation: its C++ modules are compiled"),
    (True, "its sources changed since the last installation"),
])
def test_the_installation_notice_says_why_it_installs(tmp_path, monkeypatch, capsys,
                                                      installed_before, says):
    """A new checkout is told that this is its first installation, not that its
    sources changed; a checkout installed before is told what changed."""
    sys.path.insert(0, str(TOOLS))
    try:
        import venv_setup
    finally:
        sys.path.remove(str(TOOLS))
    venv_folder = tmp_path / ".venv"
    python = venv_folder / "bin" / "python"
    monkeypatch.setattr(venv_setup, "VENV", venv_folder)
    monkeypatch.setattr(venv_setup, "STAMP", venv_folder / "stamp.json")
    monkeypatch.setattr(venv_setup, "venv_python", lambda: python)
    monkeypatch.setattr(venv_setup, "sources_fingerprint", lambda: "now")
    monkeypatch.setattr(venv_setup, "run", lambda *args, cwd=None: 0)

    def create(builder, folder):
        python.parent.mkdir(parents=True)
        python.write_text("")
    monkeypatch.setattr(venv_setup.venv.EnvBuilder, "create", create)
    if installed_before:
        create(None, venv_folder)
        venv_setup.STAMP.write_text('{"fingerprint": "before"}', encoding="utf-8")
    venv_setup.ensure_installed()
    [notice] = [line for line in capsys.readouterr().err.splitlines()
                if line.startswith("Installing")]
    assert says in notice and ("changed" in notice) == installed_before
