"""The answers that must be the same on Windows and on Linux: every function
of Graded_Progression, the odds engine on each of its kernels and the
installer on a copy of the host page, on fixed inputs. Run by
tools/windows_differential.py in both interpreters; prints one JSON line per
case, {"group", "case", "answer"}, every value written so that two answers
compare equal only when they are: a float by float.hex, an int in decimal, a
type's name beside each value, an exception by its type and text.

    python differential_cases.py REPO_ROOT [GROUP...]
"""

import contextlib
import importlib.util
import io
import json
import math
import os
import random
import shutil
import sys
import tempfile
from pathlib import Path

ROOT = Path(sys.argv[1]).resolve()
sys.path[:0] = [str(ROOT / "tests")]
import graded_progression_sim  # noqa: E402  (the installed package, with the engine)

sys.path.insert(0, str(Path(graded_progression_sim.__file__).resolve().parent / "host"))

import _host_backend  # noqa: E402
from scripted_host import ScriptedHost  # noqa: E402
from session_support import outcome  # noqa: E402

import Graded_Progression as gp  # noqa: E402
from graded_progression_sim import _odds  # noqa: E402


def encode(value):
    """A JSON value that is equal for two answers only when they are the same."""
    if value is None or isinstance(value, bool):
        return value
    if isinstance(value, float):
        return ["float", value.hex()]
    if isinstance(value, int):
        return ["int", str(value)]
    if isinstance(value, str):
        return value
    if isinstance(value, bytes):
        return ["bytes", value.hex()]
    if isinstance(value, (list, tuple)):
        return [type(value).__name__, [encode(v) for v in value]]
    if isinstance(value, dict):
        return ["dict", [[encode(k), encode(v)] for k, v in value.items()]]
    if isinstance(value, BaseException):
        return ["error", type(value).__name__, str(value)]
    return ["other", type(value).__name__, repr(value)]


def emit(group, case, answer):
    print(json.dumps({"group": group, "case": case, "answer": encode(answer)}), flush=True)


def attempt(call):
    try:
        return call()
    except Exception as error:  # the failure itself is the answer
        return error


@contextlib.contextmanager
def quiet():
    """The module's own printing, kept as part of the answer."""
    buffer = io.StringIO()
    with contextlib.redirect_stdout(buffer):
        yield buffer


class RecordingRounding:
    """Stands in for round_number: records each call and its answer."""

    def __init__(self):
        self.rounding = gp.round_number
        self.calls = []

    def __call__(self, *args):
        result = self.rounding(*args)
        self.calls.append((args, result))
        return result


@contextlib.contextmanager
def module_global(name, value):
    saved = getattr(gp, name)
    setattr(gp, name, value)
    try:
        yield
    finally:
        setattr(gp, name, saved)


def generator_state():
    version, words, gauss = random.getstate()
    return [version, list(words), gauss]


# --- form data ----------------------------------------------------------------

FORMS = [
    '{"graded_progression_prog": "5", "option_menu_graded_progression": "Graded Progression on Red"}',
    '{"graded_progression_prog": "12.5", "option_menu_graded_progression": "Graded Progression on 19-36"}',
    '{"graded_progression_prog": "", "option_menu_graded_progression": "Graded Progression on Odd"}',
    '{"graded_progression_prog": "1e3", "option_menu_graded_progression": "x"}',
    '{"option_menu_graded_progression": "Graded Progression on Even"}',
    "[1, 2]", "7", "{}", "", "not json", '{"a": NaN, "b": -0.0, "c": 1e400}',
]


def form_data(folder):
    for i, text in enumerate(FORMS):
        path = folder / f"form_{i}.txt"
        path.write_bytes(text.encode())
        data = attempt(lambda: gp.read_data_from_file(str(path)))
        emit("read_data_from_file", text, data)
        emit("process_graded_progression", text, attempt(lambda: gp.process_graded_progression(data)))


# --- stake rounding -------------------------------------------------------------

AMOUNTS = [0, 1, -1, 7, 10, 0.0, -0.0, 0.005, 0.015, 0.025, 0.125, 1.005, 2.675, 0.1 + 0.2,
           1 / 3, 2 / 3, 99.995, 123.456, 1e-300, 5e-324, 1e15 + 0.3, 2.0 ** 52 + 1, 1e300,
           math.inf, -math.inf, math.nan, -math.nan, 10 ** 20, -(10 ** 20), 2 ** 64 + 1,
           10 ** 400, True, 0.49999999999999994, 4.35, 1.15 * 1.15, -2.5, 17.99999999999999]
UNITS = [[0.01, 0.1, 1, 5], [1, 5, 25], [0.5, 2.5], [0.1]]


def stake_rounding(folder):
    for units in UNITS:
        with _host_backend.using(ScriptedHost(base_units=units)):
            for i, amount in enumerate(AMOUNTS):
                for direction in ("Up", "Down"):
                    answer = attempt(lambda: gp.round_number(amount, "C", "T", "$", direction))
                    emit("round_number", f"{units} #{i} {amount!r} {direction}", answer)


# --- planning: the simulator, the estimate and the search -----------------------

TABLE_UNITS = [0.01, 0.1, 1]
WORKED = [(1, 100, 10, 50), (0.1, 100, 10, 50), (2.37, 100.5, 20, 60), (5, 50, 5, 45),
          (1, 100, 10, 100), (0.5, 1000, 7.5, 33.3)]


def planning(folder):
    for args in WORKED:
        for seed in (0, 1, 2 ** 40 + 7):
            recorder = RecordingRounding()
            host = ScriptedHost(base_units=TABLE_UNITS)
            random.seed(seed)
            with _host_backend.using(host), module_global("round_number", recorder), quiet() as out:
                answer = attempt(lambda: gp.Graded_Progression_Simulator(*args))
            emit("Graded_Progression_Simulator", f"{args} seed {seed}",
                 [answer, out.getvalue(), recorder.calls, host.calls, generator_state()])
    for args in [WORKED[0], WORKED[2], WORKED[3], WORKED[5]]:
        host = ScriptedHost(base_units=TABLE_UNITS)
        random.seed(5)
        with _host_backend.using(host), quiet() as out:
            answer = attempt(lambda: gp.Graded_Progression_Percentage(*args))
        emit("Graded_Progression_Percentage", f"{args} seed 5",
             [answer, out.getvalue(), host.calls, generator_state()])
    for balance, goal, max_loss, units in [(20, 2, 10, [0.1, 1]), (40, 4, 20, [1, 5]),
                                           (30, 3, 15, [0.5, 1, 2, 5]), (40, 4, 20, [0.5, 1, 2])]:
        host = ScriptedHost(base_units=units)
        random.seed(11)
        with _host_backend.using(host), quiet() as out:
            answer = attempt(lambda: gp.Graded_Progression_Optimal_Base_Unit(
                "BCGame", "BCGame Roulette", "$", balance, goal, max_loss))
        emit("Graded_Progression_Optimal_Base_Unit", f"{balance} {goal} {max_loss} {units}",
             [answer, out.getvalue(), host.calls, generator_state()])


# --- live sessions against scripted wheels ------------------------------------------

def wheel(seed):
    rng = random.Random(seed)
    return lambda casino, table, which: rng.randint(0, 36)


SESSIONS = [
    ("red, wins", {}, {}),
    ("red, wheel 1", {"result_check": wheel(1)}, {}),
    ("black, wheel 2", {"result_check": wheel(2)}, {"number": [50, "Graded Progression on Black"]}),
    ("19-36, wheel 3, 12.5%", {"result_check": wheel(3)},
     {"number": [12.5, "Graded Progression on 19-36"], "base_unit": 0.1}),
    ("odd, wheel 4, la partage", {"result_check": wheel(4), "la_partage_tables": ["Table 1"]},
     {"number": [15, "Graded Progression on Odd"], "initial_balance": 100.55}),
    ("even, wheel 5, table max 20",
     {"result_check": wheel(5), "max_bets": [1, 5, 10, 50, 100, 500, 20]},
     {"number": [30, "Graded Progression on Even"], "base_unit": 2.37}),
    ("1-18, wheel 6, live stats", {"result_check": wheel(6)},
     {"number": [15, "Graded Progression on 1-18"], "liveStats": True}),
    ("red, light table", {"result_check": wheel(7), "is_light": [True, False] * 500}, {}),
    ("bad base unit", {}, {"base_unit": "x"}),
]


def sessions(folder):
    for name, host_options, overrides in SESSIONS:
        with quiet() as out:
            calls, error = outcome(gp, host_options, **overrides)
        emit("Graded_Progression_Strategy", name, [calls, error, out.getvalue()])


# --- the odds engine, on each kernel ------------------------------------------------

SETTINGS = [
    (1.0, 100.0, 10.0, 50.0, 15.0, 0.01, False, math.inf, False, 5000),
    (0.5, 100.0, 10.0, 50.0, 15.0, 0.01, True, 40.0, True, 5000),
    (2.37, 100.5, 20.0, 60.0, 12.5, 0.01, True, math.inf, False, 5000),
    (0.1, 37.37, 3.33, 30.0, 50.0, 0.1, False, 10.0, True, 5000),
    (5.0, 1000.0, 7.5, 333.3, 15.0, 0.01, True, 100.0, False, 5000),
    (1.0, 100.0, 10.0, 50.0, 15.0, 0.01, True, 40.0, False, 5000, 2),  # a double-zero wheel
]


def without_spin_limit(setting):
    """The setting without its spin limit (a double-zero one keeps its zeros)."""
    return setting[:9] + ((None,) + setting[10:] if len(setting) > 10 else ())


def engine(folder):
    emit("_odds.available_kernels", "", _odds.available_kernels())
    before = _odds.kernel()
    for kernel in _odds.available_kernels():
        _odds.kernel(kernel)
        for i, setting in enumerate(SETTINGS):
            for seed in (0, 1, 2 ** 64 - 1):
                emit("_odds.simulate", f"{kernel} setting {i} seed {seed}",
                     attempt(lambda: _odds.simulate(setting, 6000, 0.0, seed, 3, 6000)))
        emit("_odds.rank", kernel, attempt(lambda: _odds.rank(SETTINGS[:4], 8000, 0.0, 9, 3, 8000)))
        emit("_odds.difference", kernel,
             attempt(lambda: _odds.difference(SETTINGS[1], SETTINGS[0], 8000, 9, 3)))
    _odds.kernel(before)
    for i, setting in enumerate(SETTINGS):
        unlimited = without_spin_limit(setting)
        emit("_odds.play_pockets", f"setting {i}",
             attempt(lambda: _odds.play_pockets(unlimited, [19, 19, 0, 1, 19, 2, 19, 19, 19], 1)))
        emit("_odds.exact", f"setting {i}", attempt(lambda: _odds.exact(unlimited, 20000, 1e-12, 1000)))
        emit("_odds.compare", f"setting {i}", attempt(lambda: _odds.compare(unlimited, "bold", 20000)))
        emit("_odds.chain_size_estimate", f"setting {i}",
             attempt(lambda: _odds.chain_size_estimate(unlimited)))
    emit("_odds.stream", "seeds", [_odds.stream(seed, session, 8)
                                   for seed in (0, 1, 2 ** 64 - 1) for session in (0, 1, 999)])
    emit("_odds.stream", "seeds, double zero",
         [_odds.stream(seed, session, 8, 2) for seed in (0, 1, 2 ** 64 - 1)
          for session in (0, 1, 999)])
    for args in [(1, 100, 10, 50), (0.001, 100, 10, 50), (60, 100, 10, 50), (1, 100, 10, 100.5)]:
        emit("_odds.base_unit_eligibility", repr(args), attempt(lambda: _odds.base_unit_eligibility(*args)))
    for args in [(100.0, 1.0), (0.004, 0.001), (1e16, 0.5), (100.0, 0.0)]:
        emit("_odds.stake_moves", repr(args), attempt(lambda: _odds.stake_moves(*args)))


# --- the installer on a copy of the host page ---------------------------------------

PAGE_FILES = ("index.html", "scripts.js", "styles.css")


def installer(folder):
    page = Path(graded_progression_sim.__file__).resolve().parent / "host_page"
    spec = importlib.util.find_spec("Add_strategy_Graded_Progression")
    web = folder / "installed"
    web.mkdir()
    for name in PAGE_FILES:
        shutil.copyfile(page / name, web / name)
    shutil.copyfile(spec.origin, web / Path(spec.origin).name)
    sys.path.insert(0, str(web))
    with quiet() as out:
        error = attempt(lambda: __import__("Add_strategy_Graded_Progression"))
    sys.path.remove(str(web))
    emit("Add_strategy_Graded_Progression", "import",
         [None if not isinstance(error, Exception) else error, out.getvalue()])
    for name in PAGE_FILES:
        emit("Add_strategy_Graded_Progression", name, (web / name).read_bytes())


GROUPS = {"form_data": form_data, "stake_rounding": stake_rounding, "planning": planning,
          "sessions": sessions, "engine": engine, "installer": installer}


def main():
    chosen = sys.argv[2:] or list(GROUPS)
    # A loaded module's file cannot be removed on Windows (the installer's copy).
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as tmp:
        for name in chosen:
            folder = Path(tmp) / name
            folder.mkdir()
            GROUPS[name](folder)


if __name__ == "__main__":
    main()
