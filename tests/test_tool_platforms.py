"""What the tool does the same way on POSIX systems and on Windows: the record
lock's wait, the names it accepts for files and folders, the stop signals and
the text it writes to streams that cannot encode every character.

Where a behaviour rests on a fact of Windows (its lock calls, its name rules),
the fact is stood in for, so that the logic is tried on every platform."""

import errno
import os
import re
import sys
import threading
import time
import types

import pytest

from graded_progression_sim.files import records


# ----------------------------------------------------------------------------
# The record lock

def fake_msvcrt():
    """msvcrt's byte locks as Windows gives them: a lock held through another
    descriptor refuses with EACCES; the lock starts at the file's position."""
    held = {}          # (device, inode, offset) -> the descriptor holding it

    def locking(descriptor, mode, count):
        assert count == 1
        status = os.fstat(descriptor)
        key = (status.st_dev, status.st_ino, os.lseek(descriptor, 0, os.SEEK_CUR))
        if mode == module.LK_UNLCK:
            if held.get(key) != descriptor:
                raise OSError(errno.EACCES, "Permission denied")
            del held[key]
        elif held.setdefault(key, descriptor) != descriptor:
            raise OSError(errno.EACCES, "Permission denied")

    module = types.SimpleNamespace(LK_NBLCK=2, LK_UNLCK=0, locking=locking)
    return module


@pytest.fixture(params=["fcntl", "msvcrt"])
def lock_calls(request, monkeypatch):
    """The lock calls of one platform: the real ones where they exist, else
    msvcrt's as Windows answers them."""
    if request.param == "fcntl":
        if os.name == "nt":
            pytest.skip("fcntl is POSIX's")
        return records._posix_lock()
    if os.name != "nt":
        monkeypatch.setitem(sys.modules, "msvcrt", fake_msvcrt())
    return records._windows_lock()


def attempt(path, wait, calls):
    """Takes the lock in a thread, as another run would: (what happened, seconds)."""
    outcome = []

    def take():
        began = time.monotonic()
        try:
            with records.locked(path, wait, calls=calls):
                outcome.append(("taken", time.monotonic() - began))
        except TimeoutError as error:
            outcome.append((error.strerror, time.monotonic() - began))

    thread = threading.Thread(target=take, daemon=True)
    thread.start()
    thread.join(wait + 5)
    assert outcome, "the wait for the lock did not end"
    return outcome[0]


@pytest.mark.parametrize("release_after", [None, 0.3])
def test_a_held_lock_is_waited_for_then_given_up_alike(tmp_path, lock_calls, release_after):
    take, release = lock_calls
    (tmp_path / "records").mkdir()
    path = tmp_path / "records" / records.LOCK_NAME
    holder = os.open(path, os.O_RDWR | os.O_CREAT)
    try:
        assert take(holder)
        if release_after is not None:
            threading.Timer(release_after, release, (holder,)).start()
        what, seconds = attempt(path, 1.0, lock_calls)
        if release_after is None:
            assert what == "another run has held records/.lock for 1 s; try again once it " \
                           "is done"
            assert 1.0 <= seconds < 3
        else:
            assert what == "taken" and release_after <= seconds < 1.0
        # Given up or done, the lock is free again for the next run.
        if release_after is None:
            release(holder)
        assert attempt(path, 1.0, lock_calls)[0] == "taken"
    finally:
        os.close(holder)


# ----------------------------------------------------------------------------
# Text to a stream whose encoding lacks a character

import json  # noqa: E402
import subprocess  # noqa: E402
from pathlib import Path  # noqa: E402

SHIPPED = Path(__file__).resolve().parent.parent / "graded_progression_sim" / "casinos.json"
#: A casino whose name no Western code page holds.
FAR_EAST = "東京カジノ"


@pytest.fixture
def far_east_casinos(tmp_path):
    casinos = json.loads(SHIPPED.read_text(encoding="utf-8"))
    for table in casinos["tables"]:
        if table["casino"] == "Northgate":
            table["casino"] = FAR_EAST
    path = tmp_path / "casinos.json"
    path.write_text(json.dumps(casinos, ensure_ascii=False), encoding="utf-8")
    return path


def run_tool(args, cwd, encoding):
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "PYTHONPATH", "APPDATA")}
    # A redirected stream's encoding as a Windows code page gives it.
    env["PYTHONIOENCODING"] = encoding
    completed = subprocess.run([sys.executable, "-m", "graded_progression_sim", *args],
                               capture_output=True, timeout=120, env=env, cwd=cwd)
    return completed.returncode, completed.stdout.decode(encoding), \
        completed.stderr.decode(encoding, "replace")


#: Commands whose text holds a currency symbol or the casino's name, and the
#: characters that the code pages lack.
WRITTEN = [
    (["tables"], "ascii", "U+00A3, U+20AC, U+30AB, U+30B8, U+30CE, U+4EAC, U+6771"),
    (["tables"], "cp437", "U+20AC, U+30AB, U+30B8, U+30CE, U+4EAC, U+6771"),
    (["play", "--table", "European Roulette", "--seed", "1", "--data-dir", "data"], "cp437",
     "U+20AC"),
]


@pytest.mark.parametrize("args, encoding, lacking", WRITTEN,
                         ids=[f"{args[0]}-{encoding}" for args, encoding, _ in WRITTEN])
def test_text_the_encoding_lacks_is_written_with_one_line_saying_so(
        tmp_path, far_east_casinos, args, encoding, lacking):
    args = [*args, "--casinos", str(far_east_casinos)]
    status, out, err = run_tool(args, tmp_path, encoding)
    assert status == 0 and "Traceback" not in err, err
    assert err.splitlines() == [
        f"graded-progression: note: the standard output's encoding, {encoding}, has no "
        f"{lacking}: written as '?' (with PYTHONIOENCODING=utf-8 every character is written)"]
    if args[0] == "play":
        assert "Start: balance ?100.00" in out and "Records:" in out      # all of it
        return
    _, whole, _ = run_tool(args, tmp_path, "utf-8")
    assert out == whole.encode(encoding, "replace").decode(encoding)


def test_json_to_such_a_stream_keeps_every_character(tmp_path, far_east_casinos):
    args = ["tables", "--json", "--casinos", str(far_east_casinos)]
    status, out, err = run_tool(args, tmp_path, "cp1252")
    assert (status, err) == (0, "")
    _, whole, _ = run_tool(args, tmp_path, "utf-8")
    assert json.loads(out) == json.loads(whole)
    assert FAR_EAST in {table["casino"] for table in json.loads(out)["tables"]}


# ----------------------------------------------------------------------------
# File and folder names by Windows' rules

from graded_progression_sim.cli import arguments  # noqa: E402
from graded_progression_sim.files import names  # noqa: E402
from graded_progression_sim.cli.errors import UsageError


@pytest.fixture(params=[False, True], ids=["short-paths", "long-paths"])
def windows_rules(request, monkeypatch):
    """Windows' facts: no os.pathconf, and long paths enabled or not."""
    monkeypatch.delattr(os, "pathconf", raising=False)
    monkeypatch.setattr(names, "long_paths_enabled", lambda: request.param)
    return request.param


DEVICE_NAMES = ["CON", "nul", "NUL.txt", "com1", "LPT9.tar.gz", "Aux", "CONOUT$", "COM¹"]
DROPPED_ENDS = ["data.", "data ", "data . "]
FINE_NAMES = ["CONSOLE", "COM10", "nul-data", "data.d", ".data", "LPT"]


@pytest.mark.parametrize("name", DEVICE_NAMES + DROPPED_ENDS)
def test_windows_refuses_device_names_and_names_it_would_change(tmp_path, windows_rules,
                                                                 name):
    problem = "is the name of a device" if name in DEVICE_NAMES else "ends in a dot or a space"
    with pytest.raises(UsageError, match=f"--data-dir .*: {re.escape(repr(name))} {problem}"):
        arguments.check_folder(tmp_path / name / "records", "--data-dir")
    with pytest.raises(UsageError, match=f"--output .*: {re.escape(repr(name))} {problem}"):
        arguments.check_file_name(tmp_path / name, "--output")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("name", FINE_NAMES)
def test_windows_takes_names_that_only_look_like_devices(tmp_path, windows_rules, name):
    if windows_rules:                # short paths: the name is short enough anyway
        assert arguments.check_folder(tmp_path / name, "--data-dir") == tmp_path / name
    arguments.check_file_name(tmp_path / f"{name}.html", "--output")


# Lengths in UTF-16 units: a euro sign is one (three bytes in UTF-8), an emoji two.
@pytest.mark.parametrize("name, fits", [
    ("€" * 200, True),              # 200 units, though 600 bytes
    ("😀" * 120, False),             # 240 units and the temporary name's room
    ("a" * 239, True),
    ("a" * 240, False),
])
def test_windows_counts_a_file_name_in_utf16_units(tmp_path, monkeypatch, name, fits):
    monkeypatch.delattr(os, "pathconf", raising=False)
    monkeypatch.setattr(names, "long_paths_enabled", lambda: True)
    if fits:
        arguments.check_file_name(tmp_path / name, "--output")
    else:
        with pytest.raises(UsageError, match="the file's name is too long for the system"):
            arguments.check_file_name(tmp_path / name, "--output")


def test_windows_paths_stop_at_260_characters_unless_long_paths_are_enabled(
        tmp_path, windows_rules):
    # The folder, and the room below it for the files the tool writes there.
    room = names.WINDOWS_PATH_LIMIT - names.FILE_NAME_ROOM - len(str(tmp_path)) - 1
    fitting, too_long = tmp_path / ("d" * room), tmp_path / ("d" * (room + 1))
    assert arguments.check_folder(fitting, "--data-dir") == fitting
    if windows_rules:
        assert arguments.check_folder(too_long, "--data-dir") == too_long
    else:
        with pytest.raises(UsageError, match="Windows takes paths of up to 259 characters "
                                             "while long paths are not enabled"):
            arguments.check_folder(too_long, "--data-dir")


@pytest.mark.skipif(os.name == "nt", reason="Windows keeps these names")
def test_a_posix_system_takes_the_names_windows_keeps(tmp_path):
    assert arguments.check_folder(tmp_path / "CON", "--data-dir") == tmp_path / "CON"
    arguments.check_file_name(tmp_path / "data.", "--output")


# ----------------------------------------------------------------------------
# The map's worker processes and a console's Ctrl-C

import graded_progression_sim.map_runs.local as map_local  # noqa: E402
from graded_progression_sim.map_runs import grid_points  # noqa: E402
from map_support import standin_point  # noqa: E402


def test_windows_workers_are_started_ignoring_the_consoles_ctrl_c(monkeypatch):
    # Windows' console setting, which processes started meanwhile keep: the
    # parent ignores Ctrl-C exactly while it starts every worker, then heeds it.
    started, settings = [], []
    import multiprocessing.process

    start = multiprocessing.process.BaseProcess.start

    def counted_start(process):
        started.append(process)
        start(process)

    def console(flag):
        settings.append((flag, len(started)))
        return True

    monkeypatch.setattr(multiprocessing.process.BaseProcess, "start", counted_start)
    monkeypatch.setattr(map_local, "console_ctrl_c", lambda: console)
    points = grid_points([5, 10], [20, 40], sessions=10, seed=1)
    answers = map_local.run_local(points, function=standin_point, processes=3)
    assert len(answers) == 4 and len({answer["pid"] for answer in answers}) > 1
    assert settings == [(True, 0), (False, 3)]


# ----------------------------------------------------------------------------
# Ctrl-Break and a closing console (Windows' SIGBREAK)

import csv  # noqa: E402

from graded_progression_sim import cli  # noqa: E402

# A session that Ctrl-Break stops at its fifth spin. Where the system has no
# SIGBREAK (POSIX), SIGUSR1 stands in for it under that name, before the tool
# is loaded: the tool then answers it as it answers SIGBREAK on Windows.
CTRL_BREAK_AT_THE_FIFTH_SPIN = """
import _signal, signal, sys
if not hasattr(_signal, "SIGBREAK"):
    _signal.SIGBREAK = signal.SIGBREAK = signal.SIGUSR1
from graded_progression_sim.host_runs import live_session as play
read = play.PlayHost.result_check
def result_check(self, *args):
    if len(self.pockets) == 4:
        signal.raise_signal(signal.SIGBREAK)
    return read(self, *args)
play.PlayHost.result_check = result_check
from graded_progression_sim.cli import main
print(signal.SIGBREAK, file=sys.stderr, flush=True)
sys.exit(main(sys.argv[1:]))
"""


def test_ctrl_break_stops_a_session_as_ctrl_c_does(tmp_path):
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "PYTHONPATH", "APPDATA")}
    run = subprocess.run([sys.executable, "-c", CTRL_BREAK_AT_THE_FIFTH_SPIN, "play",
                          "--seed", "2", "--data-dir", "data"], capture_output=True, text=True,
                         timeout=120, env=env, cwd=tmp_path)
    number, *lines = run.stderr.splitlines()
    assert run.returncode == 128 + int(number), run.stderr
    assert lines == ["Stopped by the user: the session so far was saved"]
    assert "Outcome: Stopped by the user after 5 spins" in run.stdout
    with open(tmp_path / "data" / "records" / "sessions-detail.csv", encoding="utf-8") as file:
        [detail] = list(csv.DictReader(file))
    assert detail["reason"] == "Ctrl-Break or a closed console stopped the session before it ended"


@pytest.mark.parametrize("event, handled", [(0, False), (1, False), (2, True), (5, True),
                                            (6, True)],
                         ids=["ctrl-c", "ctrl-break", "close", "logoff", "shutdown"])
def test_a_closing_console_waits_for_the_tool_to_finish(event, handled):
    # Ctrl-C and Ctrl-Break go on to the C runtime's handler; a closing console
    # is raised in the main thread, and its event returns (ending the process)
    # only once the tool is done.
    steps = []
    answer = cli.console_event(event, lambda: steps.append("interrupted"),
                               lambda timeout: steps.append(f"waited up to {timeout} s"))
    assert answer is handled
    assert steps == (["interrupted", f"waited up to {cli.CLOSE_WAIT_SECONDS} s"]
                     if handled else [])
