"""Speed of the odds engine against the strategy module's own simulator.

Run by hand, after installing the project into the interpreter that runs this:

    python benchmarks/odds_bench.py                  # every part
    python benchmarks/odds_bench.py --rounds 9 --threads 1,2,4,8,15

Measured in this one process (the commands of part 5 in processes of their
own), in interleaved rounds, reporting medians:

1. one core: the module's Graded_Progression_Simulator (base 1, balance 100,
   goal 10, max loss 50, the stand-in host answering the table's base units
   [0.01, 0.1, 1] and nothing else, Python's random as the wheel) against the
   engine playing the same setting on one thread on each of its kernels (the
   reference loop and every lockstep path this processor runs): sessions per
   second, the cost per session and per spin, and the ratios;
2. scaling: the engine's sessions per second (its chosen kernel) on 1, 2, 4,
   8 ... threads, the speed-up and its share of the ideal (speed-up /
   threads), with the load average of the machine before and after (other
   work on the machine takes cores away);
3. the control variates: the variance ratio (the plain share's variance over
   the controlled estimate's) on several settings, and the effective sessions
   a second (the sessions a plain estimate would need for the same interval,
   per second of the engine on every core);
4. session_odds for base 1, balance 100, goal 10, max loss 50 at precision
   0.0005, 0.0001 and 0.00002 (all cores, flat and bold play included): seconds;
5. the commands `odds --precision 0.0001` and `0.00002` and `map --goal
   5:50:10 --max-loss 10:100:10 --precision 0.001`, each a process of its own:
   seconds;
6. a campaign of 100 sessions beyond its session's answer, and
7. `optimal --live --precise` on a table with eight chips: the two parts of
   `campaign_bench.py`, in the same rounds as there.
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from graded_progression_sim import HOST_PATH, odds

if str(HOST_PATH) not in sys.path:
    sys.path.insert(0, str(HOST_PATH))

import _host_backend  # noqa: E402
import campaign_bench  # noqa: E402  (beside this script)

import Graded_Progression as gp  # noqa: E402

SETTING = odds.Setting(base_unit=1, balance=100, goal=10, max_loss=50)


class TableHost:
    """A host backend that only answers the table's base units."""

    def get_base_units(self, casino, table, currency):
        return [0.01, 0.1, 1]


def module_rate(sessions, seed):
    """Sessions per second of the module's simulator."""
    random.seed(seed)
    with _host_backend.using(TableHost()):
        start = time.perf_counter()
        for _ in range(sessions):
            gp.Graded_Progression_Simulator(1, 100, 10, 50)
        elapsed = time.perf_counter() - start
    return sessions / elapsed


def engine_rate(sessions, seed, threads, kernel=None, setting=SETTING):
    """(sessions per second, spins per session, the run's counts) of the
    engine, on `kernel` (default: the engine's own choice)."""
    # A spin limit: with live rounding a stake can round down to nothing, and
    # a session on nothing but zero stakes would never end.
    native = setting._native() + (1_000_000,)
    before = odds._odds.kernel(kernel) if kernel else None
    try:
        start = time.perf_counter()
        d = odds._odds.simulate(native, sessions, 0.0, seed, threads, sessions)
        elapsed = time.perf_counter() - start
    finally:
        if before:
            odds._odds.kernel(before)
    return sessions / elapsed, d["spins_total"] / d["sessions"], d


def median(values):
    return statistics.median(values)


def one_core(rounds, module_sessions, engine_sessions):
    kernels = odds._odds.available_kernels()
    module = []
    engine = {k: [] for k in kernels}
    spins = []
    for r in range(rounds):
        module.append(module_rate(module_sessions, r))
        for k in kernels[r % len(kernels):] + kernels[:r % len(kernels)]:
            e, s, _ = engine_rate(engine_sessions, r, 1, k)
            engine[k].append(e)
            spins.append(s)
    m, s = median(module), median(spins)
    print("1. One core: base 1, balance 100, goal 10, max loss 50 "
          f"(the engine's choice: {odds._odds.kernel()})")
    print(f"   module       {m:12,.0f} sessions/s   {1e6 / m:8.2f} us/session")
    reference = median(engine["reference"])
    for k in kernels:
        e = median(engine[k])
        ratios = [x / y for x, y in zip(engine[k], engine["reference"])]
        print(f"   {k:10}   {e:12,.0f} sessions/s   {1e6 / e:8.3f} us/session   "
              f"{1e9 / (e * s):6.2f} ns/spin   x{e / m:7.1f} the module   "
              f"x{median(ratios):5.2f} the reference (rounds {min(ratios):.2f} to "
              f"{max(ratios):.2f})")
    print(f"   ({s:.1f} spins a session; median of {rounds} interleaved rounds; "
          f"the reference at {1e9 / (reference * s):.2f} ns/spin)")


def scaling(rounds, thread_counts, sessions):
    load_before = os.getloadavg()
    rates = {t: [] for t in thread_counts}
    for r in range(rounds):
        for t in thread_counts:
            rates[t].append(engine_rate(sessions, r, t)[0])
    load_after = os.getloadavg()
    base = median(rates[thread_counts[0]]) / thread_counts[0]
    print(f"2. Scaling ({sessions:,} sessions a run, {os.cpu_count()} cores, load average "
          f"{load_before[0]:.1f} before, {load_after[0]:.1f} after)")
    print("   threads   sessions/s     speed-up   share of ideal")
    for t in thread_counts:
        rate = median(rates[t])
        speedup = rate / base
        print(f"   {t:7d}   {rate:13,.0f}   {speedup:8.2f}   {speedup / t:10.2f}")


VARIANCE_SETTINGS = [
    ("base 1, balance 100, goal 10, loss 50", SETTING),
    ("the same, goal 5, loss 20", odds.Setting(goal=5, max_loss=20)),
    ("live rounding, La Partage", odds.Setting(rounding="live", la_partage=True)),
    ("table maximum 8", odds.Setting(table_max=8)),
    ("cents: 0.37, 57.13, 12.5, 33.3", odds.Setting(base_unit=0.37, balance=57.13, goal=12.5,
                                                    max_loss=33.3)),
    ("live rounding, table maximum 8", odds.Setting(rounding="live", table_max=8)),
]


def variance(sessions, threads):
    print(f"3. Control variates ({sessions:,} sessions a setting, {threads} threads)")
    print("   setting                               success    variance ratio   "
          "sessions/s      effective sessions/s")
    for name, setting in VARIANCE_SETTINGS:
        rate, _, d = engine_rate(sessions, 1, threads, setting=setting)
        c = d["chance"]
        print(f"   {name:36}  {c['estimate']:.5f}   {c['variance_ratio']:10.1f}   "
              f"{rate:14,.0f}   {rate * c['variance_ratio']:18,.0f}")


def precision_run(rounds):
    print("4. session_odds(base 1, balance 100, goal 10, max loss 50), all cores")
    for precision in (0.0005, 0.0001, 0.00002):
        seconds = []
        for r in range(rounds):
            start = time.perf_counter()
            answer = odds.session_odds(SETTING, precision=precision, seed=r)
            seconds.append(time.perf_counter() - start)
        print(f"   precision {precision:<8}  {median(seconds):6.2f} s (median of {rounds}; "
              f"{min(seconds):.2f} to {max(seconds):.2f}), {answer.sessions:,} sessions, "
              f"success {answer.success:.5f} [{answer.success_low:.5f}, "
              f"{answer.success_high:.5f}], variance ratio {answer.variance_ratio:.0f}")


COMMANDS = [
    ("odds --precision 0.0001", ["odds", "--precision", "0.0001", "--no-png"]),
    ("odds --precision 0.00002", ["odds", "--precision", "0.00002", "--no-png"]),
    ("map --goal 5:50:10 --max-loss 10:100:10 --precision 0.001",
     ["map", "--goal", "5:50:10", "--max-loss", "10:100:10", "--precision", "0.001"]),
]


def commands(rounds):
    print("5. The commands, each a process of its own (seconds, wall clock)")
    with tempfile.TemporaryDirectory() as folder:
        times = {name: [] for name, _ in COMMANDS}
        for r in range(rounds):
            for name, args in COMMANDS:
                extra = ["--output", str(Path(folder) / "map")] if args[0] == "map" else []
                start = time.perf_counter()
                subprocess.run([sys.executable, "-m", "graded_progression_sim", *args, *extra],
                               check=True, stdout=subprocess.DEVNULL, cwd=folder)
                times[name].append(time.perf_counter() - start)
        for name, _ in COMMANDS:
            t = times[name]
            print(f"   {name:60} {median(t):6.2f} s ({min(t):.2f} to {max(t):.2f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--module-sessions", type=int, default=300)
    parser.add_argument("--engine-sessions", type=int, default=200_000)
    parser.add_argument("--scaling-sessions", type=int, default=2_000_000)
    parser.add_argument("--variance-sessions", type=int, default=1_000_000)
    args = parser.parse_args()
    counts = [int(t) for t in args.threads.split(",")]
    print(f"load average at the start: {os.getloadavg()[0]:.1f} ({os.cpu_count()} cores)")
    one_core(args.rounds, args.module_sessions, args.engine_sessions)
    scaling(args.rounds, counts, args.scaling_sessions)
    variance(args.variance_sessions, os.cpu_count() or 1)
    precision_run(max(3, args.rounds // 2))
    commands(max(3, args.rounds // 2))
    campaign_bench.campaigns(max(3, args.rounds // 2), number=6)
    campaign_bench.optimal(max(3, args.rounds // 2), number=7)
    print(f"load average at the end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
