"""The long fuzzing run, by hand: many processes of tests/fuzz_driver.py side by
side, each with a seed of its own, until the given number of calls is made.

    python3.12 tools/fuzz_soak.py [--calls 10000000] [--jobs 4] [--chunk 200000] [--seed soak]
                                  [--gc-stress] [--modules engine,odds]

Run it with the interpreter of a virtual environment into which both modules
are installed (a sanitized one too: run it under the same LD_PRELOAD and
PYTHONMALLOC=malloc as tools/run_sanitized_tests.py). Every chunk is one
process; a chunk that crashes is reported with its signal and the command that
replays it, and the run goes on. Exits 1 when any chunk failed.

--modules keeps the run to some of the driver's entries: `engine` (the odds
engine's raw module) and `odds` (its Python API) call the engine with small
runs and with sequences whose items change them while they are read;
`strategy` and `installer` the two host modules.
"""

import argparse
import json
import signal
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

DRIVER = Path(__file__).resolve().parent.parent / "tests" / "fuzz_driver.py"


def run_chunk(seed, calls, extra):
    command = [sys.executable, "-X", "faulthandler", str(DRIVER), "--calls", str(calls),
               "--seed", seed, *extra]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode == 0:
        return seed, json.loads(result.stdout.strip().splitlines()[-1]), None
    status = result.returncode
    how = f"killed by {signal.Signals(-status).name}" if status < 0 else f"exit status {status}"
    replay = " ".join(command[:1] + command[3:]) + " --trace"
    return seed, None, f"{how}; replay with: {replay}\n{result.stderr[-3000:]}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=10_000_000)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--chunk", type=int, default=200_000)
    parser.add_argument("--seed", default="soak")
    parser.add_argument("--gc-stress", action="store_true", help="passed on to the driver")
    parser.add_argument("--modules", help="passed on to the driver: only these modules' entries "
                                          "(strategy, installer, engine, odds; comma-separated)")
    args = parser.parse_args()
    extra = ["--gc-stress"] if args.gc_stress else []
    if args.modules:
        extra += ["--modules", args.modules]

    chunks = [(f"{args.seed}-{i}", min(args.chunk, args.calls - start))
              for i, start in enumerate(range(0, args.calls, args.chunk))]
    started = time.perf_counter()
    done, failures, outcomes = 0, [], {}
    with ThreadPoolExecutor(args.jobs) as pool:
        for seed, figures, failure in pool.map(lambda c: run_chunk(*c, extra), chunks):
            if failure:
                failures.append((seed, failure))
                print(f"chunk {seed}: {failure}", file=sys.stderr, flush=True)
                continue
            done += figures["calls"]
            for name, counts in figures["per_entry"].items():
                entry = outcomes.setdefault(name, {})
                for kind, n in counts.items():
                    entry[kind] = entry.get(kind, 0) + n
            print(f"chunk {seed}: {figures['calls']} calls in {figures['seconds']} s",
                  flush=True)
    print(json.dumps({"calls": done, "failed_chunks": [s for s, _ in failures],
                      "seconds": round(time.perf_counter() - started, 1),
                      "per_entry": outcomes}))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
