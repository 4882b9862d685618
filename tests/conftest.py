import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from hypothesis import settings

from graded_progression_sim import HOST_PATH

# Timing is the benchmarks' business: a slow example on a busy machine is not a failure.
settings.register_profile("project", deadline=None)
settings.load_profile("project")

# The stand-in host modules are importable only through this path entry.
if str(HOST_PATH) not in sys.path:
    sys.path.insert(0, str(HOST_PATH))

sys.path.insert(0, str(Path(__file__).resolve().parent))

import _host_backend  # noqa: E402
from scripted_host import ScriptedHost  # noqa: E402


@pytest.fixture
def host():
    """A fresh scripted host, active for the duration of one test."""
    with _host_backend.using(ScriptedHost()) as scripted:
        yield scripted


@pytest.fixture(scope="session")
def gp():
    import Graded_Progression

    return Graded_Progression


def run_script(source, *, host_path=True, timeout=60, env=None):
    """Runs `source` in a fresh interpreter; returns the completed process."""
    full_env = dict(os.environ)
    full_env.pop("PYTHONPATH", None)
    if host_path:
        full_env["PYTHONPATH"] = str(HOST_PATH)
    if env:
        full_env.update(env)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(source)],
        capture_output=True, text=True, timeout=timeout, env=full_env,
    )


@pytest.fixture(scope="module")
def dask_cluster():
    """A Dask cluster of two worker processes on this machine, for the tests of
    one module; closed after them, so that its threads are gone for the rest."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                  scheduler_port=0, dashboard_address=":0") as cluster:
        yield cluster
