"""The tool's commands as a player waits for them: each one timed as a whole
process, start-up included, beside ``python -c pass`` of the same interpreter.

    .venv/bin/python benchmarks/wallclock_bench.py [--rounds N] [--only NAME,...]

Every round runs every process once, in a rotating order (one untimed round
first); the medians are printed with their ratio to ``python -c pass`` of the
same rounds, and the largest peak resident memory each process reached. One
more process times the module's own ``Graded_Progression_Optimal_Base_Unit``
for the setting of ``optimal --seed 1`` (seeded the same way, its host the
same simulated casino), inside the process, start-up left out: ``optimal``'s
row gives its ratio to that call as well.

The commands run in a temporary folder, which takes what they write (the
data folder of ``play``, the pictures) and is removed at the end. The tool is
the ``graded-progression`` program beside the interpreter (the one a player
runs), or ``python -m graded_progression_sim`` where there is none.

``--before DIR`` times another version of the tool in the same rounds: DIR
holds a ``graded_progression_sim`` folder (an older checkout's sources with
the built modules copied in), put first on the path of its processes; its
rows are marked "(before)".
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

#: (name, the tool's arguments)
COMMANDS = [
    ("tables", ["tables"]),
    ("odds --no-png", ["odds", "--precision", "0.0005", "--no-png"]),
    ("odds with picture", ["odds", "--precision", "0.0005"]),
    ("play", ["play", "--seed", "3", "--goal", "20"]),
    ("estimate", ["estimate", "--seed", "1"]),
    ("optimal", ["optimal", "--seed", "1"]),
    ("campaign", ["campaign", "--bankroll", "500", "--plays", "100", "--risk", "0.01"]),
]

#: The module's search for the setting of ``optimal --seed 1``, timed in the
#: process; prints its seconds.
MODULE_SEARCH = """
import io, random, sys, time
from contextlib import redirect_stdout
from graded_progression_sim.casinos import ESTIMATE_TABLE
from graded_progression_sim.cli.arguments import load_casinos
from graded_progression_sim.host_runs.strategy import active_host, load_strategy
from graded_progression_sim.table import SimulatedCasino
gp = load_strategy()
casinos = load_casinos(None)
random.seed(1)
with active_host(SimulatedCasino(casinos)), redirect_stdout(io.StringIO()):
    start = time.perf_counter()
    gp.Graded_Progression_Optimal_Base_Unit(*ESTIMATE_TABLE, 100, 10, 50)
    seconds = time.perf_counter() - start
print(seconds)
"""


def tool_command():
    beside = Path(sys.executable).with_name("graded-progression")
    if beside.exists():
        return [str(beside)]
    return [sys.executable, "-m", "graded_progression_sim"]


def run(argv, folder, env=None):
    """Wall-clock seconds, peak resident memory in MiB (None where the system
    does not tell) and standard output of one process."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, env=env)
    if hasattr(os, "wait4"):
        out = child.stdout.read()
        child.stderr.read()
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        peak = usage.ru_maxrss / 1024          # KiB on Linux
    else:
        out, _ = child.communicate()
        seconds = time.perf_counter() - start
        peak = None
    for stream in (child.stdout, child.stderr):
        stream.close()
    if child.returncode != 0:
        raise SystemExit(f"{' '.join(argv)} ended with exit status {child.returncode}")
    return seconds, peak, out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=7, help="timed rounds (default 7)")
    parser.add_argument("--only", help="names of the commands to time, separated by commas")
    parser.add_argument("--before", metavar="DIR",
                        help="a folder holding another version of the package, timed beside")
    args = parser.parse_args()
    commands = COMMANDS
    if args.only:
        wanted = set(args.only.split(","))
        commands = [c for c in COMMANDS if c[0] in wanted]
    tool = tool_command()
    before = None
    if args.before:
        before = dict(os.environ, PYTHONPATH=os.path.abspath(args.before))
    # (name, command, environment)
    processes = [("python -c pass", [sys.executable, "-c", "pass"], None)]
    for name, arguments in commands:
        processes.append((name, tool + arguments, None))
        if before is not None:
            processes.append((f"{name} (before)", tool + arguments, before))
    search = any(name == "optimal" for name, _ in commands)
    if search:
        processes.append(("module search", [sys.executable, "-c", MODULE_SEARCH], None))
    walls = {name: [] for name, _, _ in processes}
    peaks = {name: 0.0 for name, _, _ in processes}
    inside = []
    folder = tempfile.mkdtemp(prefix="wallclock-")
    try:
        for number in range(args.rounds + 1):
            shift = number % len(processes)
            for name, argv, env in processes[shift:] + processes[:shift]:
                seconds, peak, out = run(argv, folder, env)
                if number == 0:
                    continue
                walls[name].append(seconds)
                if peak is not None:
                    peaks[name] = max(peaks[name], peak)
                if name == "module search":
                    inside.append(float(out))
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    base = statistics.median(walls["python -c pass"])
    load = f"; load average {os.getloadavg()[0]:.1f}" if hasattr(os, "getloadavg") else ""
    print(f"{args.rounds} rounds; {' '.join(tool)}{load}")
    print(f"{'process':<29} {'median s':>9} {'ratio':>7} {'peak MiB':>9}")
    for name, _, _ in processes:
        median = statistics.median(walls[name])
        print(f"{name:<29} {median:9.3f} {median / base:6.1f}x {peaks[name]:9.1f}")
    if search:
        call = statistics.median(inside)
        optimal = statistics.median(walls["optimal"])
        print(f"the module's search call alone: {call:.3f} s; optimal as a whole process: "
              f"{optimal / call:.2f}x of it", end="")
        if before is not None:
            print(f" (before: {statistics.median(walls['optimal (before)']) / call:.2f}x)", end="")
        print()


if __name__ == "__main__":
    main()
