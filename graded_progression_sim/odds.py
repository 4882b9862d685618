"""The truth about a session: precise odds of the Graded Progression.

The host's estimate plays 1000 sessions and is good to about three percentage
points. This module asks the native engine (``graded_progression_sim._odds``)
the same question about the same game: sessions played with exactly the
simulator's rules and arithmetic (the raise, the shrink after a win, the cap at
the high-water mark, stakes rounded up to the table's step, the amounts'
two-place rounding, all on the same doubles), by the million on every core, or,
where the progression's chain is small enough, exactly. Beside it, flat and bold
play on the same goal and max loss, solved exactly, and a ranking of base
stakes on common random numbers.

Typical use::

    from graded_progression_sim import odds

    s = odds.Setting(base_unit=1, balance=100, goal=10, max_loss=50)
    r = odds.session_odds(s, precision=0.0005)
    print(r.success, r.success_low, r.success_high, r.expected_profit)
    print(r.flat.success, r.bold.success)

The same seed gives the same answer whatever the number of threads: every
session has its own random stream, keyed by the seed and the session's number.
Every run is bounded and stoppable: a session is cut after ``max_spins`` spins
(reported as its own ending, ``spin_limit``), long runs release the
interpreter's lock, stop with ``KeyboardInterrupt`` within a fraction of a
second when Ctrl-C comes, and with :class:`Cancelled` when the ``cancel`` event
given to them is set (from any thread). docs/odds-engine-limits.md has the
details.
"""

from __future__ import annotations

import functools
import math
import numbers
import os
from dataclasses import asdict, dataclass, field
from typing import Any, Literal, Sequence


def _load_engine():
    """The native engine: this package's own ``_odds``, or, when this package
    is imported from a source tree (which holds no built modules), the one
    installed with the package elsewhere on the path."""
    try:
        from . import _odds as engine
        return engine
    except ImportError:
        pass
    import importlib.machinery
    import importlib.util
    import sys
    from pathlib import Path

    here = Path(__file__).resolve().parent
    for entry in sys.path:
        folder = Path(entry or ".").resolve() / __package__
        if folder == here or not folder.is_dir():
            continue
        for suffix in importlib.machinery.EXTENSION_SUFFIXES:
            path = folder / f"_odds{suffix}"
            if path.is_file():
                name = f"{__package__}._odds"
                spec = importlib.util.spec_from_file_location(name, path)
                engine = importlib.util.module_from_spec(spec)
                spec.loader.exec_module(engine)
                sys.modules[name] = engine
                return engine
    raise ImportError("the odds engine graded_progression_sim._odds is not built; "
                      "install the project (pip install .)")


_odds = _load_engine()

__all__ = [
    "ENDINGS", "QUANTILES", "Setting", "Comparison", "Odds", "RankRow", "Ranking", "Spin",
    "Replay", "Cancelled", "Campaign", "session_odds", "flat_odds", "bold_odds",
    "rank_base_units", "replay", "campaign_odds", "RunStart", "start_run", "plan_sessions",
    "threads_of", "chain_size", "exact_chain", "Z95",
    "HostEstimates", "replay_host_estimates",
]

Rounding = Literal["up", "live"]

#: The ways a session ends, as the keys of :attr:`Odds.endings`.
#: ``goal``: the balance reached the target; ``loss_limit``: the previous or the
#: new stake would have taken the balance below the floor; ``table_limit``: the
#: stake passed the table's maximum; ``spin_limit``: the session was still going
#: after the most spins a session may play, and was cut there. (A stake that
#: rounds down to nothing is placed as the live session places it: the balance
#: stays, the depth still moves.)
ENDINGS = ("goal", "loss_limit", "table_limit", "spin_limit")

#: The quantiles reported for the spins and the largest stake of a session.
QUANTILES = (0.5, 0.9, 0.99)

#: Sessions played when neither ``sessions`` nor ``precision`` is given.
DEFAULT_SESSIONS = 1_000_000
#: Sessions per candidate of a ranking when neither is given.
DEFAULT_RANK_SESSIONS = 200_000
#: A run by precision stops here at the latest, and no run plays more.
MAX_SESSIONS = 10_000_000_000
#: A session is cut after this many spins unless told otherwise: far beyond the
#: sessions of any ordinary setting (tens to thousands of spins), and about a
#: second of one core's time. The engine's own default.
MAX_SPINS = _odds.DEFAULT_MAX_SPINS
#: Sessions of one block: a thread's share of work, and the step by which a
#: run by precision grows.
BLOCK_SESSIONS = _odds.BLOCK_SESSIONS
#: A run's control pilot at most: its first sessions, whose only use is fitting
#: the control variates' coefficients (a quarter of a run of fewer than four
#: times as many). A run by precision plays at least this and one block.
PILOT_SESSIONS = _odds.PILOT_SESSIONS
PRECISION_LEAST = PILOT_SESSIONS + BLOCK_SESSIONS
#: The two-sided 95 % normal quantile of the engine's intervals.
Z95 = _odds.Z95
#: Candidates of one ranking at most: every one is played on every session.
MAX_CANDIDATES = 10_000
#: A replayed session is cut after this many spins unless told otherwise, and
#: a replay may ask for at most REPLAY_SPINS_LIMIT: every spin is kept.
REPLAY_SPINS = 1_000_000
REPLAY_SPINS_LIMIT = 10_000_000
#: Sessions played for the quantiles when the chain answers the rest exactly.
QUANTILE_SESSIONS = 200_000
#: The exact chain is used when the mass it leaves unabsorbed is at most this.
EXACT_TOLERANCE = 1e-9
#: States of the flat and bold chains at most (one per balance).
COMPARISON_BUDGET = 20_000_000
#: The exact chain is first tried with this many states, then with 8 times as
#: many, up to the state budget.
FIRST_CHAIN_BUDGET = 1 << 16
#: The exact chain's states at most unless told otherwise: 4,194,304, the third
#: step, which a chain reaches in about 3 s. The chain is tried up to the whole
#: budget, so a larger one costs its time (20 million states: about 20 s).
DEFAULT_STATE_BUDGET = 1 << 22

#: The largest amount the engine plays: up to it every amount and every stake
#: of a session is exact in its arithmetic on doubles and whole cents.
AMOUNT_LIMIT = _odds.AMOUNT_LIMIT


class Cancelled(Exception):
    """A run stopped because its ``cancel`` event was set."""


def _poll(cancel: Any):
    """The engine's poll for a run: called every few hundredths of a second on
    the thread that waits for the run, it raises to stop it. Always a Python
    function, so that an exception sent to that thread (for example by
    ``PyThreadState_SetAsyncExc``) stops the run too."""
    if cancel is None:
        return lambda: None
    if not callable(getattr(cancel, "is_set", None)):
        raise TypeError(f"cancel must be a threading.Event (or have is_set()), "
                        f"not {type(cancel).__name__}")

    def check() -> None:
        if cancel.is_set():
            raise Cancelled("the run was cancelled")
    return check


def _amount(name: str, value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be an int or a float, not {type(value).__name__}")
    if isinstance(value, float) and not math.isfinite(value):
        raise ValueError(f"{name} must be a finite amount, not {value!r}")
    if abs(value) > AMOUNT_LIMIT:
        raise ValueError(f"{name} must be at most 2**36 in magnitude, not {value!r}")
    return float(value)


@functools.lru_cache(maxsize=1024)
def _terms(native: tuple) -> dict[str, float]:
    """The amounts a setting's session plays and the terms it derives from
    them, as the engine computes them (its floor, target, first stake...)."""
    return _odds.terms(native)


@dataclass(frozen=True)
class Setting:
    """One session's terms.

    The amounts are ints or floats, as the module takes them; the session plays
    exactly as ``Graded_Progression_Simulator(base_unit, balance, goal,
    max_loss)`` does when ``percentage`` is 15, ``step`` is the table's 0.01 and
    the other options are left alone. The options bring in the live session's
    rules: ``percentage`` (the raise after a loss, in percent), ``step`` (stakes
    are whole multiples of it), ``rounding="live"`` (shrunk stakes rounded down
    after a win, raised ones up after a loss; ``"up"`` rounds both up, as the
    simulator does), ``table_max`` (a larger stake ends the session, "Table
    Limit") and ``la_partage`` (half an even-chance stake back when 0 comes up).
    ``zeros`` is the wheel's: 1 (37 pockets, the simulator's wheel) or 2 (38:
    0 and 00 both lose an even chance); La Partage is a single-zero rule, and a
    double-zero setting with it is refused.

    The session starts at ``round(balance, 2)`` with the base stake
    ``round(base_unit, 2)``; its target is ``balance + goal`` and its floor
    ``balance - max_loss``, as the simulator computes them. With
    ``rounding="live"`` the amounts are the live session's: it rounds balance,
    goal and max loss to cents before it starts, so the target is
    ``round(balance, 2) + round(goal, 2)`` and the floor ``round(balance, 2) -
    round(max_loss, 2)``.
    """

    base_unit: float = 1
    balance: float = 100
    goal: float = 10
    max_loss: float = 50
    percentage: float = 15
    step: float = 0.01
    rounding: Rounding = "up"
    table_max: float | None = None
    la_partage: bool = False
    zeros: int = 1

    def __post_init__(self) -> None:
        for name in ("base_unit", "balance", "goal", "max_loss", "percentage", "step"):
            _amount(name, getattr(self, name))
        if not self.step > 0:
            raise ValueError(f"step must be positive, not {self.step!r}")
        if not self.percentage > -100:
            raise ValueError(f"percentage must be above -100, not {self.percentage!r}")
        if not round(self.base_unit, 2) > 0:
            raise ValueError(
                f"base_unit must round to a stake of at least 0.01, not {self.base_unit!r}")
        if self.rounding not in ("up", "live"):
            raise ValueError(f"rounding must be 'up' or 'live', not {self.rounding!r}")
        if self.table_max is not None:
            _amount("table_max", self.table_max)
            if not self.table_max > 0:
                raise ValueError(f"table_max must be positive, not {self.table_max!r}")
        if not isinstance(self.la_partage, bool):
            raise TypeError("la_partage must be True or False")
        if type(self.zeros) is not int or self.zeros not in (1, 2):
            raise ValueError(f"zeros must be 1 or 2, not {self.zeros!r}")
        if self.zeros == 2 and self.la_partage:
            raise ValueError("La Partage is a single-zero rule: a double-zero wheel has none")
        _terms(self._native())  # the engine's own checks

    def _term(self, name: str, *given: float) -> float:
        """The engine's term `name`: an int where the amounts it comes from are
        ints, as the interpreter's arithmetic on them gives."""
        value = _terms(self._native())[name]
        if all(isinstance(x, int) and not isinstance(x, bool) for x in given):
            return int(value)
        return value

    @property
    def amounts(self) -> tuple[float, float, float]:
        """Balance, goal and max loss as the session plays them: as given, or,
        with the live rules, rounded to cents."""
        return (self._term("balance", self.balance), self._term("goal", self.goal),
                self._term("max_loss", self.max_loss))

    @property
    def start(self) -> float:
        """The balance the session starts at, round(balance, 2)."""
        return self._term("start", self.balance)

    @property
    def target(self) -> float:
        """The balance at which the session has reached its goal."""
        return self._term("target", self.balance, self.goal)

    @property
    def floor(self) -> float:
        """The balance below which no stake may take the session."""
        return self._term("floor", self.balance, self.max_loss)

    @property
    def first_stake(self) -> float:
        """The stake at depth 0, round(base_unit, 2)."""
        return self._term("first_stake", self.base_unit)

    @property
    def pockets(self) -> int:
        """The wheel's pockets: 37, or 38 with 00 (the engine's pocket 37)."""
        return 36 + self.zeros

    def _native(self) -> tuple:
        """The engine's setting tuple; a double-zero wheel adds its max_spins
        place (None: the default) and its zeros."""
        native = (float(self.base_unit), float(self.balance), float(self.goal),
                  float(self.max_loss), float(self.percentage), float(self.step),
                  self.rounding == "live",
                  math.inf if self.table_max is None else float(self.table_max),
                  self.la_partage)
        return native if self.zeros == 1 else native + (None, self.zeros)


@dataclass(frozen=True)
class Comparison:
    """Flat or bold play on the same goal and max loss, solved on the rules'
    own double arithmetic: its chain's balances are the ones the session's
    two-place roundings give, and the chain is solved exactly (by
    elimination) or iterated until it no longer moves. ``converged`` is false
    when the iteration stopped at its sweep limit first: the answers are then
    the last iterate's, not the solution."""

    success: float
    expected_profit: float
    expected_spins: float
    expected_laid: float
    expected_final_balance: float
    converged: bool = True

    def as_dict(self) -> dict[str, float]:
        return asdict(self)


@dataclass(frozen=True)
class Odds:
    """The answers for one setting.

    ``success`` is the chance that a session reaches its goal: the quantity the
    host's 1000-session estimate measures, without its noise. With ``exact``
    true it comes from the progression's chain and the bounds are guaranteed
    (the probability mass not yet absorbed counted both ways); otherwise it is
    the chance estimated from ``sessions`` played sessions, corrected by
    control variates (``variance_ratio``: how many times they cut its
    variance), with its 95 % interval (a Wilson interval of the plain share
    when the run is too short for the controls).
    When exact, the endings and the final-balance distribution come from the
    chain too (each within the unabsorbed mass, below 1e-9), and only the
    quantiles are played, from ``sessions`` sessions. The expectations of an
    exact answer have the bounds ``expected_bounds`` gives: the final balance
    (and the profit) within the mass left times the range of the final
    balance, reported as the middle of that interval; the spins and the amount
    laid count the mass absorbed so far (at least that; no upper bound from the
    chain: ``inf``). A played answer has none (``None``).

    ``cut`` sessions (of ``sessions``) were cut at ``max_spins`` spins before
    they ended: the ending ``spin_limit``, never a success; the interval's high
    end counts them as successes, so they widen it. A quantile that falls on
    them is ``inf`` (more than ``max_spins``). ``precision_met`` tells whether
    a run by precision reached it before ``max_sessions`` (None for a run by
    sessions or an exact answer).
    """

    setting: Setting
    success: float
    success_low: float
    success_high: float
    exact: bool
    sessions: int
    endings: dict[str, float]
    expected_final_balance: float
    expected_profit: float
    expected_laid: float
    expected_spins: float
    spins_quantiles: dict[float, float]
    max_stake_quantiles: dict[float, float]
    final_balance: list[tuple[float, float]]
    flat: Comparison
    bold: Comparison
    chain_states: int = 0
    seed: int = 0
    cut: int = 0
    max_spins: int = MAX_SPINS
    precision_met: bool | None = None
    expected_bounds: dict[str, tuple[float, float]] | None = None
    #: The chance that a session never ends (an exact answer's; None for a
    #: played one, which cannot tell a session that never ends from a long
    #: one): its stake has rounded down to nothing on the live rules, and it
    #: stakes nothing until its depth walks back to 0, which from depth k
    #: happens only with the chance (18/19)^k ((9/10)^k on a double-zero
    #: wheel). Such a session never reaches the goal, is counted at the
    #: balance it keeps for ever, and makes the expected spins infinite.
    never_ends: float | None = None

    @property
    def cut_share(self) -> float:
        """The share of the played sessions cut at the spin limit."""
        return self.cut / self.sessions if self.sessions else 0.0
    variance_ratio: float = 1.0

    def as_dict(self) -> dict[str, Any]:
        """A JSON-ready dict of every answer (an unbounded end is None)."""
        d = {
            "setting": asdict(self.setting),
            "success": self.success,
            "success_low": self.success_low,
            "success_high": self.success_high,
            "exact": self.exact,
            "sessions": self.sessions,
            "endings": dict(self.endings),
            "expected_final_balance": self.expected_final_balance,
            "expected_profit": self.expected_profit,
            "expected_laid": self.expected_laid,
            "expected_spins": self.expected_spins,
            "spins_quantiles": {str(q): v for q, v in self.spins_quantiles.items()},
            "max_stake_quantiles": {str(q): v for q, v in self.max_stake_quantiles.items()},
            "final_balance": [[b, p] for b, p in self.final_balance],
            "flat": self.flat.as_dict(),
            "bold": self.bold.as_dict(),
            "chain_states": self.chain_states,
            "seed": self.seed,
            "cut": self.cut,
            "cut_share": self.cut_share,
            "max_spins": self.max_spins,
            "precision_met": self.precision_met,
            "expected_bounds": None if self.expected_bounds is None else {
                k: [_finite(low), _finite(high)] for k, (low, high) in
                self.expected_bounds.items()},
            "variance_ratio": self.variance_ratio,
            "never_ends": self.never_ends,
        }
        return d


@dataclass(frozen=True)
class RankRow:
    """One candidate base stake of a ranking, in the host's order."""

    base_unit: float
    eligible: bool
    reason: str | None
    success: float | None
    success_low: float | None
    success_high: float | None


@dataclass(frozen=True)
class Ranking:
    """Candidates played on common random numbers: every candidate meets the
    same pockets, session by session, so the difference between two of them is
    far more precise than either chance."""

    rows: list[RankRow]
    sessions: int
    best: RankRow | None
    runner_up: RankRow | None
    difference: float | None
    difference_low: float | None
    difference_high: float | None
    distinguishable: bool | None
    seed: int = 0

    def as_dict(self) -> dict[str, Any]:
        return {
            "rows": [asdict(r) for r in self.rows],
            "sessions": self.sessions,
            "best": asdict(self.best) if self.best else None,
            "runner_up": asdict(self.runner_up) if self.runner_up else None,
            "difference": self.difference,
            "difference_low": self.difference_low,
            "difference_high": self.difference_high,
            "distinguishable": self.distinguishable,
            "seed": self.seed,
        }


@dataclass(frozen=True, slots=True)
class Spin:
    """One spin of :func:`replay`, after it is settled."""

    pocket: int
    stake: float
    balance: float
    counter: int
    last_balance: float


@dataclass(frozen=True)
class Replay:
    spins: list[Spin] = field(default_factory=list)
    ending: str = "goal"
    final_balance: float = 0.0
    #: The stake that the test which ended the session read: the previous
    #: stake when the session stopped before choosing one, else the new stake
    #: that was not placed.
    stake_read: float = 0.0


def _finite(x: float) -> float | None:
    return x if math.isfinite(x) else None


def _quantiles(rows: Sequence[tuple[float, int]], total: int,
               beyond: int = 0) -> dict[float, float]:
    """The smallest value whose share of the sessions at or below it reaches q;
    `beyond` sessions lie above every row (inf when a quantile falls on them)."""
    out: dict[float, float] = {}
    if total == 0:
        return {q: 0.0 for q in QUANTILES}
    seen = 0
    pending = list(QUANTILES)
    rows = list(rows) + ([(math.inf, beyond)] if beyond else [])
    for value, count in rows:
        seen += count
        while pending and seen >= pending[0] * total:
            out[pending.pop(0)] = float(value)
    for q in pending:
        out[q] = float(rows[-1][0])
    return out


def threads_of(threads: int | None) -> int:
    """The threads a run plays on: `threads`, checked, or all cores (None)."""
    return _threads(threads)


def _threads(threads: int | None) -> int:
    if threads is None:
        return max(1, os.cpu_count() or 1)
    if isinstance(threads, bool) or not isinstance(threads, int) or not 1 <= threads <= 1024:
        raise ValueError(f"threads must be an int from 1 to 1024, not {threads!r}")
    return threads


def _seed(seed: int) -> int:
    if isinstance(seed, bool) or not isinstance(seed, int) or not 0 <= seed < 2**64:
        raise ValueError(f"seed must be an int from 0 to 2**64 - 1, not {seed!r}")
    return seed


def _count(name: str, value: Any, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be an int from {low:,} to {high:,}, not {value!r}")
    return value


def _run_size(sessions: int | None, precision: float | None, default: int,
              max_sessions: int = MAX_SESSIONS) -> tuple[int, float]:
    if sessions is not None and precision is not None:
        raise ValueError("give sessions or precision, not both")
    if sessions is not None:
        if isinstance(sessions, bool) or not isinstance(sessions, int) or sessions < 1:
            raise ValueError(f"sessions must be a positive int, not {sessions!r}")
        if sessions > max_sessions:
            raise ValueError(f"sessions must be at most {max_sessions:,}, not {sessions!r}")
        return sessions, 0.0
    if precision is not None:
        if (isinstance(precision, bool) or not isinstance(precision, numbers.Real)
                or not 0 < precision < 0.5):
            raise ValueError(f"precision must be a number between 0 and 0.5, not {precision!r}")
        return 0, float(precision)
    return default, 0.0


def _comparison(setting: Setting, play: str, cancel: Any = None) -> Comparison:
    if play == "flat":
        # Flat play's balances lie a base stake apart between the floor and the
        # target: too many of them is known before anything is solved.
        balances = (setting.target - setting.floor) / setting.first_stake + 3
        if balances > COMPARISON_BUDGET:
            raise ValueError(f"the flat play's chain would have about {balances:,.0f} "
                             f"balances, more than {COMPARISON_BUDGET:,}")
    d = _odds.compare(setting._native(), play, COMPARISON_BUDGET, None, _poll(cancel))
    if not d["fitted"]:
        raise ValueError(f"the {play} play's chain has more than {COMPARISON_BUDGET} balances")
    start = setting.amounts[0]
    return Comparison(success=d["success"], expected_profit=d["final_balance"] - start,
                      expected_spins=d["spins"], expected_laid=d["laid"],
                      expected_final_balance=d["final_balance"], converged=d["converged"])


def flat_odds(setting: Setting, cancel: Any = None) -> Comparison:
    """Flat betting: the base stake every spin until the target is reached or the
    next stake would pass the floor (or the table's maximum). Exact for the
    rules' own double arithmetic (see :class:`Comparison`)."""
    return _comparison(setting, "flat", cancel)


def bold_odds(setting: Setting, cancel: Any = None) -> Comparison:
    """Bold play: each spin the smaller of what reaches the target, rounded up to
    the step, and what the floor still allows, rounded down (and at most the
    table's maximum): the best possible play for reaching a goal on an even
    chance. Exact for the rules' own double arithmetic (see :class:`Comparison`)."""
    return _comparison(setting, "bold", cancel)


def _chain(setting: Setting, state_budget: int, cancel: Any = None) -> dict | None:
    """The exact chain's answer when it leaves at most EXACT_TOLERANCE of the
    mass unabsorbed within the budget, else None. The budget is tried in growing
    steps (FIRST_CHAIN_BUDGET, then 8 times as many) up to the whole budget: the
    mass left may shrink much faster at larger budgets than the first steps
    show. A chain whose quick size estimate already passes the budget is not
    tried."""
    native = setting._native()
    if state_budget <= 0 or _odds.chain_size_estimate(native) * 4 > state_budget:
        return None
    budget = min(state_budget, FIRST_CHAIN_BUDGET)
    while True:
        d = _odds.exact(native, budget, EXACT_TOLERANCE / 10, 100_000, _poll(cancel))
        if d["fitted"] and d["unabsorbed"] <= EXACT_TOLERANCE:
            return d
        if budget >= state_budget:
            return None
        budget = min(state_budget, budget * 8)


def _chain_bounds(chain: dict, start: float) -> dict[str, tuple[float, float]]:
    """The interval each expectation of the chain's answer really has: what the
    absorbed mass gives, and the mass left times the range of the final balance
    (the spins and the amount laid of the mass left have no bound: inf)."""
    left = chain["unabsorbed"]
    final = math.fsum(b * p for b, p in chain["final_balances"])
    low = final + left * chain["final_low"]
    high = final + left * chain["final_high"]
    endless = left > 0 or chain.get("never", 0.0) > 0
    return {"final_balance": (low, high), "profit": (low - start, high - start),
            "spins": (chain["spins"], math.inf if endless else chain["spins"]),
            "laid": (chain["laid"], math.inf if left > 0 else chain["laid"])}


def _check_state_budget(state_budget: Any) -> int:
    if isinstance(state_budget, bool) or not isinstance(state_budget, int) or state_budget < 0:
        raise ValueError(f"state_budget must be an int of at least 0, not {state_budget!r}")
    if state_budget > 0:
        try:
            _odds.check_budget(state_budget)
        except ValueError as error:
            raise ValueError(f"state_budget: {error}") from None
    return state_budget


def session_odds(setting: Setting, precision: float | None = None, sessions: int | None = None,
                 seed: int = 0, threads: int | None = None,
                 state_budget: int = DEFAULT_STATE_BUDGET, max_spins: int = MAX_SPINS,
                 max_sessions: int = MAX_SESSIONS, cancel: Any = None,
                 start: RunStart | None = None) -> Odds:
    """The answers for `setting`.

    precision: play blocks of sessions until the 95 % interval's half-width is
    below it, at most `max_sessions` sessions (`precision_met` tells whether it
    got there). sessions: play that many instead (default, when neither is
    given: DEFAULT_SESSIONS). The exact chain is tried first with up to
    `state_budget` states (0: never; a budget whose memory cannot be had is
    refused before any work); it answers when it leaves at most 1e-9 of the
    mass unabsorbed. max_spins: a played session is cut after that many spins
    (the ending ``spin_limit``). threads: default all cores. The same seed
    gives the same answer whatever `threads` is. cancel: a threading.Event;
    setting it (from any thread) stops the run with :class:`Cancelled`.
    Ctrl-C stops it with KeyboardInterrupt. start: the run's first sessions
    already played (:func:`start_run` with the same setting, seed and
    max_spins): the played run goes on from them where it can, and plays them
    again where it cannot (the exact chain answered, or the run's pilot is
    another); the answer is the same either way, bit for bit.
    """
    if not isinstance(setting, Setting):
        raise TypeError("setting must be an odds.Setting")
    if start is not None and not isinstance(start, RunStart):
        raise TypeError("start must be None or an odds.RunStart")
    max_sessions = _count("max_sessions", max_sessions, 1, MAX_SESSIONS)
    count, prec = _run_size(sessions, precision, DEFAULT_SESSIONS, max_sessions)
    seed = _seed(seed)
    workers = _threads(threads)
    state_budget = _check_state_budget(state_budget)
    max_spins = _count("max_spins", max_spins, 1, 2**64 - 1)
    poll = _poll(cancel)
    native = setting._native()
    # Flat and bold first: their chains' sizes are known before any session is played.
    flat, bold = flat_odds(setting, cancel), bold_odds(setting, cancel)
    chain = _chain(setting, state_budget, cancel)
    if chain is not None and prec == 0.0 and sessions is None:
        count = QUANTILE_SESSIONS
    elif chain is not None and prec > 0.0:
        count, prec = QUANTILE_SESSIONS, 0.0
    mc = None
    if start is not None:
        mc = start._go_on(setting, count, prec, seed, workers, max_sessions, max_spins, poll)
    if mc is None:
        mc = _odds.simulate(native, count, prec, seed, workers, max_sessions, max_spins, poll)
    n, cut = mc["sessions"], mc["cut"]
    spins_q = _quantiles(mc["spins"], n)
    if cut:  # a cut session played max_spins spins and would have played more
        rows = [(v, c) for v, c in mc["spins"] if v != max_spins]
        at_limit = sum(c for v, c in mc["spins"] if v == max_spins)
        if at_limit > cut:
            rows.append((max_spins, at_limit - cut))
        spins_q = _quantiles(sorted(rows), n, beyond=cut)
    stake_q = _quantiles(mc["max_stakes"], n)
    start = setting.amounts[0]
    if chain is not None:
        goal = chain["endings"]["goal"]
        left = chain["unabsorbed"]
        final = chain["final_balances"]
        bounds = _chain_bounds(chain, start)
        expected_final = sum(bounds["final_balance"]) / 2  # the middle of what it may be
        return Odds(setting=setting, success=goal, success_low=goal,
                    success_high=min(1.0, goal + left), exact=True, sessions=n,
                    endings=dict(chain["endings"]),
                    expected_final_balance=expected_final,
                    expected_profit=expected_final - start,
                    expected_laid=chain["laid"],
                    expected_spins=math.inf if chain["never"] > 0 else chain["spins"],
                    spins_quantiles=spins_q, max_stake_quantiles=stake_q,
                    final_balance=[(b, p) for b, p in final], flat=flat, bold=bold,
                    chain_states=chain["states"], seed=seed, cut=cut, max_spins=max_spins,
                    expected_bounds=bounds, never_ends=chain["never"])
    chance = mc["chance"]
    # A cut session might still have reached the goal: the high end counts them.
    high = min(1.0, chance["high"] + cut / n)
    met = None
    if prec > 0.0:
        met = (chance["high"] - chance["low"]) / 2 < prec
    final = [(b, c / n) for b, c in mc["final_balances"]]
    expected_laid = mc["laid_total"] / n
    edge = _profit_is_laid_times_edge(setting)
    if edge is not None:
        expected_final = start - expected_laid / edge
    else:
        expected_final = math.fsum(b * c for b, c in mc["final_balances"]) / n
    return Odds(setting=setting, success=chance["estimate"], success_low=chance["low"],
                success_high=high, variance_ratio=chance["variance_ratio"],
                exact=False, sessions=n,
                endings={e: c / n for e, c in mc["endings"].items()},
                expected_final_balance=expected_final,
                expected_profit=expected_final - start,
                expected_laid=expected_laid, expected_spins=mc["spins_total"] / n,
                spins_quantiles=spins_q, max_stake_quantiles=stake_q, final_balance=final,
                flat=flat, bold=bold, seed=seed, cut=cut, max_spins=max_spins,
                precision_met=met)


@dataclass(frozen=True, eq=False)
class RunStart:
    """The first sessions of a played run of :func:`session_odds`, played by
    :func:`start_run`: their counts (``sessions`` of them, ``successes``,
    ``cut`` at the spin limit, ``final_balances`` as (balance, count)), the
    variance per session that plans a run by precision
    (``planning_variance``), and the run itself, which session_odds goes on
    with. ``finished``: the run was no longer than that."""

    setting: Setting
    seed: int
    max_spins: int
    sessions: int
    successes: int
    cut: int
    final_balances: list[tuple[float, int]]
    planning_variance: float
    finished: bool
    _run: tuple = field(repr=False, default=())   # (count, precision, max_sessions)
    _answer: dict = field(repr=False, default_factory=dict)

    def _go_on(self, setting: Setting, count: int, prec: float, seed: int, workers: int,
               max_sessions: int, max_spins: int, poll) -> dict | None:
        """The engine's answer of the run from these sessions on, or None where
        this start is not the beginning of that run."""
        if (setting != self.setting or seed != self.seed or max_spins != self.max_spins):
            return None
        if self.finished:
            return self._answer if self._run == (count, prec, max_sessions) else None
        native = setting._native()
        paused = self._answer["run"]
        if not _odds.goes_on(paused, native, count, prec, seed, workers, max_sessions, max_spins):
            return None
        return _odds.simulate(native, count, prec, seed, workers, max_sessions, max_spins, poll,
                              paused)


def start_run(setting: Setting, precision: float | None = None, sessions: int | None = None,
              seed: int = 0, threads: int | None = None, max_spins: int = MAX_SPINS,
              max_sessions: int = MAX_SESSIONS, most: int = PILOT_SESSIONS,
              cancel: Any = None) -> RunStart:
    """Plays the first sessions, at most `most`, of the run that
    ``session_odds(setting, precision, sessions, seed, threads, max_spins=...,
    max_sessions=...)`` plays when no exact chain answers, as that run plays
    them (fewer where the run's blocks of sessions end so), and keeps the run
    for session_odds(start=...) to go on with. The arguments are
    session_odds's; cancel stops it as it stops session_odds."""
    if not isinstance(setting, Setting):
        raise TypeError("setting must be an odds.Setting")
    max_sessions = _count("max_sessions", max_sessions, 1, MAX_SESSIONS)
    count, prec = _run_size(sessions, precision, DEFAULT_SESSIONS, max_sessions)
    seed = _seed(seed)
    workers = _threads(threads)
    max_spins = _count("max_spins", max_spins, 1, 2**64 - 1)
    most = _count("most", most, 1, MAX_SESSIONS)
    d = _odds.simulate(setting._native(), count, prec, seed, workers, max_sessions, max_spins,
                       _poll(cancel), None, most)
    return RunStart(setting=setting, seed=seed, max_spins=max_spins, sessions=d["sessions"],
                    successes=d["successes"], cut=d["cut"],
                    final_balances=list(d["final_balances"]),
                    planning_variance=d["planning_variance"], finished=not d["paused"],
                    _run=(count, prec, max_sessions), _answer=d)


def plan_sessions(start: RunStart, precision: float,
                  max_sessions: int | None = MAX_SESSIONS) -> int:
    """The sessions a run by `precision` of start's setting plays, pilot
    included, were its variance per session what start's sessions show: the
    engine's stopping rule, round by round, up to `max_sessions` (None: the
    sessions the precision asks for, however many)."""
    if not isinstance(start, RunStart):
        raise TypeError("start must be an odds.RunStart")
    _, prec = _run_size(None, precision, DEFAULT_SESSIONS)
    limit = (_odds.MAX_RUN_SESSIONS if max_sessions is None
             else _count("max_sessions", max_sessions, 1, MAX_SESSIONS))
    return _odds.plan_sessions(max(start.planning_variance, 0.0), prec, limit)


def chain_size(setting: Setting) -> float:
    """A quick lower estimate of the states of the setting's exact chain."""
    return _odds.chain_size_estimate(setting._native())


def exact_chain(setting: Setting, state_budget: int, cancel: Any = None) -> dict[str, Any]:
    """The exact chain of `setting` solved once within `state_budget` states,
    as the engine answers it: whether it ``fitted``, its ``states``, the mass
    left ``unabsorbed``, the chance that a session ``never`` ends..."""
    state_budget = _count("state_budget", state_budget, 1, 2**32 - 3)
    return _odds.exact(setting._native(), state_budget, EXACT_TOLERANCE / 10, 100_000,
                       _poll(cancel))


def _profit_is_laid_times_edge(setting: Setting) -> int | None:
    """n when a session's expected profit is exactly -1/n of its expected
    amount laid, else None. Every spin's stake is then a whole number of cents,
    lost or won back twice in whole cents, so each spin's expected change is
    -1/37 of its stake (-1/19 on a double-zero wheel, where 20 pockets of 38
    lose it), whatever the progression did before it (cut sessions too). With La Partage the half stake given back on 0 is rounded to cents:
    when every stake is a whole number of 2 cents (the step and the base
    stake), that half is exact and each spin loses 1/74 of its stake; otherwise
    the identity is only close, and the played average is kept. For a played
    answer that figure is far steadier than the average of the played profits
    (on a La Partage table 20,000 sessions' average moves by about 0.2 from
    seed to seed), and it agrees with the verdict's explanation to the cent."""
    cents = setting.step * 100
    if not (cents >= 1 and cents == round(cents)):
        return None
    if not setting.la_partage:
        return 19 if setting.zeros == 2 else 37
    base = setting.first_stake * 100
    if round(cents) % 2 == 0 and abs(base - round(base)) < 1e-6 and round(base) % 2 == 0:
        return 74
    return None


def base_unit_eligibility(base_unit: Any, balance: float, goal: float,
                          max_loss: float) -> str | None:
    """Why the module's search would not estimate this candidate, or None: the
    engine's answer from the one decision the module's search also makes."""
    if isinstance(base_unit, bool) or not isinstance(base_unit, (int, float)):
        return "not an amount"
    return _odds.base_unit_eligibility(base_unit, balance, goal, max_loss)


def stake_moves(balance: float, stake: float) -> bool:
    """Whether placing the stake, or winning it back, changes the balance as the
    strategy rounds both to two places."""
    return _odds.stake_moves(balance, stake)


def rank_base_units(candidates: Sequence[float], balance: float = 100, goal: float = 10,
                    max_loss: float = 50, percentage: float = 15, step: float = 0.01,
                    rounding: Rounding = "up", table_max: float | None = None,
                    la_partage: bool = False, zeros: int = 1, sessions: int | None = None,
                    precision: float | None = None, seed: int = 0,
                    threads: int | None = None, max_spins: int = MAX_SPINS,
                    cancel: Any = None) -> Ranking:
    """Ranks the host's candidate base stakes (in the host's order) by their
    chance of reaching the goal, every candidate on the same pockets.

    A candidate is eligible as the module's search takes it: at most the goal,
    the balance and the max loss, a stake of at least 0.01 once rounded, and
    one that changes the balance when it is placed or won back.
    The best is the highest chance, the earliest of equals as the search picks;
    `distinguishable` tells whether it beats the runner-up at 95 % (the paired
    difference's interval lies above 0). sessions / precision: as for
    session_odds, per candidate (precision: until every candidate's interval is
    that narrow; default DEFAULT_RANK_SESSIONS sessions). max_spins and cancel:
    as for session_odds (a cut session counts as not reaching the goal).
    """
    if isinstance(candidates, (str, bytes)) or not isinstance(candidates, Sequence):
        raise TypeError(f"candidates must be a sequence of amounts, not "
                        f"{type(candidates).__name__}")
    if len(candidates) > MAX_CANDIDATES:
        raise ValueError(f"at most {MAX_CANDIDATES:,} candidates can be ranked at once, "
                         f"not {len(candidates):,}")
    candidates = list(candidates)
    if not candidates:
        raise ValueError("no candidates to rank")
    if len(candidates) > MAX_CANDIDATES:  # a sequence whose length changed as it was read
        raise ValueError(f"at most {MAX_CANDIDATES:,} candidates can be ranked at once")
    for name, value in (("balance", balance), ("goal", goal), ("max_loss", max_loss),
                        ("percentage", percentage), ("step", step)):
        _amount(name, value)
    count, prec = _run_size(sessions, precision, DEFAULT_RANK_SESSIONS)
    seed = _seed(seed)
    workers = _threads(threads)
    max_spins = _count("max_spins", max_spins, 1, 2**64 - 1)
    poll = _poll(cancel)
    reasons = [base_unit_eligibility(c, balance, goal, max_loss) for c in candidates]
    eligible = [i for i, reason in enumerate(reasons) if reason is None]
    settings = [Setting(base_unit=candidates[i], balance=balance, goal=goal, max_loss=max_loss,
                        percentage=percentage, step=step, rounding=rounding,
                        table_max=table_max, la_partage=la_partage, zeros=zeros)
                for i in eligible]
    n = 0
    chances: list[dict] = []
    if settings:
        d = _odds.rank([s._native() for s in settings], count, prec, seed, workers,
                       MAX_SESSIONS, max_spins, poll)
        n, chances = d["sessions"], d["chances"]
    rows: list[RankRow] = []
    position = {i: j for j, i in enumerate(eligible)}
    for i, c in enumerate(candidates):
        if i in position:
            chance = chances[position[i]]
            rows.append(RankRow(c, True, None, chance["estimate"], chance["low"], chance["high"]))
        else:
            rows.append(RankRow(c, False, reasons[i], None, None, None))
    order = sorted(eligible, key=lambda i: (-rows[i].success, i))
    best = rows[order[0]] if order else None
    runner = rows[order[1]] if len(order) > 1 else None
    difference = difference_low = difference_high = None
    distinguishable = None
    if best is not None and runner is not None:
        # The two again on the same sessions, each with its controls: the
        # difference of their chances with its own 95 % interval.
        b, r = position[order[0]], position[order[1]]
        diff = _odds.difference(settings[b]._native(), settings[r]._native(), n, seed, workers,
                                max_spins, poll)
        difference = diff["estimate"]
        difference_low, difference_high = diff["low"], diff["high"]
        distinguishable = difference_low > 0
    return Ranking(rows=rows, sessions=n, best=best, runner_up=runner, difference=difference,
                   difference_low=difference_low, difference_high=difference_high,
                   distinguishable=distinguishable, seed=seed)


def replay(setting: Setting, pockets: Sequence[int], then: int = 1,
           max_spins: int = REPLAY_SPINS) -> Replay:
    """One session on the given pockets (then on `then` for as long as it lasts;
    0 to 36, and 37 for 00 on a double-zero wheel), spin by spin, with the
    engine's own rules: the stake placed, the balance,
    the counter and the high-water mark after each spin. A session still going
    after max_spins spins (default REPLAY_SPINS, at most REPLAY_SPINS_LIMIT) is
    cut there, with the ending ``spin_limit``."""
    max_spins = _count("max_spins", max_spins, 1, REPLAY_SPINS_LIMIT)
    rows, ending, final, stake_read = _odds.play_pockets(setting._native(), list(pockets), then,
                                                        max_spins)
    # Each row is let go as its Spin is made: the replay holds one copy.
    rows.reverse()
    spins = []
    while rows:
        spins.append(Spin(*rows.pop()))
    return Replay(spins, ending, final, stake_read)


#: Sessions of each of the host's estimates.
HOST_SESSIONS = 1000
#: Sessions per setting of a replay of the host's estimates at most.
HOST_SESSIONS_LIMIT = 1_000_000


@dataclass(frozen=True)
class HostEstimates:
    """The host's estimates of settings, replayed: each setting's successes of
    its sessions, and the interpreter's generator state after the last session
    (``random.getstate()``'s form)."""

    successes: list[int]
    sessions: int
    state: tuple

    @property
    def percentages(self) -> list[float]:
        """Each estimate as the module answers it: successes * 100 / sessions."""
        return [k * 100 / self.sessions for k in self.successes]


def replay_host_estimates(settings: Sequence[Setting], state: tuple,
                          sessions: int = HOST_SESSIONS, cancel: Any = None) -> HostEstimates:
    """The successes that the host's estimates of ``settings``, asked one after
    another from the interpreter's shared generator in the state ``state`` (a
    value of ``random.getstate()``), count: each estimate plays ``sessions``
    sessions, each spin the pocket ``random.choice`` over 0 to 36 draws next,
    and each setting's sessions continue the generator where the previous
    setting's ended. Nothing is drawn from ``random`` itself. A session still
    going after the engine's most spins (:data:`MAX_SPINS`) is no answer: it
    raises RuntimeError."""
    settings = list(settings)
    for s in settings:
        if not isinstance(s, Setting):
            raise TypeError(f"settings must be Settings, not {type(s).__name__}")
    if len(settings) > MAX_CANDIDATES:
        raise ValueError(f"at most {MAX_CANDIDATES:,} settings, not {len(settings):,}")
    if not (isinstance(state, tuple) and len(state) == 3):
        raise TypeError("state must be a value of random.getstate(): (version, the "
                        "generator's 625 ints, the next Gaussian or None)")
    version, internal, gauss = state
    if version != 3:
        raise ValueError(f"state is of version {version!r}, not random.getstate()'s 3")
    sessions = _count("sessions", sessions, 0, HOST_SESSIONS_LIMIT)
    successes, after = _odds.replay_host_estimates([s._native() for s in settings], internal,
                                                   sessions, _poll(cancel))
    return HostEstimates(successes, sessions, (version, after, gauss))


# ----------------------------------------------------------------------------
# Campaigns: one bankroll over many sessions

#: Sessions of a campaign at most.
MAX_PLAYS = 100_000


@dataclass(frozen=True)
class Campaign:
    """The answers for a bankroll played over many sessions of one setting.

    A session is played while the bankroll covers the setting's max loss; the
    campaign ends after ``plays`` sessions or at ruin, when the bankroll no
    longer covers the next one. ``exact``: carried from the exact chain's
    distribution on the profits' own grid, the bounds counting the mass the
    chain leaves undecided both ways; otherwise from the played distribution,
    with 95 % intervals from its Dirichlet replicates (``interval_method``).
    ``ruin_by_session[t]``: the chance that session t + 1 is not played;
    ``fan``: the 5 %, 50 % and 95 % bankroll after each session (the first
    row is the start); ``drawdown_quantiles``: the largest fall of the
    bankroll below its highest point so far, from ``drawdown_campaigns``
    campaigns drawn from the session's distribution.
    """

    session: Odds
    bankroll: float
    plays: int
    exact: bool
    ruin: float
    ruin_low: float
    ruin_high: float
    ahead: float
    ahead_low: float
    ahead_high: float
    expected_bankroll: float
    expected_sessions: float
    bankroll_quantiles: dict[float, float]
    drawdown_quantiles: dict[float, float]
    drawdown_campaigns: int
    ruin_by_session: list[float]
    fan: list[tuple[float, float, float]]
    grid: float
    interval_method: str
    risk: float | None = None
    bankroll_for_risk: float | None = None
    #: The expected bankroll's interval: its bounds (exact) or its 95 % interval
    #: from the same replicates as the chances'.
    expected_bankroll_low: float | None = None
    expected_bankroll_high: float | None = None

    @property
    def setting(self) -> Setting:
        return self.session.setting

    def as_dict(self) -> dict[str, Any]:
        return {
            "bankroll": self.bankroll, "plays": self.plays, "exact": self.exact,
            "ruin": self.ruin, "ruin_low": self.ruin_low, "ruin_high": self.ruin_high,
            "ahead": self.ahead, "ahead_low": self.ahead_low, "ahead_high": self.ahead_high,
            "expected_bankroll": self.expected_bankroll,
            "expected_bankroll_low": self.expected_bankroll_low,
            "expected_bankroll_high": self.expected_bankroll_high,
            "expected_sessions": self.expected_sessions,
            "bankroll_quantiles": {str(q): v for q, v in self.bankroll_quantiles.items()},
            "drawdown_quantiles": {str(q): v for q, v in self.drawdown_quantiles.items()},
            "drawdown_campaigns": self.drawdown_campaigns,
            "ruin_by_session": list(self.ruin_by_session),
            "fan": [list(row) for row in self.fan],
            "grid": self.grid, "interval_method": self.interval_method,
            "risk": self.risk, "bankroll_for_risk": self.bankroll_for_risk,
        }


def _campaign_inputs(bankroll: Any, plays: Any, risk: Any) -> None:
    _amount("bankroll", bankroll)
    if not bankroll > 0:
        raise ValueError(f"bankroll must be positive, not {bankroll!r}")
    if isinstance(plays, bool) or not isinstance(plays, int) or not 1 <= plays <= MAX_PLAYS:
        raise ValueError(f"plays must be an int from 1 to {MAX_PLAYS:,}, not {plays!r}")
    if risk is not None and (isinstance(risk, bool) or not isinstance(risk, numbers.Real)
                             or not 0 < risk < 1):
        raise ValueError(f"risk must be a number between 0 and 1, not {risk!r}")


def campaign_grid_size(session: Odds, bankroll: float, plays: int) -> int:
    """States of the bankroll's grid the campaign would carry at its last session."""
    from . import campaign as cp

    p = cp.profits(session.final_balance, round(session.setting.balance, 2))
    reach = cp.cents(bankroll) - cp.cents(session.setting.max_loss)
    return max(reach, 0) // p.unit + (p.high - p.low + 1) * 1 + plays * max(p.high, 0) + 1


def campaign_odds(setting: Setting, bankroll: float, plays: int, risk: float | None = None,
                  *, session: Odds | None = None, seed: int = 0, progress=None,
                  **session_options: Any) -> Campaign:
    """The answers for `bankroll` played over at most `plays` sessions of
    `setting`. `session`: the setting's answer when already at hand (else
    session_odds(setting, seed=seed, **session_options) is asked). `risk`:
    also the smallest bankroll, to the setting's step, whose chance of ruin
    over `plays` sessions is at most `risk`. `progress(n)` is called as
    sessions of the campaign are carried."""
    from . import campaign as cp

    if not isinstance(setting, Setting):
        raise TypeError("setting must be an odds.Setting")
    _campaign_inputs(bankroll, plays, risk)
    seed = _seed(seed)
    if session is None:
        session = session_odds(setting, seed=seed, **session_options)
    elif session.setting != setting:
        raise ValueError("session is the answer of another setting")
    start = setting.start
    natural = cp.profits(session.final_balance, start)
    width = campaign_grid_size(session, bankroll, plays)
    unit = natural.unit * max(1, math.ceil(width / cp.MAX_GRID))
    p = natural if unit == natural.unit else cp.profits(session.final_balance, start, unit=unit)
    bankroll_c, loss_c = cp.cents(bankroll), cp.cents(setting.max_loss)
    threshold = -((bankroll_c - loss_c) // unit)     # ceil((loss - bankroll) / unit)
    w = cp.walk(p, threshold, plays, progress=progress)
    exact = session.exact and unit == natural.unit
    if session.exact:
        left = (session.success_high - session.success_low) * plays
        ruin_i = (w.ruin, min(1.0, w.ruin + left))
        ahead_i = (w.ahead, min(1.0, w.ahead + left))
        # The mass undecided, at most a session's whole range of profits in
        # each session it is in.
        span = setting.goal + setting.max_loss + 2 * setting.first_stake + setting.step
        bankroll_i = (-left * span, left * span)
        method = ("the session's exact distribution carried on its own grid; the bounds "
                  "count the mass the chain leaves undecided both ways" if exact else
                  "the exact chain's distribution on a grid of "
                  f"{unit / 100:g} (each profit to the nearest step): close, not exact")
    else:
        counts = [c * session.sessions for _, c in session.final_balance]
        played = cp.profits(session.final_balance, start, counts=counts)
        runit = natural.unit * max(1, math.ceil(width / cp.REPLICATE_GRID))
        reps = cp.dirichlet_replicates(played, runit, cp.REPLICATES, seed)
        rthreshold = -((bankroll_c - loss_c) // runit)
        rw = cp.walk(reps, rthreshold, plays, fan=False)
        import numpy as np

        ruin_i = cp.normal_interval(w.ruin, float(np.std(rw.ruin, ddof=1)))
        ahead_i = cp.normal_interval(w.ahead, float(np.std(rw.ahead, ddof=1)))
        from .stats import Z95

        half = Z95 * float(np.std(rw.expected_sum, ddof=1)) * runit / 100
        bankroll_i = (-half, half)
        method = (f"95% intervals from {cp.REPLICATES} replicates of the played distribution "
                  "drawn from the Dirichlet posterior of its counts (a Bayesian bootstrap)")
    draw = cp.sample_drawdowns(p, bankroll_c, loss_c, plays, seed)
    money = lambda steps: round(bankroll + steps * unit / 100, 2)       # noqa: E731
    for_risk = None
    if risk is not None:
        import numpy as np

        d, trimmed = cp.deepest_shortfall(p, plays)
        beyond = np.cumsum(d[::-1])[::-1] - d + trimmed    # P(D > k)
        k = int(np.argmax(beyond <= risk)) if np.any(beyond <= risk) else len(d)
        need = loss_c + k * unit
        step_c = max(1, cp.cents(setting.step))
        for_risk = round(-(-need // step_c) * step_c / 100, 2)
    return Campaign(
        session=session, bankroll=bankroll, plays=plays, exact=exact,
        ruin=w.ruin, ruin_low=ruin_i[0], ruin_high=ruin_i[1],
        ahead=w.ahead, ahead_low=ahead_i[0], ahead_high=ahead_i[1],
        expected_bankroll=bankroll + w.expected_sum * unit / 100,
        expected_sessions=w.expected_sessions,
        bankroll_quantiles={q: money(v) for q, v in w.final_quantiles.items()},
        drawdown_quantiles={q: v / 100 for q, v in
                            cp.quantiles_of(draw, cp.CAMPAIGN_QUANTILES).items()},
        drawdown_campaigns=len(draw), ruin_by_session=w.ruin_by_session,
        fan=[tuple(money(v) for v in row) for row in w.fan], grid=unit / 100,
        interval_method=method, risk=risk, bankroll_for_risk=for_risk,
        expected_bankroll_low=bankroll + w.expected_sum * unit / 100 + bankroll_i[0],
        expected_bankroll_high=bankroll + w.expected_sum * unit / 100 + bankroll_i[1])
