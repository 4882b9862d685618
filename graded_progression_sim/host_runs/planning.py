"""Running the strategy module's estimates against the simulated casino.

``planning_run`` loads the module, seeds the interpreter's shared generator
(from which the simulator draws) and makes the casino list the host for the
module's estimates and search. Everything is asked of the module through its own
functions; what it prints while it plans ("Please wait ...") is read from
standard output and becomes a note on the terminal instead of a line of the
results.
"""

import io
import random
from contextlib import closing, contextmanager, redirect_stdout
from dataclasses import dataclass

from ..casinos import ESTIMATE_TABLE
from ..shared_constants import Z95, wilson_interval  # noqa: F401 (Z95: for callers)
from ..table import SimulatedCasino
from ..cli.errors import Failure, one_line
from .strategy import active_host, load_strategy

SESSIONS = 1000  # the estimate's number of simulated sessions
@dataclass
class Estimate:
    """One base unit's estimate: the module's percentage and its interval."""

    percentage: float
    sessions: int = SESSIONS

    @property
    def successes(self):
        return round(self.percentage * self.sessions / 100)

    @property
    def interval(self):
        low, high = wilson_interval(self.successes, self.sessions)
        return 100 * low, 100 * high

    def overlaps(self, other):
        low, high = self.interval
        other_low, other_high = other.interval
        return low <= other_high and other_low <= high

    def lines(self):
        low, high = self.interval
        return [f"Chance of reaching the goal: {self.percentage:.1f}% "
                f"({self.successes} of {self.sessions} simulated "
                f"{'session' if self.sessions == 1 else 'sessions'})",
                f"95% Wilson interval: {low:.1f}% to {high:.1f}%"]

    def document(self):
        low, high = self.interval
        return {"chance_percent": self.percentage, "successes": self.successes,
                "sessions": self.sessions,
                "interval_percent": [round(low, 2), round(high, 2)]}


def interval_note():
    casino, table, currency = ESTIMATE_TABLE
    return (
        f"The 95% interval holds the success rates that fit this count of {SESSIONS} "
        "simulated sessions: about 19 in 20 intervals made this way hold the true rate. "
        "That rate is the simulation's, which always raises stakes by 15% after a loss, "
        f"bets on 1-18 and rounds stakes as {table} at {casino} in {currency} does, "
        "whatever you choose for live play; it promises nothing for a real table.")


def single_zero_note(spec):
    """For a double-zero table, the one line that says the module's own
    estimate and search keep their single-zero wheel (their simulation is a
    fixed model, whatever the table); None for any other."""
    if spec.zeros != 2:
        return None
    return "Note: the host's own estimate and search always play a single-zero wheel."


def check_estimate_table(casinos):
    try:
        casinos.find(*ESTIMATE_TABLE)
    except LookupError:
        casino, table, currency = ESTIMATE_TABLE
        raise Failure(f"the casino list has no table {table!r} at {casino!r} in {currency!r}: "
                      "the simulation rounds its stakes as that table does") from None


class Notes(io.TextIOBase):
    """Standard output while the module plans: each line it prints becomes a
    note on the terminal instead of a line of the results (a line just shown is
    not shown again: the module says "Please wait" at each estimate)."""

    def __init__(self, output):
        self.output = output
        self.pending = ""
        self.last = None

    def writable(self):
        return True

    def write(self, text):
        *lines, self.pending = (self.pending + text).split("\n")
        for line in lines:
            self._note(line)
        return len(text)

    def _note(self, line):
        if line != self.last:
            self.output.note(line)
            self.last = line

    def close(self):
        if self.pending:
            self._note(self.pending)
            self.pending = ""
        super().close()


@contextmanager
def planning_run(output, casinos, *, seed, sessions, what):
    """Yields ``(gp, progress)`` for the block that runs an estimate or a search:
    the module with the simulated casino as its host, the interpreter's shared
    generator seeded (when a seed is given), the module's printed lines turned
    into notes, and a progress bar of ``sessions`` for the block to advance."""
    gp = load_strategy()
    if seed is not None:
        random.seed(seed)
    with output.progress("sessions", total=sessions) as progress:
        try:
            with active_host(SimulatedCasino(casinos)), closing(Notes(output)) as notes, \
                    redirect_stdout(notes):
                yield gp, progress
        except (Failure, KeyboardInterrupt, BrokenPipeError):
            raise
        except Exception as error:
            raise Failure(one_line(f"the {what} failed: {type(error).__name__}: {error}")) \
                from None


def beside_threads():
    """The threads the odds engine plays on beside the module's planning: every
    core but the one the module holds (its answers are the same on any number)."""
    import os

    return max(1, (os.cpu_count() or 2) - 1)


@contextmanager
def alongside(work):
    """Runs ``work(cancel)`` on a thread of its own while the block runs, and
    waits for it after; what it raised is raised then. When the block fails or
    is stopped, ``cancel`` (a threading.Event) is set and the work's own outcome
    is not heard. The module's estimates hold the interpreter's lock on one
    core; the odds engine plays beside them without it, on the others."""
    import threading

    cancel = threading.Event()
    outcome = []

    def target():
        try:
            work(cancel)
        except BaseException as error:      # handed to the waiting thread
            outcome.append(error)

    thread = threading.Thread(target=target, name="alongside", daemon=True)
    thread.start()
    try:
        yield
        thread.join()
    except BaseException:
        cancel.set()
        thread.join()
        raise
    if outcome:
        raise outcome[0]
