"""The project's virtual environment in .venv: created with the running
python3.12, with the project installed into it.

The project is installed again only when its sources changed since the last
installation (or that installation lacked the extras or probes asked for):
``.venv/graded-progression-install.json`` records a fingerprint of the
sources (every file's path, size and modification time) and the options.
"""

import hashlib
import json
import os
import subprocess
import sys
import venv
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
VENV = ROOT / ".venv"
STAMP = VENV / "graded-progression-install.json"

#: Folders of the work tree that hold nothing the installation is built from.
NOT_SOURCES = {"build", "dist", "benchmarks", "docs", "tools", "graded-progression-data",
               "__pycache__"}


def venv_python():
    if os.name == "nt":
        return VENV / "Scripts" / "python.exe"
    return VENV / "bin" / "python"


def wait(child):
    """The exit status of ``child``. Ctrl-C reaches the child too, which answers
    it and ends with its own status; meanwhile this process waits for it."""
    while True:
        try:
            return child.wait()
        except KeyboardInterrupt:
            continue


def run(*args, cwd=None):
    """Runs a command, echoed on standard error; returns its exit status."""
    print("+", " ".join(str(a) for a in args), file=sys.stderr, flush=True)
    return wait(subprocess.Popen([str(a) for a in args], cwd=cwd or ROOT))


def _source_files():
    for folder, folders, files in os.walk(ROOT):
        here = Path(folder)
        folders[:] = sorted(
            name for name in folders
            if not name.startswith(".") and name not in NOT_SOURCES
            and not name.endswith(".egg-info")
            # The tests are not installed, except the probes built with them.
            and (here != ROOT or name != "tests"))
        if here == ROOT and (ROOT / "tests" / "probes").is_dir():
            yield from sorted((ROOT / "tests" / "probes").rglob("*"))
        for name in sorted(files):
            yield here / name


def sources_fingerprint():
    digest = hashlib.sha256()
    for path in _source_files():
        try:
            status = path.stat()
        except OSError:
            continue
        digest.update(f"{path.relative_to(ROOT).as_posix()}\0{status.st_size}\0"
                      f"{status.st_mtime_ns}\n".encode())
    return digest.hexdigest()


def _installed():
    try:
        return json.loads(STAMP.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return {}


def up_to_date(fingerprint, extras=None, test_probes=False):
    """Whether the last installation was of these sources, with what is asked for."""
    installed = _installed()
    return (venv_python().exists() and installed.get("fingerprint") == fingerprint
            and (not extras or extras in installed.get("extras", []))
            and (not test_probes or installed.get("test_probes", False)))


def ensure_installed(extras=None, test_probes=False):
    """Creates .venv when missing and installs the project when its sources
    changed; returns the environment's python."""
    if sys.version_info[:2] != (3, 12):
        sys.exit(f"run this with python3.12, not {sys.version.split()[0]}")
    python = venv_python()
    fingerprint = sources_fingerprint()
    if up_to_date(fingerprint, extras, test_probes):
        return python
    # Installed again as before, so that the test run and the tool share one installation.
    previous = _installed()
    extras = extras or next(iter(previous.get("extras", [])), None)
    test_probes = test_probes or previous.get("test_probes", False)
    first = not python.exists() or not previous
    if not python.exists():
        venv.EnvBuilder(with_pip=True).create(VENV)
        if run(python, "-m", "pip", "install", "-q", "--upgrade", "pip") != 0:
            sys.exit("could not upgrade pip")
    if first:
        why = ("the first installation: its C++ modules are compiled, which takes about "
               "half a minute")
    else:
        why = "its sources changed since the last installation"
    print(f"Installing the project into .venv ({why}) ...", file=sys.stderr, flush=True)
    STAMP.unlink(missing_ok=True)
    target = f".[{extras}]" if extras else "."
    options = ["--config-settings=cmake.define.GP_TEST_PROBES=ON"] if test_probes else []
    if run(python, "-m", "pip", "install", "-q", *options, target) != 0:
        sys.exit("could not install the project")
    STAMP.write_text(json.dumps({"fingerprint": fingerprint,
                                 "extras": [extras] if extras else [],
                                 "test_probes": test_probes}), encoding="utf-8")
    return python
