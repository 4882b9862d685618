"""Faults: an exception raised by any host operation or platform service at any
point of a live session leaves the session unchanged and at once; a failure at
any stage of an installer edit leaves the file exactly as it was."""

import contextlib
import errno
import io
import itertools
import json
import os
import traceback

import pytest

import _host_backend
from fuzz_driver import import_modules, patched_globals
from installer_support import can_drop_privileges, run_import
from scripted_host import Call, ScriptedHost
from session_support import FakeClock, FixedDatetime

ENTRY = "Graded_Progression.Graded_Progression_Strategy"


class InjectedFault(Exception):
    pass


class FaultyHost(ScriptedHost):
    """Raises `fault` from the host call at position `inject_at` (0-based)."""

    inject_at = None
    fault = None

    def record(self, name, args, kwargs=None):
        self.calls.append(Call(name, args, kwargs))
        if len(self.calls) - 1 == self.inject_at:
            raise self.fault


class Clock(FakeClock):
    """The wall clock and the pause are the host's too: both are recorded."""

    def time(self):
        self.host.record("time", ())
        return super().time()


class Recorded:
    """A module or file of the platform whose named operations count as host
    calls: recorded in order, and each a place where a fault is injected."""

    def __init__(self, host, label, target, names, nested=None):
        self._host, self._label, self._target = host, label, target
        self._names, self._nested = names, nested or {}

    def __getattr__(self, name):
        if name in self._nested:
            return self._nested[name]
        value = getattr(self._target, name)
        if name not in self._names:
            return value

        def call(*args, **kwargs):
            if name == "close":  # a close that fails has still closed the file
                value()
                self._host.record(f"{self._label}.close", ())
                return None
            self._host.record(f"{self._label}.{name}", args)
            return value(*args, **kwargs)
        return call


def platform(host):
    """`os`, `json` and `open` as the module's globals, recorded."""
    def open_(path, mode="r", *args, **kwargs):
        host.record("open", (path, mode))
        return Recorded(host, "file", open(path, mode, *args, **kwargs), {"read", "close"})

    path = Recorded(host, "os.path", os.path, {"join"})
    return dict(os=Recorded(host, "os", os, {"getenv", "makedirs", "stat"}, {"path": path}),
                json=Recorded(host, "json", json, {"load"}), open=open_)


# Closing the file that a failed read had opened is the one thing that follows
# a fault.
CLEAN_UP = {"file.close"}


def dated(host):
    class Date(FixedDatetime):
        @classmethod
        def now(cls, tz=None):
            host.record("now", ())
            return super().now(tz)
    return Date


def results(*numbers):
    cycle = itertools.cycle(numbers)
    return lambda *args: next(cycle)


# Two sessions that between them call every host operation: the table light on
# at first (mute, notice, pause, notice), La Partage zeros, losses and wins,
# stakes raised and lowered through the rounding, the live graph, the report.
SESSIONS = {
    "bet by the caller, with live stats": dict(
        host=lambda: dict(is_light=[True, True, False], la_partage_tables=["T"], base_units=[1],
                          result_check=results(0, 2, 2, 1, 1, 1, 1)),
        args=dict(number=[50, "Graded Progression on Red"], liveStats=True)),
    "bet from the form": dict(
        host=lambda: dict(is_light=False, result_check=results(19, 1, 1, 1),
                          can_I_bet=results(True, False, True), base_units=[1]),
        args=dict(number=0, liveStats=False),
        form={"graded_progression_prog": "20", "option_menu_graded_progression":
              "Graded Progression on 1-18"}),
}

ARGUMENTS = dict(casino="C", table="T", currency="EUR", base_unit=2, initial_balance=100,
                 goal=6, max_loss=50, to_addr="a@b", version="v2")


def play(gp, scenario, folder, inject_at=None, fault=None):
    """Plays the scripted session; returns (host, the exception raised or None)."""
    host = FaultyHost(**scenario["host"]())
    host.inject_at, host.fault = inject_at, fault
    if "form" in scenario:
        form = folder / "Tallyhouse_Roulette" / "form_data.txt"
        form.parent.mkdir(exist_ok=True)
        form.write_text(json.dumps(scenario["form"]))
    args = dict(ARGUMENTS, **scenario["args"])
    if isinstance(args["number"], list):
        args["number"] = list(args["number"])
    try:
        with _host_backend.using(host), \
                patched_globals(gp, time=Clock(host), datetime=dated(host), **platform(host)):
            gp.Graded_Progression_Strategy(**args)
        return host, None
    except Exception as e:
        return host, e


def called_within(calls, position):
    """The traceback entries, below the session's own, of the module's functions
    that the session is running when the call at `position` is made: the stake
    rounding asks for the base units, and the form file reader stats, opens, reads
    and closes the form file (the session itself opens it again only to empty it)."""
    name = calls[position].name
    if name == "get_base_units":
        return ["Graded_Progression.round_number"]
    opened = [c for c in calls[:position + 1] if c.name == "open"]
    reading = opened and opened[-1].args[1] == "r"
    if name in ("os.stat", "json.load") or (name in ("open", "file.read", "file.close")
                                             and reading):
        return ["Graded_Progression.read_data_from_file"]
    return []


@pytest.mark.parametrize("scenario", SESSIONS, ids=list(SESSIONS))
def test_a_fault_at_any_host_call_propagates_unchanged_and_ends_the_session(
        gp, scenario, tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    clean, error = play(gp, SESSIONS[scenario], tmp_path)
    assert error is None
    names = clean.names()
    # The script reaches every kind of host call worth breaking.
    assert {"is_light", "mute", "speak_message", "sleep", "get_base_units", "click_at_base_unit",
            "result_check", "save_data", "send_email"} <= set(names) or "form" in SESSIONS[scenario]
    for position, name in enumerate(names):
        fault = InjectedFault(f"fault in {name} at call {position}")
        host, error = play(gp, SESSIONS[scenario], tmp_path, position, fault)
        where = f"{name} at call {position}"
        assert error is fault, where
        assert type(error) is InjectedFault and str(error) == f"fault in {name} at call {position}"
        assert error.__context__ is None and error.__cause__ is None, where
        entries = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
        own = [e for e in entries if e.startswith("Graded_Progression.")]
        assert own == [ENTRY, *called_within(clean.calls, position)], (where, entries)
        after = host.names()[position + 1:]
        assert not set(after) - CLEAN_UP and len(after) <= 1, \
            f"{where}: the session went on with {after[:3]}"


def test_every_kind_of_host_operation_is_broken_somewhere(gp, tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    seen = set()
    for scenario in SESSIONS.values():
        seen |= set(play(gp, scenario, tmp_path)[0].names())
    assert seen >= {
        "time", "now", "sleep", "max_bets", "is_light", "mute", "speak_message", "CurveView",
        "update_graph", "keep_alive", "run", "can_I_bet", "find_best_combination",
        "click_at_base_unit", "click_on_red", "click_on_low", "bet_time_closed", "result_check",
        "la_partage_tables", "get_base_units", "format_time", "save_balance", "save_data",
        "send_email", "os.getenv", "os.path.join", "os.makedirs", "os.stat", "open", "json.load",
        "file.read", "file.close"}


# --- the installer -----------------------------------------------------------

PAGE = ("<html>\n<div id=\"menu\">\n    anchor line\n    </div>\n<div class=\"old\">\n"
        "  <p>old</p>\n</div>\n{\n}\n}\n</html>\n")

OPERATIONS = [
    ("add_code_after_line", ("\nBLOCK\n", "anchor line")),
    ("add_code_after_two_lines", ("\nBLOCK\n", "anchor line")),
    ("add_code_after_three_lines", ("\nBLOCK\n", "anchor line")),
    ("delete_blocks_from_html_file", (["class=\"old\""],)),
    ("delete_blocks_from_js_file", (["{"],)),
]


@pytest.fixture(scope="module")
def installer(tmp_path_factory):
    return import_modules(tmp_path_factory.mktemp("web"))["installer"]


class Broken:
    """Wraps an object; the named methods raise `error` (after `before`, when
    given, has run)."""

    def __init__(self, inner, error, names, before=None):
        self._inner, self._error, self._names, self._before = inner, error, names, before

    def __getattr__(self, name):
        attr = getattr(self._inner, name)
        if name not in self._names:
            return attr

        def broken(*args):
            if self._before:
                self._before(self._inner, name, args)
            raise self._error
        return broken

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._inner.close()


def half_written(inner, name, args):
    """A disk that fills up halfway through the new text."""
    if name == "write":
        inner.write(args[0][:len(args[0]) // 2])
        inner.flush()
    else:
        inner.close()


def opening(mode, error, names=None, before=None):
    """`open` that fails for `mode`, or whose file then fails in `names`."""
    def open_(path, m="r", *args, **kwargs):
        if m != mode:
            return open(path, m, *args, **kwargs)
        if names is None:
            raise error
        return Broken(open(path, m, *args, **kwargs), error, names, before)
    return open_


def os_with(name, error):
    class Os:
        def __getattr__(self, attr):
            if attr == name:
                def broken(*args, **kwargs):
                    raise error
                return broken
            return getattr(os, attr)
    return Os()


def os_opening_with(flag, error):
    """The os module, whose `open` fails for a file opened with `flag`."""
    class Os:
        def __getattr__(self, attr):
            return getattr(os, attr)

        @staticmethod
        def open(path, flags, *args, **kwargs):
            if flags & flag == flag:
                raise error
            return os.open(path, flags, *args, **kwargs)
    return Os()


def os_error(code):
    return OSError(code, os.strerror(code))


# Every stage of an edit, from reading the file to putting the new text in its
# place: the failure there, and how it is made to happen.
STAGES = {
    "unreadable file": (os_error(errno.EACCES), lambda e: dict(os=os_with("open", e))),
    "read fails midway": (os_error(errno.EIO), lambda e: dict(
        open=opening("rb", e, {"read"}))),
    "file not writable in place": (os_error(errno.EROFS), lambda e: dict(
        os=os_opening_with(os.O_RDWR, e))),
    "status query fails": (os_error(errno.EIO), lambda e: dict(os=os_with("fstat", e))),
    "no random name": (NotImplementedError("no randomness"), lambda e: dict(
        os=os_with("urandom", e))),
    "read-only folder": (os_error(errno.EACCES), lambda e: dict(
        os=os_opening_with(os.O_CREAT | os.O_EXCL, e))),
    "disk full while writing": (os_error(errno.ENOSPC), lambda e: dict(
        open=opening("wb", e, {"write"}, half_written))),
    "disk full at close": (os_error(errno.ENOSPC), lambda e: dict(
        open=opening("wb", e, {"close"}, half_written))),
    "out of memory while writing": (MemoryError(), lambda e: dict(
        open=opening("wb", e, {"write"}))),
    "permissions not copied": (os_error(errno.EPERM), lambda e: dict(os=os_with("chmod", e))),
    "rename refused": (os_error(errno.EXDEV), lambda e: dict(os=os_with("replace", e))),
}


def run_edit(installer, name, path, args):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            getattr(installer, name)(str(path), *args)
        except Exception as e:
            return out.getvalue(), e
    return out.getvalue(), None


@pytest.mark.parametrize("stage", STAGES, ids=list(STAGES))
@pytest.mark.parametrize("name, args", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_a_failure_at_any_stage_leaves_the_file_as_it_was(installer, tmp_path, name, args, stage):
    path = tmp_path / "page.html"
    path.write_bytes(PAGE.encode())
    # The edit changes the file when nothing breaks.
    printed, error = run_edit(installer, name, path, args)
    assert error is None and printed == "" and path.read_bytes() != PAGE.encode()

    path.write_bytes(PAGE.encode())
    fault, patches = STAGES[stage]
    with patched_globals(installer, **patches(fault)):
        printed, error = run_edit(installer, name, path, args)
    assert path.read_bytes() == PAGE.encode()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["page.html"]
    if name.startswith("add_code"):
        assert error is None and printed == f"An error occurred: {fault}\n"
    else:
        assert error is fault and printed == ""


@pytest.mark.parametrize("name, args", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_undecodable_bytes_are_carried_through_the_edit(installer, tmp_path, name, args):
    path = tmp_path / "page.html"
    # The same edit of the page with two plain bytes where the others stand.
    path.write_bytes(PAGE.encode().replace(b"</html>", b"@@</html>"))
    run_edit(installer, name, path, args)
    expected = path.read_bytes().replace(b"@@", b"\xff\xfe")
    path.write_bytes(PAGE.encode().replace(b"</html>", b"\xff\xfe</html>"))
    printed, error = run_edit(installer, name, path, args)
    assert (printed, error) == ("", None)
    assert path.read_bytes() == expected and b"\xff\xfe</html>" in expected
    assert sorted(p.name for p in tmp_path.iterdir()) == ["page.html"]


UNPRIVILEGED_EDITS = """
import contextlib, io, json, os, stat, sys
sys._MEIPASS = {empty!r}
with contextlib.redirect_stdout(io.StringIO()):
    import Add_strategy_Graded_Progression as inst
report = {{}}
for name, args in {operations!r}:
    for case in ("read-only folder", "read-only file", "unreadable file"):
        folder = os.path.join({root!r}, name, case.replace(" ", "_"))
        path = os.path.join(folder, "page.html")
        readable = case != "unreadable file"
        before = open(path, "rb").read() if readable else None
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            try:
                getattr(inst, name)(path, *args)
                error = None
            except Exception as e:
                error = type(e).__name__
        report[name + ": " + case] = dict(
            unchanged=open(path, "rb").read() == before if readable else None,
            files=sorted(os.listdir(folder)), printed=out.getvalue(), error=error)
print(json.dumps(report))
"""


@pytest.mark.skipif(not can_drop_privileges(), reason="needs a user without the power to "
                    "override file permissions (as root: unshare --user)")
def test_real_permissions_leave_the_file_as_it_was(tmp_path):
    """Read-only folder, read-only file and unreadable file, for real: the
    edits run as a user whom the permissions bind."""
    for name, _ in OPERATIONS:
        for case in ("read-only folder", "read-only file", "unreadable file"):
            folder = tmp_path / name / case.replace(" ", "_")
            folder.mkdir(parents=True)
            (folder / "page.html").write_bytes(PAGE.encode())
            mode = {"read-only folder": 0o444, "read-only file": 0o444,
                    "unreadable file": 0o000}[case]
            os.chmod(folder / "page.html", mode if case != "read-only folder" else 0o666)
            os.chmod(folder, 0o555 if case == "read-only folder" else 0o777)
    for parent in [tmp_path, *tmp_path.parents]:
        if str(parent) in ("/", "/tmp"):
            break
        os.chmod(parent, os.stat(parent).st_mode | 0o755)
    empty = tmp_path / "empty"
    empty.mkdir()
    os.chmod(empty, 0o777)
    result = run_import(UNPRIVILEGED_EDITS.format(
        empty=str(empty), operations=OPERATIONS, root=str(tmp_path)), unprivileged=True)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout.strip().splitlines()[-1])
    for key, outcome in report.items():
        assert outcome["unchanged"] in (True, None), key
        assert outcome["files"] == ["page.html"], key
        if key.startswith("add_code"):
            assert outcome["error"] is None and outcome["printed"].startswith(
                "An error occurred: "), (key, outcome)
        else:
            assert outcome["error"] == "PermissionError", (key, outcome)
    for name, _ in OPERATIONS:
        unreadable = tmp_path / name / "unreadable_file" / "page.html"
        os.chmod(unreadable, 0o644)
        assert unreadable.read_bytes() == PAGE.encode()
