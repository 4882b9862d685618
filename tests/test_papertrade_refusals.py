"""What the graded-progression tool refuses, and how it stops: one plain line on
standard error, never a traceback, and nothing written that was not asked for.

Each command runs in a subprocess, as a user would run it."""

import csv
import json
import locale
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

RED = "Graded Progression on Red"
RECORD = json.dumps({"option_menu_graded_progression": RED, "graded_progression_prog": "5"})


def environment():
    env = dict(os.environ)
    # PYTHONUNBUFFERED too: the tool's output must reach a pipe as it does from
    # a plain shell, block-buffered unless the tool flushes it.
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "PYTHONPATH", "APPDATA", "PYTHONUNBUFFERED"):
        env.pop(name, None)
    return env


def tool(*args, cwd):
    return subprocess.run([sys.executable, "-m", "graded_progression_sim", *map(str, args)],
                          capture_output=True, text=True, timeout=120, env=environment(),
                          cwd=cwd)


def snapshot(folder):
    """Every path below ``folder`` with the content of its files."""
    return {str(path.relative_to(folder)): path.read_bytes() if path.is_file() else None
            for path in sorted(Path(folder).rglob("*"))}


def form(content):
    return ("--form-data", ("form", content))


# Each case: the arguments (("form", text) stands for a file holding that text,
# "FILE" for a plain file, "DATA" for the data folder) and a part of the message.
REFUSED = [
    # amounts
    (("play", "--balance", "lots"), "argument --balance: 'lots' is not an amount"),
    (("play", "--balance", "nan"), "argument --balance: 'nan' is not a finite amount"),
    (("play", "--balance", "0"), "--balance must be positive, not 0"),
    (("estimate", "--no-engine", "--balance", "1e14"),
     "--balance 100,000,000,000,000.0 is too large: amounts above 10,000,000,000,000 lose their "
     "cents"),
    (("estimate", "--no-engine", "--balance", "1" + "0" * 400), "is too large: amounts above"),
    (("estimate", "--no-engine", "--goal", "9999999999999"),
     "the target (--balance plus --goal) is too large"),
    # where the odds engine takes a part, its smaller bound, before any work
    (("play", "--balance", "1e11", "--max-loss", "50"),
     "--balance 100,000,000,000.0 is too large for the odds engine, which replays the session to "
     "tell why it ended: it plays amounts of at most 68,719,476,736"),
    (("play", "--balance", "1" + "0" * 400), "is too large for the odds engine"),
    (("play", "--goal", "68719476700"), "the target (--balance plus --goal) is too large for "
                                        "the odds engine"),
    (("estimate", "--balance", "1e11"), "too large for the odds engine, which gives the precise "
                                        "chance beside the estimate (--no-engine leaves it out)"),
    (("optimal", "--balance", "1e11"), "too large for the odds engine, which gives the "
                                       "candidates' expected profits"),
    (("odds", "--balance", "1e11"), "too large for the odds engine, which answers this command"),
    (("campaign", "--balance", "1e11"), "too large for the odds engine, which answers"),
    (("map", "--balance", "1e11", "--goal", "5:10:2", "--max-loss", "5:10:2"),
     "too large for the odds engine, which answers"),
    (("play", "--goal", "-1"), "--goal must not be negative, not -1"),
    (("play", "--max-loss", "-0.5"), "--max-loss must not be negative, not -0.5"),
    (("play", "--max-loss", "150"), "--max-loss 150 is more than the balance 100: the table "
                                    "takes no stake that the wallet does not cover"),
    (("play", "--base-unit", "0.004"), "--base-unit must be at least 0.01, not 0.004"),
    (("estimate", "--base-unit", "0"), "--base-unit must be at least 0.01, not 0"),
    # a goal the strategy rounds to nothing would be won before the first spin
    (("play", "--goal", "0.001"), "--goal must be at least 0.01, not 0.001: the strategy "
                                  "rounds it to 0.00"),
    (("odds", "--goal", "0.004"), "--goal must be at least 0.01, not 0.004"),
    (("estimate", "--no-engine", "--goal", "1e-9"), "--goal must be at least 0.01"),
    # a precision no run of the engine reaches
    *[((command, "--precision", precision,
        *(("--goal", "5:10:2", "--max-loss", "5:10:2") if command == "map" else ())),
       f"--precision must be at least 1e-09 (a billionth), "
       f"not {precision}: no run of the engine, at most 10,000,000,000 sessions, comes near a "
       "finer one")
      for command in ("odds", "campaign", "map") for precision in ("1e-300", "1e-20")],
    (("optimal", "--balance", "-3"), "--balance must be positive, not -3"),
    # the bet and its raise
    (("play", "--bet", "green"), "argument --bet: 'green' is not a bet"),
    (("play", "--percentage", "0"), "--percentage must be a positive number of percent, not 0"),
    (("play", "--percentage", "1e308"), "the raise of 1e+308% is too large to be an amount"),
    (("play", "--percentage", "inf"), "argument --percentage: 'inf' is not a finite number"),
    (("play", "--percentage", "9" * 400), "--percentage is too large to be a number of percent"),
    # the table
    (("play", "--table", "Nowhere"), "no table of the casino list matches --table 'Nowhere'; "
                                     "its tables: BCGame / BCGame Roulette / $;"),
    (("play", "--casino", "Harbour Lights"),
     "--casino 'Harbour Lights' matches 2 tables: Harbour Lights / European Roulette / €; "
     "Harbour Lights / French Roulette La Partage / €; name the casino, table or currency too"),
    (("optimal", "--currency", "CHF"), "no table of the casino list matches --currency 'CHF'"),
    (("play", "--casinos", "missing.json"), "--casinos: cannot read the casino list"),
    # the data folder
    (("play", "--data-dir", "FILE"), "--data-dir FILE is not a folder"),
    (("play", "--data-dir", "FILE/records"), "lies inside"),
    # the report's address
    (("play", "--to", "a@b.c\nBcc: x@y.z"), "--to must be one e-mail address on one line"),
    (("play", "--to", "a@b.c, d@e.f"), "--to 'a@b.c, d@e.f' is not one e-mail address"),
    (("play", "--to", "nobody"), "--to 'nobody' is not one e-mail address"),
    # the form record
    (("play", *form("{not json")), "is not JSON"),
    (("play", *form("[1, 2]")), "must hold one JSON object"),
    (("play", *form("{}")), "option_menu_graded_progression must be one of the page's bet "
                            "options ('Graded Progression on Red',"),
    (("play", *form(json.dumps({"option_menu_graded_progression": RED,
                                "graded_progression_prog": "abc"}))),
     'graded_progression_prog must be a number of percent, not "abc"'),
    (("play", *form(json.dumps({"option_menu_graded_progression": RED}))),
     "graded_progression_prog must be a number of percent, not null"),
    (("play", *form(json.dumps({"option_menu_graded_progression": RED,
                                "graded_progression_prog": "-5"}))),
     "graded_progression_prog must be a positive number of percent, not -5.0"),
    (("play", "--form-data", "missing.json"), "--form-data: cannot read missing.json"),
    # a record saved by an editor in an encoding the strategy does not read
    (("play", *form(b"\xef\xbb\xbf" + RECORD.encode())),
     "--form-data: form.json is saved as UTF-8 with a byte-order mark (as Notepad saves "
     "\"UTF-8 with BOM\"), which the strategy cannot read: save it as UTF-8 without one"),
    (("play", *form(RECORD.encode("utf-16"))),
     "--form-data: form.json is saved as UTF-16 (as PowerShell's > and Out-File save it), "
     "which the strategy cannot read: save it as UTF-8 without a byte-order mark"),
    (("play", *form(RECORD.encode("utf-16-le"))), "is saved as UTF-16 or UTF-32"),
    pytest.param(("play", *form(RECORD.encode()[:-1] + b"\xff}")),
                 "is saved as other text than UTF-8", marks=pytest.mark.skipif(
                     locale.getpreferredencoding(False).lower().replace("-", "") != "utf8",
                     reason="a byte that only UTF-8 refuses")),
    (("play", *form("{}"), "--bet", "red"), "--form-data replaces --bet and --percentage"),
    # running
    (("play", "--max-spins", "0"), "--max-spins must be at least 1, not 0"),
    (("play", "--max-spins", "-1"), "--max-spins must be at least 1, not -1"),
    (("play", "--pace", "-1"), "--pace must be from 0 to 3,600 seconds a spin, not -1"),
    (("play", "--pace", "nan"), "argument --pace: 'nan' is not a finite number"),
    # the command line itself
    (("play", "--colour", "red"), "unrecognized arguments: --colour red"),
    ((), "the following arguments are required: COMMAND"),
    (("install-ui", "FILE"), "FOLDER FILE is not a folder"),
]


def _case_id(case):
    args = case.values[0] if hasattr(case, "values") else case[0]
    return " ".join(str(a) for a in args)[:60]


@pytest.mark.parametrize("args, message", REFUSED, ids=[_case_id(case) for case in REFUSED])
def test_refused_input_gets_one_line_exit_2_and_writes_nothing(tmp_path, args, message):
    (tmp_path / "FILE").write_text("a file, not a folder", encoding="utf-8")
    arguments = []
    for arg in args:
        if isinstance(arg, tuple):
            if isinstance(arg[1], bytes):
                (tmp_path / "form.json").write_bytes(arg[1])
            else:
                (tmp_path / "form.json").write_text(arg[1], encoding="utf-8")
            arg = "form.json"
        arguments.append(arg)
    if args and args[0] == "play" and "--data-dir" not in args:
        arguments += ["--data-dir", "data"]
    before = snapshot(tmp_path)
    completed = tool(*arguments, cwd=tmp_path)
    assert completed.returncode == 2, completed.stdout + completed.stderr
    assert completed.stdout == "" and "Traceback" not in completed.stderr
    [line] = completed.stderr.splitlines()
    assert line.startswith("graded-progression: error: ") and message in line
    command = f"graded-progression {args[0]}" if args else "graded-progression"
    assert line.endswith(f"(see '{command} --help')")
    assert snapshot(tmp_path) == before


@pytest.mark.skipif(not Path("/proc/self").is_dir(), reason="needs a /proc file system")
@pytest.mark.parametrize("command", ["play --data-dir", "install-ui"])
def test_a_folder_that_cannot_be_made_is_refused(tmp_path, command):
    completed = tool(*command.split(), "/proc/nope", cwd=tmp_path)
    assert completed.returncode == 2 and "Traceback" not in completed.stderr
    [line] = completed.stderr.splitlines()
    assert "/proc/nope: cannot create the folder" in line
    assert not Path("/proc/nope").exists()


# ----------------------------------------------------------------------------
# Ctrl-C

CASINOS = Path(__file__).resolve().parent.parent / "graded_progression_sim" / "casinos.json"


def start(args, cwd):
    process = subprocess.Popen([sys.executable, "-m", "graded_progression_sim", *map(str, args)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=environment(), cwd=cwd)
    return process, None


def stopped(process, number=signal.SIGINT, by="the user"):
    # A signal that comes just before a blocking read waits for the read to end, as
    # it does for any Python program: a user presses Ctrl-C again, and so does this.
    for _ in range(60):
        process.send_signal(number)
        try:
            out, err = process.communicate(timeout=1)
            break
        except subprocess.TimeoutExpired:
            continue
    else:
        process.kill()
        out, err = process.communicate()
    assert process.returncode == 128 + number, out + err
    assert "Traceback" not in err
    assert err.splitlines()[-1].startswith(f"Stopped by {by}")
    return out, err


#: The stop signals other than Ctrl-C that a POSIX system sends a program (a
#: service manager's polite kill, a closed terminal), with the words that name
#: them and what the session's record says stopped it.
OTHER_STOPS = [pytest.param(getattr(signal, name, None), by, cause, id=name,
                            marks=pytest.mark.skipif(os.name == "nt" or
                                                     not hasattr(signal, name),
                                                     reason=f"{name} is sent on POSIX only"))
               for name, by, cause in (
                   ("SIGTERM", "SIGTERM", "SIGTERM"),
                   ("SIGHUP", "SIGHUP (the terminal was closed)",
                    "SIGHUP (the terminal was closed)"))]


@pytest.mark.parametrize("command", [
    # Sessions that cannot end soon: a random walk of cent stakes over 100,000 either way.
    ["estimate", "--base-unit", 0.01],
    ["optimal"],
])
def test_ctrl_c_stops_the_estimates(tmp_path, command):
    process, _ = start([*command, "--balance", 100000, "--goal", 100000, "--max-loss",
                        100000], tmp_path)
    time.sleep(1.5)
    out, err = stopped(process)
    assert out == "" and err == "Stopped by the user\n"
    assert list(tmp_path.iterdir()) == []


# Every stop signal is answered as Ctrl-C is, in its own words and exit status.
@pytest.mark.parametrize("number, by, cause", [
    pytest.param(signal.SIGINT, "the user", "Ctrl-C", id="SIGINT"), *OTHER_STOPS])
def test_ctrl_c_stops_a_session_and_keeps_it_so_far(tmp_path, number, by, cause):
    process, _ = start(["play", "--pace", 0.05, "--rounds", "--balance", 1000, "--goal", 1000,
                        "--max-loss", 1000, "--data-dir", "data", "--seed", 2], tmp_path)
    first = process.stdout.readline()
    while not first.startswith("spin"):
        assert first, process.stderr.read()
        first = process.stdout.readline()
    out, err = stopped(process, number, by)
    assert err.splitlines() == [f"Stopped by {by}: the session so far was saved"]
    spins = [line for line in (first + out).splitlines() if line.startswith("spin")]
    plural = "spin" if len(spins) == 1 else "spins"
    assert f"Outcome: Stopped by the user after {len(spins)} {plural}" in out
    assert f"{cause} stopped the session before it ended." in out
    assert 'a record marked "Stopped by the user" were kept' in out
    with open(tmp_path / "data" / "records" / "sessions.csv", encoding="utf-8") as file:
        [record] = list(csv.DictReader(file))
    with open(tmp_path / "data" / "records" / "sessions-detail.csv", encoding="utf-8") as file:
        [detail] = list(csv.DictReader(file))
    assert record["result"] == detail["result"] == "Stopped by the user"
    assert record["session"] == detail["session"] and detail["email"] == ""
    assert detail["spins"] == str(len(spins))
    assert detail["reason"] == f"{cause} stopped the session before it ended"
    # The curve so far: one point per spin played, ending at the recorded balance,
    # which the table's wallet confirms (chips laid for a spin that never came
    # went back).
    [curve] = (tmp_path / "data" / "records").glob("curve-*.csv")
    with open(curve, encoding="utf-8") as file:
        points = list(csv.reader(file))[1:]
    assert len(points) == len(spins) + 1
    assert float(points[-1][1]) == float(record["final_balance"]) == float(detail["wallet"])
    assert not (tmp_path / "data" / "outbox").exists()


@pytest.mark.parametrize("number, by, cause", OTHER_STOPS)
def test_every_stop_signal_stops_an_estimate_in_one_line(tmp_path, number, by, cause):
    process, _ = start(["estimate", "--base-unit", 0.01, "--balance", 100000, "--goal",
                        100000, "--max-loss", 100000], tmp_path)
    time.sleep(1.5)
    out, err = stopped(process, number, by)
    assert out == "" and err == f"Stopped by {by}\n"


@pytest.mark.skipif(not hasattr(signal, "SIGHUP"), reason="SIGHUP is a POSIX signal")
def test_a_hangup_ignored_from_the_start_stays_ignored(tmp_path):
    # As under nohup: the closed terminal does not stop the run.
    process = subprocess.Popen(
        [sys.executable, "-m", "graded_progression_sim", "estimate", "--base-unit", "0.01",
         "--balance", "100000", "--goal", "100000", "--max-loss", "100000"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment(),
        cwd=tmp_path, preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    time.sleep(1.5)
    process.send_signal(signal.SIGHUP)
    time.sleep(0.5)
    assert process.poll() is None
    stopped(process)


def test_each_spin_reaches_a_pipe_when_it_is_played(tmp_path):
    # `play --rounds | tee log`: the first spin's line arrives while the session
    # still plays (40 spins at 0.1 s each), not in a block at its end.
    process, _ = start(["play", "--pace", 0.1, "--rounds", "--max-spins", 40, "--balance",
                        1000, "--goal", 1000, "--max-loss", 1000, "--data-dir", "data"],
                       tmp_path)
    try:
        line = process.stdout.readline()
        while line and not line.startswith("spin"):
            line = process.stdout.readline()
        assert line.startswith("spin     1 "), process.stderr.read()
    finally:
        process.kill()
    # Read through the file object: what it holds already is part of the rest.
    rest = process.stdout.read()
    process.communicate()
    assert "Outcome:" not in rest, "the first spin came out only when the session ended"


def test_ctrl_c_before_the_first_spin_saves_nothing(tmp_path):
    process, _ = start(["play", "--pace", 5, "--data-dir", "data"], tmp_path)
    assert process.stdout.readline().startswith("Paper trading")
    time.sleep(0.5)
    _, err = stopped(process)
    assert err.splitlines() == ["Stopped by the user before the first spin: nothing was saved"]
    assert list(tmp_path.iterdir()) == []


# Ctrl-C while the ended session's picture is drawn (its plotting library is
# imported then, and an import cut short leaves it broken for a second try).
CTRL_C_WHILE_DRAWING = """
import signal, sys
from graded_progression_sim.drawing import curve
drawn = curve.curve_png
def curve_png(*args, **kwargs):
    signal.raise_signal(signal.SIGINT)
    return drawn(*args, **kwargs)
curve.curve_png = curve_png
from graded_progression_sim.cli import main
sys.exit(main(sys.argv[1:]))
"""


def test_ctrl_c_while_the_ended_session_is_saved_keeps_it_as_it_ended(tmp_path):
    run = subprocess.run([sys.executable, "-c", CTRL_C_WHILE_DRAWING, "play", "--seed", "3",
                          "--goal", "20", "--data-dir", "data"], capture_output=True,
                         text=True, timeout=120, env=environment(), cwd=tmp_path)
    assert run.returncode == 130 and "Traceback" not in run.stderr, run.stderr
    assert run.stderr.splitlines() == ["Stopped by the user once the session was over and "
                                       "saved"]
    assert "Outcome: Won after 232 spins" in run.stdout and "E-mail:" in run.stdout
    records = tmp_path / "data" / "records"
    with open(records / "sessions.csv", encoding="utf-8") as file:
        [record] = list(csv.DictReader(file))
    with open(records / "sessions-detail.csv", encoding="utf-8") as file:
        [detail] = list(csv.DictReader(file))
    assert record["result"] == detail["result"] == "Won"
    assert len(list((tmp_path / "data").rglob("curve-*"))) == 2


# The installer runs in its own interpreter; this one stands in for it and waits
# until the test stops the tool.
SLOW_INSTALLER = """
import subprocess, sys, time
from graded_progression_sim.commands import install_ui
def run(*args, **kwargs):
    print("installer started", file=sys.stderr, flush=True)
    time.sleep(60)
install_ui.subprocess.run = run
from graded_progression_sim.cli import main
sys.exit(main(sys.argv[1:]))
"""


def test_ctrl_c_during_the_installation_leaves_no_page_behind(tmp_path):
    process = subprocess.Popen([sys.executable, "-c", SLOW_INSTALLER, "install-ui", "ui"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=environment(), cwd=tmp_path)
    assert process.stderr.readline() == "installer started\n"
    _, err = stopped(process)
    assert list(tmp_path.iterdir()) == []


# A live window that draws nothing and stays open until the test stops the tool.
OPEN_WINDOW = """
import sys, time
from graded_progression_sim.drawing import curve
class Window:
    def draw(self, spins, balances, **labels): pass
    def process_events(self): pass
    def wait_closed(self):
        print("window open", file=sys.stderr, flush=True)
        time.sleep(60)
curve.has_display = lambda: True
curve.Window.open = classmethod(lambda cls, title: Window())
from graded_progression_sim.cli import main
sys.exit(main(sys.argv[1:]))
"""


def test_the_summary_comes_before_the_live_window_waits_and_ctrl_c_closes_it(tmp_path):
    process = subprocess.Popen([sys.executable, "-c", OPEN_WINDOW, "play", "--seed", "3",
                                "--goal", "20", "--live-stats", "--data-dir", "data"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=environment(), cwd=tmp_path)
    assert process.stderr.readline().startswith("The session is over and saved; its live "
                                                "graph stays open")
    assert process.stderr.readline() == "window open\n"
    # The session is saved and summed up while the window is still open.
    assert len([p for p in (tmp_path / "data").rglob("*.*") if p.name != ".lock"]) == 5
    out, err = stopped(process)
    assert "Outcome: Won after 232 spins" in out
    assert err.splitlines()[-1] == ("Stopped by the user: the live graph was closed, the "
                                    "session was saved")


# ----------------------------------------------------------------------------
# Input files that are not what they should be

needs_fifo = pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs named pipes")


def _fifo(folder):
    os.mkfifo(folder / "input")           # nobody ever writes into it
    return "input"


def _folder(folder):
    (folder / "input").mkdir()
    return "input"


def _huge(limit):
    def make(folder):
        with open(folder / "input", "wb") as file:
            file.truncate(limit + 1)      # one byte more than the purpose allows
        return "input"
    return make


def _zero(folder):
    return "/dev/zero"


@pytest.mark.parametrize("option, command", [("--form-data", "play"), ("--casinos", "tables"),
                                             ("--casinos", "estimate")])
@pytest.mark.parametrize("make, says", [
    pytest.param(_fifo, "it is a FIFO, not a regular file", marks=needs_fifo),
    (_folder, "it is a folder, not a regular file"),
    pytest.param(_zero, "it is a device, not a regular file", marks=pytest.mark.skipif(
        not Path("/dev/zero").exists(), reason="no /dev/zero")),
    ("huge", "it is larger than"),
])
def test_an_input_file_is_read_only_when_regular_and_of_a_fitting_size(tmp_path, option,
                                                                        command, make, says):
    from graded_progression_sim.files.inputs import CASINO_LIST_LIMIT, FORM_RECORD_LIMIT

    if make == "huge":
        make = _huge(FORM_RECORD_LIMIT if option == "--form-data" else CASINO_LIST_LIMIT)
    name = make(tmp_path)
    started = time.monotonic()
    completed = subprocess.run([sys.executable, "-m", "graded_progression_sim", command, option,
                                name, "--data-dir" if command == "play" else "--quiet",
                                *(["data"] if command == "play" else [])],
                               capture_output=True, text=True, timeout=60, env=environment(),
                               cwd=tmp_path)
    assert time.monotonic() - started < 30              # no wait on the FIFO
    assert completed.returncode == 2 and completed.stdout == ""
    [line] = completed.stderr.splitlines()
    assert line.startswith(f"graded-progression: error: {option}") and says in line, line
    assert not (tmp_path / "data").exists()
