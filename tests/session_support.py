"""Helpers for the live-session tests: a fake clock and date, a way to run the
module or its Python twin against a scripted host, and a strict comparison of
the host calls they make."""

import contextlib
import math
from datetime import datetime

import _host_backend
from scripted_host import ScriptedHost

LABELS = {
    "red": "Graded Progression on Red",
    "black": "Graded Progression on Black",
    "even": "Graded Progression on Even",
    "odd": "Graded Progression on Odd",
    "low": "Graded Progression on 1-18",
    "high": "Graded Progression on 19-36",
}
# A number that wins each bet.
WINNING = {"red": 1, "black": 2, "even": 2, "odd": 1, "low": 1, "high": 19}

ARGUMENTS = dict(casino="Casino", table="Table 1", currency="EUR", base_unit=2,
                 initial_balance=100, goal=10, max_loss=50, number=None,
                 to_addr="player@example.com", version="v2", liveStats=False)


class FakeClock:
    """Stands in for the module global ``time``: no real waiting. ``sleep`` is
    recorded among the host's calls, so that its place between them shows."""

    def __init__(self, host, times=(1000.0, 1042.5)):
        self.host = host
        self.times = list(times)
        self.reads = 0

    def time(self):
        value = self.times[min(self.reads, len(self.times) - 1)]
        self.reads += 1
        return value

    def sleep(self, seconds):
        self.host.record("sleep", (seconds,))


class FixedDatetime(datetime):
    """Stands in for the module global ``datetime``."""

    moment = datetime(2025, 3, 5, 18, 30)

    @classmethod
    def now(cls, tz=None):
        return cls.moment


@contextlib.contextmanager
def patched(target, **names):
    saved = {name: getattr(target, name) for name in names}
    for name, value in names.items():
        setattr(target, name, value)
    try:
        yield
    finally:
        for name, value in saved.items():
            setattr(target, name, value)


def script(host, **options):
    """Scripts the test's host afresh with ScriptedHost's options."""
    host.__init__(**options)
    return host


def arguments(**overrides):
    args = dict(ARGUMENTS, **overrides)
    if args["number"] is None:
        args["number"] = [50, LABELS["red"]]
    return args


def play(target, host, *, times=(1000.0, 1042.5), **overrides):
    """Runs one session of `target` (the module or the model) against `host`,
    with the fake clock and date; returns the arguments it was called with."""
    args = arguments(**overrides)
    with patched(target, time=FakeClock(host, times), datetime=FixedDatetime):
        target.Graded_Progression_Strategy(**args)
    return args


def outcome(target, host_options, **overrides):
    """Plays one session with a fresh host; returns (calls, error). A `number`
    list is copied first, since the session converts it in place."""
    if isinstance(overrides.get("number"), list):
        overrides["number"] = list(overrides["number"])
    scripted = ScriptedHost(**host_options)
    try:
        with _host_backend.using(scripted):
            play(target, scripted, **overrides)
        error = None
    except Exception as e:  # the comparison is of the failure itself
        error = e
    return scripted.calls, error


def same(a, b):
    """Equal values of the same types, all the way down; floats to the bit."""
    if type(a) is not type(b):
        return False
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, float):
        if math.isnan(a):
            return math.isnan(b)
        return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)
    return a == b


def first_difference(calls_a, calls_b):
    """Index and the two calls where two call lists first differ, or None."""
    for i, (x, y) in enumerate(zip(calls_a, calls_b)):
        if not same(x, y):
            return i, x, y
    if len(calls_a) != len(calls_b):
        n = min(len(calls_a), len(calls_b))
        return n, calls_a[n:n + 1], calls_b[n:n + 1]
    return None


def stakes(calls):
    """The amount of every bet laid, in order."""
    return [c.args[3] for c in calls if c.name == "find_best_combination"]


def saved(calls):
    """(spins, balances, session record, e-mail call) of the report."""
    spins, balances = [c.args[0] for c in calls if c.name == "save_balance"]
    (record,) = [c.args[0] for c in calls if c.name == "save_data"]
    (email,) = [c for c in calls if c.name == "send_email"]
    return spins, balances, record, email


def stake_roundings_per_bet(calls):
    """How many times the stake rounding asked for the chip list before each bet
    was laid (0 for a base stake, 2 for a scaled one), and after the last one."""
    counts, n = [], 0
    for c in calls:
        if c.name == "get_base_units":
            n += 1
        elif c.name == "find_best_combination":
            counts.append(n)
            n = 0
    return counts, n
