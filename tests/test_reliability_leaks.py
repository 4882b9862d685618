"""Nothing leaks: after 10,000 calls on each success and error path, every
object passed in (arguments and the host's answers) and every object handed
back has the reference count it had; and resident memory stays flat over a
million stake roundings and over 200 estimates."""

import contextlib
import io
import json
import operator
import os
import pathlib
import sys
import types

import pytest

import _host_backend
from conftest import run_script
from fuzz_driver import import_modules, scratch_folder
from odd_objects import OddInt, OddMapping, OddStr
from scripted_host import ScriptedHost
from session_support import FakeClock, FixedDatetime, patched

CALLS = 10_000
SANITIZED = os.environ.get("GP_SANITIZED") == "1"


class Discard(list):
    def append(self, item):
        pass


class QuietHost(ScriptedHost):
    """A scripted host that keeps nothing: its record of calls would hold the
    arguments. `fail` maps an operation to an exception class, raised afresh
    each time (one instance raised again would grow its traceback)."""

    def __init__(self, **options):
        super().__init__(**options)
        self.graph_lists = Discard()
        self.saved_lists = Discard()

    def record(self, name, args, kwargs=None):
        if name in self.fail:
            raise self.fail[name](name)


class Failure(Exception):
    pass


class RaisingGet:
    def get(self, key):
        raise Failure(key)


class Path:
    """One path through an entry point: `make(gp, host, folder)` prepares a host
    and returns (callable, args, kwargs, objects to watch besides the arguments
    and the result); `outcome` is "returned" or the exception type expected."""

    def __init__(self, name, outcome, make, calls=CALLS):
        self.name, self.outcome, self.make, self.calls = name, outcome, make, calls


def text(value):
    # A str subclass instance is never interned or immortal: its count shows.
    return OddStr(value)


def record_file(folder, content):
    path = folder / "form_data.txt"
    path.write_text(content)
    return str(path)


def rounding(direction="Up", units=None, fail=None, **kwargs):
    def make(gp, host, folder):
        host.base_units = units if units is not None else [0.5, 1000.25]
        if fail:
            host.fail["get_base_units"] = fail
        args = (7.3, text("C"), text("T"), text("$"), direction)
        return gp.round_number, args if not kwargs else (), kwargs or {}, [host.base_units,
                                                                           *host.base_units]
    return make


def keywords_of(args, names):
    return dict(zip(names, args))


ROUND_NAMES = ("number", "casino", "table", "currency", "direction")
AMOUNTS = ("base_unit", "initial_balance", "goal", "max_loss")

# The simulator's wheel: always pocket 1 (a win) or pocket 0 (a loss), at the
# cost of one C call per spin.
ALWAYS_WIN = types.SimpleNamespace(choice=operator.itemgetter(1))
ALWAYS_LOSE = types.SimpleNamespace(choice=operator.itemgetter(0))


def planning(fn_name, args, *, wheel=ALWAYS_WIN, units=None, fail=None):
    def make(gp, host, folder):
        host.base_units = units if units is not None else [0.01, 0.25]
        if fail:
            host.fail["get_base_units"] = fail
        gp.random = wheel
        return getattr(gp, fn_name), args, {}, [host.base_units, *host.base_units]
    return make


SESSION = dict(casino=text("Casino"), table=text("T"), currency=text("EUR"), base_unit=2.5,
               initial_balance=1000.5, goal=5.5, max_loss=50.5, to_addr=text("a@b"),
               version=text("v2"))


def session(number=None, live=False, fail=None, form=None, **overrides):
    def make(gp, host, folder):
        host.__init__(result_check=1, max_bets=[1, 5, 10, 50, 100, 500, 1000.5],
                      find_best_combination=lambda c, t, cur, amount, v: {amount: 1})
        if fail:
            host.fail[fail] = Failure
        kwargs = dict(SESSION, number=number if number is not None else [50.5, "red"],
                      liveStats=live, **overrides)
        if form is not None:
            os.environ["APPDATA"] = str(folder)
            (folder / "Tallyhouse_Roulette").mkdir(exist_ok=True)
            form_path = folder / "Tallyhouse_Roulette" / "form_data.txt"

            def call(**kw):
                form_path.write_text(form)
                return gp.Graded_Progression_Strategy(**kw)
            return call, (), kwargs, [kwargs["number"], host._max_bets, *host._max_bets]
        return (gp.Graded_Progression_Strategy, (), kwargs,
                [kwargs["number"], host._max_bets, *host._max_bets])
    return make


def reader(content=None, path=None):
    def make(gp, host, folder):
        file_path = path if path is not None else record_file(folder, content)
        return gp.read_data_from_file, (text(file_path),), {}, []
    return make


def processing(data):
    def make(gp, host, folder):
        record = data()
        watched = list(record.entries) if isinstance(record, OddMapping) else []
        return gp.process_graded_progression, (record,), {}, [v for kv in watched for v in kv]
    return make


PATHS = [
    # Form data.
    Path("read: record", "returned", reader('{"graded_progression_prog": 5.5}')),
    Path("read: empty file", "returned", reader("")),
    Path("read: not JSON", ValueError, reader("{")),
    Path("read: missing file", FileNotFoundError, reader(path="/nonexistent/form_data.txt")),
    Path("read: not a path", TypeError, lambda gp, h, f: (gp.read_data_from_file, (1.5,), {}, [])),
    Path("process: record", "returned", processing(lambda: OddMapping(
        [(text("graded_progression_prog"), text("5")),
         (text("option_menu_graded_progression"), text("low"))]))),
    Path("process: no get", AttributeError, processing(lambda: [text("x")])),
    Path("process: get raises", Failure, processing(RaisingGet)),
    # Stake rounding.
    Path("round: up", "returned", rounding("Up")),
    Path("round: down by keyword", "returned",
         lambda gp, h, f: rounding()(gp, h, f)[:1] + ((), keywords_of(
             (7.3, text("C"), text("T"), text("$"), "Down"), ROUND_NAMES),
             [h.base_units, *h.base_units])),
    Path("round: other direction", ValueError, rounding(text("up"))),
    Path("round: host fails", Failure, rounding(fail=Failure)),
    Path("round: no base units", IndexError, rounding(units=[])),
    Path("round: step zero", ZeroDivisionError, rounding(units=[0.0])),
    Path("round: too many arguments", TypeError,
         lambda gp, h, f: (gp.round_number, (1.5, text("C"), text("T"), text("$"), "Up", 2.5),
                           {}, [])),
    Path("round: multiple values", TypeError,
         lambda gp, h, f: (gp.round_number, (1.5, text("C"), text("T"), text("$"), "Up"),
                           {"number": 2.5}, [])),
    Path("round: unexpected keyword", TypeError,
         lambda gp, h, f: (gp.round_number, (), dict(keywords_of(
             (1.5, text("C"), text("T"), text("$"), "Up"), ROUND_NAMES), extra=2.5), [])),
    Path("round: missing argument", TypeError,
         lambda gp, h, f: (gp.round_number, (1.5, text("C")), {"table": text("T")}, [])),
    # Planning.
    Path("simulate: goal reached", "returned",
         planning("Graded_Progression_Simulator", (1.5, 1000.5, 3.5, 50.5))),
    Path("simulate: loss limit", "returned",
         planning("Graded_Progression_Simulator", (1.5, 1000.5, 3.5, 10.5), wheel=ALWAYS_LOSE)),
    Path("simulate: stake rounds to nothing", ValueError,
         planning("Graded_Progression_Simulator", (0.001, 1000.5, 3.5, 50.5))),
    Path("simulate: not a number", TypeError,
         planning("Graded_Progression_Simulator", (1.5, text("100"), 3.5, 50.5))),
    Path("simulate: host fails", Failure,
         planning("Graded_Progression_Simulator", (1.5, 1000.5, 3.5, 10.5), wheel=ALWAYS_LOSE,
                  fail=Failure)),
    Path("estimate: goal reached", "returned",
         planning("Graded_Progression_Percentage", (1.5, 1000.5, 1.5, 50.5))),
    Path("estimate: host fails", Failure,
         planning("Graded_Progression_Percentage", (1.5, 1000.5, 3.5, 10.5), wheel=ALWAYS_LOSE,
                  fail=Failure)),
    Path("search: best candidate", "returned",
         planning("Graded_Progression_Optimal_Base_Unit",
                  (text("C"), text("T"), text("$"), 1000.5, 1.5, 50.5),
                  units=[1.5, 2.5, 1000.25])),
    Path("search: no candidates", ValueError,
         planning("Graded_Progression_Optimal_Base_Unit",
                  (text("C"), text("T"), text("$"), 1000.5, 1.5, 50.5), units=[])),
    Path("search: host fails", Failure,
         planning("Graded_Progression_Optimal_Base_Unit",
                  (text("C"), text("T"), text("$"), 1000.5, 1.5, 50.5), fail=Failure)),
    # Live session.
    Path("session: won", "returned", session()),
    Path("session: with live stats", "returned", session(live=True)),
    Path("session: from the form", "returned", session(
        number=OddInt(0), form=json.dumps({"graded_progression_prog": 50,
                                           "option_menu_graded_progression": "low"}))),
    Path("session: host fails at the table limit", Failure, session(fail="max_bets")),
    Path("session: host fails while betting", Failure, session(fail="click_at_base_unit")),
    Path("session: host fails in the report", Failure, session(fail="send_email")),
    Path("session: graph fails", Failure, session(live=True, fail="run")),
    Path("session: stake rounds to nothing", ValueError, session(base_unit=0.001)),
    Path("session: no such bet", TypeError, session(number=[50.5, text("zero")])),
    Path("session: missing argument", TypeError,
         lambda gp, h, f: (gp.Graded_Progression_Strategy, (text("C"),), {"table": text("T")},
                           [])),
]


PAGE = "<div>\n    anchor line\n    </div>\n{\n}\n"


def edit(name, *rest, path=None):
    """An installer operation on a page that is written afresh before each call
    (so that it does not grow), or on `path`."""
    def make(gp, host, folder):
        installer = import_modules(folder / "web")["installer"]
        page = folder / "page.html"
        operation = getattr(installer, name)
        file_path = text(path or str(page))
        args = (file_path, *(text(r) if isinstance(r, str) else r for r in rest))

        def call(*args):
            page.write_text(PAGE)
            return operation(*args)
        return call, args, {}, [operation, *(r for r in rest if isinstance(r, list))]
    return make


PATHS += [
    Path("insert after the line", "returned", edit("add_code_after_line", "\nB\n", "anchor")),
    Path("insert after two lines", "returned",
         edit("add_code_after_two_lines", "\nB\n", "anchor")),
    Path("insert after three lines", "returned",
         edit("add_code_after_three_lines", "\nB\n", "anchor")),
    Path("insert: anchor not found", "returned", edit("add_code_after_line", "B", "nowhere")),
    Path("insert: missing file", "returned",
         edit("add_code_after_two_lines", "B", "anchor", path="/nonexistent/page.html")),
    Path("insert: block not text", "returned", edit("add_code_after_three_lines", 2.5, "anchor")),
    Path("insert: too few arguments", TypeError, lambda gp, h, f: edit(
        "add_code_after_line", "B")(gp, h, f)),
    Path("remove page blocks", "returned", edit("delete_blocks_from_html_file", ["<div"])),
    Path("remove script blocks", "returned", edit("delete_blocks_from_js_file", ["{", "zz"])),
    Path("remove: missing file", FileNotFoundError,
         edit("delete_blocks_from_js_file", ["{"], path="/nonexistent/page.js")),
    Path("remove: markers not iterable", TypeError,
         edit("delete_blocks_from_html_file", 2.5)),
]


@pytest.fixture
def quiet_host():
    with _host_backend.using(QuietHost()) as scripted:
        yield scripted


def outcome_of(fn, args, kwargs):
    try:
        result = fn(*args, **kwargs)
    except Exception as e:
        return type(e), None
    return "returned", result


def watched_counts(objects):
    return [sys.getrefcount(o) for o in objects]


@pytest.fixture
def folder():
    """The file paths write their file ten thousand times: in memory, if possible."""
    with scratch_folder() as name:
        yield pathlib.Path(name)


@pytest.mark.parametrize("path", PATHS, ids=[p.name for p in PATHS])
def test_reference_counts_are_unchanged(path, gp, quiet_host, folder, monkeypatch):
    monkeypatch.setenv("APPDATA", str(folder))
    with patched(gp, time=FakeClock(quiet_host), datetime=FixedDatetime, random=gp.random), \
            contextlib.redirect_stdout(io.StringIO()):
        fn, args, kwargs, extra = path.make(gp, quiet_host, folder)
        kind, result = outcome_of(fn, args, kwargs)  # also warms up caches
        assert kind == path.outcome or (isinstance(kind, type) and isinstance(path.outcome, type)
                                        and issubclass(kind, path.outcome)), kind
        leaked = changed_counts(fn, args, kwargs, extra, result, path.calls)
    assert not leaked, f"{path.calls} calls changed these counts (object, before, after): {leaked}"


def changed_counts(fn, args, kwargs, extra, result, calls):
    """The watched objects whose reference counts `calls` more calls changed."""
    watched = [fn, *args, *kwargs.values(), *extra]
    if isinstance(result, tuple):
        watched += list(result)
    elif result is not None:
        watched.append(result)
    del result
    before = watched_counts(watched)
    for _ in range(calls):
        try:
            fn(*args, **kwargs)
        except Exception:
            pass
    after = watched_counts(watched)
    return [(repr(o)[:60], b, a) for o, b, a in zip(watched, before, after) if a != b]


def test_the_count_check_finds_a_reference_kept(gp, host):
    """The scripted host keeps every call's arguments: the check must see it."""
    casino = text("C")
    leaked = changed_counts(gp.round_number, (7.3, casino, "T", "$", "Up"), {}, [], None, 100)
    assert leaked and leaked[0][2] - leaked[0][1] == 100


# --- resident memory -------------------------------------------------------

RSS_SCRIPT = """
import json, os, sys
sys.path.insert(0, {tests!r})
import _host_backend
import Graded_Progression as gp

class Backend:
    def get_base_units(self, casino, table, currency):
        return [0.01, 0.1, 1]

_host_backend.use(Backend())

def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

def work(n):
{body}

work({warm_up})
start = resident()
work({count})
print(json.dumps({{"start": start, "end": resident()}}))
"""

ROUND_BODY = """\
    r = gp.round_number
    for i in range(n):
        r(i * 0.37, "C", "T", "$", "Up")
        r(i, "C", "T", "$", "Down")
"""

ESTIMATE_BODY = """\
    import io, contextlib, random
    random.seed(7)
    with contextlib.redirect_stdout(io.StringIO()):
        for i in range(n):
            gp.Graded_Progression_Percentage(1, 100, 5, 20)
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer keeps freed memory in quarantine, so "
                    "resident memory grows without a leak; reference counts are checked above")
@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="reads /proc/self/statm")
@pytest.mark.parametrize("body, warm_up, count, slack", [
    # One million roundings (two calls per turn), then 200 estimates of 1000
    # sessions each; a leak of one small object per call would show as tens of
    # megabytes, far beyond the slack.
    (ROUND_BODY, 50_000, 500_000, 2 << 20),
    (ESTIMATE_BODY, 10, 200, 2 << 20),
], ids=["round_number x 1,000,000", "estimate x 200"])
def test_resident_memory_stays_flat(body, warm_up, count, slack):
    growth = resident_growth(body, warm_up, count)
    assert growth < slack, f"resident memory grew by {growth} bytes"


@pytest.mark.skipif(SANITIZED or not os.path.exists("/proc/self/statm"),
                    reason="as for the resident memory test")
def test_the_memory_check_finds_one_small_object_kept_per_call():
    body = ROUND_BODY + "        kept.append(i * 0.5)\n"
    growth = resident_growth("    global kept\n    kept = globals().get('kept', [])\n" + body,
                             50_000, 500_000)
    assert growth > 2 << 20


def resident_growth(body, warm_up, count):
    tests = os.path.dirname(os.path.abspath(__file__))
    result = run_script(RSS_SCRIPT.format(tests=tests, body=body, warm_up=warm_up, count=count),
                        timeout=600)
    assert result.returncode == 0, result.stderr
    figures = json.loads(result.stdout.strip().splitlines()[-1])
    growth = figures["end"] - figures["start"]
    print(f"resident memory {figures['start']} -> {figures['end']} bytes ({growth:+d})")
    return growth
