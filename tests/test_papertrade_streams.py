"""Whatever happens to standard output, the tool gives no traceback: a closed
output, a reader that goes away after one line or before the first, and Ctrl-C
while the map's workers start. A played session is saved all the same, and a
reader that went away is not reported as a failure."""

import csv
import os
import signal
import subprocess
import sys
import time

import pytest

SANITIZED = os.environ.get("GP_SANITIZED") == "1"

pytestmark = pytest.mark.skipif(os.name == "nt", reason="POSIX shells, pipes and signals")

COMMANDS = {
    # Long enough that its lines fill a pipe that nobody reads any more.
    "play": ["play", "--rounds", "--seed", "1", "--balance", "1000", "--max-loss", "1000",
             "--goal", "1000", "--max-spins", "5000"],
    "estimate": ["estimate", "--seed", "1", "--no-engine"],
    # Two candidates, chips 1 and 5 (the larger ones are above the goal): the whole
    # output of a search, without the long sessions of the smallest chips.
    "optimal": ["optimal", "--seed", "1", "--table", "Auto Roulette"],
    "odds": ["odds", "--sessions", "20000", "--no-png"],
    "map": ["map", "--goal", "5:20:2", "--max-loss", "10:40:2", "--sessions", "2000",
            "--processes", "2"],
    "play --json": ["play", "--json", "--seed", "1"],
    "campaign": ["campaign", "--bankroll", "500", "--plays", "20", "--sessions", "2000",
                 "--no-png"],
    "report": ["report", "--no-engine"],
    "tables": ["tables"],
    "install-ui": ["install-ui", "page"],
}

#: How standard output is lost: closed from the start, a reader that leaves
#: after one line, a reader gone before the first line.
SHELLS = {
    "closed": '"$@" >&-',
    "head -1": '"$@" | head -1 >/dev/null; exit "${PIPESTATUS[0]}"',
    "reader gone": 'exec 3>&1; "$@" | true; exit "${PIPESTATUS[0]}"',
}


def _env():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "PYTHONPATH", "APPDATA"):
        env.pop(name, None)
    return env


@pytest.mark.parametrize("how", SHELLS)
@pytest.mark.parametrize("command", COMMANDS)
def test_lost_output_gives_no_traceback_and_keeps_the_work(tmp_path, command, how):
    args = list(COMMANDS[command])
    if command.startswith("play") or command == "report":
        args += ["--data-dir", str(tmp_path / "data")]
    if command == "report":         # a session to report on
        subprocess.run([sys.executable, "-m", "graded_progression_sim", "play", "--seed", "1",
                        "-q", "--data-dir", str(tmp_path / "data")], check=True,
                       capture_output=True, timeout=120, env=_env())
    if command == "map":
        args += ["--output", str(tmp_path / "map")]
    run = subprocess.run(["bash", "-c", SHELLS[how], "_", sys.executable, "-m",
                          "graded_progression_sim", *args],
                         capture_output=True, text=True, timeout=300, env=_env(), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert "Traceback" not in run.stderr and "Exception ignored" not in run.stderr, run.stderr
    assert run.stderr == ""
    if command.startswith("play"):
        with open(tmp_path / "data" / "records" / "sessions.csv", encoding="utf-8") as file:
            assert len(list(csv.reader(file))) == 2           # the header and the session
        assert len(list((tmp_path / "data" / "records").glob("curve-*.csv"))) == 1
    if command == "map":
        assert (tmp_path / "map.csv").is_file()
    if command == "report":
        assert (tmp_path / "data" / "report.html").is_file()
    if command == "install-ui":
        assert (tmp_path / "page" / "index.html").is_file()


@pytest.mark.parametrize("delay", [0.0, 0.05, 0.15, 0.3, 0.5, 0.8])
def test_ctrl_c_while_the_map_starts_its_workers_gives_no_traceback(tmp_path, delay):
    if SANITIZED and 0 < delay < 0.3:
        # The instrumented interpreter takes several times as long to start: a
        # Ctrl-C this early lands in its own start-up code (runpy compiling the
        # module), before a line of the tool has run.
        pytest.skip("lands in the instrumented interpreter's own start-up")
    tool = subprocess.Popen([sys.executable, "-m", "graded_progression_sim", "map", "--goal",
                             "5:50:10", "--max-loss", "10:100:10", "--output",
                             str(tmp_path / "map"),
                             # the map must start, however slow the build sizes it
                             "--max-seconds", "100000"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=_env(), start_new_session=True)
    time.sleep(delay)
    os.killpg(tool.pid, signal.SIGINT)           # as the terminal sends it: to every process
    out, err = tool.communicate(timeout=120)
    assert "Traceback" not in err and "Fatal Python error" not in err, err
    # Stopped by the tool, or (right at the start, before the interpreter answers
    # Ctrl-C at all) by the signal itself; either way without a word of Python.
    assert tool.returncode in (130, -signal.SIGINT), err
    if tool.returncode == 130:
        assert err == "Stopped by the user\n"
    assert not list(tmp_path.iterdir())         # nothing written


# A Ctrl-C that the interpreter answers while the map's second worker starts
# (one that came just before, answered at the next instruction).
CTRL_C_AS_A_WORKER_STARTS = """
import signal, sys
from multiprocessing import context
starting = context.SpawnProcess.start
started = []
def start(self):
    started.append(self)
    if len(started) == 2:
        signal.getsignal(signal.SIGINT)(signal.SIGINT, None)
    return starting(self)
context.SpawnProcess.start = start
from graded_progression_sim.cli import main
sys.exit(main(sys.argv[1:]))
"""


def test_ctrl_c_heard_as_a_worker_starts_stops_the_map_in_one_line(tmp_path):
    run = subprocess.run([sys.executable, "-c", CTRL_C_AS_A_WORKER_STARTS, "map", "--goal",
                          "5:20:2", "--max-loss", "10:40:2", "--sessions", "2000",
                          "--processes", "2", "--output", str(tmp_path / "map")],
                         capture_output=True, text=True, timeout=120, env=_env())
    assert (run.returncode, run.stderr) == (130, "Stopped by the user\n")
    assert not list(tmp_path.iterdir())

# The tool's work is done and reported; the interpreter then takes its time
# to shut down (here: one second, as worker pools and libraries may take some
# tenths), and a Ctrl-C comes meanwhile.
SLOW_SHUTDOWN = """
import atexit, runpy, sys, time
atexit.register(lambda: (print("shutting down", file=sys.stderr, flush=True), time.sleep(1)))
runpy.run_module("graded_progression_sim", run_name="__main__")
"""


def test_ctrl_c_after_the_work_while_the_interpreter_shuts_down_changes_nothing(tmp_path):
    tool = subprocess.Popen([sys.executable, "-c", SLOW_SHUTDOWN, "tables"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=_env(), cwd=tmp_path)
    assert tool.stderr.readline() == "shutting down\n"
    tool.send_signal(signal.SIGINT)
    out, err = tool.communicate(timeout=60)
    assert tool.returncode == 0 and err == "", err
    assert out.startswith("casino")


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs a device that is always full")
@pytest.mark.parametrize("command", ["play", "play --json", "odds", "tables"])
def test_output_to_a_full_disk_is_one_line_and_the_work_is_kept(tmp_path, command):
    args = list(COMMANDS[command])
    if command.startswith("play"):
        args += ["--data-dir", str(tmp_path / "data")]
    with open("/dev/full", "w") as full:
        run = subprocess.run([sys.executable, "-m", "graded_progression_sim", *args],
                             stdout=full, stderr=subprocess.PIPE, text=True, timeout=300,
                             env=_env(), cwd=tmp_path)
    assert run.returncode == 1
    assert run.stderr == ("graded-progression: error: cannot write to the standard output: "
                          "No space left on device\n")
    if command.startswith("play"):
        with open(tmp_path / "data" / "records" / "sessions.csv", encoding="utf-8") as file:
            assert len(list(csv.reader(file))) == 2           # the header and the session
