"""A data folder that the release before the session key wrote: its record
files upgraded once, whole or not at all, before a session or a report, the
old rows kept under keys of their own, and other headers still refused."""

import csv
import json
import os
import subprocess
import sys
from datetime import datetime, timedelta

import pytest

from graded_progression_sim.files import records
from graded_progression_sim.files.records import (DETAIL_COLUMNS, PREVIOUS_DETAIL_COLUMNS,
                                            PREVIOUS_SESSION_COLUMNS, SESSION_COLUMNS,
                                            RecordFileError)


def _env():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "PYTHONPATH", "APPDATA"):
        env.pop(name, None)
    return env


def _tool(*args):
    return subprocess.Popen([sys.executable, "-m", "graded_progression_sim", *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=_env())


def _ok(process):
    out, err = process.communicate(timeout=300)
    assert process.returncode == 0, out + err
    return out


def _csv(rows):
    return "".join(",".join(row) + "\r\n" for row in rows)


def _old_session(n):
    return ["24/12/2026", "BCGame", "Graded Progression", "1", "100", "10",
            "110.5" if n % 2 else "50.0", "Won" if n % 2 else "Lost", f"0:00:{n:02d}"]


def _moment(n):
    return datetime(2026, 12, 24, 10, 15) + timedelta(seconds=n)


def _old_detail(n):
    stamp = _moment(n).strftime("%Y%m%d-%H%M%S")
    return [_moment(n).isoformat() + "+01:00", "BCGame", "BCGame Roulette", "$", "red", "15",
            str(n), str(30 + n), "Won" if n % 2 else "Lost", "the session ended",
            f"curve-{stamp}.csv", f"curve-{stamp}.png", f"{stamp}.eml" if n % 2 else ""]


def old_folder(data, sessions, details):
    """A data folder as the previous release left it: ``sessions`` and
    ``details`` rows (None: no such file)."""
    folder = data / "records"
    folder.mkdir(parents=True)
    if sessions is not None:
        (folder / "sessions.csv").write_text(
            _csv([PREVIOUS_SESSION_COLUMNS] + [_old_session(n) for n in range(1, sessions + 1)]),
            encoding="utf-8")
    if details is not None:
        (folder / "sessions-detail.csv").write_text(
            _csv([PREVIOUS_DETAIL_COLUMNS] + [_old_detail(n) for n in range(1, details + 1)]),
            encoding="utf-8")
    return folder


def _rows(path):
    with open(path, newline="", encoding="utf-8") as file:
        return list(csv.reader(file))


def _contents(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir() if p.name != ".lock"}


def check_upgraded(folder, sessions, details, new):
    """Both files in the current columns: the old rows first, in their order,
    with their values and keys of their own, then ``new`` sessions."""
    rows = _rows(folder / "sessions.csv")
    detail_rows = _rows(folder / "sessions-detail.csv")
    assert tuple(rows[0]) == SESSION_COLUMNS and tuple(detail_rows[0]) == DETAIL_COLUMNS
    assert len(rows) == 1 + sessions + new and len(detail_rows) == 1 + details + new
    assert [r[1:] for r in rows[1:sessions + 1]] == [_old_session(n)
                                                     for n in range(1, sessions + 1)]
    olds = [dict(zip(DETAIL_COLUMNS, r)) for r in detail_rows[1:details + 1]]
    assert [[d[c] for c in PREVIOUS_DETAIL_COLUMNS] for d in olds] == [
        _old_detail(n) for n in range(1, details + 1)]
    assert all(d["max_loss"] == d["final_balance"] == d["wallet"] == "" for d in olds)
    session_keys = [r[0] for r in rows[1:]]
    detail_keys = [r[0] for r in detail_rows[1:]]
    if sessions == details:        # each session's two rows under one key
        assert session_keys == detail_keys
        assert session_keys[:sessions] == [f"prev-{n}-{_moment(n):%Y%m%d-%H%M%S}"
                                           for n in range(1, sessions + 1)]
    else:                          # not to be paired: each file's own keys
        assert session_keys[:sessions] == [f"prev-s{n}-20261224" for n in range(1, sessions + 1)]
        assert detail_keys[:details] == [f"prev-d{n}-{_moment(n):%Y%m%d-%H%M%S}"
                                         for n in range(1, details + 1)]
        assert session_keys[sessions:] == detail_keys[details:]
    assert all(key[0].isdigit() for key in session_keys[sessions:])
    assert len(set(session_keys)) == len(session_keys)
    assert len(set(detail_keys)) == len(detail_keys)
    assert not list(folder.glob("*.part")) and not list(folder.glob(".*.part"))


@pytest.mark.parametrize("sessions, details, reported", [
    (3, 3, 4),           # paired: the report shows the old sessions beside the new one
    (0, 0, 1),           # headers only
    (3, 2, 1),           # a row lost in one file: the old rows cannot be paired
    (2, None, 1),        # the detail file gone
])
def test_an_old_folder_is_upgraded_then_a_session_appends(tmp_path, sessions, details,
                                                          reported):
    folder = old_folder(tmp_path, sessions, details)
    _ok(_tool("play", "--data-dir", tmp_path, "--seed", 1, "-q"))
    check_upgraded(folder, sessions, details or 0, new=1)
    # The report reads the upgraded folder; twice, as the upgrade is done once.
    for _ in range(2):
        document = json.loads(_ok(_tool("report", "--data-dir", tmp_path, "--json")))
        assert document["sessions"] == reported
        assert document["engine_success"] is not None     # the new session's setting


def test_the_report_upgrades_an_old_folder_too(tmp_path):
    folder = old_folder(tmp_path, 2, 2)
    document = json.loads(_ok(_tool("report", "--data-dir", tmp_path, "--no-engine",
                                    "--json")))
    assert document["sessions"] == 2 and document["engine_success"] is None
    check_upgraded(folder, 2, 2, new=0)


def _fail_in_second_file(monkeypatch):
    real, calls = records._old_keys, []

    def keys(*args):
        calls.append(args)
        for number, key in enumerate(real(*args)):
            if len(calls) == 2 and number == 1:     # the disk fills up halfway
                raise OSError(28, "No space left on device")
            yield key
    monkeypatch.setattr(records, "_old_keys", keys)


def _fail_move(which):
    def make(monkeypatch):
        real, calls = os.replace, []

        def replace(source, target):
            calls.append(target)
            if len(calls) == which:
                raise PermissionError(13, "Permission denied")
            return real(source, target)
        monkeypatch.setattr(records.os, "replace", replace)
    return make


def _interrupt_second_move(monkeypatch):
    real, calls = os.replace, []

    def replace(source, target):
        calls.append(target)
        if len(calls) == 2:
            raise KeyboardInterrupt
        return real(source, target)
    monkeypatch.setattr(records.os, "replace", replace)


@pytest.mark.parametrize("fail, error", [
    (_fail_in_second_file, OSError),
    (_fail_move(1), OSError),
    (_fail_move(2), OSError),             # the first file already moved: put back
    (_interrupt_second_move, KeyboardInterrupt),
])
def test_a_failed_upgrade_leaves_the_old_files_as_they_were(tmp_path, monkeypatch, fail,
                                                            error):
    folder = old_folder(tmp_path, 3, 3)
    before = _contents(folder)
    with monkeypatch.context() as patched:
        fail(patched)
        with pytest.raises(error):
            records.check_records(tmp_path)
    assert _contents(folder) == before           # no .part left, both files unchanged
    records.check_records(tmp_path)              # and the next run upgrades them
    check_upgraded(folder, 3, 3, new=0)


def _header(columns):
    return lambda folder: (folder / "sessions-detail.csv").write_text(
        _csv([columns, ["x"] * len(columns)]), encoding="utf-8")


@pytest.mark.parametrize("make, says", [
    (_header(PREVIOUS_DETAIL_COLUMNS[:-1]), "has the columns timestamp,"),
    (_header(PREVIOUS_DETAIL_COLUMNS + ("note",)), "has the columns timestamp,"),
    (_header(tuple(reversed(PREVIOUS_DETAIL_COLUMNS))), "has the columns email,"),
    (lambda folder: (folder / "sessions.csv").write_text(
        _csv([[c.upper() for c in PREVIOUS_SESSION_COLUMNS]]), encoding="utf-8"),
     "has the columns DATE,"),
    # The previous release's header with a row that is not its own.
    (lambda folder: (folder / "sessions-detail.csv").write_text(
        _csv([PREVIOUS_DETAIL_COLUMNS, _old_detail(1), ["a", "b"]]), encoding="utf-8"),
     "has a row of 2 values, not 13"),
    (lambda folder: (folder / "sessions-detail.csv").write_bytes(
        _csv([PREVIOUS_DETAIL_COLUMNS, _old_detail(1)]).encode() + b"\xff\xfe\r\n"),
     "is not a CSV file of the tool's records"),
])
def test_a_header_of_neither_release_is_refused_and_nothing_changed(tmp_path, make, says):
    folder = old_folder(tmp_path, 1, None)
    make(folder)
    before = _contents(folder)
    with pytest.raises(RecordFileError, match=says):
        records.check_records(tmp_path)
    assert _contents(folder) == before


def test_many_runs_at_once_upgrade_an_old_folder_once(tmp_path):
    runs, old = 8, 30_000      # a long history: the upgrade takes long enough to be waited for
    folder = old_folder(tmp_path, old, old)
    processes = [_tool("play", "--data-dir", tmp_path, "--seed", seed, "-q")
                 for seed in range(runs)]
    for process in processes:
        _ok(process)
    check_upgraded(folder, old, old, new=runs)
    seeds = [r[DETAIL_COLUMNS.index("seed")]
             for r in _rows(folder / "sessions-detail.csv")[1 + old:]]
    assert sorted(map(int, seeds)) == list(range(runs))
