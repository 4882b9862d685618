"""The project's virtual environment in .venv: created with the running
python3.12 and the project installed into it."""

import os
import subprocess
import sys
import venv
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
VENV = ROOT / ".venv"


def venv_python():
    if os.name == "nt":
        return VENV / "Scripts" / "python.exe"
    return VENV / "bin" / "python"


def run(*args, cwd=None):
    print("+", " ".join(str(a) for a in args), flush=True)
    return subprocess.call([str(a) for a in args], cwd=cwd or ROOT)


def ensure_installed(extras=None, test_probes=False):
    """Creates .venv when missing and (re)installs the project; returns its python."""
    if sys.version_info[:2] != (3, 12):
        sys.exit(f"run this with python3.12, not {sys.version.split()[0]}")
    python = venv_python()
    if not python.exists():
        venv.EnvBuilder(with_pip=True).create(VENV)
    if run(python, "-m", "pip", "install", "-q", "--upgrade", "pip") != 0:
        sys.exit("could not upgrade pip")
    target = f".[{extras}]" if extras else "."
    options = ["--config-settings=cmake.define.GP_TEST_PROBES=ON"] if test_probes else []
    if run(python, "-m", "pip", "install", "-q", *options, target) != 0:
        sys.exit("could not install the project")
    return python
