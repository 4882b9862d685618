"""Cost of the success estimate: the module against the bound floor and its peers.

Run by hand, after installing the module into the interpreter that runs this:

    python benchmarks/planning_bench.py                  # wall clock, growth, memory
    python benchmarks/planning_bench.py --instructions   # adds instruction counts (valgrind)

For every setting the pieces below play one 1000-session estimate each, in this
one process, with the same seed, so that they play the same sessions and make
the same host and random calls (checked: the same answers, and the shared
generator in the same state afterwards):

- bound floor: only the calls the module must make, already looked up: one
  random.choice per spin and the get_base_units calls of the stake roundings,
  replayed from C (planning_floor.c) in the order the module made them;
- floor by name: the same calls, each looked up by name in the module's
  namespace at every call;
- module: Graded_Progression.Graded_Progression_Percentage;
- module, draw on the call path: the same with random.choice replaced by the
  bound choice of a trivial subclass of random.Random (seeded alike), which the
  module must call as it is;
- cython: the rules' model and the estimate around it (planning_peer.py),
  compiled with Cython into a temporary folder (needs Cython);
- python: the pure-Python twin (tests/models/planning_model.py).

The host is the stand-in Wheel_Pilot with its get_base_units replaced, for the
run, by a plain function returning the table's base units; everything is put
back afterwards. Wall clock is the median of interleaved rounds (each piece
once per round, in turns, after one untimed warm-up round). Instruction counts
run each piece in a process of its own under callgrind and count only the one
estimate (after a warm-up estimate), start-up excluded.
"""

import argparse
import contextlib
import io
import os
import re
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from graded_progression_sim import HOST_PATH

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
if str(HOST_PATH) not in sys.path:
    sys.path.insert(0, str(HOST_PATH))

import random  # noqa: E402

import Wheel_Pilot  # noqa: E402
import Graded_Progression as gp  # noqa: E402

SEED = 20240601
FIXED_TABLE = ("BCGame", "BCGame Roulette", "$")
POCKETS = tuple(range(37))

# name, (base_unit, initial_balance, goal, max_loss), the table's base units
SETTINGS = [
    ("base 1, balance 100, goal 10, loss 50 (ints)", (1, 100, 10, 50), [0.01, 0.1, 1]),
    ("the same as floats", (1.0, 100.0, 10.0, 50.0), [0.01, 0.1, 1]),
    ("cents: 0.37, 57.13, 12.5, 33.3", (0.37, 57.13, 12.5, 33.3), [0.01, 0.1, 1]),
    ("long sessions: 1, 1000, 100, 800", (1, 1000, 100, 800), [0.01, 0.1, 1]),
    ("integer step 1: 5, 1000, 100, 500", (5, 1000, 100, 500), [1, 5, 25]),
]
GROWTH = (1, 10, 100)  # goal and loss limit of the first setting scaled by k

PIECES = ("bound floor", "floor by name", "module", "module, draw on call path", "cython",
          "python")
SHORT = {"bound floor": "bound", "floor by name": "by name", "module": "module",
         "module, draw on call path": "call path", "cython": "cython", "python": "python"}


def growth_setting(k):
    return (f"x{k}: base 1, balance 100, goal {10 * k}, loss {50 * k}", (1, 100, 10 * k, 50 * k),
            [0.01, 0.1, 1])


def setting(index):
    if index < len(SETTINGS):
        return SETTINGS[index]
    return growth_setting(GROWTH[index - len(SETTINGS)])


@contextlib.contextmanager
def swapped(owner, name, value):
    """owner.name = value for the block; then the original again."""
    saved = getattr(owner, name)
    setattr(owner, name, value)
    try:
        yield
    finally:
        setattr(owner, name, saved)


def plain_host(units):
    """The host's get_base_units as a plain function answering the table's units."""

    def get_base_units(casino, table, currency):
        return units

    return get_base_units


class ForcedRandom(random.Random):
    """A generator the module cannot draw from natively (not exactly
    random.Random), with the same draws once given the same state."""


def quiet(fn, *args):
    with contextlib.redirect_stdout(io.StringIO()):
        return fn(*args)


# ---------------------------------------------------------------------------
# Building the benchmark-only extensions into a temporary folder
# ---------------------------------------------------------------------------

def compile_extension(source_c, name, build):
    target = Path(build) / (name + sysconfig.get_config_var("EXT_SUFFIX"))
    if not target.exists():
        cc = (sysconfig.get_config_var("CC") or "cc").split()
        include = sysconfig.get_paths()["include"]
        subprocess.run([*cc, "-O2", "-shared", "-fPIC", "-I", include, str(source_c), "-o",
                        str(target)], check=True, capture_output=True)
    return target


def build_floor(build):
    compile_extension(HERE / "planning_floor.c", "_planning_floor", build)
    if build not in sys.path:
        sys.path.insert(0, build)
    import _planning_floor

    return _planning_floor


def build_peer(build):
    """planning_peer.py and the rules' model it plays compiled with Cython, or
    None without Cython."""
    try:
        import Cython  # noqa: F401
    except ImportError:
        return None
    name = "_planning_peer"
    for module, original in (("progression", ROOT / "tests" / "models" / "progression.py"),
                             (name, HERE / "planning_peer.py")):
        c_file = Path(build) / f"{module}.c"
        if not c_file.exists():
            source = Path(build) / f"{module}.py"
            shutil.copy(original, source)
            subprocess.run([sys.executable, "-m", "cython", "-3", str(source), "-o",
                            str(c_file)], check=True)
        compile_extension(c_file, module, build)
    if build not in sys.path:
        sys.path.insert(0, build)
    import _planning_peer

    return _planning_peer


def load_model():
    """The tests' pure-Python twin (tests/models/planning_model.py)."""
    if str(ROOT / "tests") not in sys.path:
        sys.path.insert(0, str(ROOT / "tests"))
    from models import planning_model

    return planning_model


# ---------------------------------------------------------------------------
# The pieces of one setting
# ---------------------------------------------------------------------------

def call_sequence(args, units):
    """The module's host and random calls of one estimate with the benchmark's
    seed, in order: b'g' for get_base_units, b'c' for random.choice."""
    calls = bytearray()
    real_choice = random.choice

    def get_base_units(casino, table, currency):
        calls.append(ord("g"))
        return units

    def choice(seq):
        calls.append(ord("c"))
        return real_choice(seq)

    with swapped(Wheel_Pilot, "get_base_units", get_base_units), \
            swapped(random, "choice", choice):
        random.seed(SEED)
        quiet(gp.Graded_Progression_Percentage, *args)
    return bytes(calls)


def make_pieces(args, units, calls, floor, peer, model):
    """The timed pieces of one setting, each a function of no arguments that
    returns (answer, generator state afterwards). Each expects the shared
    generator seeded with SEED and the plain host in place."""
    ns = vars(gp)
    get_base_units = Wheel_Pilot.get_base_units
    forced = ForcedRandom()

    def bound_floor():
        floor.bound(random.choice, get_base_units, POCKETS, *FIXED_TABLE, calls)
        return None, random.getstate()

    def floor_by_name():
        floor.by_name(ns, POCKETS, *FIXED_TABLE, calls)
        return None, random.getstate()

    def estimate(target):
        return lambda: (quiet(target.Graded_Progression_Percentage, *args), random.getstate())

    def call_path():
        forced.setstate(random.getstate())
        with swapped(random, "choice", forced.choice):
            answer = quiet(gp.Graded_Progression_Percentage, *args)
        return answer, forced.getstate()

    pieces = {"bound floor": bound_floor, "floor by name": floor_by_name,
              "module": estimate(gp), "module, draw on call path": call_path}
    if peer is not None:
        pieces["cython"] = estimate(peer)
    if model is not None:
        pieces["python"] = estimate(model)
    return pieces


def check_alike(results):
    """Every piece drew the same numbers; the estimates agree."""
    states = {key: state for key, (_, state) in results.items()}
    answers = {key: answer for key, (answer, _) in results.items() if answer is not None}
    if len(set(map(repr, states.values()))) != 1:
        raise SystemExit(f"the pieces left the generator in different states: {sorted(states)}")
    if len(set(answers.values())) != 1:
        raise SystemExit(f"the pieces answered differently: {answers}")


#: What the rounds time: the wall clock, or with --clock cpu the processor time
#: of the timing thread, which other work on a shared machine disturbs less
#: (waiting for a processor is not counted; sharing its caches still is).
CLOCKS = {"wall": (time.perf_counter, "wall clock"), "cpu": (time.thread_time, "processor time")}
clock, clock_name = CLOCKS["wall"]


def median_times(pieces, rounds, slow_rounds):
    """Median seconds of each piece over interleaved rounds; the slow pure
    Python twin takes part in the first `slow_rounds` rounds only."""
    times = {key: [] for key in pieces}
    results = {}
    for key, fn in pieces.items():  # one untimed round first, to warm the caches
        random.seed(SEED)
        results[key] = fn()
    check_alike(results)
    order = list(pieces)
    for round_ in range(rounds):
        for key in order[round_ % len(order):] + order[:round_ % len(order)]:
            if key == "python" and round_ >= slow_rounds:
                continue
            random.seed(SEED)
            start = clock()
            pieces[key]()
            times[key].append(clock() - start)
    return {key: statistics.median(values) for key, values in times.items()}


def ratio(a, b):
    return f"{a / b:.3f}" if a and b else "-"


def wall_clock(floor, peer, model, rounds):
    print(f"{clock_name.capitalize()} of one estimate, ms: median of {rounds} interleaved rounds "
          f"(python: of {max(3, rounds // 3)})")
    print(f"{'setting':46} {'spins':>8} {'gbu':>8} "
          + " ".join(f"{SHORT[p]:>9}" for p in PIECES)
          + f" {'mod/bound':>9} {'path/bnd':>9} {'cy/bound':>9} {'py/bound':>9}")
    for name, args, units in SETTINGS:
        calls = call_sequence(args, units)
        with swapped(Wheel_Pilot, "get_base_units", plain_host(units)):
            pieces = make_pieces(args, units, calls, floor, peer, model)
            t = median_times(pieces, rounds, max(3, rounds // 3))
        ms = " ".join(f"{t[p] * 1e3:9.2f}" if p in t else f"{'-':>9}" for p in PIECES)
        b = t["bound floor"]
        print(f"{name:46} {calls.count(b'c'):8d} {calls.count(b'g'):8d} {ms} "
              f"{ratio(t['module'], b):>9} {ratio(t['module, draw on call path'], b):>9} "
              f"{ratio(t.get('cython'), b):>9} {ratio(t.get('python'), b):>9}", flush=True)


def growth(floor, rounds):
    print(f"\nGrowth with the number of spins ({clock_name}, median of interleaved rounds)")
    print(f"{'setting':46} {'spins':>10} {'module ms':>10} {'ns/spin':>8} {'bound ms':>9} "
          f"{'mod/bound':>9}")
    for k in GROWTH:
        name, args, units = growth_setting(k)
        calls = call_sequence(args, units)
        spins = calls.count(b"c")
        with swapped(Wheel_Pilot, "get_base_units", plain_host(units)):
            pieces = make_pieces(args, units, calls, floor, None, None)
            pieces = {key: pieces[key] for key in ("bound floor", "module")}
            t = median_times(pieces, rounds if k < 100 else max(3, rounds // 3), 0)
        print(f"{name:46} {spins:10d} {t['module'] * 1e3:10.1f} "
              f"{t['module'] / spins * 1e9:8.1f} {t['bound floor'] * 1e3:9.1f} "
              f"{ratio(t['module'], t['bound floor']):>9}", flush=True)


def memory(estimates):
    print(f"\nMemory over {estimates} estimates (base 1, balance 100, goal 10, loss 50)")
    print(f"{'after':>6} {'allocated blocks':>17} {'max RSS KiB':>12}")
    try:
        import resource
    except ImportError:  # not on Windows
        resource = None
    with swapped(Wheel_Pilot, "get_base_units", plain_host([0.01, 0.1, 1])):
        random.seed(SEED)
        step = max(1, estimates // 5)
        for done in range(1, estimates + 1):
            quiet(gp.Graded_Progression_Percentage, 1, 100, 10, 50)
            if done % step == 0:
                rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss if resource else -1
                print(f"{done:6d} {sys.getallocatedblocks():17d} {rss:12d}", flush=True)


# ---------------------------------------------------------------------------
# Instruction counts: one process per piece under callgrind
# ---------------------------------------------------------------------------

def run_one(piece, index, build):
    """The child process: one warm-up estimate, then the counted one."""
    _, args, units = setting(index)
    floor = build_floor(build)
    peer = build_peer(build) if piece == "cython" else None
    model = load_model() if piece == "python" else None
    calls = call_sequence(args, units)
    with swapped(Wheel_Pilot, "get_base_units", plain_host(units)):
        fn = make_pieces(args, units, calls, floor, peer, model)[piece]
        random.seed(SEED)
        fn()
        random.seed(SEED)
        floor.measured(fn)
    print(calls.count(b"c"))


def instructions_of(piece, index, build):
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "callgrind.out"
        result = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
             "--collect-atstart=no", "--toggle-collect=planning_floor_measured",
             sys.executable, __file__, "--one", piece, str(index), build],
            check=True, capture_output=True, text=True,
            env={**os.environ, "PYTHONHASHSEED": "0"})
        text = out.read_text()
    spins = int(result.stdout.split()[-1])
    return int(re.search(r"^(?:summary|totals):\s+(\d+)", text, re.M).group(1)), spins


def instructions(build, jobs, growth_too, pieces=PIECES):
    pieces = [p for p in pieces if p != "cython" or build_peer(build) is not None]
    jobs_list = [(p, i) for i in range(len(SETTINGS)) for p in pieces]
    if growth_too:
        jobs_list += [(p, len(SETTINGS) + g) for g in range(len(GROWTH))
                      for p in ("bound floor", "module")]
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        counts = dict(zip(jobs_list, pool.map(lambda job: instructions_of(*job, build),
                                               jobs_list)))
    print("\nInstructions of one estimate, millions (callgrind)")
    print(f"{'setting':46} {'spins':>8} " + " ".join(f"{SHORT[p]:>9}" for p in pieces)
          + f" {'mod/bound':>9} {'path/bnd':>9} {'cy/bound':>9} {'py/bound':>9}")
    for i, (name, _, _) in enumerate(SETTINGS):
        c = {p: counts[(p, i)][0] for p in pieces}
        b = c["bound floor"]
        print(f"{name:46} {counts[('module', i)][1]:8d} "
              + " ".join(f"{c[p] / 1e6:9.1f}" for p in pieces)
              + f" {ratio(c['module'], b):>9} {ratio(c.get('module, draw on call path'), b):>9} "
              f"{ratio(c.get('cython'), b):>9} {ratio(c.get('python'), b):>9}")
    print("\nInstructions per spin")
    print(f"{'setting':46} " + " ".join(f"{SHORT[p]:>9}" for p in pieces))
    for i, (name, _, _) in enumerate(SETTINGS):
        spins = counts[("module", i)][1]
        print(f"{name:46} " + " ".join(f"{counts[(p, i)][0] / spins:9.0f}" for p in pieces))
    if growth_too:
        print("\nGrowth in instructions")
        print(f"{'setting':46} {'spins':>10} {'module/spin':>11} {'bound/spin':>10} "
              f"{'mod/bound':>9}")
        for g, k in enumerate(GROWTH):
            name = growth_setting(k)[0]
            (m, spins), (b, _) = (counts[("module", len(SETTINGS) + g)],
                                  counts[("bound floor", len(SETTINGS) + g)])
            print(f"{name:46} {spins:10d} {m / spins:11.0f} {b / spins:10.0f} "
                  f"{ratio(m, b):>9}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9, help="interleaved rounds per setting")
    parser.add_argument("--clock", choices=CLOCKS, default="wall",
                        help="time the rounds by the wall clock or by the thread's processor time")
    parser.add_argument("--instructions", action="store_true",
                        help="also count instructions with valgrind's callgrind")
    parser.add_argument("--jobs", type=int, default=6,
                        help="callgrind processes run side by side (counts are unaffected)")
    parser.add_argument("--no-growth-instructions", action="store_true",
                        help="skip the growth settings under callgrind (the x100 one is slow)")
    parser.add_argument("--only-instructions", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--pieces", help=argparse.SUPPRESS)
    parser.add_argument("--one", nargs=3, metavar=("PIECE", "SETTING", "BUILD"),
                        help=argparse.SUPPRESS)
    options = parser.parse_args()
    global clock, clock_name
    clock, clock_name = CLOCKS[options.clock]
    if options.one:
        piece, index, build = options.one
        run_one(piece, int(index), build)
        return
    build = tempfile.mkdtemp(prefix="planning_bench_")
    try:
        floor = build_floor(build)
        peer = build_peer(build)
        if peer is None:
            print("(Cython is not installed: the cython row is left out)")
        if not options.only_instructions:
            wall_clock(floor, peer, load_model(), options.rounds)
            growth(floor, options.rounds)
            memory(200)
        if options.instructions or options.only_instructions:
            pieces = options.pieces.split(";") if options.pieces else PIECES
            instructions(build, options.jobs, not options.no_growth_instructions, pieces)
    finally:
        shutil.rmtree(build, ignore_errors=True)


if __name__ == "__main__":
    main()
