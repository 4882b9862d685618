"""The live session's inputs taken from the host's saved form: the folder under
APPDATA, the emptying of the form file, the wait for a record (also one caught
while the host writes it) and the conversion of the percentage."""

import json
import os
import stat
import time

import pytest

from session_support import patched, play, saved, script

RECORD = json.dumps({"graded_progression_prog": "5", "some_other_strategy": 3,
                     "option_menu_graded_progression": "Graded Progression on Black"})
HALF, REST = RECORD[:len(RECORD) // 2], RECORD[len(RECORD) // 2:]


class WritingOs:
    """The module's `os`, with a host that writes the form file while the session
    reads it: before the n-th status query it appends the text scheduled for n,
    as a writer holding the file open would go on writing. With `after`, the host
    writes right after the n-th query has answered, so the read that made it
    still sees the file as it was."""

    def __init__(self, writes, after=False):
        self.writes = dict(writes)
        self.after = after
        self.stats = 0

    def __getattr__(self, name):
        return getattr(os, name)

    def stat(self, path):
        before = os.stat(path)
        self.stats += 1
        if self.stats > 50:
            raise AssertionError("the session is still waiting for a whole record")
        if self.stats in self.writes:
            with open(path, "a") as f:
                f.write(self.writes[self.stats])
        return before if self.after else os.stat(path)


@pytest.fixture
def form(tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    return tmp_path / "Tallyhouse_Roulette" / "form_data.txt"


def start(gp, host, writer=None, number=0):
    script(host, base_units=[1], result_check=[2, 2])  # black wins
    if writer is None:
        play(gp, host, number=number, base_unit=2, goal=2)
    else:
        with patched(gp, os=writer):
            play(gp, host, number=number, base_unit=2, goal=2)


def assert_played_the_record(host):
    assert "click_on_black" in host.names()
    assert {c.args[2] for c in host.calls if c.name == "can_I_bet"} == {"black"}
    assert saved(host.calls)[1] == [100, 102]


@pytest.mark.parametrize("number", [0, 0.0])
def test_record_present_at_entry_is_used_and_taken_out(gp, host, form, number):
    form.parent.mkdir()
    form.write_text(RECORD)
    start(gp, host, number=number)
    assert_played_the_record(host)
    assert form.read_text() == ""


@pytest.mark.parametrize(
    "writes, left_in_file",
    [
        # Empty at entry; the host saves the record while the session waits.
        ({4: RECORD}, RECORD),
        # The first read meets half a record: emptying the file now would leave
        # only the second half of it. The read is repeated until it is whole.
        ({1: HALF, 3: REST}, RECORD),
        # Emptied at entry; the host is caught half-way during the wait.
        ({3: HALF, 5: REST}, RECORD),
        # A complete record at entry is used and taken out.
        ({1: RECORD}, ""),
    ],
    ids=["filled later", "half at entry", "half during the wait", "whole at entry"],
)
def test_wait_for_a_record_written_by_the_host(gp, host, form, writes, left_in_file):
    form.parent.mkdir()
    form.touch()
    writer = WritingOs(writes)
    start(gp, host, writer)
    assert_played_the_record(host)
    assert form.read_text() == left_in_file
    assert writer.stats == max(writes)


def test_record_saved_right_after_an_empty_first_read_is_kept(gp, host, form):
    # The first read finds the file empty and the host saves its record at once:
    # the set-up must not empty the file over it, or the session would wait forever.
    form.parent.mkdir()
    form.touch()
    writer = WritingOs({1: RECORD}, after=True)
    start(gp, host, writer)
    assert_played_the_record(host)
    assert form.read_text() == RECORD
    assert writer.stats == 2


def test_half_record_still_raises_when_read_directly(gp, form):
    form.parent.mkdir()
    form.write_text(HALF)
    with pytest.raises(json.JSONDecodeError):
        gp.read_data_from_file(str(form))


def test_missing_form_file_fails_before_anything_else(gp, host, form):
    with pytest.raises(FileNotFoundError):
        start(gp, host)
    assert form.parent.is_dir() and not form.exists()
    assert host.calls == []


@pytest.mark.parametrize(
    "percentage, error",
    [("five", "could not convert string to float: 'five'"), (None, "float\\(\\) argument")],
)
def test_percentage_that_is_not_a_number_ends_the_set_up(gp, host, form, percentage, error):
    form.parent.mkdir()
    form.write_text(json.dumps({"graded_progression_prog": percentage,
                                "option_menu_graded_progression": "Graded Progression on Red"}))
    with pytest.raises((ValueError, TypeError), match=error):
        start(gp, host)
    assert host.calls == []


def test_without_appdata_the_path_cannot_be_made(gp, host, monkeypatch):
    monkeypatch.delenv("APPDATA", raising=False)
    with pytest.raises(TypeError):
        start(gp, host)
    assert host.calls == []


def test_percentage_becomes_a_float(gp, host, form, monkeypatch):
    form.parent.mkdir()
    form.write_text(RECORD)
    seen = []
    monkeypatch.setattr(gp, "round_number", lambda number, *rest: seen.append(rest[-1]) or 3)
    script(host, base_units=[1], result_check=[1, 2])  # a loss on black, then a win
    play(gp, host, number=0, base_unit=2, goal=1)
    # 1.05 * 2 goes through the module's round_number global, raised "Up".
    assert seen == ["Up", "Up"]
    assert saved(host.calls)[1] == [100, 98, 101]


def test_form_readers_are_the_module_globals(gp, host, form, monkeypatch):
    form.parent.mkdir()
    form.touch()
    reads = iter([None, None, {"graded_progression_prog": 5,
                               "option_menu_graded_progression": "Graded Progression on Black"}])
    monkeypatch.setattr(gp, "read_data_from_file", lambda path: next(reads))
    picked = []
    real = gp.process_graded_progression
    monkeypatch.setattr(gp, "process_graded_progression",
                        lambda data: picked.append(data) or real(data))
    start(gp, host)
    assert_played_the_record(host)
    assert len(picked) == 2


# --- A form file that can never give a record --------------------------------------

class DeadlineOs:
    """The module's `os`, that stops a wait lasting longer than `seconds`. With
    `folders_empty`, a folder's status gives the size 0, as on Windows."""

    def __init__(self, seconds=10, folders_empty=False):
        self.deadline = time.monotonic() + seconds
        self.folders_empty = folders_empty

    def __getattr__(self, name):
        return getattr(os, name)

    def stat(self, path):
        if time.monotonic() > self.deadline:
            raise AssertionError("the session is still waiting for a record")
        status = os.stat(path)
        if self.folders_empty and stat.S_ISDIR(status.st_mode):
            fields = list(status[:10])
            fields[stat.ST_SIZE] = 0
            return os.stat_result(fields)
        return status


def _open_in_code_page(file, mode="r", *args, **kwargs):
    if "b" not in mode and "encoding" not in kwargs:
        kwargs["encoding"] = "cp1252"
    return open(file, mode, *args, **kwargs)


@pytest.mark.parametrize("kind, error, message", [
    pytest.param("folder", IsADirectoryError, "Is a directory", id="folder"),
    pytest.param("folder of size 0", IsADirectoryError, "Is a directory",
                 id="folder-as-windows-gives-it"),
    pytest.param("fifo", OSError, "is not a regular file", id="fifo",
                 marks=pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs")),
])
def test_a_form_path_that_is_no_file_ends_the_wait(gp, host, form, kind, error, message):
    form.parent.mkdir()
    if kind == "fifo":
        os.mkfifo(form)
    else:
        form.mkdir()
    started = time.monotonic()
    with pytest.raises(error, match=message):
        start(gp, host, DeadlineOs(folders_empty=kind == "folder of size 0"))
    assert time.monotonic() - started < 5
    assert host.calls == []


@pytest.mark.parametrize("content, code_page", [
    pytest.param(b"\xef\xbb\xbf" + RECORD.encode(), None, id="utf-8-with-bom"),
    pytest.param(b"\xef\xbb\xbf" + RECORD.encode(), "cp1252", id="utf-8-with-bom-cp1252"),
    pytest.param(RECORD.encode("utf-16"), None, id="utf-16"),
    pytest.param(RECORD.encode("utf-16"), "cp1252", id="utf-16-cp1252"),
    pytest.param(HALF.encode(), None, id="half-a-record-never-finished"),
])
def test_a_record_that_stays_unreadable_ends_the_wait(gp, host, form, monkeypatch, content,
                                                      code_page):
    form.parent.mkdir()
    form.write_bytes(content)
    if code_page:
        monkeypatch.setattr(gp, "open", _open_in_code_page, raising=False)
    started = time.monotonic()
    with pytest.raises(ValueError) as raised:
        start(gp, host, DeadlineOs())
    waited = time.monotonic() - started
    assert 1 < waited < 5
    assert f"The form record in {str(form)!r} cannot be read" in str(raised.value)
    assert "has not changed for 2 s" in str(raised.value)
    assert isinstance(raised.value.__cause__, ValueError)
    assert host.calls == []
    assert form.read_bytes() == content
