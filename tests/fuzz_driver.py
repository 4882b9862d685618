"""Calls every entry point of both modules with arbitrary arguments and against
a host that answers arbitrary things; the property tests and the long runs
share it.

Each row of ENTRIES is one entry point: how often the long run calls it and how
one call is made from a `Generator` of odd objects. A call must return or raise
an Exception; anything else (a crash, a SystemError that tells of a broken
error indicator, a lost or half-written file) is a failure. Every call ends:
the host, the clock, the wheel and the form file reader spend one unit of a
budget per use and raise HostExhausted when it is gone.

Run by hand (the tests run it in a subprocess the same way):

    python tests/fuzz_driver.py --calls 100000 --seed 1 [--only N] [--trace] [--gc-stress]

It prints one JSON line of figures; a crash kills it with its signal, and
`--trace` names every call on standard error before it is made, so the last
line names the call that crashed. Call N of a seed is the same call in every
run, so `--only N` replays it alone.
"""

import argparse
import contextlib
import gc
import io
import json
import locale
import math
import os
import random
import sys
import tempfile
import time
import types
from collections import Counter
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from odd_objects import Generator, OddList, OddObject, OddStr  # noqa: E402


class HostExhausted(Exception):
    """The host's budget of answers is spent: the call has to end here."""


class HarnessFailure(AssertionError):
    """A property of the harness failed (not an error of the call itself)."""


# ---------------------------------------------------------------------------
# The odd host
# ---------------------------------------------------------------------------

class Budget:
    def __init__(self, units):
        self.units = units
        self.spent = 0

    def spend(self, what):
        if self.spent >= self.units:
            raise HostExhausted(what)
        self.spent += 1


PLAUSIBLE_ANSWERS = {
    "get_base_units": lambda g: g.rng.choice(
        [[0.01, 0.1, 1, 5], [1, 5, 25], (0.5,), [0.1], [], [0], [-1], [1e-300], [10**30],
         [0.01], [2], "ab", [float("nan")], [float("inf")]]),
    "max_bets": lambda g: g.rng.choice(
        [[1, 5, 10, 50, 100, 500, 1000], [1, 2, 3, 4, 5, 6, 7.5], [1, 2, 3], [0] * 7,
         [float("inf")] * 7, [float("nan")] * 7, list(range(10))]),
    "is_light": lambda g: g.rng.random() < 0.3,
    "can_I_bet": lambda g: g.rng.random() < 0.8,
    "bet_time_closed": lambda g: g.rng.random() < 0.8,
    "find_best_combination": lambda g: g.rng.choice(
        [{1: 1}, {0.5: 3, 1: 2}, {}, {1: 0}, {1: -1}, {1: 1.5}, {1: "2"}, [(1, 1)],
         {g.amount(): g.rng.randint(0, 3)}]),
    "result_check": lambda g: g.rng.randint(0, 36),
    "la_partage_tables": lambda g: g.rng.choice([[], ["T"], ("T", "U"), {"T"}, "T"]),
    "format_time": lambda g: g.rng.choice(["1s", "00:00:01", 1, None]),
    "time": lambda g: 1000.0 + g.rng.random() * 100,
}


class FuzzHost:
    """Stands in for the module globals Wheel_Pilot, Curve_View, time and
    random (and the form file reader), answering from the generator. Now and
    then an answer comes with a side effect: the host changes the caller's
    list, rebinds or deletes a global of the module, calls into the module
    again, or collects garbage."""

    def __init__(self, g, units, *, odd_share=0.15, module=None, values=None):
        self.g = g
        self.budget = Budget(units)
        self.odd_share = odd_share
        self.module = module
        self.values = values or []

    def side_effect(self):
        g, r, module = self.g, self.g.rng, self.module
        effect = r.choice(["list", "global", "delete", "reenter", "collect"])
        if effect == "list":
            lists = [v for v in self.values if isinstance(v, list)]
            if lists:
                target = r.choice(lists)
                r.choice([target.clear, lambda: target.append(g.any()),
                          lambda: target.insert(0, g.any()), lambda: target.reverse()])()
        elif effect == "global":
            name = r.choice(["round_number", "read_data_from_file", "Wheel_Pilot", "random",
                             "time", "datetime", "os", "json", "math", "Curve_View",
                             "Graded_Progression_Simulator", "process_graded_progression"])
            setattr(module, name, g.any())
        elif effect == "delete":
            name = r.choice(["round_number", "Wheel_Pilot", "random", "os", "time", "datetime"])
            module.__dict__.pop(name, None)
        elif effect == "reenter":
            g.reentered = True
            try:
                r.choice([lambda: module.round_number(g.amount(), "C", "T", "$", "Up"),
                          lambda: module.process_graded_progression(g.any()),
                          lambda: module.Graded_Progression_Simulator(1, 100, 0, 50)])()
            except Exception:
                pass
        else:
            gc.collect(r.choice([0, 0, 1]))  # the young objects: those of this call

    def answer(self, op):
        self.budget.spend(op)
        g = self.g
        if self.module is not None and g.rng.random() < 0.02:
            self.side_effect()
        roll = g.rng.random()
        if roll < self.odd_share / 3:
            raise g.raised()
        if roll < self.odd_share:
            return g.any()
        plausible = PLAUSIBLE_ANSWERS.get(op)
        return plausible(g) if plausible else None

    def operation(self, op):
        def call(*args, **kwargs):
            return self.answer(op)
        call.__name__ = op
        return call


class _Namespace:
    """An object whose attributes are the host's operations; a few of them may
    be missing or not callable at all."""

    def __init__(self, host, special=None):
        self._host = host
        self._special = special or {}
        g = host.g
        self._broken = {}
        if g.rng.random() < 0.05:
            name = g.rng.choice(["get_base_units", "max_bets", "is_light", "can_I_bet",
                                 "click_on_red", "find_best_combination", "result_check",
                                 "send_email", "CurveView", "sleep", "time", "choice"])
            self._broken[name] = g.rng.choice([None, 1, "text", OddObject()])

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        if name in self._broken:
            value = self._broken[name]
            if value is None:
                raise AttributeError(name)
            return value
        if name in self._special:
            return self._special[name]
        return self._host.operation(name)


class FuzzWheel:
    """`random` for the simulator: pockets from a seeded generator, an odd one
    now and then, every draw spending the budget."""

    def __init__(self, host, seed, odd_share):
        self.host = host
        self.rng = random.Random(seed)
        self.odd_share = odd_share

    def choice(self, seq):
        self.host.budget.spend("choice")
        if self.odd_share and self.rng.random() < self.odd_share:
            return self.host.g.any()
        return self.rng.choice(seq)


class BrokenOutput:
    """Standard output that refuses to be written, or answers oddly."""

    def __init__(self, g):
        self.g = g

    def write(self, text):
        if self.g.rng.random() < 0.5:
            raise self.g.raised()
        return self.g.any()

    def flush(self):
        pass


def host_modules(host):
    def curve_view(*args):
        host.answer("CurveView")
        return _Namespace(host)  # the graph object

    wheel_pilot = _Namespace(host)
    curve = _Namespace(host, {"CurveView": curve_view})
    clock = _Namespace(host, {"sleep": host.operation("sleep"), "time": host.operation("time")})
    return wheel_pilot, curve, clock


@contextlib.contextmanager
def restored_namespace(module):
    """The module's globals as they were, whatever the call did to them."""
    saved = dict(module.__dict__)
    try:
        yield
    finally:
        for name in [n for n in module.__dict__ if n not in saved]:
            del module.__dict__[name]
        module.__dict__.update(saved)


@contextlib.contextmanager
def patched_globals(module, **names):
    saved = {name: module.__dict__[name] for name in names if name in module.__dict__}
    for name, value in names.items():
        setattr(module, name, value)
    try:
        yield
    finally:
        for name in names:
            if name in saved:
                setattr(module, name, saved[name])
            else:
                delattr(module, name)


# ---------------------------------------------------------------------------
# Arguments
# ---------------------------------------------------------------------------

def call_with_shape(fn, params, values, g):
    """Calls `fn` with `values` for `params`, usually by position, sometimes by
    keyword, mixed, short, long or with keywords that are odd. `g.exact_call`
    tells whether the call handed over exactly `values`, by plain names."""
    r = g.rng
    roll = r.random()
    g.exact_call = roll < 0.85
    g.positional_call = roll < 0.6
    if roll < 0.6:
        return fn(*values)
    if roll < 0.75:
        return fn(**dict(zip(params, values)))
    if roll < 0.85:
        split = r.randint(0, len(params))
        return fn(*values[:split], **dict(zip(params[split:], values[split:])))
    if roll < 0.9:
        return fn(*values[:r.randint(0, len(values))])
    if roll < 0.93:
        return fn(*values, g.any())
    # Keywords spelt as str subclasses, which the parser matches by equality:
    # one parameter's own name, or one more name, with odd comparisons. A value
    # that an odd name may smuggle into a path parameter is still path-safe.
    split = r.randint(0, len(params) - 1)
    keywords = dict(zip(params[split:], values[split:]))
    name = r.choice(params[split:] + ["x"])
    odd_key = OddStr(name, g.maybe_plan(g.PLAN_NAMES_NUMBER, 0))
    value = keywords.pop(name) if name in keywords else path_safe(g.any())
    try:
        keywords[odd_key] = value
    except Exception:  # the odd key may not even hash
        pass
    return fn(*values[:split], **keywords)


def path_safe(obj):
    """Objects that `open` or `os.stat` would take for a file descriptor are left
    out of path arguments: an integer path opens and then closes that descriptor
    of the test process itself (its standard output, say), as it would in any
    Python code."""
    if isinstance(obj, (int, bytearray)):
        return None
    if isinstance(obj, OddObject):
        obj.plan.pop("__index__", None)
        obj.plan.pop("__int__", None)
    return obj


FORM_CONTENTS = [
    "", "\n", "{}", '{"graded_progression_prog": 5, "option_menu_graded_progression": '
    '"Graded Progression on Red"}', '{"graded_progression_prog": "5"}',
    '{"graded_progression_prog": "abc", "option_menu_graded_progression": 3}',
    '{"graded_progression_prog": 1e999, "option_menu_graded_progression": "low"}',
    "[1, 2]", "null", "7", '"text"', "{", "\xff", "[" * 50000, '{"a": ' * 2000,
]


class Env:
    """A private folder for the files that the calls read and write."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.appdata = self.folder / "appdata"
        self.form_file = self.appdata / "Tallyhouse_Roulette" / "form_data.txt"
        self.files = self.folder / "files"
        self.files.mkdir(parents=True, exist_ok=True)
        self.form_file.parent.mkdir(parents=True, exist_ok=True)

    def a_path(self, g, content):
        """A path argument: the prepared file in one of its spellings, or a
        missing file, a folder, or some other object."""
        path = self.files / "page.txt"
        data = content if isinstance(content, bytes) else content.encode("utf-8", "surrogatepass")
        path.write_bytes(data)
        r = g.rng
        roll = r.random()
        if roll < 0.55:
            return path, str(path)
        if roll < 0.65:
            return path, path
        if roll < 0.7:
            return path, os.fsencode(path)
        if roll < 0.75:
            return path, OddStr(str(path))
        if roll < 0.8:
            return path, str(self.files / "missing.txt")
        if roll < 0.85:
            return path, str(self.files)
        return path, path_safe(g.any())


def form_text(g):
    r = g.rng
    if r.random() < 0.7:
        return r.choice(FORM_CONTENTS)
    record = {"graded_progression_prog": g.either(lambda: r.choice([5, "15", 2.5, -1])),
              "option_menu_graded_progression": g.either(lambda: r.choice(
                  ["Graded Progression on Odd", "red", "x"]))}
    try:
        return json.dumps(record, default=repr)
    except Exception:
        return "{}"


def lines_text(g):
    """Text of a file for the installer: lines with and without anchors, braces
    and div tags, line ends of every kind, now and then undecodable bytes."""
    r = g.rng
    pieces = ["<div>", "</div>", "{", "}", "} else {", "anchor", "marker", "text", "",
              "    ", "é", "\t"]
    lines = ["".join(r.choice(pieces) for _ in range(r.randint(0, 4)))
             for _ in range(r.randint(0, 12))]
    ends = ["\n", "\r\n", "\r", ""]
    text = "".join(line + r.choice(ends) for line in lines)
    if r.random() < 0.08:
        return text.encode() + b"\xff\xfe\x80"
    return text


# ---------------------------------------------------------------------------
# A Python model of the installer's text edits, for the files that a call
# rewrote: the file must then hold exactly the whole new text.
# ---------------------------------------------------------------------------

def model_insert(lines, code, anchor, copied):
    out, found = [], False
    for i, line in enumerate(lines):
        out.append(line)
        if anchor in line and not found:
            if copied == 0:
                if line.endswith("\n"):
                    out[-1] = line.rstrip("\n")
            elif i + copied < len(lines):
                out.extend(lines[i + 1:i + 1 + copied])
            out.append(code)
            found = True
    return "".join(out) if found else None


def model_remove(lines, markers, opening, closing):
    out, inside, count = [], False, 0
    for line in lines:
        if any(m in line for m in markers):
            inside, count = True, 0
        if inside:
            count += line.count(opening) - line.count(closing)
            if count <= 0:
                inside = False
            continue
        out.append(line)
    return "".join(out)


INSERTIONS = {"add_code_after_line": 0, "add_code_after_two_lines": 1,
              "add_code_after_three_lines": 3}
REMOVALS = {"delete_blocks_from_html_file": ("<div", "</div>"),
            "delete_blocks_from_js_file": ("{", "}")}


def check_installer_call(name, path, before, outcome, printed, args, exact_call, error=None):
    """No file is lost or half-written, and nothing is left beside it; the
    insertions print their failures and raise nothing once their arguments
    were accepted."""
    after = path.read_bytes()
    leftovers = sorted(p.name for p in path.parent.iterdir() if p.name != path.name)
    if leftovers:
        for p in path.parent.iterdir():
            if p.name != path.name:
                p.unlink()
        raise HarnessFailure(f"{name} left {leftovers} beside the file")
    if name in INSERTIONS and exact_call and outcome != "returned":
        raise HarnessFailure(f"{name} raised {outcome}: failures of the file work are printed"
                             f" ({args!r})") from error
    failed = outcome != "returned" or printed.startswith("An error occurred: ")
    if failed or printed.startswith("Target line '"):
        if after != before:
            raise HarnessFailure(f"{name} failed ({outcome}, {printed!r}) and changed the file")
        return
    file_path = args[0]
    if after == before or not isinstance(file_path, (str, os.PathLike, bytes)):
        return
    # Read as UTF-8 when it is, else in the default encoding with every byte
    # that does not decode carried through; every line end read as one line
    # feed, and every line feed written as the platform's native line end.
    try:
        encoding, text = "utf-8", before.decode("utf-8")
    except UnicodeDecodeError:
        encoding = locale.getpreferredencoding(False)
        text = before.decode(encoding, "surrogateescape")
    lines = io.StringIO(text, newline=None).readlines()
    if name in INSERTIONS:
        code, anchor = args[1], args[2]
        if not (isinstance(code, str) and isinstance(anchor, str)):
            return
        expected = model_insert(lines, code, anchor, INSERTIONS[name])
    else:
        markers = args[1]
        if not (isinstance(markers, (list, tuple)) and all(isinstance(m, str) for m in markers)):
            return
        expected = model_remove(lines, markers, *REMOVALS[name])
    if expected is None:
        return
    expected = expected.replace("\n", os.linesep)
    if after != expected.encode(encoding, "surrogateescape"):
        raise HarnessFailure(f"{name} left a file that is not the whole new text: {args[1:]!r} "
                             f"turned {before!r} into {after!r}, not {expected!r}")


# ---------------------------------------------------------------------------
# The entry points
# ---------------------------------------------------------------------------

@dataclass
class Entry:
    name: str
    module: str      # "strategy" or "installer"
    weight: int      # share of the long run's calls
    examples: int    # property-test examples
    make_call: Callable


def strategy_call(name, params, values_of, *, host_units=(0, 60), wheel=None, read_budget=False):
    """One call of a strategy function against the odd host."""

    def make_call(gp, g, env):
        g.reentered = g.exact_call = g.positional_call = False
        host = FuzzHost(g, g.rng.randint(*host_units), odd_share=g.rng.choice([0, 0.03, 0.15]),
                        module=gp)
        wheel_pilot, curve, clock = host_modules(host)
        names = dict(Wheel_Pilot=wheel_pilot, Curve_View=curve, time=clock)
        if wheel is not None:
            seed, odd_share, units = wheel(g)
            kind = g.rng.random()
            if kind < 0.2:
                # The standard generator itself; its host calls still spend the
                # budget.
                random.seed(seed)
                names["random"] = random
            elif kind < 0.3:
                names["random"] = types.SimpleNamespace(choice=random.Random(seed).choice)
            else:
                spins = FuzzHost(g, units)
                names["random"] = FuzzWheel(spins, seed, odd_share)
        if read_budget:
            real_read = gp.read_data_from_file

            def read_data_from_file(path):
                host.budget.spend("read_data_from_file")
                return real_read(path)
            names["read_data_from_file"] = read_data_from_file
            env.form_file.write_text(form_text(g), errors="surrogatepass")
        values = host.values = values_of(g, env)
        output = io.StringIO()
        if name in ("Graded_Progression_Percentage", "Graded_Progression_Optimal_Base_Unit"):
            output = g.rng.choice([output, output, BrokenOutput(g)])
        with restored_namespace(gp), patched_globals(gp, **names), \
                contextlib.redirect_stdout(output):
            return call_with_shape(getattr(gp, name), list(params), values, g)

    return make_call


def amounts(n):
    return lambda g, env: [g.amount() for _ in range(n)]


def simulator_wheel(g):
    # Mostly short sessions; now and then one long enough to play out.
    units = g.rng.choice([0, 5, 50, 400, 400, 3000])
    return g.rng.getrandbits(32), g.rng.choice([0, 0, 0.01]), units


def estimate_wheel(g):
    units = g.rng.choice([0, 50, 2000, 40000])
    return g.rng.getrandbits(32), g.rng.choice([0, 0, 0.001]), units


def identifier(g, plausible):
    """A casino, table or currency: passed on to the host, so any object will
    do, and one level of nesting is enough."""
    return g.any(g.max_depth - 1) if g.rng.random() < 0.5 else plausible


def direction(g):
    return g.either(lambda: g.rng.choice(["Up", "Down"]), odd_share=0.3)


def session_values(g, env):
    # Each argument is odd only now and then, so that most sessions get as far
    # as the betting loop and the report.
    r = g.rng
    odd = r.choice([0.02, 0.05, 0.2])
    number = g.either(lambda: r.choice(
        [0, 0.0, None, None, None]) or [r.choice([15, 50, 2.5, "10"]), r.choice(
            ["Graded Progression on Red", "Graded Progression on 19-36", "low", "odd", "zero"])],
        odd)
    if isinstance(number, list) and r.random() < 0.1:
        number = OddList(number, g.plan(g.PLAN_NAMES_CONTAINER + ["__setitem__"], 0))
    base_unit = g.either(lambda: r.choice([1, 2, 0.5, 0.01, 5]), odd)
    return [g.either(lambda: "Casino", odd), g.either(lambda: "T", odd),
            g.either(lambda: "$", odd), base_unit, g.amount(odd), g.amount(odd),
            g.amount(odd), number, g.either(lambda: "a@b", odd), g.any(),
            g.either(lambda: r.random() < 0.3, odd)]


def installer_call(name, params):
    def make_call(installer, g, env):
        content = lines_text(g)
        path, file_path = env.a_path(g, content)
        before = path.read_bytes()
        if name in INSERTIONS:
            anchors = ["anchor", "marker", "<div>", "", "}", "nothing here", "\n"]
            rest = [g.either(lambda: g.rng.choice(["\nBLOCK\n", "", "X", "\n"]), 0.3),
                    g.either(lambda: g.rng.choice(anchors), 0.3)]
        else:
            rest = [g.either(lambda: g.rng.sample(["anchor", "marker", "{", "<div>", "", "zz"],
                                                  g.rng.randint(0, 3)), 0.3)]
        args = [file_path] + rest
        out = io.StringIO()
        outcome = "returned"
        try:
            with contextlib.redirect_stdout(out):
                call_with_shape(getattr(installer, name), list(params), args, g)
        except Exception as e:
            outcome = type(e).__name__
            check_installer_call(name, path, before, outcome, out.getvalue(), args, g.exact_call,
                                 e)
            raise
        check_installer_call(name, path, before, outcome, out.getvalue(), args, g.exact_call)

    return make_call


# ---------------------------------------------------------------------------
# The odds engine: its raw module and its Python API. Every run is small (a few
# dozen sessions cut after a few thousand spins, small chains), so that a call
# takes milliseconds; the sequences it reads carry items whose __float__ or
# __index__ changes the sequence while it is read.
# ---------------------------------------------------------------------------

def hooked(items, g):
    """`items` as a list of which one item (or, for a list of settings, one
    field of one), now and then, runs code while it is converted: its
    __float__ (an int) or its __index__ (any object) clears the list, drops
    that item or appends to it."""
    items = list(items)
    r = g.rng
    if not items or r.random() < 0.4:
        return items
    at = r.randint(0, len(items) - 1)
    action = r.choice(["clear", "drop", "append"])
    extra = items[0]

    def act():
        if action == "clear":
            items.clear()
        elif action == "drop":
            del items[at:at + 1]
        elif len(items) < 10_000:
            items.extend([extra] * 100)

    def hook(value):
        number = isinstance(value, (int, float)) and not isinstance(value, bool)
        if r.random() < 0.5 and number:
            class HookedInt(int):
                def __float__(self):
                    act()
                    return float(value)
            return HookedInt(int(value))

        class Hooked:
            def __index__(self):
                act()
                return int(value) if number else 1

            def __float__(self):
                act()
                return float(value) if number else 1.0
        return Hooked()

    value = items[at]
    if isinstance(value, tuple) and value:
        field = r.randint(0, min(len(value), 6) - 1)
        items[at] = value[:field] + (hook(value[field]),) + value[field + 1:]
    else:
        items[at] = hook(value)
    return items


FUZZ_SPINS = 5000  # no fuzzed session plays longer


def a_setting(g, odd=0.02, odd_shape=0.02):
    """A native setting tuple: plausible small amounts, now and then an odd
    field or an odd shape; always with a spin limit of its own, now and then
    an int that runs code as it is converted."""
    r = g.rng
    fields = [g.either(lambda: r.choice([0.5, 1, 2, 5, 0.01]), odd),
              g.either(lambda: r.choice([20, 100, 57.13]), odd),
              g.either(lambda: r.choice([1, 5, 10, 20]), odd),
              g.either(lambda: r.choice([3, 10, 50, 60]), odd),
              g.either(lambda: r.choice([15, -50, 50, 0]), odd),
              g.either(lambda: r.choice([0.01, 0.05, 1, 5]), odd),
              g.either(lambda: r.random() < 0.5, odd),
              g.either(lambda: r.choice([math.inf, 8, 7.5]), odd),
              g.either(lambda: r.random() < 0.3, odd),
              r.choice([1, 100, FUZZ_SPINS])]
    if r.random() < odd_shape:
        return g.any()
    return tuple(fields)


def settings_list(g):
    return hooked([a_setting(g) for _ in range(g.rng.randint(0, 5))], g)


def pockets(g):
    r = g.rng
    return hooked([g.either(lambda: r.randint(0, 36), 0.003) for _ in range(r.randint(0, 60))], g)


def few(value):
    """An odd count of sessions stays odd, but never asks for more than a few
    hundred sessions (an int of 2**31 sessions is a run of minutes)."""
    # The int's own value, whatever its class makes of comparisons.
    return 64 if isinstance(value, int) and int.__gt__(value, 256) else value


def run_args(g):
    """sessions, precision, seed, threads, limit, max_spins: small runs."""
    r = g.rng
    return [few(g.either(lambda: r.choice([0, 1, 8, 64]), 0.05)),
            g.either(lambda: r.choice([0.0, 0.2, 0.05]), 0.05),
            g.either(lambda: r.randint(0, 2**64 - 1), 0.05),
            g.either(lambda: r.choice([1, 2, 4]), 0.05),
            few(g.either(lambda: r.choice([0, 64, 256]), 0.05)),
            r.choice([None, 1, 100, FUZZ_SPINS])]  # None: each setting's own


def engine_call(name, make_args):
    """One call of the raw engine, the arguments by position as its functions
    take them; amounts that size a run (spins, sweeps, budgets of the flat
    chain) stay plausible, so that every call ends in milliseconds."""
    def make_call(module, g, env):
        return getattr(module, name)(*make_args(g))
    return make_call


def api_call(name, make_call_of):
    def make_call(module, g, env):
        return make_call_of(module, g)
    return make_call


def api_setting(odds, g):
    s = a_setting(g, odd=0.0, odd_shape=0.0)
    return odds.Setting(base_unit=s[0], balance=s[1], goal=s[2], max_loss=s[3],
                        percentage=s[4], step=s[5], rounding="live" if s[6] else "up",
                        table_max=None if s[7] == math.inf else s[7], la_partage=s[8])


def odd_cancel(g):
    """No cancel, mostly; now and then an object that is no event, or one
    whose is_set answers oddly."""
    roll = g.rng.random()
    if roll < 0.9:
        return None
    if roll < 0.95:
        return g.any()
    answer = g.any()
    return types.SimpleNamespace(is_set=lambda: answer)


def call_session_odds(odds, g):
    r = g.rng
    setting = api_setting(odds, g)
    return odds.session_odds(setting, sessions=few(g.either(lambda: r.choice([8, 64]), 0.03)),
                             state_budget=0,
                             max_spins=r.choice([100, FUZZ_SPINS]),
                             threads=g.either(lambda: r.choice([1, 2]), 0.03),
                             seed=r.randint(0, 1000), cancel=odd_cancel(g))


def call_rank_base_units(odds, g):
    r = g.rng
    candidates = hooked([g.either(lambda: r.choice([0.5, 1, 2, 5, 0.004, 60]), 0.05)
                         for _ in range(r.randint(0, 6))], g)
    return odds.rank_base_units(candidates, balance=r.choice([20, 100]), goal=r.choice([5, 10]),
                                max_loss=r.choice([10, 50]), sessions=r.choice([8, 32]),
                                max_spins=r.choice([100, FUZZ_SPINS]), threads=r.choice([1, 2]),
                                seed=r.randint(0, 1000))


def call_replay(odds, g):
    r = g.rng
    return odds.replay(api_setting(odds, g), pockets(g), g.either(lambda: r.randint(0, 36), 0.03),
                       max_spins=r.choice([1, 100, FUZZ_SPINS]))


def call_flat_or_bold(odds, g):
    r = g.rng
    setting = odds.Setting(base_unit=r.choice([1, 2, 5]), balance=r.choice([20, 100]),
                           goal=r.choice([5, 10]), max_loss=r.choice([10, 50]),
                           la_partage=r.random() < 0.3)
    return (odds.flat_odds if r.random() < 0.5 else odds.bold_odds)(setting, odd_cancel(g))


STRATEGY_AMOUNTS = ("base_unit", "initial_balance", "goal", "max_loss")
SESSION_PARAMS = ("casino", "table", "currency", "base_unit", "initial_balance", "goal",
                  "max_loss", "number", "to_addr", "version", "liveStats")

ENTRIES = [
    Entry("read_data_from_file", "strategy", 8, 150, strategy_call(
        "read_data_from_file", ("file_path",),
        lambda g, env: [env.a_path(g, g.either(lambda: g.rng.choice(FORM_CONTENTS)))[1]])),
    Entry("process_graded_progression", "strategy", 8, 200, strategy_call(
        "process_graded_progression", ("data",), lambda g, env: [g.any()])),
    Entry("round_number", "strategy", 20, 300, strategy_call(
        "round_number", ("number", "casino", "table", "currency", "direction"),
        lambda g, env: [g.amount(), identifier(g, "C"), identifier(g, "T"), identifier(g, "$"),
                        direction(g)])),
    Entry("Graded_Progression_Simulator", "strategy", 10, 200, strategy_call(
        "Graded_Progression_Simulator", STRATEGY_AMOUNTS, amounts(4),
        wheel=simulator_wheel)),
    Entry("Graded_Progression_Percentage", "strategy", 1, 25, strategy_call(
        "Graded_Progression_Percentage", STRATEGY_AMOUNTS, amounts(4), wheel=estimate_wheel)),
    Entry("Graded_Progression_Optimal_Base_Unit", "strategy", 1, 25, strategy_call(
        "Graded_Progression_Optimal_Base_Unit",
        ("casino", "table", "currency", "initial_balance", "goal", "max_loss"),
        lambda g, env: [identifier(g, "C"), identifier(g, "T"), identifier(g, "$"), g.amount(),
                        g.amount(), g.amount()],
        wheel=estimate_wheel)),
    Entry("Graded_Progression_Strategy", "strategy", 12, 300, strategy_call(
        "Graded_Progression_Strategy", SESSION_PARAMS, session_values, host_units=(0, 120),
        read_budget=True)),
    Entry("add_code_after_line", "installer", 3, 100,
          installer_call("add_code_after_line", ("file_path", "code_to_add", "target_line"))),
    Entry("add_code_after_two_lines", "installer", 3, 100,
          installer_call("add_code_after_two_lines", ("file_path", "code_to_add", "target_line"))),
    Entry("add_code_after_three_lines", "installer", 3, 100,
          installer_call("add_code_after_three_lines",
                         ("file_path", "code_to_add", "target_line"))),
    Entry("delete_blocks_from_html_file", "installer", 3, 100,
          installer_call("delete_blocks_from_html_file", ("file_path", "start_markers"))),
    Entry("delete_blocks_from_js_file", "installer", 3, 100,
          installer_call("delete_blocks_from_js_file", ("file_path", "start_markers"))),
    Entry("_odds.simulate", "engine", 1, 60, engine_call(
        "simulate", lambda g: [a_setting(g)] + run_args(g))),
    Entry("_odds.rank", "engine", 1, 60, engine_call(
        "rank", lambda g: [settings_list(g)] + run_args(g))),
    Entry("_odds.difference", "engine", 1, 40, engine_call(
        "difference", lambda g: [a_setting(g), a_setting(g)] + run_args(g)[:1] +
        run_args(g)[2:4] + [FUZZ_SPINS])),
    Entry("_odds.play_pockets", "engine", 1, 60, engine_call(
        "play_pockets", lambda g: [a_setting(g), pockets(g), g.either(lambda: 0, 0.05),
                                   g.rng.choice([1, 10, FUZZ_SPINS])])),
    Entry("_odds.exact", "engine", 1, 40, engine_call(
        "exact", lambda g: [a_setting(g), g.either(lambda: g.rng.choice([1, 1000, 65536]), 0.05),
                            g.either(lambda: 1e-9, 0.05), g.rng.choice([1, 100])])),
    Entry("_odds.compare", "engine", 1, 40, engine_call(
        "compare", lambda g: [a_setting(g), g.either(lambda: g.rng.choice(["flat", "bold"]), 0.05),
                              g.rng.choice([1, 1000, 65536]), g.rng.choice([1, 100])])),
    Entry("_odds.chain_size_estimate", "engine", 1, 40, engine_call(
        "chain_size_estimate", lambda g: [a_setting(g)])),
    Entry("_odds.base_unit_eligibility", "engine", 1, 40, engine_call(
        "base_unit_eligibility", lambda g: [g.amount(0.1) for _ in range(4)])),
    Entry("_odds.stream", "engine", 1, 40, engine_call(
        "stream", lambda g: [g.either(lambda: g.rng.randint(0, 2**64 - 1), 0.05),
                             g.either(lambda: g.rng.randint(0, 1000), 0.05),
                             g.either(lambda: g.rng.randint(0, 100), 0.05)])),
    Entry("odds.session_odds", "odds", 1, 30, api_call("session_odds", call_session_odds)),
    Entry("odds.rank_base_units", "odds", 1, 60, api_call("rank_base_units", call_rank_base_units)),
    Entry("odds.replay", "odds", 1, 60, api_call("replay", call_replay)),
    Entry("odds.flat_or_bold", "odds", 1, 20, api_call("flat_or_bold", call_flat_or_bold)),
]


def import_modules(folder):
    """Both modules; the installer's import edits the web files of an empty
    private folder (and only reports that they are missing)."""
    import Graded_Progression
    if "Add_strategy_Graded_Progression" not in sys.modules:
        had = hasattr(sys, "_MEIPASS")
        saved = getattr(sys, "_MEIPASS", None)
        sys._MEIPASS = str(folder)
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                import Add_strategy_Graded_Progression  # noqa: F401
        finally:
            if had:
                sys._MEIPASS = saved
            else:
                del sys._MEIPASS
    from graded_progression_sim import odds
    return {"strategy": Graded_Progression,
            "installer": sys.modules["Add_strategy_Graded_Progression"],
            "engine": odds._odds, "odds": odds}


def one_call(entry, modules, g, env):
    """Makes one call; returns "returned" or the name of the exception raised.
    Harness failures and anything that is not an Exception propagate."""
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            entry.make_call(modules[entry.module], g, env)
    except HarnessFailure:
        raise
    except SystemError as e:
        raise HarnessFailure(f"{entry.name} broke the error indicator: {e!r}") from e
    except Exception as e:
        if entry.module == "strategy":
            check_traceback_entry(entry.name, g, e)
        return type(e).__name__
    return "returned"


ONE_ARGUMENT = ("read_data_from_file", "process_graded_progression")

# The module's functions that each one calls in turn, outermost first: an error
# raised inside one of them carries its entry too, below the caller's.
CALLED_WITHIN = {
    "Graded_Progression_Simulator": [("round_number",)],
    "Graded_Progression_Percentage": [("Graded_Progression_Simulator", "round_number")],
    "Graded_Progression_Optimal_Base_Unit": [("Graded_Progression_Simulator", "round_number")],
    "Graded_Progression_Strategy": [("read_data_from_file",), ("process_graded_progression",),
                                    ("round_number",)],
}


def check_traceback_entry(name, g, error):
    """An error that leaves a strategy function gains one traceback entry that
    names it, and no other entry of the module but those of the module's
    functions it was running (unless the host called into the module meanwhile,
    or the interpreter refused the arguments first). The form file reader that
    the driver puts in place for a session is the module's own function called
    from Python, and adds its entry."""
    accepted = g.positional_call if name in ONE_ARGUMENT else g.exact_call
    if not accepted or getattr(g, "reentered", False):
        return
    entries, tb = [], error.__traceback__
    while tb is not None:  # the names only: extract_tb would read every source file
        entries.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    reader = "Graded_Progression.read_data_from_file"
    own = [e for e in entries if e.startswith("Graded_Progression.")
           and (e != reader or name == "read_data_from_file")]
    inner = tuple(e.removeprefix("Graded_Progression.") for e in own[1:])
    if own[:1] != [f"Graded_Progression.{name}"] or not any(
            chain[:len(inner)] == inner for chain in CALLED_WITHIN.get(name, [()])):
        raise HarnessFailure(f"{name} raised {error!r} with the entries {own}") from error


def scratch_folder():
    """A temporary folder, in memory where the system has such a place: the
    calls write their files again and again."""
    shm = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    return tempfile.TemporaryDirectory(dir=shm)


@contextlib.contextmanager
def appdata(env):
    saved = os.environ.get("APPDATA")
    os.environ["APPDATA"] = str(env.appdata)
    try:
        yield
    finally:
        if saved is None:
            del os.environ["APPDATA"]
        else:
            os.environ["APPDATA"] = saved


def long_run(calls, seed, only=None, trace=False, gc_stress=False, modules_only=None):
    from graded_progression_sim import HOST_PATH
    sys.path.insert(0, str(HOST_PATH))
    entries = [e for e in ENTRIES if modules_only is None or e.module in modules_only]
    weights = [e.weight for e in entries]
    outcomes = {e.name: Counter() for e in entries}
    seconds = Counter()
    started = time.perf_counter()
    with scratch_folder() as folder:
        env = Env(folder)
        modules = import_modules(env.folder / "web")
        os.chdir(env.folder)  # a text argument taken for a relative path stays inside
        with appdata(env):
            indices = [only] if only is not None else range(calls)
            if gc_stress:
                gc.set_threshold(1, 1, 1)
            for i in indices:
                rng = random.Random(f"{seed}:{i}")
                entry = rng.choices(entries, weights)[0]
                if trace:
                    print(f"call {i}: {entry.name}", file=sys.stderr, flush=True)
                before = time.perf_counter()
                outcome = one_call(entry, modules, Generator(rng), env)
                seconds[entry.name] += time.perf_counter() - before
                outcomes[entry.name][outcome] += 1
    total = sum(sum(c.values()) for c in outcomes.values())
    return {"calls": total, "seed": seed, "seconds": round(time.perf_counter() - started, 1),
            "per_entry": {name: dict(c) for name, c in outcomes.items()},
            "seconds_per_entry": {name: round(t, 2) for name, t in seconds.items()}}


def main():
    # Texts hash alike in every run, so that a call replays exactly.
    if os.environ.get("PYTHONHASHSEED") != "0":
        os.environ["PYTHONHASHSEED"] = "0"
        os.execv(sys.executable, [sys.executable, *sys.orig_argv[1:]])
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=100_000)
    parser.add_argument("--seed", default="1")
    parser.add_argument("--only", type=int, help="make only call N of the seed")
    parser.add_argument("--trace", action="store_true", help="name each call before it is made")
    parser.add_argument("--gc-stress", action="store_true",
                        help="collect garbage at (almost) every allocation: slow, but finds "
                             "objects that the collector sees half made")
    parser.add_argument("--modules", help="only the entries of these modules, comma-separated "
                                           "(strategy, installer, engine, odds)")
    args = parser.parse_args()
    modules_only = set(args.modules.split(",")) if args.modules else None
    print(json.dumps(long_run(args.calls, args.seed, args.only, args.trace, args.gc_stress,
                              modules_only)))


if __name__ == "__main__":
    main()
