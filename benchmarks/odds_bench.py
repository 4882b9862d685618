"""Speed of the odds engine against the strategy module's own simulator.

Run by hand, after installing the project into the interpreter that runs this:

    python benchmarks/odds_bench.py                  # all three parts
    python benchmarks/odds_bench.py --rounds 9 --threads 1,2,4,8,14

Measured in this one process, in interleaved rounds, reporting medians:

1. one core: the module's Graded_Progression_Simulator (base 1, balance 100,
   goal 10, loss limit 50, the stand-in host answering the table's base units
   [0.01, 0.1, 1] and nothing else, Python's random as the wheel) against the
   engine playing the same setting on one thread: sessions per second of each,
   the ratio, and the engine's cost per session and per spin;
2. scaling: the engine's sessions per second on 1, 2, 4, 8 ... threads, the
   speed-up and its share of the ideal (speed-up / threads), with the load
   average of the machine before and after (other work on the machine takes
   cores away);
3. the answer for base 1, balance 100, goal 10, loss limit 50 at precision
   0.0005 (session_odds, all cores, flat and bold play included): seconds.
"""

import argparse
import os
import random
import statistics
import sys
import time

from graded_progression_sim import HOST_PATH, odds

if str(HOST_PATH) not in sys.path:
    sys.path.insert(0, str(HOST_PATH))

import _host_backend  # noqa: E402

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


def engine_rate(sessions, seed, threads):
    """(sessions per second, spins per session) of the engine."""
    native = SETTING._native()
    start = time.perf_counter()
    d = odds._odds.simulate(native, sessions, 0.0, seed, threads, sessions)
    elapsed = time.perf_counter() - start
    return sessions / elapsed, d["spins_total"] / d["sessions"]


def median(values):
    return statistics.median(values)


def one_core(rounds, module_sessions, engine_sessions):
    module, engine, spins = [], [], []
    for r in range(rounds):
        m = module_rate(module_sessions, r)
        e, s = engine_rate(engine_sessions, r, 1)
        module.append(m)
        engine.append(e)
        spins.append(s)
    ratios = [e / m for e, m in zip(engine, module)]
    m, e, s = median(module), median(engine), median(spins)
    print("1. One core: base 1, balance 100, goal 10, loss limit 50")
    print(f"   module   {m:12,.0f} sessions/s   {1e6 / m:8.2f} us/session")
    print(f"   engine   {e:12,.0f} sessions/s   {1e6 / e:8.3f} us/session   "
          f"{1e9 / (e * s):6.2f} ns/spin ({s:.1f} spins/session)")
    print(f"   ratio    {median(ratios):8.1f} x   (median of {rounds} interleaved rounds; "
          f"rounds {min(ratios):.1f} to {max(ratios):.1f})")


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


def precision_run(rounds):
    seconds = []
    for r in range(rounds):
        start = time.perf_counter()
        answer = odds.session_odds(SETTING, precision=0.0005, seed=r)
        seconds.append(time.perf_counter() - start)
    print("3. session_odds(base 1, balance 100, goal 10, loss limit 50, precision 0.0005)")
    print(f"   {median(seconds):.2f} s (median of {rounds}; {min(seconds):.2f} to "
          f"{max(seconds):.2f}), {answer.sessions:,} sessions, success {answer.success:.4f} "
          f"[{answer.success_low:.4f}, {answer.success_high:.4f}]")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--module-sessions", type=int, default=300)
    parser.add_argument("--engine-sessions", type=int, default=200_000)
    parser.add_argument("--scaling-sessions", type=int, default=2_000_000)
    args = parser.parse_args()
    counts = [int(t) for t in args.threads.split(",")]
    one_core(args.rounds, args.module_sessions, args.engine_sessions)
    scaling(args.rounds, counts, args.scaling_sessions)
    precision_run(max(3, args.rounds // 2))


if __name__ == "__main__":
    main()
