"""Helpers for the installer tests: copies of the stand-in host page, the built
installer module, and imports of it in fresh interpreters."""

import importlib.util
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import graded_progression_sim
from conftest import run_script

MODULE_NAME = "Add_strategy_Graded_Progression"
HOST_PAGE = Path(graded_progression_sim.__file__).resolve().parent / "host_page"
PAGE_FILES = ("index.html", "scripts.js", "styles.css")


def built_module_file():
    """The installed extension module's file, found without importing it."""
    spec = importlib.util.find_spec(MODULE_NAME)
    assert spec is not None and spec.origin, f"{MODULE_NAME} is not installed"
    return Path(spec.origin)


def copy_page(folder, files=PAGE_FILES):
    """Copies the stand-in host page into `folder` and returns the folder."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for name in files:
        shutil.copyfile(HOST_PAGE / name, folder / name)
    return folder


def copy_module(folder):
    """Copies the built installer module into `folder`; returns the copy's path."""
    source = built_module_file()
    target = Path(folder) / source.name
    shutil.copyfile(source, target)
    return target


def _command(source, sys_path_first=None, meipass=None):
    lines = ["import sys"]
    if sys_path_first is not None:
        lines.append(f"sys.path.insert(0, {str(sys_path_first)!r})")
    if meipass is not None:
        lines.append(f"sys._MEIPASS = {str(meipass)!r}")
    return "\n".join(lines) + "\n" + textwrap.dedent(source)


def run_import(source=f"import {MODULE_NAME}\n", *, sys_path_first=None, meipass=None,
               unprivileged=False, timeout=60):
    """Runs `source` in a fresh interpreter after setting sys._MEIPASS (when given)
    and putting `sys_path_first` at the front of sys.path (when given).

    With `unprivileged`, the interpreter runs without the power to write where
    permissions forbid it (as root, inside a user namespace under another id)."""
    command = _command(source, sys_path_first, meipass)
    if not (unprivileged and hasattr(os, "geteuid") and os.geteuid() == 0):
        return run_script(command, timeout=timeout)
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    argv = ["unshare", "--user", "--map-user=1000", "--map-group=1000",
            sys.executable, "-c", command]
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, env=env)


def can_make_symlinks():
    """True when a symbolic link can be made here and read through: on Windows
    making one takes a privilege (or the developer mode) that an account may
    lack, and Wine makes links that it then cannot read."""
    if os.name != "nt":
        return True
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        target, link = os.path.join(folder, "target"), os.path.join(folder, "link")
        try:
            with open(target, "w") as file:
                file.write("x")
            os.symlink(target, link)
            with open(link) as file:
                return file.read() == "x" and os.path.samefile(os.readlink(link), target)
        except OSError:
            return False


def can_drop_privileges():
    """True when files that their permissions protect stay protected for the
    interpreter run with `unprivileged`."""
    if os.name == "nt":
        return False
    if os.geteuid() != 0:
        return True
    if shutil.which("unshare") is None:
        return False
    probe = subprocess.run(["unshare", "--user", "--map-user=1000", "--map-group=1000", "true"],
                           capture_output=True)
    return probe.returncode == 0


def snapshot(folder):
    """Every file of the folder with its bytes."""
    return {p.name: p.read_bytes() for p in sorted(Path(folder).iterdir()) if p.is_file()}
