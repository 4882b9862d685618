"""Engine work sized before it runs: a short pilot of the same setting tells how
long the request would take; a request longer than ``--max-seconds`` is
refused (exit 2) before it starts, and a long one shows a progress bar of the
time it was sized at."""

import math
import threading
import time
from contextlib import contextmanager

from ..cli.errors import UsageError
from ..readings.amounts import about, number
from ..shared_constants import Z95 as _Z95

DEFAULT_MAX_SECONDS = 120
#: Runs sized at less than this show no progress bar.
LONG_RUN = 2.0
#: The pilot is the run's first sessions: this many, or the run's own count
#: when it is smaller; played on the run's threads, seed and spin limit.
PILOT_SESSIONS = 16384
PILOT_START = 64
#: Spins a second on one thread that no engine reaches: a floor on the time
#: of sessions that play to the spin limit.
FASTEST_SPINS = 1e9
#: A pilot may always take this long, however small its share of the limit.
MIN_PILOT_SECONDS = 0.05
#: Sessions of one block, the engine's share of work for one thread.
BLOCK_SESSIONS = 4096
#: The sessions of a run by precision that only fit the engine's control
#: variates (and are not averaged).
CONTROL_PILOT = 16384
#: The fewest sessions a run by precision plays: its controls' pilot and one block.
PRECISION_LEAST = CONTROL_PILOT + BLOCK_SESSIONS


def add_max_seconds(group):
    group.add_argument("--max-seconds", type=number, default=DEFAULT_MAX_SECONDS,
                       metavar="S",
                       help="refuse, before it starts, a request that a short pilot sizes "
                            f"at more than S seconds (default {DEFAULT_MAX_SECONDS})")


def limit_text(seconds):
    """--max-seconds as the tool shows a figure: 120, 0.5, 100,000,000 (not 1e+08)."""
    if seconds == int(seconds) and abs(seconds) < 10 ** 21:
        return f"{int(seconds):,}"
    return f"{seconds:g}"


def check_max_seconds(args):
    if not args.max_seconds > 0:
        raise UsageError(f"--max-seconds must be positive, not {limit_text(args.max_seconds)}")


class PilotTooLong(UsageError):
    """The pilot did not end in the time that the request's share of it may take."""


class _Stop(Exception):
    pass


def _deadline(seconds):
    """The engine's poll for a pilot that may take at most ``seconds``."""
    if seconds is None:
        return None
    end = time.monotonic() + seconds

    def poll():
        if time.monotonic() > end:
            raise _Stop
    return poll


class Pilot:
    """How fast the engine plays one setting here, and its chance, from the
    run's own first sessions (its seed, its spin limit, its threads).

    ``least``: the fewest sessions of this setting the request plays, and
    ``max_seconds`` the time it may take: the pilot may then take the share of
    that time its sessions are of ``least``, and a pilot that does not end by
    then is refused (PilotTooLong) in the usual line of a request too long, as
    is a chain that does not end in the time it may take. Without
    ``max_seconds`` nothing is timed out."""

    def __init__(self, odds, setting, threads=None, *, chain=True, seed=0, max_spins=None,
                 max_seconds=None, least=None, what="this request", sessions=None):
        native = setting._native()
        self.workers = odds._threads(threads)
        max_spins = odds.MAX_SPINS if max_spins is None else max_spins
        n = PILOT_SESSIONS if sessions is None else max(1, min(sessions, PILOT_SESSIONS))
        least = max(n, least or n)
        share = None if max_seconds is None else max_seconds * self._scale(n, least)
        self._what, self._max_seconds = what, max_seconds
        self._least, self._sized = least, None
        self.chain_seconds = 0.0
        self.never = 0.0
        estimate = odds._odds.chain_size_estimate(native)
        if chain and estimate * 4 <= odds.DEFAULT_STATE_BUDGET:
            budget = 1 << 16
            start = time.perf_counter()
            d = self._timed(lambda poll: odds._odds.exact(
                native, budget, odds.EXACT_TOLERANCE / 10, 100_000, poll), max_seconds,
                "its exact chain", 0)
            took = time.perf_counter() - start
            self.never = d["never"]
            # The chain grows to the states it needs; its time with them.
            self.chain_seconds = took * max(1.0, 4 * estimate / budget)
            # Sessions that never end play to the spin limit, every one: at
            # least this long, were every thread faster than any can be.
            floor = least * self.never * max_spins / (FASTEST_SPINS * self.workers)
            if max_seconds is not None and floor > max_seconds:
                raise PilotTooLong(self._refusal(floor, max_spins, (
                    f"{self.never:.1%} of the sessions never end, and each plays "
                    f"{max_spins:,} spins (--max-spins)")))
        # In stages of 64 and 8 times fewer sessions first: a request far too
        # long is refused from the first stage that takes a while, and one
        # stopped at its deadline is sized from the last stage that ended.
        began = time.monotonic()
        for stage in sorted({max(1, n // 64), max(1, n // 8), n}):
            left = None if share is None else max(share, MIN_PILOT_SECONDS) - (
                time.monotonic() - began)
            start = time.perf_counter()
            d = self._timed(lambda poll, stage=stage: odds._odds.simulate(
                native, stage, 0.0, seed, self.workers, odds.MAX_SESSIONS, max_spins, poll),
                left, f"its first {stage:,} sessions", stage, max_spins=max_spins,
                elapsed=time.monotonic() - began)
            seconds = time.perf_counter() - start
            self._sized = seconds / self._scale(stage, least)
            # A stage of a few sessions mostly times the threads' start: only
            # one that took a while sizes the request alone.
            if (max_seconds is not None and self._sized > max_seconds and stage < n
                    and seconds >= MIN_PILOT_SECONDS):
                raise PilotTooLong(self._refusal(self._sized, max_spins))
            if stage == n:
                break
        threads = self._threads_for(n)
        # Sessions a second on one thread.
        self.rate = d["sessions"] / max(seconds, 1e-6) / threads
        self.sessions = d["sessions"]
        self.success = d["successes"] / d["sessions"]
        self.cut = d["cut"] / d["sessions"]
        # How many times the engine's control variates cut the variance of its
        # chance here: a run by precision needs that many times fewer sessions.
        chance = d.get("chance", {})
        ratio = chance.get("variance_ratio", 1.0) if chance.get("controlled") else 1.0
        self.variance_ratio = min(max(ratio, 1.0), 1e4)
        # The profit's mean and spread, for sizing campaigns.
        start = round(setting.balance, 2)
        pairs = [(b - start, c) for b, c in d["final_balances"]]
        total = sum(c for _, c in pairs) or 1
        self.profit_mean = sum(x * c for x, c in pairs) / total
        self.profit_sd = math.sqrt(max(sum((x - self.profit_mean) ** 2 * c for x, c in pairs)
                                       / total, 0.0))

    def _threads_for(self, sessions):
        """The threads a run of ``sessions`` plays on: one a block of sessions."""
        return min(self.workers, max(1, math.ceil(sessions / BLOCK_SESSIONS)))

    def _scale(self, part, whole):
        """The share of the time of ``whole`` sessions that ``part`` of them
        take: fewer sessions, and played on fewer threads when they fill fewer
        blocks (a small stage on one thread sizes a run on all of them)."""
        return part / whole * self._threads_for(whole) / self._threads_for(part)

    def _timed(self, call, seconds, part, sessions, *, max_spins=None, elapsed=0.0):
        """``call(poll)`` stopped after ``seconds``: then the request is refused,
        sized from ``sessions`` that did not end in that time (0: from the
        limit alone)."""
        try:
            return call(_deadline(seconds))
        except _Stop:
            pass
        # At least the time the pilot's share of the request was given, and
        # at least what the last stage that ended says.
        took = elapsed + max(seconds or 0.0, 0.0)
        sized = max(self._max_seconds, self._sized or 0.0,
                    took / self._scale(sessions, self._least) if sessions else 0.0)
        raise PilotTooLong(self._refusal(sized, max_spins, f"{part} did not end within "
                                                           f"{seconds_text(took)}"))

    def _refusal(self, seconds, max_spins, why=None):
        if self.never > 0:
            advice = ("some sessions stake nothing and never end: cut them with a lower "
                      "--max-spins, or allow more with --max-seconds")
        elif why is not None and max_spins is not None and max_spins > 10**6:
            advice = ("ask for less, cut long sessions with a lower --max-spins, or allow "
                      "more with --max-seconds")
        else:
            advice = "ask for less, or allow more with --max-seconds"
        return (f"{self._what} would take {about_seconds(seconds)} here, more than "
                f"--max-seconds {limit_text(self._max_seconds)}: "
                + (f"at the least ({why}); " if why else "") + advice)

    def sessions_for(self, sessions, precision, default):
        """The sessions a run by count or by precision would play."""
        if sessions is not None:
            return sessions
        if precision is not None:
            p = min(max(self.success, 1e-3), 1 - 1e-3)
            plain = _Z95 ** 2 * p * (1 - p) / precision ** 2
            if self.variance_ratio > 1:
                return max(PILOT_START, CONTROL_PILOT + math.ceil(plain / self.variance_ratio))
            return max(PILOT_START, math.ceil(plain))
        return default

    def seconds(self, sessions):
        """A run's time: its blocks of sessions on the threads, at about three
        quarters of a thread's own rate each (the machine is shared)."""
        threads = self._threads_for(sessions)
        return sessions / (self.rate * threads * 0.75)


def seconds_text(seconds):
    if seconds < 0.1:
        return f"{seconds:.1g} s"               # a tiny limit is still shown beaten
    if seconds < 90:
        return f"{seconds:.0f} s" if seconds >= 10 else f"{seconds:.1f} s"
    if seconds < 5400:
        return f"{seconds / 60:.0f} minutes"
    hours = seconds / 3600
    if hours < 1000:
        return f"{hours:,.1f} hours"
    if hours < BILLION:
        return f"{about(round(hours))} hours"    # its tenths or its digits tell nothing
    return "more than a billion hours"


#: Beyond a billion hours a time reads as such, as a chance below one in a
#: billion does.
BILLION = 10 ** 9


def about_seconds(seconds):
    """A sized time as a refusal says it: "about 2.1 hours", "more than a
    billion hours"."""
    text = seconds_text(seconds)
    return text if text.startswith(("about ", "more than ")) else f"about {text}"


def refuse_if_too_long(args, seconds, what, where="here"):
    """Exit 2 before anything runs when the request is sized above --max-seconds."""
    if seconds > args.max_seconds:
        raise UsageError(f"{what} would take {about_seconds(seconds)} {where}, more than "
                         f"--max-seconds {limit_text(args.max_seconds)}: ask for less, or allow more "
                         "with --max-seconds")


@contextmanager
def sized_progress(output, seconds, what):
    """A progress bar of the time a run was sized at, for runs sized as long:
    the engine works without telling how far it is, so the bar shows the time
    spent against the time expected (it stops short of the end until done)."""
    if seconds < LONG_RUN or not output.interactive:
        yield
        return
    bar = output.progress("%", total=100)
    done = threading.Event()
    status = f"{what}, sized at {seconds_text(seconds)}"

    def tick():
        start = time.perf_counter()
        shown = 0
        while not done.wait(0.2):
            share = min(99, int(100 * (time.perf_counter() - start) / seconds))
            if share > shown:
                bar.advance(share - shown, status=status)
                shown = share

    thread = threading.Thread(target=tick, daemon=True)
    thread.start()
    try:
        yield
    finally:
        done.set()
        thread.join()
        bar.finish()
