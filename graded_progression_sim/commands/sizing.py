"""Engine work sized before it runs: a short pilot of the same setting tells how
long the request would take; a request longer than ``--max-seconds`` is
refused (exit 2) before it starts, and a long one shows a progress bar of the
time it was sized at."""

import math
import threading
import time
from contextlib import contextmanager

from ..shared_constants import Z95 as _Z95
from .common import UsageError, number

DEFAULT_MAX_SECONDS = 120
#: Runs sized at less than this show no progress bar.
LONG_RUN = 2.0
#: The pilot plays sessions until it has taken this long (or played enough).
PILOT_SECONDS = 0.05
PILOT_START = 64
PILOT_LEAST = 4096
#: Sessions of one block, the engine's share of work for one thread.
BLOCK_SESSIONS = 4096
#: The sessions of a run by precision that only fit the engine's control
#: variates (and are not averaged).
CONTROL_PILOT = 16384


def add_max_seconds(group):
    group.add_argument("--max-seconds", type=number, default=DEFAULT_MAX_SECONDS,
                       metavar="S",
                       help="refuse, before it starts, a request that a short pilot sizes "
                            f"at more than S seconds (default {DEFAULT_MAX_SECONDS})")


def check_max_seconds(args):
    if not args.max_seconds > 0:
        raise UsageError(f"--max-seconds must be positive, not {args.max_seconds:g}")


class Pilot:
    """How fast the engine plays one setting here, and its chance, from a few
    sessions on one thread; the run itself shares its blocks of sessions out
    to every thread."""

    def __init__(self, odds, setting, threads=None, *, chain=True):
        native = setting._native()
        self.workers = odds._threads(threads)
        n = PILOT_START
        while True:
            start = time.perf_counter()
            d = odds._odds.simulate(native, n, 0.0, 0x5EED, 1, odds.MAX_SESSIONS)
            seconds = time.perf_counter() - start
            # At least PILOT_LEAST sessions, so that the variance ratio is
            # measured on enough of them (a few milliseconds).
            if (seconds >= PILOT_SECONDS and n >= PILOT_LEAST) or n >= 64_000:
                break
            n *= 4
        self.rate = d["sessions"] / max(seconds, 1e-6)      # sessions a second, one thread
        self.success = d["successes"] / d["sessions"]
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
        self.chain_seconds = 0.0
        estimate = odds._odds.chain_size_estimate(native)
        if chain and estimate * 4 <= odds.DEFAULT_STATE_BUDGET:
            budget = 1 << 16
            start = time.perf_counter()
            odds._odds.exact(native, budget, odds.EXACT_TOLERANCE / 10, 100_000)
            took = time.perf_counter() - start
            # The chain grows to the states it needs; its time with them.
            self.chain_seconds = took * max(1.0, 4 * estimate / budget)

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
        threads = min(self.workers, max(1, math.ceil(sessions / BLOCK_SESSIONS)))
        return sessions / (self.rate * threads * 0.75)


def seconds_text(seconds):
    if seconds < 0.1:
        return f"{seconds:.1g} s"               # a tiny limit is still shown beaten
    if seconds < 90:
        return f"{seconds:.0f} s" if seconds >= 10 else f"{seconds:.1f} s"
    if seconds < 5400:
        return f"{seconds / 60:.0f} minutes"
    return f"{seconds / 3600:,.1f} hours"


def refuse_if_too_long(args, seconds, what, where="here"):
    """Exit 2 before anything runs when the request is sized above --max-seconds."""
    if seconds > args.max_seconds:
        raise UsageError(f"{what} would take about {seconds_text(seconds)} {where}, more than "
                         f"--max-seconds {args.max_seconds:g}: ask for less, or allow more "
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
