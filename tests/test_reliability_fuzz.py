"""No argument and no answer of the host crashes the process: every entry point
of both modules, called with arbitrary objects against a host that answers
arbitrary things, returns or raises an ordinary exception."""

import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from conftest import run_script
from fuzz_driver import ENTRIES, Env, Generator, appdata, import_modules, one_call, scratch_folder

SANITIZED = os.environ.get("GP_SANITIZED") == "1"
DRIVER = Path(__file__).resolve().parent / "fuzz_driver.py"


@pytest.fixture(scope="module")
def fuzz_env():
    with scratch_folder() as folder:
        env = Env(folder)
        modules = import_modules(env.folder / "web")
        with appdata(env):
            yield env, modules


@pytest.mark.parametrize("entry", ENTRIES, ids=[e.name for e in ENTRIES])
def test_every_call_returns_or_raises(entry, fuzz_env, host):
    env, modules = fuzz_env

    @settings(max_examples=entry.examples, deadline=None, database=None,
              suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
    @given(rng=st.randoms(use_true_random=False))
    def call(rng):
        one_call(entry, modules, Generator(rng), env)

    call()


def describe(status):
    if status < 0:
        return f"killed by {signal.Signals(-status).name}"
    return f"exit status {status}"


def test_a_long_run_of_calls_never_crashes(tmp_path):
    """At least 100,000 calls, spread over every entry point, in a process of
    their own: a crash shows here with its signal."""
    calls = 100_000
    result = subprocess.run(
        [sys.executable, "-X", "faulthandler", str(DRIVER), "--calls", str(calls), "--seed", "ci"],
        capture_output=True, text=True, timeout=900 if SANITIZED else 300, cwd=tmp_path,
    )
    assert result.returncode == 0, (
        f"the long run ended with {describe(result.returncode)}; replay it with "
        f"`python tests/fuzz_driver.py --calls {calls} --seed ci --trace`\n{result.stderr[-4000:]}"
    )
    figures = __import__("json").loads(result.stdout.strip().splitlines()[-1])
    assert figures["calls"] == calls
    # Every entry point was called, and each both returned and raised at times.
    for name, outcomes in figures["per_entry"].items():
        assert outcomes.get("returned", 0) > 0, name
        assert sum(n for kind, n in outcomes.items() if kind != "returned") > 0, name


ENDLESS_REENTRY = """
import sys
import types
import _host_backend
import Graded_Progression as gp

SESSION = ("C", "T", "$", 1, 100, 10, 50, [15, "red"], "a@b", 1, False)
CALLS = {{
    "round_number": lambda: gp.round_number(1.5, "C", "T", "$", "Up"),
    "Graded_Progression_Simulator": lambda: gp.Graded_Progression_Simulator(1, 100, 10, 50),
    "Graded_Progression_Optimal_Base_Unit":
        lambda: gp.Graded_Progression_Optimal_Base_Unit("C", "T", "$", 100, 10, 50),
    "Graded_Progression_Strategy": lambda: gp.Graded_Progression_Strategy(*SESSION),
}}
call = CALLS[{name!r}]
# Every spin loses, so that every simulated session asks the host again.
gp.random = types.SimpleNamespace(choice=lambda pockets: 0)


class Host:
    # Every answer first asks the module again: a recursion without end.
    def __getattr__(self, name):
        def operation(*args, **kwargs):
            return call()
        return operation


_host_backend.use(Host())
try:
    call()
except RecursionError:
    print("RecursionError")
"""


@pytest.mark.parametrize("name", ["round_number", "Graded_Progression_Simulator",
                                  "Graded_Progression_Optimal_Base_Unit",
                                  "Graded_Progression_Strategy"])
def test_a_host_that_calls_back_without_end_gets_a_recursion_error(name):
    result = run_script(ENDLESS_REENTRY.format(name=name))
    assert describe(result.returncode) == "exit status 0", result.stderr[-3000:]
    assert result.stdout.endswith("RecursionError\n")
