"""Cost of the success estimate: the module, a pure-Python twin, and the floor.

Run by hand, after installing the module into the interpreter that runs this:

    python benchmarks/planning_bench.py                 # wall clock, growth, memory
    python benchmarks/planning_bench.py --instructions  # adds instruction counts (valgrind)

For every setting the three are timed in this one process, with the same seed,
so they play the same sessions and make the same host and random calls:

- module: Graded_Progression.Graded_Progression_Percentage (1000 sessions);
- python: the pure-Python implementation of the same functions
  (tests/models/planning_model.py, also the tests' oracle);
- floor: only the calls every spin must make, one random.choice and, when the
  progression is above its base stake, two get_base_units, made from C by the
  benchmark-only extension planning_floor.c (compiled here, never installed).
  "floor" looks each operation up by name at every call in the module's own
  namespace, as the module must;
  "bound floor" calls them already looked up, the least the host allows.

The host is the stand-in Wheel_Pilot with a backend that only returns the
table's base units, as a real host's answer would cost at least.
"""

import argparse
import contextlib
import io
import os
import re
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

from graded_progression_sim import HOST_PATH

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
if str(HOST_PATH) not in sys.path:
    sys.path.insert(0, str(HOST_PATH))

import random  # noqa: E402

import _host_backend  # noqa: E402
import Graded_Progression as gp  # noqa: E402

SEED = 20240601
FIXED_TABLE = ("BCGame", "BCGame Roulette", "$")

# name, (base_unit, initial_balance, goal, max_loss), the table's base units
SETTINGS = [
    ("base 1, balance 100, goal 10, loss 50 (ints)", (1, 100, 10, 50), [0.01, 0.1, 1]),
    ("the same as floats", (1.0, 100.0, 10.0, 50.0), [0.01, 0.1, 1]),
    ("cents: 0.37, 57.13, 12.5, 33.3", (0.37, 57.13, 12.5, 33.3), [0.01, 0.1, 1]),
    ("long sessions: 1, 1000, 100, 800", (1, 1000, 100, 800), [0.01, 0.1, 1]),
    ("integer step 1: 5, 1000, 100, 500", (5, 1000, 100, 500), [1, 5, 25]),
]


class TableHost:
    """A host backend that only answers the table's base units."""

    def __init__(self, units):
        self.units = units

    def get_base_units(self, casino, table, currency):
        return self.units


class CountingHost(TableHost):
    def __init__(self, units):
        super().__init__(units)
        self.count = 0

    def get_base_units(self, casino, table, currency):
        self.count += 1
        return self.units


def load_model():
    """The tests' pure-Python twin (tests/models/planning_model.py)."""
    sys.path.insert(0, str(ROOT / "tests"))
    from models import planning_model

    return planning_model


def build_floor():
    """Compiles planning_floor.c beside a temporary copy and imports it."""
    out_dir = Path(tempfile.gettempdir()) / f"planning_floor_{os.getuid() if hasattr(os, 'getuid') else 0}"
    out_dir.mkdir(exist_ok=True)
    target = out_dir / ("_planning_floor" + sysconfig.get_config_var("EXT_SUFFIX"))
    source = HERE / "planning_floor.c"
    if not target.exists() or target.stat().st_mtime < source.stat().st_mtime:
        cc = (sysconfig.get_config_var("CC") or "cc").split()
        include = sysconfig.get_paths()["include"]
        subprocess.run([*cc, "-O2", "-shared", "-fPIC", "-I", include, str(source),
                        "-o", str(target)], check=True)
    sys.path.insert(0, str(out_dir))
    import _planning_floor

    return _planning_floor


def count_calls(args, units):
    """(spins, get_base_units calls) of one estimate with the benchmark's seed."""
    host = CountingHost(units)
    _host_backend.use(host)
    spins = 0

    class CountingRandom:
        @staticmethod
        def choice(seq):
            nonlocal spins
            spins += 1
            return random.choice(seq)

    saved = gp.random
    gp.random = CountingRandom
    try:
        random.seed(SEED)
        with contextlib.redirect_stdout(io.StringIO()):
            gp.Graded_Progression_Percentage(*args)
    finally:
        gp.random = saved
    return spins, host.count


def runners(args, units, model, floor):
    """The timed pieces of one setting, each a function of no arguments."""
    spins, unit_calls = count_calls(args, units)
    # The module's own namespace, so that finding `random` and `Wheel_Pilot`
    # costs the floor what it costs the module.
    ns = vars(gp)
    pockets = tuple(range(37))
    quiet = contextlib.redirect_stdout

    def module():
        with quiet(io.StringIO()):
            gp.Graded_Progression_Percentage(*args)

    def python():
        with quiet(io.StringIO()):
            model.Graded_Progression_Percentage(*args)

    def floor_by_name():
        floor.by_name(ns, pockets, *FIXED_TABLE, spins, unit_calls)

    def floor_bound():
        floor.bound(random.choice, ns["Wheel_Pilot"].get_base_units, pockets, *FIXED_TABLE,
                    spins, unit_calls)

    pieces = {"module": module, "python": python, "floor": floor_by_name,
              "bound floor": floor_bound}
    return spins, unit_calls, pieces


def best_times(pieces, repeats, python_repeats):
    """The best time of each piece, the pieces taking turns so that a busy spell
    of the machine does not fall on one of them alone."""
    times = {key: [] for key in pieces}
    for fn in pieces.values():  # one untimed round first, to warm the caches
        random.seed(SEED)
        fn()
    for round_ in range(repeats):
        for key, fn in pieces.items():
            if key == "python" and round_ >= python_repeats:
                continue
            random.seed(SEED)
            start = time.perf_counter()
            fn()
            times[key].append(time.perf_counter() - start)
    return {key: min(values) for key, values in times.items()}


def wall_clock(model, floor, repeats):
    print("Wall clock, best of", repeats, "(python: best of", max(2, repeats // 3), ")")
    header = (f"{'setting':44} {'spins':>8} {'units':>8} {'floor ms':>9} {'bound ms':>9} "
              f"{'module ms':>9} {'python ms':>9} {'mod/floor':>9} {'mod/bound':>9} "
              f"{'py/mod':>7} {'py/floor':>8}")
    print(header)
    for name, args, units in SETTINGS:
        _host_backend.use(TableHost(units))
        spins, unit_calls, pieces = runners(args, units, model, floor)
        t = best_times(pieces, repeats, max(2, repeats // 3))
        print(f"{name:44} {spins:8d} {unit_calls:8d} {t['floor'] * 1e3:9.2f} "
              f"{t['bound floor'] * 1e3:9.2f} {t['module'] * 1e3:9.2f} {t['python'] * 1e3:9.2f} "
              f"{t['module'] / t['floor']:9.3f} {t['module'] / t['bound floor']:9.3f} "
              f"{t['python'] / t['module']:7.2f} {t['python'] / t['floor']:8.2f}")


def growth(floor, repeats):
    print("\nGrowth with the number of spins (base 1, balance 100·k, goal 10·k, loss 50·k)")
    print(f"{'k':>3} {'spins':>9} {'module ms':>10} {'ns/spin':>8} {'floor ms':>9} {'mod/floor':>9}")
    units = [0.01, 0.1, 1]
    _host_backend.use(TableHost(units))
    for k in (1, 2, 4, 8):
        args = (1, 100 * k, 10 * k, 50 * k)
        spins, _, pieces = runners(args, units, None, floor)
        t = best_times({"module": pieces["module"], "floor": pieces["floor"]}, repeats, 0)
        module, floor_time = t["module"], t["floor"]
        print(f"{k:3d} {spins:9d} {module * 1e3:10.2f} {module / spins * 1e9:8.1f} "
              f"{floor_time * 1e3:9.2f} {module / floor_time:9.3f}")


def memory(estimates):
    print(f"\nMemory over {estimates} estimates (base 1, balance 100, goal 10, loss 50)")
    print(f"{'after':>6} {'allocated blocks':>17} {'max RSS KiB':>12}")
    try:
        import resource
    except ImportError:  # not on Windows
        resource = None
    _host_backend.use(TableHost([0.01, 0.1, 1]))
    random.seed(SEED)
    step = max(1, estimates // 5)
    for done in range(1, estimates + 1):
        with contextlib.redirect_stdout(io.StringIO()):
            gp.Graded_Progression_Percentage(1, 100, 10, 50)
        if done % step == 0:
            rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss if resource else -1
            print(f"{done:6d} {sys.getallocatedblocks():17d} {rss:12d}")


# Instruction counts: each piece runs in its own process under callgrind, once
# with one estimate and once with two; the difference is the cost of one.

def run_one(piece, index, times):
    name, args, units = SETTINGS[index]
    _host_backend.use(TableHost(units))
    model = load_model() if piece == "python" else None
    floor = build_floor() if "floor" in piece else None
    _, _, pieces = runners(args, units, model, floor)
    for _ in range(times):
        random.seed(SEED)
        pieces[piece]()


def instructions_of(piece, index, times):
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "callgrind.out"
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                        sys.executable, __file__, "--one", piece, str(index), str(times)],
                       check=True, capture_output=True, env={**os.environ, "PYTHONHASHSEED": "0"})
        text = out.read_text()
    return int(re.search(r"^(?:summary|totals):\s+(\d+)", text, re.M).group(1))


def instructions():
    print("\nInstructions of one estimate (callgrind; two estimates minus one)")
    print(f"{'setting':44} {'floor Mi':>9} {'bound Mi':>9} {'module Mi':>9} {'python Mi':>9} "
          f"{'mod/floor':>9} {'mod/bound':>9} {'py/mod':>7} {'py/floor':>8}")
    for index, (name, _, _) in enumerate(SETTINGS):
        cost = {piece: instructions_of(piece, index, 2) - instructions_of(piece, index, 1)
                for piece in ("floor", "bound floor", "module", "python")}
        print(f"{name:44} {cost['floor'] / 1e6:9.1f} {cost['bound floor'] / 1e6:9.1f} "
              f"{cost['module'] / 1e6:9.1f} {cost['python'] / 1e6:9.1f} "
              f"{cost['module'] / cost['floor']:9.3f} {cost['module'] / cost['bound floor']:9.3f} "
              f"{cost['python'] / cost['module']:7.2f} {cost['python'] / cost['floor']:8.2f}",
              flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--instructions", action="store_true",
                        help="also count instructions with valgrind's callgrind")
    parser.add_argument("--one", nargs=3, metavar=("PIECE", "SETTING", "TIMES"),
                        help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.one:
        piece, index, times = options.one
        run_one(piece, int(index), int(times))
        return
    model = load_model()
    floor = build_floor()
    wall_clock(model, floor, options.repeats)
    growth(floor, options.repeats)
    memory(100)
    if options.instructions:
        instructions()


if __name__ == "__main__":
    main()
