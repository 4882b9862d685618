"""Many sessions in a row: a bankroll played session after session.

A campaign plays sessions of one setting while the bankroll still covers the
session's max loss (bankroll >= max loss); each session adds its profit,
drawn from the setting's distribution of final balances (a session is the same
game whatever the bankroll it starts from). It stops after ``plays`` sessions,
or earlier at ruin: the bankroll no longer covers the next session.

The bankroll's distribution is carried session by session on the grid of the
session's profits (whole cents, or a multiple of them: the largest that every
profit is a whole number of), by convolution with the profit's distribution
(FFT), the ruined part set aside at each session. With the exact chain's
distribution the answers are exact (up to the mass the chain leaves undecided,
counted both ways); with a played distribution they carry that distribution's
sampling noise, measured by replicates of it drawn from the Dirichlet
posterior of its counts (a Bayesian bootstrap).
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field

import numpy as np

from .shared_constants import Z95 as _Z95

#: Quantiles of the final bankroll and of the largest drawdown.
CAMPAIGN_QUANTILES = (0.01, 0.05, 0.25, 0.5, 0.75, 0.95, 0.99)
#: The band of the fan chart.
FAN = (0.05, 0.5, 0.95)
#: States of the bankroll's grid at most; a wider campaign is carried on a
#: coarser grid (and is then no longer exact).
MAX_GRID = 1 << 20
#: Replicates of a played distribution for the intervals, and the grid they use.
REPLICATES = 48
REPLICATE_GRID = 1 << 11
#: Campaigns sampled for the largest drawdown (whole sessions drawn in all).
DRAWDOWN_DRAWS = 4_000_000
DRAWDOWN_CAMPAIGNS = 10_000
DRAWDOWN_CAMPAIGNS_LEAST = 1_000
#: Masses below this after a convolution are the FFT's rounding (set to 0).
FLOOR = 1e-16
#: Mass below this at the top of the --risk walk is set aside (and counted).
TRIM = 1e-16


def cents(value: float) -> int:
    return int(round(value * 100))


@dataclass(frozen=True)
class Profits:
    """A session's profit distribution on a grid: profit = (offset + i) * unit
    cents with probability mass[i]."""

    unit: int                 # cents per grid step
    offset: int               # the lowest profit, in grid steps
    mass: np.ndarray          # probabilities (summing to at most 1)
    counts: np.ndarray | None = None   # the played counts, when played

    @property
    def low(self) -> int:
        return self.offset

    @property
    def high(self) -> int:
        return self.offset + len(self.mass) - 1


def _nearest(values: np.ndarray, unit: int) -> np.ndarray:
    """Whole cents to the nearest whole number of ``unit`` cents (halves down)."""
    return np.floor_divide(2 * values + unit - 1, 2 * unit)


def profits(final_balance, start: float, counts=None, unit: int | None = None) -> Profits:
    """The profit distribution of (final balance, probability) pairs; ``unit``
    (cents) coarsens the grid, each profit rounded to the nearest step of it
    (halves down)."""
    values = np.array([cents(b) - cents(start) for b, _ in final_balance], dtype=np.int64)
    probs = np.array([p for _, p in final_balance], dtype=float)
    if unit is None:
        unit = int(np.gcd.reduce(np.abs(values))) if np.any(values) else 1
        unit = max(unit, 1)
    steps = _nearest(values, unit)
    low = int(steps.min())
    mass = np.bincount(steps - low, weights=probs)
    c = None
    if counts is not None:
        c = np.bincount(steps - low, weights=np.asarray(counts, dtype=float))
    return Profits(unit, low, mass, c)


def _convolve(a: np.ndarray, kernel_fft: np.ndarray, size: int, n: int) -> np.ndarray:
    out = np.fft.irfft(np.fft.rfft(a, size, axis=-1) * kernel_fft, size, axis=-1)[..., :n]
    # The transform's rounding leaves about 1e-17 where nothing can be: below
    # FLOOR a mass is that rounding, not a chance.
    out[out < FLOOR] = 0.0
    return out


def _ladder(top: int = 1 << 26) -> list[int]:
    """Transform sizes about 8 % apart, each a product of 2, 3 and 5 (sizes the
    FFT does as fast per element as powers of two): a growing array is padded
    by a few percent, and its kernel's transform is redone only when it
    climbs a rung."""
    smooth = sorted(2 ** a * 3 ** b * 5 ** c for a in range(27) for b in range(17)
                    for c in range(12) if 16 <= 2 ** a * 3 ** b * 5 ** c <= top)
    rungs = [smooth[0]]
    for size in smooth:
        if size >= rungs[-1] * 1.08 and size % 2 == 0:
            rungs.append(size)
    return rungs


_RUNGS: list[int] = []


def _fft_size(n: int) -> int:
    if not _RUNGS:
        _RUNGS.extend(_ladder())
    import bisect

    return _RUNGS[min(bisect.bisect_left(_RUNGS, n), len(_RUNGS) - 1)]


class _Kernels:
    """The profit distribution's transform, kept per FFT size."""

    def __init__(self, mass: np.ndarray):
        self.mass = mass
        self.cache: dict[int, np.ndarray] = {}

    def __call__(self, size: int) -> np.ndarray:
        if size not in self.cache:
            self.cache[size] = np.fft.rfft(self.mass, size, axis=-1)
        return self.cache[size]


def _trimmed(alive: np.ndarray) -> np.ndarray:
    """The array without its top run of zeros (sums no campaign reaches any
    more above the rounding's floor), keeping at least one entry."""
    top = np.flatnonzero(alive.reshape(-1, alive.shape[-1]).any(axis=0))
    return alive[..., :max(int(top[-1]) + 1 if len(top) else 1, 1)]


@dataclass
class Walk:
    """What the forward pass of one campaign gives."""

    ruin: float
    ahead: float
    expected_sum: float            # expected sum of the profits, in grid steps
    expected_sessions: float
    ruin_by_session: list[float] = field(default_factory=list)
    fan: list[tuple[float, float, float]] = field(default_factory=list)   # in grid steps
    final_quantiles: dict[float, float] = field(default_factory=dict)     # in grid steps


def _quantile_steps(cdf: np.ndarray, first: int, qs) -> list[float]:
    total = cdf[-1]
    return [float(first + min(int(np.searchsorted(cdf, q * total - 1e-15 * total)), len(cdf) - 1))
            for q in qs]


def _split_quantiles(stopped: np.ndarray, alive: np.ndarray, first: int, qs) -> list[float]:
    """Quantiles of the ruined part (from ``first``) followed by the alive part,
    without joining them."""
    low = np.cumsum(stopped)
    high = np.cumsum(alive)
    below = low[-1] if len(low) else 0.0
    total = below + high[-1]
    out = []
    for q in qs:
        target = q * total - 1e-15 * total
        if len(low) and target <= below:
            out.append(float(first + int(np.searchsorted(low, target))))
        else:
            i = min(int(np.searchsorted(high, target - below)), len(high) - 1)
            out.append(float(first + len(low) + i))
    return out


def walk(p: Profits, threshold: int, plays: int, *, fan: bool = True, progress=None) -> Walk:
    """Plays the campaign on the grid: a session is played while the sum of the
    profits so far is at least ``threshold`` grid steps (the bankroll covers the
    max loss), at most ``plays`` sessions. ``p.mass`` may have a leading axis
    of replicates; then only ruin and ahead are computed (arrays)."""
    mass = p.mass
    batch = mass.shape[:-1]
    if threshold > 0:                      # not even one session is covered
        zero = np.zeros(batch)
        return Walk(ruin=zero + 1.0, ahead=zero, expected_sum=0.0, expected_sessions=0.0,
                    ruin_by_session=[1.0] * plays, fan=[(0.0, 0.0, 0.0)] * (plays + 1),
                    final_quantiles={q: 0.0 for q in CAMPAIGN_QUANTILES})
    kernels = _Kernels(mass)
    width = mass.shape[-1]
    gap = max(-p.low, 0)                   # grid steps a session can lose at most
    first = threshold - gap                # the lowest sum a campaign can end on
    # alive[i]: the sum is threshold + i before the next session; stopped[i]:
    # ruined with the sum at first + i (below the threshold).
    alive = np.zeros(batch + (1 - threshold,))
    alive[..., -threshold] = 1.0
    stopped = np.zeros(batch + (gap,))
    ruined = np.zeros(batch)
    sessions = np.zeros(batch)
    by_session = [0.0]
    band = [(0.0, 0.0, 0.0)] if fan else []
    for t in range(plays):
        last = t == plays - 1
        sessions = sessions + alive.sum(axis=-1)
        n = alive.shape[-1] + width - 1
        size = _fft_size(n)
        new = _convolve(alive, kernels(size), size, n)
        # new[i]: the sum is threshold + p.low + i.
        if p.low > 0:
            new = np.concatenate([np.zeros(batch + (p.low,)), new], axis=-1)
        if gap and not last:
            below = new[..., :gap]
            ruined = ruined + below.sum(axis=-1)
            stopped += below
            alive = _trimmed(new[..., gap:])
            if fan:
                band.append(tuple(_split_quantiles(stopped, alive, first, FAN)))
        else:
            alive = new                    # from `first` on: the last session, or no loss
            whole = alive.copy()
            whole[..., :gap] += stopped
            if fan:
                band.append(tuple(_quantile_steps(np.cumsum(whole), first, FAN)))
        if not last:
            by_session.append(ruined)
        if progress is not None:
            progress(1)
        if not last and gap and np.all(alive.sum(axis=-1) <= FLOOR):
            # Every campaign is over: the sessions left change nothing.
            left = plays - t - 1
            by_session += [ruined] * (left - 1)
            if fan:
                band += [band[-1]] * left
            whole = np.concatenate([stopped, alive], axis=-1)
            break
    values = first + np.arange(whole.shape[-1])
    ahead = whole[..., values > 0].sum(axis=-1)
    if batch:
        return Walk(ruin=ruined, ahead=ahead, expected_sum=whole @ values, expected_sessions=0.0)
    final_q = dict(zip(CAMPAIGN_QUANTILES,
                       _quantile_steps(np.cumsum(whole), first, CAMPAIGN_QUANTILES)))
    return Walk(ruin=float(ruined), ahead=float(ahead), expected_sum=float(whole @ values),
                expected_sessions=float(sessions), ruin_by_session=[float(r) for r in by_session],
                fan=band, final_quantiles=final_q)


def deepest_shortfall(p: Profits, plays: int) -> tuple[np.ndarray, float]:
    """The distribution of D = -min(0, S_1, ..., S_{plays-1}) over the sums S of
    the profits of sessions played without stopping, by the recursion
    R_t = max(0, R_{t-1} - X_t) (the same distribution, read backwards in
    time). A bankroll W is ruined within ``plays`` sessions exactly when
    W - max loss < D. Returns the masses of D = 0, 1, ... grid steps and the
    mass set aside at the top (below TRIM per session)."""
    reversed_mass = p.mass[::-1]             # the distribution of -X, from -p.high
    kernels = _Kernels(reversed_mass)
    width = len(reversed_mass)
    r = np.array([1.0])
    trimmed = 0.0
    low = -p.high                            # the lowest value of -X, in steps
    for _ in range(plays - 1):
        n = len(r) + width - 1
        new = _convolve(r, kernels(_fft_size(n)), _fft_size(n), n)
        # new[i] is R + (-X) = low + i; values at or below 0 fold onto 0.
        zero_at = -low
        if zero_at >= 0:
            head = new[:zero_at + 1].sum()
            r = new[zero_at:].copy()
            r[0] = head
        else:
            r = np.concatenate([np.zeros(-zero_at), new])
        tail = np.cumsum(r[::-1])
        keep = len(r) - int(np.searchsorted(tail, TRIM))
        if keep < len(r):
            trimmed += float(r[keep:].sum())
            r = r[:keep]
    return r, trimmed


def dirichlet_replicates(p: Profits, unit: int, replicates: int, seed: int) -> Profits:
    """Replicates of a played distribution: weights drawn from the Dirichlet
    posterior of its counts, on a grid of ``unit`` cents."""
    rng = np.random.default_rng(seed)
    counts = p.counts
    where = np.nonzero(counts)[0]
    draws = rng.gamma(counts[where], size=(replicates, len(where)))
    draws /= draws.sum(axis=1, keepdims=True)
    values = (p.offset + where) * p.unit
    steps = _nearest(values, unit)
    low = int(steps.min())
    mass = np.zeros((replicates, int(steps.max()) - low + 1))
    for j, s in enumerate(steps - low):
        mass[:, s] += draws[:, j]
    return Profits(unit, low, mass)


def sample_drawdowns(p: Profits, bankroll_c: int, max_loss_c: int, plays: int,
                     seed: int) -> np.ndarray:
    """Largest drawdowns (in cents) of campaigns played by drawing each session's
    profit from the distribution: the deepest fall of the bankroll below its
    highest point so far, until the campaign ends."""
    rng = np.random.default_rng(seed)
    mass = p.mass / p.mass.sum()
    cdf = np.cumsum(mass)
    count = max(DRAWDOWN_CAMPAIGNS_LEAST,
                min(DRAWDOWN_CAMPAIGNS, DRAWDOWN_DRAWS // max(plays, 1)))
    worst = np.zeros(count)
    chunk = max(1, 1_000_000 // max(plays, 1))
    for start in range(0, count, chunk):
        m = min(chunk, count - start)
        steps = np.searchsorted(cdf, rng.random((m, plays)) * cdf[-1], side="right")
        steps = np.minimum(steps, len(cdf) - 1)
        bank = bankroll_c + np.cumsum((p.offset + steps) * p.unit, axis=1)
        # A session is played while the bankroll before it covers the max loss.
        before = np.concatenate([np.full((m, 1), bankroll_c), bank[:, :-1]], axis=1)
        played = np.logical_and.accumulate(before >= max_loss_c, axis=1)
        peak = np.maximum(np.maximum.accumulate(bank, axis=1), bankroll_c)
        fall = np.where(played, peak - bank, 0)
        worst[start:start + m] = np.max(fall, axis=1) if plays else 0
    return worst


def quantiles_of(values: np.ndarray, qs) -> dict[float, float]:
    ordered = np.sort(values)
    n = len(ordered)
    return {q: float(ordered[min(n - 1, max(0, math.ceil(q * n) - 1))]) for q in qs}


def normal_interval(point: float, spread: float) -> tuple[float, float]:
    return max(0.0, point - _Z95 * spread), min(1.0, point + _Z95 * spread)


def as_amount(steps: float, unit: int) -> float:
    return round(steps * unit / 100, 2)


__all__ = ["Profits", "Walk", "profits", "walk", "deepest_shortfall", "dirichlet_replicates",
           "sample_drawdowns", "quantiles_of", "normal_interval", "as_amount", "cents",
           "CAMPAIGN_QUANTILES", "FAN", "MAX_GRID", "REPLICATES", "REPLICATE_GRID"]



def draw_campaign(fan, ruin_by_session, *, bankroll, max_loss, currency="", title=""):
    """The bankroll's fan chart over the sessions (median, 5-95 % band, the
    ruin line at the max loss) with the chance of ruin by session beside it, as
    the bytes of a PNG file. ``fan`` lists (5 %, median, 95 %) bankrolls after
    each session, from the start; ``ruin_by_session[t]`` is the chance that
    session t + 1 is not played."""
    from .drawing.pictures import (GOAL_COLOUR, LOSS_COLOUR, START_COLOUR, escaped, new_figure,
                           png_bytes, round_ticks)

    figure = new_figure((12, 4.8))
    left, right = figure.subplots(1, 2, gridspec_kw={"width_ratios": [3, 2]})
    x = list(range(len(fan)))
    low, middle, high = zip(*fan)
    unit = f" ({currency})" if currency else ""
    left.fill_between(x, low, high, color=START_COLOUR, alpha=0.2, linewidth=0,
                      label="5% to 95% of campaigns")
    left.plot(x, middle, color=START_COLOUR, linewidth=1.5, label="median")
    left.axhline(bankroll, color=GOAL_COLOUR, linestyle=":", linewidth=1, label="start")
    left.axhline(max_loss, color=LOSS_COLOUR, linestyle="--", linewidth=1,
                 label="ruin: below one session's max loss")
    left.set_xlabel("sessions played")
    left.set_ylabel(escaped(f"bankroll{unit}"))
    left.set_title("The bankroll over the sessions")
    left.set_xlim(0, max(1, len(fan) - 1))
    left.grid(True, alpha=0.3)
    round_ticks(left, integer_x=True)           # sessions are counted: whole ticks
    left.legend(loc="upper center", bbox_to_anchor=(0.5, -0.14), ncol=4, fontsize=8,
                frameon=False)
    sessions = list(range(1, len(ruin_by_session) + 1))
    right.step(sessions, [100 * r for r in ruin_by_session], where="post", color=LOSS_COLOUR)
    right.set_xlabel("session")
    right.set_ylabel("chance of ruin before it (%)")
    right.set_title("Chance of ruin by session")
    right.set_ylim(0, max(1.0, 100 * max(ruin_by_session, default=0) * 1.1))
    right.set_xlim(1, max(2, len(ruin_by_session)))
    right.grid(True, alpha=0.3)
    round_ticks(right, integer_x=True)
    if title:
        figure.suptitle(escaped(title), fontsize=10)
    return png_bytes(figure)
