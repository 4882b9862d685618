"""The odds engine plays the module's game: spin by spin against the module's
simulator (and its Python twin) on the same pockets, against the live session
with the live rules, and against a Python model of the live rules; its Monte
Carlo answer against its exact chain; flat and bold play against the
gambler's-ruin formula (where the rules' doubles keep to it) and a brute-force
solution on the same doubles; the same answer for a seed on any number of
threads."""

import math
import os
import random

import pytest

import Graded_Progression
from graded_progression_sim import odds
from models import planning_model
from models.progression import listed, on_options, play
from planning_support import scripted_wheel
from session_support import LABELS, outcome, saved, stakes

_odds = odds._odds

SANITIZED = os.environ.get("GP_SANITIZED") == "1"
# Random sessions per comparison; fewer under the sanitizers, which are slower.
SESSIONS = 300 if SANITIZED else 3000
Z999 = 3.2905267314919255  # two-sided 99.9 % normal quantile
Z95 = 1.959963984540054


def cents(rng, low, high, places=2):
    return round(rng.uniform(low, high), places)


def simulator_amounts(rng):
    """Amounts as the planning tests draw them: ints, cents, and some with a
    third decimal that the two-place rounding must handle."""
    places = rng.choice([0, 2, 2, 3])
    base = rng.choice([1, 2, 5]) if places == 0 else cents(rng, 0.005, 5, places)
    balance = rng.choice([rng.randint(1, 150), cents(rng, 1, 150, places)])
    return (base, balance, rng.choice([rng.randint(-2, 40), cents(rng, -2, 40)]),
            rng.choice([rng.randint(-2, 80), cents(rng, -2, 80)]))


def pockets_for(rng, n=4000):
    return [rng.randrange(37) for _ in range(n)]


def engine_spins(setting, pockets):
    spins, ending, final, _ = _odds.play_pockets(setting._native(), pockets, 1)
    return spins, ending, final


def model_spins(s, pockets, then=1):
    """The rules' model on the engine's setting and the listed pockets: its
    spins, ending and final balance, as the engine answers them."""
    session = on_options(s.base_unit, s.balance, s.goal, s.max_loss, s.percentage, s.step,
                         s.rounding, s.table_max, s.la_partage)
    spins = []
    ending = play(session, listed(pockets, then), spins=spins)
    return spins, ending, session.balance


def test_engine_plays_the_simulators_sessions_spin_by_spin(host, monkeypatch):
    """Thousands of random sessions, steps of both kinds: the module's simulator
    draws as many pockets and answers as the engine does, and the module's
    Python twin passes through the same stakes, balances, counters and marks."""
    rng = random.Random(20261223)
    played = 0
    for _ in range(SESSIONS):
        base, balance, goal, max_loss = simulator_amounts(rng)
        if not round(base, 2) > 0:
            continue
        # Steps of whole cents take the engine's cents path; finer steps its plain one.
        step = rng.choice([0.01, 0.01, 0.05, 0.1, 0.25, 1, 5, 0.001, 0.003])
        host.base_units = [step, 1, 5]
        pockets = pockets_for(rng)

        wheel = scripted_wheel(monkeypatch, pockets)
        answer = Graded_Progression.Graded_Progression_Simulator(base, balance, goal, max_loss)
        drawn = len(wheel.draws)
        scripted_wheel(monkeypatch, pockets)
        trace = []
        planning_model.Graded_Progression_Simulator(base, balance, goal, max_loss, trace=trace)
        host.calls.clear()

        setting = odds.Setting(base_unit=base, balance=balance, goal=goal, max_loss=max_loss,
                               step=step)
        spins, ending, final = engine_spins(setting, pockets)
        context = (base, balance, goal, max_loss, step)
        assert len(spins) == drawn, context
        assert answer == ("yes" if final >= balance + goal else "no"), context
        assert spins == trace, context
        assert (ending == "goal") == (answer == "yes"), context
        played += drawn
    assert played > SESSIONS * 20  # real sessions, not only ones that end at once


def live_setting(rng, la_partage=None):
    step = rng.choice([0.01, 0.01, 0.05, 0.1, 1, 0.001])
    base = max(step, round(rng.choice([1, 2, 5, 0.5, rng.uniform(0.01, 5)]), 2))
    scale = rng.choice([1, 1, 1, 1, 50_000])  # amounts beyond the engine's cents path
    return odds.Setting(
        base_unit=round(base * scale, 2),
        balance=round(rng.choice([100, 50, cents(rng, 20, 150)]) * scale, 2),
        goal=round(rng.choice([5, 10, 20, cents(rng, 0.5, 40)]) * scale, 2),
        max_loss=round(rng.choice([25, 50, cents(rng, 1, 80)]) * scale, 2),
        percentage=rng.choice([15, 10, 50, 7.5, 100, 33]), step=step,
        rounding=rng.choice(["up", "live"]),
        table_max=rng.choice([None, None, 5, 10, 20.5, 100]),
        la_partage=rng.random() < 0.5 if la_partage is None else la_partage)


def test_engine_plays_the_live_rules_as_their_python_model():
    rng = random.Random(7)
    endings = set()
    for _ in range(SESSIONS):
        s = live_setting(rng)
        pockets = pockets_for(rng, 3000)
        expected = model_spins(s, pockets)
        assert engine_spins(s, pockets) == expected, s
        endings.add(expected[1])
    assert endings >= {"goal", "loss_limit", "table_limit"}


def test_zero_coming_up_gives_half_the_stake_back_with_la_partage():
    s = odds.Setting(base_unit=4, balance=100, goal=10, max_loss=50, step=1, la_partage=True)
    first = odds.replay(s, [0, 1]).spins[:2]
    assert [(p.pocket, p.stake, p.balance, p.counter) for p in first] == [
        (0, 4, 98, 1), (1, 5, 103, 0)]
    plain = odds.replay(odds.Setting(base_unit=4, step=1), [0]).spins[0]
    assert (plain.balance, plain.counter) == (96, 1)


def test_a_stake_that_rounds_down_to_nothing_is_placed_and_the_depth_still_moves():
    # A base stake below the step: after the win the cap needs 0.04 more,
    # which rounds down to nothing at a step of 0.05; the nothing is placed, the
    # losses deepen the progression and the wins bring it back to the base stake.
    s = odds.Setting(base_unit=0.01, balance=100, goal=10, max_loss=50, step=0.05,
                     rounding="live")
    pockets = [19, 19, 19, 1, 19, 1, 1, 1, 1]
    r = odds.replay(s, pockets, then=19)
    assert [(p.stake, p.counter) for p in r.spins[:10]] == [
        (0.01, 1), (0.05, 2), (0.1, 3), (0.15000000000000002, 2), (0.0, 3), (0.0, 2),
        (0.0, 1), (0.0, 0), (0.01, 0), (0.01, 1)]
    assert r.spins[8].balance == 100.0 and r.ending == "loss_limit"
    expected = model_spins(s, pockets, then=19)
    assert [odds.Spin(*row) for row in expected[0]] == r.spins
    assert expected[1:] == (r.ending, r.final_balance)


def test_engine_plays_the_live_session_of_the_module():
    """The live session itself, on a table whose winning numbers are 1 to 18:
    the stakes it lays and the balances it records equal the engine's, with
    live rounding, any percentage and step, a table maximum and La Partage."""
    rng = random.Random(11)
    count = SESSIONS // 10
    for _ in range(count):
        s = live_setting(rng)
        s = odds.Setting(**{**s.__dict__, "rounding": "live"})
        pockets = pockets_for(rng, 3000)
        spins, ending, final = engine_spins(s, pockets)
        results = iter(pockets)
        host_options = dict(
            base_units=[s.step, 1], result_check=lambda *a: next(results, 1),
            max_bets=[1, 2, 3, 4, 5, 6, s.table_max if s.table_max is not None else 10**9],
            la_partage_tables=("Table 1",) if s.la_partage else ())
        calls, error = outcome(Graded_Progression, host_options, base_unit=s.base_unit,
                               initial_balance=s.balance, goal=s.goal, max_loss=s.max_loss,
                               number=[s.percentage, LABELS["low"]])
        assert error is None, (s, error)
        assert stakes(calls) == [p[1] for p in spins], s
        _, balances, record, _ = saved(calls)
        # A point at every round's start (a round stopped by its new stake too)
        # and one at the end.
        assert balances[:len(spins) + 1] == [s.balance] + [p[2] for p in spins], s
        assert balances[-1] == final and len(balances) - len(spins) in (1, 2)
        assert record[6] == final
        assert (record[7] == "Won") == (ending == "goal")


@pytest.mark.parametrize("balance, goal, max_loss", [
    (100, 10.004, 50.006), (100.004, 9.996, 49.996), (50.005, 5.005, 25.004)])
def test_the_live_rules_play_the_live_sessions_amounts(balance, goal, max_loss):
    """The live session rounds balance, goal and max loss to cents before it
    starts: with the live rules the engine's target and floor are those, stake
    for stake, where the unrounded amounts would move the stop tests."""
    s = odds.Setting(base_unit=1, balance=balance, goal=goal, max_loss=max_loss, step=0.01,
                     rounding="live")
    assert s.target == round(balance, 2) + round(goal, 2)
    assert s.floor == round(balance, 2) - round(max_loss, 2)
    rng = random.Random(5)
    for _ in range(SESSIONS // 30):
        pockets = pockets_for(rng, 3000)
        spins, ending, final = engine_spins(s, pockets)
        results = iter(pockets)
        calls, error = outcome(Graded_Progression, dict(
            base_units=[0.01, 1], result_check=lambda *a: next(results, 1),
            max_bets=[1, 2, 3, 4, 5, 6, 10**9]), base_unit=1, initial_balance=balance,
            goal=goal, max_loss=max_loss, number=[15, LABELS["low"]])
        assert error is None, error
        assert stakes(calls) == [p[1] for p in spins], (pockets[:len(spins)], ending)
        assert saved(calls)[2][6] == final


SMALL = [
    odds.Setting(goal=1, max_loss=3),
    odds.Setting(goal=1, max_loss=5),
    odds.Setting(base_unit=0.5, balance=20, goal=1, max_loss=2, step=0.1, percentage=50),
    odds.Setting(goal=1, max_loss=4, rounding="live", la_partage=True, table_max=2.5),
    odds.Setting(base_unit=1, balance=30, goal=5, max_loss=6, step=1, percentage=100),
]


@pytest.mark.parametrize("setting", SMALL, ids=lambda s: f"{s.goal}-{s.max_loss}-{s.step}")
def test_monte_carlo_agrees_with_the_exact_chain(setting):
    exact = odds.session_odds(setting, sessions=1000)
    assert exact.exact and exact.success_high - exact.success_low < 1e-8
    n = 50_000 if SANITIZED else 400_000
    mc = odds.session_odds(setting, sessions=n, state_budget=0, seed=3)
    assert not mc.exact and mc.sessions == n
    p = exact.success
    assert abs(mc.success - p) <= Z999 * math.sqrt(p * (1 - p) / n) + 1e-12
    assert mc.success_low <= p <= mc.success_high or abs(mc.success - p) < 4 / math.sqrt(n)
    for name in odds.ENDINGS:
        q = exact.endings[name]
        assert abs(mc.endings[name] - q) <= Z999 * math.sqrt(q * (1 - q) / n) + 1e-12
    assert math.isclose(mc.expected_spins, exact.expected_spins, rel_tol=0.02)
    assert math.isclose(mc.expected_final_balance, exact.expected_final_balance, rel_tol=1e-3)
    assert math.isclose(mc.expected_laid, exact.expected_laid, rel_tol=0.02)
    assert math.isclose(sum(p for _, p in exact.final_balance), 1, abs_tol=1e-8)
    # Every spin loses 1/37 of its stake on average: the chain's accounting of
    # stakes and of final balances must agree. (La Partage gives back half a
    # stake rounded to the cent, which this identity does not follow.)
    if not setting.la_partage:
        assert math.isclose(-exact.expected_profit, exact.expected_laid / 37, abs_tol=1e-7)
        # A played answer states its cost by the same identity, which is far
        # steadier than the average of the played profits.
        assert math.isclose(-mc.expected_profit, mc.expected_laid / 37, abs_tol=1e-9)


#: A base stake below the step on the live rules: a stake rounds down to
#: nothing, and a session whose stake is nothing walks on its depth alone.
NOTHING = odds.Setting(base_unit=0.35, balance=20, goal=3, max_loss=10, step=1, rounding="live")


@pytest.mark.parametrize("setting", [
    NOTHING, odds.Setting(**{**NOTHING.__dict__, "balance": 10, "goal": 2, "max_loss": 5,
                             "la_partage": True})], ids=["single-zero", "la-partage"])
def test_the_exact_chain_closes_the_walk_on_stakes_of_nothing(setting):
    """The walk comes back to the base stake from depth k with the chance
    (18/19)^k and otherwise never ends: the chain answers within 1e-9 in a few
    dozen sweeps, and sessions played far beyond the walk's usual length agree
    with it ending by ending, the never-ending ones being those cut."""
    chain = _odds.exact(setting._native(), 1 << 16, 1e-10, 100_000)
    assert chain["unabsorbed"] < 1e-9 and not chain["stalled"] and chain["sweeps"] < 1000
    assert chain["never"] > 0.005 and chain["endings"]["spin_limit"] == chain["never"]
    assert math.isclose(sum(p for _, p in chain["final_balances"]), 1, abs_tol=1e-8)
    n, max_spins = (20_000, 5_000) if SANITIZED else (200_000, 50_000)
    mc = _odds.simulate(setting._native(), n, 0.0, 5, os.cpu_count() or 1, n, max_spins)
    for name, count in mc["endings"].items():
        q = chain["endings"][name]
        assert abs(count / n - q) <= Z999 * math.sqrt(q * (1 - q) / n) + 1e-12, name
    # What the answer says of them: they never reach the goal, and the spins
    # they play have no end.
    answer = odds.session_odds(setting, sessions=2000, max_spins=1000)
    assert answer.exact and answer.never_ends == chain["never"]
    assert answer.expected_spins == math.inf and answer.expected_bounds["spins"][1] == math.inf
    assert answer.as_dict()["never_ends"] == chain["never"]


def test_a_la_partage_session_on_stakes_of_two_cents_costs_a_74th_of_what_it_lays():
    """Half of a stake of whole 2 cents is whole cents: each spin then loses
    1/74 of its stake, exactly, and a played answer states its cost by that,
    the same to the cent whatever the seed; otherwise the played average."""
    even = odds.Setting(base_unit=0.4, balance=100, goal=3, max_loss=8, step=0.2,
                        rounding="live", table_max=5, la_partage=True)
    exact = odds.session_odds(even, sessions=1000)
    assert exact.exact and math.isclose(-exact.expected_profit, exact.expected_laid / 74,
                                        abs_tol=1e-7)
    played = [odds.session_odds(even, sessions=20_000, state_budget=0, seed=seed)
              for seed in (1, 2)]
    for answer in played:
        assert -answer.expected_profit == pytest.approx(answer.expected_laid / 74, abs=1e-9)
        assert abs(answer.expected_profit - exact.expected_profit) < 0.01
    odd = odds.Setting(**{**even.__dict__, "base_unit": 0.35, "step": 0.05})
    answer = odds.session_odds(odd, sessions=20_000, state_budget=0, seed=1)
    average = math.fsum(b * p for b, p in answer.final_balance) - 100
    assert answer.expected_profit == pytest.approx(average, abs=1e-9)


def test_the_exact_chain_bounds_hold_and_tighten_with_the_budget():
    s = odds.Setting(goal=1, max_loss=5).__dict__
    native = odds.Setting(**s)._native()
    wide = _odds.exact(native, 2000, 1e-12, 1000)
    tight = _odds.exact(native, 200_000, 1e-12, 1000)
    low, high = tight["endings"]["goal"], tight["endings"]["goal"] + tight["unabsorbed"]
    assert high - low < 1e-6
    wide_low = wide["endings"]["goal"]
    wide_high = wide_low + wide["unabsorbed"]
    assert wide_low <= low and high <= wide_high and wide_high - wide_low > 1e-3


def test_the_exact_chains_expectations_carry_their_real_bounds():
    """A chain cut short answers expectations from the mass absorbed: the mass
    left times the range of the final balance bounds them, and the answer of a
    chain that went further lies within."""
    setting = odds.Setting(goal=1, max_loss=5)
    wide = _odds.exact(setting._native(), 2000, 1e-12, 1000)
    assert wide["unabsorbed"] > 1e-3
    bounds = odds._chain_bounds(wide, setting.balance)
    full = odds.session_odds(setting, sessions=1000)
    assert full.exact
    low, high = bounds["final_balance"]
    assert low < full.expected_final_balance < high
    assert bounds["profit"] == (low - 100, high - 100)
    assert bounds["spins"][0] <= full.expected_spins and bounds["spins"][1] == math.inf
    # The exact answer states its own, far narrower, bounds.
    f_low, f_high = full.expected_bounds["final_balance"]
    assert f_low <= full.expected_final_balance <= f_high and f_high - f_low < 1e-7


def test_the_exact_chain_is_tried_up_to_the_whole_budget(monkeypatch):
    """The mass left may shrink slowly at first and fast later: the chain is
    tried at every step up to the budget, never given up on a forecast."""
    asked = []
    left = {1 << 16: 0.5, 1 << 19: 0.45, 1 << 22: 0.4, 1 << 25: 0.0}

    class Engine:
        def __getattr__(self, name):
            return getattr(_odds, name)

        @staticmethod
        def chain_size_estimate(native):
            return 1.0

        @staticmethod
        def exact(native, budget, tolerance, sweeps, cancel=None):
            asked.append(budget)
            return {"fitted": True, "unabsorbed": left[budget]}

    monkeypatch.setattr(odds, "_odds", Engine())
    assert odds._chain(odds.Setting(), 1 << 25) == {"fitted": True, "unabsorbed": 0.0}
    assert asked == [1 << 16, 1 << 19, 1 << 22, 1 << 25]


def ruin(p, i, n):
    """Gambler's ruin with unit steps from i, absorbed at 0 and n: the chance to
    reach n and the expected number of steps."""
    q = 1 - p
    r = q / p
    win = (1 - r**i) / (1 - r**n)
    steps = i / (q - p) - n / (q - p) * win
    return win, steps


@pytest.mark.parametrize("base, balance, goal, max_loss", [
    (1, 100, 10, 50), (2, 100, 10, 50), (0.5, 20, 3, 7), (5, 100, 50, 100)])
def test_flat_play_is_gamblers_ruin(base, balance, goal, max_loss):
    flat = odds.flat_odds(odds.Setting(base_unit=base, balance=balance, goal=goal,
                                       max_loss=max_loss))
    i = round(max_loss / base)
    n = i + math.ceil(goal / base)
    win, steps = ruin(18 / 37, i, n)
    assert math.isclose(flat.success, win, rel_tol=1e-10)
    assert math.isclose(flat.expected_spins, steps, rel_tol=1e-9)
    assert math.isclose(flat.expected_laid, steps * base, rel_tol=1e-9)
    # Each spin loses 1/37 of its stake on average.
    assert math.isclose(flat.expected_profit, -steps * base / 37, rel_tol=1e-8)


def brute_force(setting, stake_at):
    """The balances' chain written out on its own and solved by dense Gaussian
    elimination: chance, final balance, spins and stakes laid, from the start."""
    start = round(setting.balance, 2)
    moves = {}
    todo = [start]
    while todo:
        b = todo.pop()
        if b in moves:
            continue
        stake = stake_at(b)
        moves[b] = []
        if stake:
            placed = round(b - stake, 2)
            moves[b] = [(18 / 37, round(placed + 2 * stake, 2), stake)]
            if setting.la_partage:
                moves[b] += [(18 / 37, placed, stake),
                             (1 / 37, placed + round(0.5 * stake, 2), stake)]
            else:
                moves[b] += [(19 / 37, placed, stake)]
            todo.extend(t for _, t, _ in moves[b])
    balances = list(moves)
    at = {b: i for i, b in enumerate(balances)}
    n = len(balances)
    rows = []
    for b in balances:
        row = [0.0] * n + ([float(b >= setting.target), b, 0.0, 0.0] if not moves[b]
                           else [0.0, 0.0, 1.0, moves[b][0][2]])
        row[at[b]] += 1.0
        for p, t, _ in moves[b]:
            row[at[t]] -= p
        rows.append(row)
    for k in range(n):
        pivot = max(range(k, n), key=lambda i: abs(rows[i][k]))
        rows[k], rows[pivot] = rows[pivot], rows[k]
        for i in range(n):
            if i != k and rows[i][k]:
                f = rows[i][k] / rows[k][k]
                rows[i] = [x - f * y for x, y in zip(rows[i], rows[k])]
    i = at[start]
    return tuple(rows[i][n + q] / rows[i][i] for q in range(4))


def bold_stake(setting):
    def stake_at(b):
        if not b < setting.target:
            return 0
        need = math.ceil((setting.target - b) / setting.step) * setting.step
        allowed = math.floor((b - setting.floor) / setting.step) * setting.step
        stake = min(need, allowed)
        if setting.table_max is not None:
            stake = min(stake, math.floor(setting.table_max / setting.step) * setting.step)
        return stake if stake > 0 and b - stake >= setting.floor else 0
    return stake_at


def flat_stake(setting):
    def stake_at(b):
        stake = round(setting.base_unit, 2)
        if not b < setting.target or b - stake < setting.floor:
            return 0
        return stake
    return stake_at


@pytest.mark.parametrize("setting", [
    odds.Setting(base_unit=1, balance=20, goal=7, max_loss=13, step=1),
    odds.Setting(base_unit=1, balance=20, goal=7, max_loss=13, step=1, la_partage=True),
    odds.Setting(base_unit=0.5, balance=10, goal=3.3, max_loss=4.1, step=0.1, table_max=2),
    odds.Setting(base_unit=0.25, balance=10, goal=1, max_loss=2, step=0.25, la_partage=True),
    odds.Setting(base_unit=1.1, balance=30, goal=4.5, max_loss=9.9, step=0.5),
])
def test_flat_and_bold_match_a_brute_force_solution(setting):
    for solve, stake in ((odds.bold_odds, bold_stake), (odds.flat_odds, flat_stake)):
        answer = solve(setting)
        success, final, spins, laid = brute_force(setting, stake(setting))
        assert math.isclose(answer.success, success, rel_tol=1e-9, abs_tol=1e-12)
        assert math.isclose(answer.expected_final_balance, final, rel_tol=1e-9)
        assert math.isclose(answer.expected_spins, spins, rel_tol=1e-8, abs_tol=1e-12)
        assert math.isclose(answer.expected_laid, laid, rel_tol=1e-8, abs_tol=1e-12)


def test_bold_play_beats_flat_play_and_the_progression():
    r = odds.session_odds(odds.Setting(), sessions=200_000)
    assert r.flat.success < r.success < r.bold.success
    assert r.bold.expected_profit > r.expected_profit > r.flat.expected_profit


@pytest.mark.parametrize("run", [dict(sessions=30_001), dict(precision=0.004)])
def test_the_same_seed_gives_the_same_answer_on_any_number_of_threads(run):
    s = odds.Setting(goal=10, max_loss=50, la_partage=True, rounding="live")
    answers = [odds.session_odds(s, seed=42, threads=t, state_budget=0, **run).as_dict()
               for t in (1, 2, os.cpu_count() or 4)]
    assert answers[0] == answers[1] == answers[2]
    other = odds.session_odds(s, seed=43, threads=2, state_budget=0, **run).as_dict()
    assert other != answers[0]
    ranks = [odds.rank_base_units([0.5, 1, 2], sessions=20_000, seed=5, threads=t).as_dict()
             for t in (1, 3)]
    assert ranks[0] == ranks[1]


def test_precision_is_met():
    r = odds.session_odds(odds.Setting(goal=5, max_loss=20), precision=0.003, state_budget=0)
    assert (r.success_high - r.success_low) / 2 < 0.003
    assert r.sessions % 4096 == 0 and r.sessions < 200_000


def test_ranking_is_the_searchs_choice_without_the_noise():
    candidates = [0.1, 0.5, 1, 5, 20, 0.001]
    k = odds.rank_base_units(candidates, balance=100, goal=10, max_loss=50,
                             sessions=100_000, seed=1)
    assert [r.reason for r in k.rows] == [None, None, None, None, "above the goal",
                                          "rounds to a stake of 0.00"]
    assert k.best.base_unit == 5 and k.runner_up.base_unit == 1
    assert k.distinguishable and k.difference_low > 0
    # Paired on the same pockets, the difference is pinned closer than two
    # independent estimates would pin it, and far closer for near candidates.
    def unpaired(a, b, n):
        return Z95 * math.sqrt((a * (1 - a) + b * (1 - b)) / n)

    assert (k.difference_high - k.difference_low) / 2 < unpaired(
        k.best.success, k.runner_up.success, k.sessions)
    near = odds.rank_base_units([1, 1.1], sessions=100_000, seed=1)
    assert (near.difference_high - near.difference_low) / 2 < 0.5 * unpaired(
        near.best.success, near.runner_up.success, near.sessions)
    # Each candidate's chance is the engine's chance for that base stake.
    alone = odds.session_odds(odds.Setting(base_unit=5), sessions=100_000, seed=1,
                              state_budget=0)
    assert k.best.success == alone.success
    same = odds.rank_base_units([1, 1.0], sessions=20_000)
    assert same.best is same.rows[0] and same.difference == 0 and not same.distinguishable
    none = odds.rank_base_units([50, 60], goal=10)
    assert none.best is None and none.sessions == 0


@pytest.mark.parametrize("kwargs, error", [
    (dict(base_unit=0.004), ValueError), (dict(step=0), ValueError),
    (dict(goal=math.inf), ValueError), (dict(rounding="down"), ValueError),
    (dict(table_max=0), ValueError), (dict(balance="100"), TypeError),
    (dict(base_unit=True), TypeError), (dict(max_loss=2**40), ValueError),
    (dict(percentage=-100), ValueError), (dict(step=1e-14), ValueError),
])
def test_bad_settings_are_refused(kwargs, error):
    with pytest.raises(error):
        odds.Setting(**kwargs)


def test_bad_runs_are_refused():
    s = odds.Setting()
    for kwargs in (dict(sessions=0), dict(precision=0), dict(sessions=10, precision=0.1),
                   dict(threads=0), dict(seed=-1), dict(state_budget=-1)):
        with pytest.raises(ValueError):
            odds.session_odds(s, **kwargs)
    with pytest.raises(ValueError):
        odds.rank_base_units([])
    with pytest.raises(ValueError):
        _odds.simulate((1.0,) * 6 + (False, math.inf, False), 10, 0.0, 0, 0, 10)
    with pytest.raises(TypeError):
        _odds.simulate((1.0, 2.0), 10, 0.0, 0, 1, 10)


def test_ctrl_c_stops_a_long_run():
    # Ctrl-C as the interpreter receives it, on every platform: its SIGINT
    # marked as arrived, which the run must notice while it plays. It is sent
    # again until the run ends (a loaded machine may deliver the first before
    # the run starts, where it is the test's own code that sees it), and a run
    # that does not end within two minutes fails instead of playing on.
    import _thread
    import signal
    import threading
    import time

    ended = threading.Event()

    def press():
        while not ended.wait(0.3):
            _thread.interrupt_main()

    deadline = time.monotonic() + 120

    def backstop():
        if time.monotonic() > deadline:
            raise TimeoutError("Ctrl-C did not stop the run")

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    presser = threading.Thread(target=press, daemon=True)
    try:
        with pytest.raises(KeyboardInterrupt):
            native = odds.Setting()._native()
            presser.start()
            _odds.simulate(native, 10**12, 0.0, 0, 2, 10**12, odds.MAX_SPINS, backstop)
    finally:
        ended.set()
        if presser.is_alive():
            presser.join()
        signal.signal(signal.SIGINT, previous)


def test_answers_are_complete_and_json_ready():
    import json

    r = odds.session_odds(odds.Setting(goal=1, max_loss=3), sessions=20_000)
    d = json.loads(json.dumps(r.as_dict()))
    for key in ("success", "success_low", "success_high", "exact", "expected_profit",
                "expected_spins", "flat", "bold"):
        assert key in d
    for play in ("flat", "bold"):
        assert set(d[play]) >= {"success", "expected_profit", "expected_spins"}
    assert r.exact and d["exact"] is True
    assert list(r.endings) == list(odds.ENDINGS)
    assert sorted(r.final_balance) == r.final_balance
    assert list(r.spins_quantiles) == list(odds.QUANTILES)
    assert r.spins_quantiles[0.5] <= r.spins_quantiles[0.9] <= r.spins_quantiles[0.99]
    mc = odds.session_odds(odds.Setting(), sessions=20_000)
    assert not mc.exact and mc.success_low < mc.success < mc.success_high
    assert math.isclose(sum(p for _, p in mc.final_balance), 1)
    assert math.isclose(sum(mc.endings.values()), 1)
