"""Times the live-stats window: how long `graded-progression play` takes, with
and without --live-stats, until it prints its outcome line.

    xvfb-run -a python3.12 tools/time_live_stats.py [--rounds N] [play options]

Run it where a display exists (xvfb-run gives one). The two kinds of run take
turns; the medians and their ratio are printed. A run with the window is
ended once its summary is out (the window would otherwise wait to be closed).
The play options default to the README's 232-spin session: --seed 3 --goal 20.
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
import time

from venv_setup import ensure_installed


def time_to_outcome(python, options, folder):
    start = time.perf_counter()
    tool = subprocess.Popen([str(python), "-m", "graded_progression_sim", "play",
                             "--data-dir", folder, *options],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        for line in tool.stdout:
            if line.startswith("Outcome:"):
                return time.perf_counter() - start
        sys.exit("the session printed no outcome: " + tool.stderr.read())
    finally:
        tool.kill()
        tool.wait()
        tool.stdout.close()
        tool.stderr.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    args, options = parser.parse_known_args()
    options = options or ["--seed", "3", "--goal", "20"]
    python = ensure_installed()
    probe = subprocess.run([str(python), "-c", "from graded_progression_sim.drawing.curve import "
                            "Window, has_display; "
                            "print(has_display() and Window.open('probe') is not None)"],
                           capture_output=True, text=True, check=True).stdout.split()
    print(f"live window {'yes' if probe[-1] == 'True' else 'no'}")
    timings = {"without": [], "with --live-stats": []}
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(args.rounds):
            timings["without"].append(time_to_outcome(python, options, folder))
            timings["with --live-stats"].append(
                time_to_outcome(python, [*options, "--live-stats"], folder))
    medians = {name: statistics.median(values) for name, values in timings.items()}
    for name, value in medians.items():
        print(f"{name:>18}: median {value:.2f} s to the outcome line over {args.rounds} runs")
    print(f"ratio: {medians['with --live-stats'] / medians['without']:.2f}")


if __name__ == "__main__":
    main()
