"""The data folder shared by many runs: every session's rows and files kept,
record files that are not the tool's refused before a session is played, rows
appended in place, and the stop signals held back while the files are placed."""

import csv
import os
import signal
import subprocess
import sys
import time
from datetime import datetime

import pytest

from graded_progression_sim.files import records
from graded_progression_sim.cli.signals import signals_held
from graded_progression_sim.files.records import DETAIL_COLUMNS, SESSION_COLUMNS


def _env():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "PYTHONPATH", "APPDATA"):
        env.pop(name, None)
    return env


def _play(folder, *args):
    return subprocess.Popen([sys.executable, "-m", "graded_progression_sim", "play", "--data-dir",
                             str(folder), *map(str, args)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=_env())


def _rows(path):
    with open(path, newline="", encoding="utf-8") as file:
        return list(csv.reader(file))


def test_many_sessions_at_once_keep_every_row_and_file(tmp_path):
    runs = 16
    # All in the same second or two: the clock alone cannot tell their files apart.
    processes = [_play(tmp_path, "--seed", seed) for seed in range(runs)]
    for process in processes:
        out, err = process.communicate(timeout=300)
        assert process.returncode == 0, err
    sessions = _rows(tmp_path / "records" / "sessions.csv")
    details = _rows(tmp_path / "records" / "sessions-detail.csv")
    assert tuple(sessions[0]) == SESSION_COLUMNS and tuple(details[0]) == DETAIL_COLUMNS
    assert len(sessions) == len(details) == runs + 1        # one header each, no row lost
    assert all(len(row) == len(SESSION_COLUMNS) for row in sessions)
    assert all(len(row) == len(DETAIL_COLUMNS) for row in details)
    by_key = {row[0]: dict(zip(DETAIL_COLUMNS, row)) for row in details[1:]}
    assert len(by_key) == runs and {row[0] for row in sessions[1:]} == set(by_key)
    assert sorted(int(d["seed"]) for d in by_key.values()) == list(range(runs))
    for row in sessions[1:]:
        record = dict(zip(SESSION_COLUMNS, row))
        detail = by_key[record["session"]]
        # Each session's own files, whole: the curve ends at its recorded balance.
        curve = _rows(tmp_path / "records" / detail["curve"])
        assert curve[0] == ["spin", "balance"] and len(curve) > 2
        assert float(curve[-1][1]) == float(record["final_balance"])
        assert (tmp_path / "curves" / detail["picture"]).stat().st_size > 0
        assert (tmp_path / "outbox" / detail["email"]).is_file()
    for folder, pattern in (("records", "curve-*.csv"), ("curves", "*.png"), ("outbox", "*.eml")):
        assert len(list((tmp_path / folder).glob(pattern))) == runs
    assert not list(tmp_path.rglob("*.part"))


def test_keys_of_sessions_started_in_the_same_second_differ():
    moment = datetime(2026, 12, 25, 12, 0, 0)
    keys = {records.session_key(moment) for _ in range(1000)}
    assert len(keys) == 1000 and all(k.startswith("20261225-120000-") for k in keys)


def _play_with_keys(folder, keys):
    """A play whose session keys are drawn from ``keys`` in turn."""
    code = ("import sys\n"
            "import graded_progression_sim.host_runs.live_session as play\n"
            f"keys = iter({keys!r})\n"
            "play.session_key = lambda now=None: next(keys)\n"
            "from graded_progression_sim.cli import main\n"
            f"sys.exit(main(['play', '--data-dir', {str(folder)!r}, '--seed', '1', '-q']))\n")
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=_env(), timeout=120)


def test_a_key_another_session_holds_is_drawn_again(tmp_path):
    first, second = "20261225-120000-aaaaaaaaaaaaaaaa", "20261225-120000-bbbbbbbbbbbbbbbb"
    assert _play_with_keys(tmp_path, [first]).returncode == 0
    curve = (tmp_path / "records" / f"curve-{first}.csv").read_bytes()
    completed = _play_with_keys(tmp_path, [first, second])
    assert completed.returncode == 0, completed.stderr
    keys = [row[0] for row in _rows(tmp_path / "records" / "sessions.csv")[1:]]
    assert keys == [first, second]
    assert [row[0] for row in _rows(tmp_path / "records" / "sessions-detail.csv")[1:]] == keys
    assert (tmp_path / "records" / f"curve-{first}.csv").read_bytes() == curve
    for name in (f"records/curve-{second}.csv", f"curves/curve-{second}.png",
                 f"outbox/{second}.eml"):
        assert (tmp_path / name).is_file()
    # Every key taken: the session is not saved, and nothing of the first changes.
    before = {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()}
    completed = _play_with_keys(tmp_path, [first] * 5)
    assert completed.returncode == 1 and "Traceback" not in completed.stderr
    assert "cannot find a free name for the session's files" in completed.stderr
    assert {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()} == before


HEADER = ",".join(SESSION_COLUMNS) + "\r\n"
ROW = "20261225-120000-abcdef,25/12/2026,BCGame,Graded Progression,1,100,10,110.5,Won,0:00:00\r\n"


def _foreign(records_folder):
    (records_folder / "sessions.csv").write_text("name,score\r\nann,3\r\n", encoding="utf-8")


def _short_row(records_folder):
    (records_folder / "sessions.csv").write_text(HEADER + ROW + "only,three,values\r\n",
                                                 encoding="utf-8")


def _short_row_inside(records_folder):
    (records_folder / "sessions.csv").write_text(HEADER + "a,b\r\n" + ROW, encoding="utf-8")


def _cut_off(records_folder):
    (records_folder / "sessions-detail.csv").write_text(",".join(DETAIL_COLUMNS) + "\r\nx,y",
                                                        encoding="utf-8")


def _not_text(records_folder):
    (records_folder / "sessions.csv").write_bytes(b"\x80\x81\x00garbage\r\n")


def _utf16_text(records_folder):
    (records_folder / "sessions.csv").write_bytes(b"\xff\xfe\x00garbage\r\n")


def _fifo(records_folder):
    os.mkfifo(records_folder / "sessions.csv")


def _folder(records_folder):
    (records_folder / "sessions-detail.csv").mkdir()


def _link(records_folder):
    (records_folder / "elsewhere.csv").write_text(HEADER, encoding="utf-8")
    (records_folder / "sessions.csv").symlink_to(records_folder / "elsewhere.csv")


def _curves_file(records_folder):
    (records_folder.parent / "curves").write_text("not a folder", encoding="utf-8")


def _outbox_fifo(records_folder):
    os.mkfifo(records_folder.parent / "outbox")


def _lock_folder(records_folder):
    (records_folder / ".lock").mkdir()


def _lock_dangling(records_folder):
    (records_folder / ".lock").symlink_to(records_folder / "gone" / ".lock")


@pytest.mark.parametrize("make, says", [
    (_foreign, "has the columns name,score"),
    (_short_row, "has a row of 3 values, not 10"),
    (_short_row_inside, "has a row of 2 values, not 10"),
    (_cut_off, "ends in the middle of a row"),
    (_not_text, "is not a CSV file of the tool's records"),
    (_utf16_text, "is saved as UTF-16"),
    pytest.param(_fifo, "is not a regular file", marks=pytest.mark.skipif(
        not hasattr(os, "mkfifo"), reason="no FIFOs here")),
    (_folder, "is not a regular file"),
    pytest.param(_link, "is a symbolic link", marks=pytest.mark.skipif(
        os.name == "nt", reason="symbolic links need privileges on Windows")),
    # Where the session's other files go.
    (_curves_file, "curves is not a folder"),
    pytest.param(_outbox_fifo, "outbox is not a folder", marks=pytest.mark.skipif(
        not hasattr(os, "mkfifo"), reason="no FIFOs here")),
    (_lock_folder, "records/.lock is not a regular file"),
    pytest.param(_lock_dangling, "records/.lock is not a regular file",
                 marks=pytest.mark.skipif(os.name == "nt",
                                          reason="symbolic links need privileges on Windows")),
])
def test_a_record_file_that_is_not_the_tools_is_refused_before_the_session(tmp_path, make,
                                                                            says):
    folder = tmp_path / "records"
    folder.mkdir()
    make(folder)

    def listing():
        return {str(p.relative_to(tmp_path)): (p.lstat().st_mode, p.lstat().st_size)
                for p in tmp_path.rglob("*")}

    before = listing()
    process = _play(tmp_path, "--seed", 1, "--rounds")
    out, err = process.communicate(timeout=60)
    assert process.returncode == 2 and out == ""           # not one spin was played
    [line] = err.splitlines()
    assert line.startswith("graded-progression: error: --data-dir ") and says in line, line
    assert listing() == before


def test_a_row_is_appended_in_place_not_the_file_rewritten(tmp_path):
    folder = tmp_path / "records"
    folder.mkdir()
    sessions = folder / "sessions.csv"
    sessions.write_bytes((HEADER + ROW * 100_000).encode())       # about 9 MB of history
    before = sessions.stat()
    process = _play(tmp_path, "--seed", 1)
    assert process.communicate(timeout=120) and process.returncode == 0
    after = sessions.stat()
    assert after.st_ino == before.st_ino                         # the same file, grown
    with open(sessions, "rb") as file:
        assert file.read(len(HEADER) + len(ROW)) == (HEADER + ROW).encode()
        file.seek(before.st_size)
        [row] = list(csv.reader(file.read().decode().splitlines()))
    assert len(row) == len(SESSION_COLUMNS) and row[8] == "Won"


def test_a_failure_while_adding_the_rows_takes_everything_back(tmp_path, monkeypatch):
    folder = tmp_path / "records"
    folder.mkdir()
    sessions = folder / "sessions.csv"
    sessions.write_text(HEADER + ROW, encoding="utf-8")
    real = records._append
    calls = []

    def failing(path, header, data):
        calls.append(path)
        if len(calls) == 2:
            raise OSError(28, "No space left on device")
        return real(path, header, data)

    monkeypatch.setattr(records, "_append", failing)
    with pytest.raises(OSError):
        records.save_session(tmp_path, [(folder / "curve-k.csv", b"spin,balance\r\n"),
                                        (tmp_path / "curves" / "curve-k.png", b"png")],
                             [(sessions, SESSION_COLUMNS, ["k"] + ["v"] * 9),
                              (folder / "sessions-detail.csv", DETAIL_COLUMNS,
                               ["k"] * len(DETAIL_COLUMNS))], held=signals_held)
    assert sessions.read_bytes() == (HEADER + ROW).encode()   # its row taken back
    assert sorted(p.name for p in folder.iterdir()) == [".lock", "sessions.csv"]
    assert not (tmp_path / "curves").exists()


def test_stale_part_files_are_cleaned_and_fresh_ones_kept(tmp_path):
    old, fresh = [], []
    for name in ("records", "curves", "outbox"):
        (tmp_path / name).mkdir()
        stale = tmp_path / name / ".curve-x.csv.abc.part"
        stale.write_bytes(b"left by a killed run")
        hour_ago = time.time() - 3600
        os.utime(stale, (hour_ago, hour_ago))
        old.append(stale)
        running = tmp_path / name / ".curve-y.csv.def.part"
        running.write_bytes(b"another run writing now")
        fresh.append(running)
    process = _play(tmp_path, "--seed", 3)
    assert process.communicate(timeout=120) and process.returncode == 0
    assert not any(p.exists() for p in old) and all(p.exists() for p in fresh)


HOLD = """
import os, signal, sys
from graded_progression_sim.cli import main   # the tool's own Ctrl-C answer
from graded_progression_sim.cli.signals import signals_held
signal.signal(signal.SIGINT, signal.default_int_handler)
try:
    with signals_held():
        signal.raise_signal(getattr(signal, sys.argv[1]))
        print("the block ran to its end", flush=True)
except KeyboardInterrupt:
    print("then Ctrl-C stopped it", flush=True)
    sys.exit(130)
print("not stopped", flush=True)
"""


KILLED = "killed by the signal"  # the status is minus the signal's number


# The signals are named, not looked up, in the table: Windows has no SIGHUP,
# and the file must still be collected there.
@pytest.mark.skipif(os.name == "nt", reason="SIGTERM and SIGHUP are POSIX signals")
@pytest.mark.parametrize("name, status, last", [
    ("SIGINT", 130, "then Ctrl-C stopped it"),
    ("SIGTERM", KILLED, "the block ran to its end"),
    ("SIGHUP", KILLED, "the block ran to its end"),
])
def test_stop_signals_wait_for_the_files_to_be_placed(name, status, last):
    if status == KILLED:
        status = -getattr(signal, name)
    run = subprocess.run([sys.executable, "-c", HOLD, name], capture_output=True, text=True,
                         timeout=60, env=_env())
    assert run.returncode == status, run.stderr
    assert run.stdout.splitlines()[0] == "the block ran to its end"
    assert run.stdout.splitlines()[-1] == last and "Traceback" not in run.stderr
