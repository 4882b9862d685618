"""A double-zero wheel: 38 pockets, 0 and 00 both losing an even chance.

The engine's exact answers are held against an absorbing chain solved here,
written from the rules with the wheel's own chances (18/38 to win); the same
solver with 18/37 gives the single-zero answers, so that it is itself checked.
The simulated chance must hold the exact one in its interval, the simulated
table must post 00, and La Partage, a single-zero rule, is refused with two
zeros."""

import json
import math
import os
import subprocess
import sys
from fractions import Fraction

import numpy as np
import pytest

from graded_progression_sim import odds
from graded_progression_sim.casinos import CasinoList, CasinoListError
from graded_progression_sim.readings.verdict import house_edge, session_verdict

_odds = odds._odds


# ----------------------------------------------------------------------------
# The chain, from the rules (the simulator's: stakes rounded up to the step)

def to_step(x, step):
    return math.ceil(x / step) * step


def progression_spin(s, state):
    """The spin from `state` (balance, mark, previous stake, depth, last spin
    won): ("end", balance), or ("spin", stake, placed balance) with the states
    after a win and after a loss."""
    balance, mark, bet, depth, won = state
    target = s.balance + s.goal
    floor = s.balance - s.max_loss
    if not balance - bet >= floor or not balance < target:
        return ("end", balance)
    base = round(s.base_unit, 2)
    if depth == 0:
        stake = base
    else:
        factor = (1 + (-100 * (s.percentage / (100 + s.percentage))) / 100 if won
                  else 1 + s.percentage / 100)
        raised = to_step(factor * bet, s.step)
        if balance + raised > round(mark + base, 2):
            stake = to_step(mark + base - balance, s.step)
        else:
            stake = raised
        if balance - stake < floor:
            return ("end", balance)
    placed = round(balance - stake, 2)
    win_balance = round(placed + 2 * stake, 2)
    if win_balance >= round(mark, 2):
        after_win = (win_balance, win_balance, stake, 0, True)
    else:
        after_win = (win_balance, mark, stake, max(depth - 1, 0), True)
    after_loss = (placed, mark, stake, depth + 1, False)
    return ("spin", after_win, after_loss)


def flat_spin(s, state):
    balance = state
    base = round(s.base_unit, 2)
    if not balance < s.balance + s.goal or balance - base < s.balance - s.max_loss:
        return ("end", balance)
    placed = round(balance - base, 2)
    return ("spin", round(placed + 2 * base, 2), placed)


def bold_spin(s, state):
    balance = state
    target, floor = s.balance + s.goal, s.balance - s.max_loss
    if not balance < target:
        return ("end", balance)
    stake = min(to_step(target - balance, s.step),
                math.floor((balance - floor) / s.step) * s.step)
    if not stake > 0:
        return ("end", balance)
    placed = round(balance - stake, 2)
    return ("spin", round(placed + 2 * stake, 2), placed)


def solve(s, spin, start, pockets):
    """The chance of reaching the target from `start`, by the absorbing chain
    of `spin` on a wheel of `pockets` pockets of which 18 win."""
    win = 18 / pockets
    index, states, moves = {start: 0}, [start], []
    for state in states:
        answer = spin(s, state)
        if answer[0] == "end":
            moves.append(answer[1])
            continue
        nexts = []
        for p, following in ((win, answer[1]), (1 - win, answer[2])):
            if following not in index:
                index[following] = len(states)
                states.append(following)
                assert len(states) < 20_000, "the chain is not small"
            nexts.append((p, index[following]))
        moves.append(nexts)
    n = len(states)
    a, b = np.eye(n), np.zeros(n)
    for i, move in enumerate(moves):
        if isinstance(move, list):
            for p, j in move:
                a[i, j] -= p
        else:
            b[i] = 1.0 if move >= s.balance + s.goal else 0.0
    return float(np.linalg.solve(a, b)[0])


# Settings whose chain is finite: a stake doubled after a loss and halved after
# a win (rounded up to whole units) cannot climb the depth for ever between the
# floor and the target.
SMALL = [
    odds.Setting(base_unit=1, balance=20, goal=5, max_loss=10, step=1, percentage=100),
    odds.Setting(base_unit=1, balance=30, goal=3, max_loss=12, step=1, percentage=100),
    odds.Setting(base_unit=2, balance=50, goal=7, max_loss=15, step=1, percentage=100),
    odds.Setting(base_unit=1, balance=20, goal=4, max_loss=9, step=1, percentage=60),
]


@pytest.mark.parametrize("zeros", [1, 2])
@pytest.mark.parametrize("setting", SMALL,
                         ids=lambda s: f"{s.base_unit}-{s.goal}-{s.max_loss}-{s.percentage}")
def test_the_exact_answers_are_the_absorbing_chain_of_the_wheel(setting, zeros):
    import dataclasses

    s = dataclasses.replace(setting, zeros=zeros)
    answer = odds.session_odds(s, sessions=2000)
    assert answer.exact
    start = round(s.balance, 2)
    chain = solve(s, progression_spin, (start, start, round(s.base_unit, 2), 0, False),
                  36 + zeros)
    assert answer.success == pytest.approx(chain, abs=1e-9)
    assert answer.flat.success == pytest.approx(solve(s, flat_spin, start, 36 + zeros),
                                                abs=1e-12)
    assert answer.bold.success == pytest.approx(solve(s, bold_spin, start, 36 + zeros),
                                                abs=1e-12)


def test_the_double_zero_wheel_lowers_every_chance():
    single = odds.session_odds(SMALL[0], sessions=2000)
    double = odds.session_odds(odds.Setting(**{**SMALL[0].__dict__, "zeros": 2}), sessions=2000)
    for a, b in ((single, double), (single.flat, double.flat), (single.bold, double.bold)):
        assert b.success < a.success - 0.01


@pytest.mark.parametrize("rounding", ["up", "live"])
def test_the_simulated_chance_holds_the_exact_one(rounding):
    s = odds.Setting(base_unit=1, balance=100, goal=5, max_loss=20, step=1, zeros=2,
                     rounding=rounding, table_max=6 if rounding == "live" else None)
    exact = odds.session_odds(s, sessions=2000)
    assert exact.exact
    played = odds.session_odds(s, sessions=200_000, state_budget=0, seed=11)
    assert not played.exact
    assert played.success_low <= exact.success <= played.success_high
    single = odds.session_odds(odds.Setting(**{**s.__dict__, "zeros": 1}), sessions=2000)
    assert not played.success_low <= single.success <= played.success_high
    # Every spin's expected change is -1/19 of its stake.
    assert played.expected_profit == pytest.approx(-played.expected_laid / 19)
    assert exact.expected_profit == pytest.approx(-exact.expected_laid / 19, abs=1e-6)


def test_the_pocket_draw_takes_the_wheels_pockets():
    single = _odds.stream(5, 3, 200_000)
    assert _odds.stream(5, 3, 200_000, 1) == single
    double = _odds.stream(5, 3, 200_000, 2)
    assert set(single) == set(range(37)) and set(double) == set(range(38))
    # Each of the 38 pockets about a 38th of the draws.
    counts = np.bincount(double, minlength=38)
    expected = len(double) / 38
    assert ((counts - expected) ** 2 / expected).sum() < 80   # chi-square, 37 degrees
    with pytest.raises(ValueError, match="zeros"):
        _odds.stream(5, 3, 10, 3)


def test_pocket_00_loses_and_is_only_on_the_double_zero_wheel():
    s = odds.Setting(base_unit=1, balance=100, goal=2, max_loss=50, zeros=2)
    replay = odds.replay(s, [37, 37, 1], then=1)
    assert [spin.pocket for spin in replay.spins][:3] == [37, 37, 1]
    assert [spin.counter for spin in replay.spins][:2] == [1, 2]
    with pytest.raises(ValueError, match="0 to 36"):
        odds.replay(odds.Setting(), [37])


@pytest.mark.parametrize("make", [
    lambda: odds.Setting(zeros=2, la_partage=True),
    lambda: _odds.simulate(odds.Setting(la_partage=True)._native() + (None, 2), 10, 0.0, 0, 1,
                           10),
], ids=["setting", "engine"])
def test_la_partage_on_a_double_zero_wheel_is_refused(make):
    with pytest.raises(ValueError, match="La Partage is a single-zero rule"):
        make()


@pytest.mark.parametrize("zeros", [0, 3, 2.0, True, "2"])
def test_a_wheel_of_other_zeros_is_refused(zeros):
    with pytest.raises(ValueError, match="zeros must be 1 or 2"):
        odds.Setting(zeros=zeros)


def test_the_verdict_names_the_double_zero_share():
    s = odds.Setting(base_unit=1, balance=100, goal=10, max_loss=50, zeros=2)
    assert house_edge(s) == Fraction(1, 19)
    text, figures = session_verdict(odds.session_odds(s, sessions=2000), "$")
    assert "every amount laid loses 1/19 of itself on average" in text
    assert "single-zero" not in text
    assert figures["house_edge_fraction"] == "1/19"


# ----------------------------------------------------------------------------
# The casino list and the tool

def tool(*args):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    return subprocess.run([sys.executable, "-m", "graded_progression_sim", *map(str, args)],
                          capture_output=True, text=True, timeout=180, env=env)


AMERICAN = ("--table", "American Roulette")


def test_the_shipped_list_has_a_double_zero_table_that_tables_lists():
    [spec] = [s for s in CasinoList.load() if s.zeros == 2]
    assert not spec.la_partage and spec.pockets == 38
    completed = tool("tables", "--json")
    assert completed.returncode == 0, completed.stderr
    rows = json.loads(completed.stdout)["tables"]
    assert [r["table"] for r in rows if r["zeros"] == 2] == [spec.table]
    assert {r["zeros"] for r in rows if r["table"] != spec.table} == {1}


def test_play_on_a_double_zero_table_shows_pocket_00(tmp_path):
    # Seed 3 spins 00 on the second spin (and the table's books still agree).
    completed = tool("play", *AMERICAN, "--seed", 3, "--rounds", "--base-unit", 1, "--goal", 5,
                     "--max-loss", 20, "--data-dir", tmp_path / "data")
    assert completed.returncode == 0, completed.stderr
    assert "double zero (0 and 00)" in completed.stdout
    assert "spin     2  00 green  stake" in completed.stdout
    assert "The table's accounting agrees with the strategy's final balance." in completed.stdout
    completed = tool("play", *AMERICAN, "--seed", 3, "--rounds", "--json", "--base-unit", 1,
                     "--goal", 5, "--max-loss", 20, "--data-dir", tmp_path / "data")
    rounds = json.loads(completed.stdout)["rounds"]
    assert rounds[1]["number"] == "00" and rounds[1]["colour"] == "green"
    assert all(isinstance(r["number"], int) for r in rounds if r["number"] != "00")


def test_a_table_with_la_partage_and_two_zeros_is_refused(tmp_path):
    casinos = tmp_path / "casinos.json"
    casinos.write_text(json.dumps({"tables": [{
        "casino": "C", "table": "T", "currency": "$", "chips": [1, 5],
        "max_bets": [1, 1, 1, 1, 1, 1, 50], "la_partage": True, "zeros": 2}]}))
    with pytest.raises(CasinoListError, match="La Partage is a single-zero rule"):
        CasinoList.load(casinos)
    completed = tool("tables", "--casinos", casinos)
    assert completed.returncode == 2
    [line] = completed.stderr.splitlines()
    assert "La Partage is a single-zero rule" in line and "entry 1 (C / T / $)" in line


SINGLE_ZERO_NOTE = "Note: the host's own estimate and search always play a single-zero wheel."


@pytest.mark.parametrize("args, shown", [
    (("odds", *AMERICAN, "--live", "--base-unit", 1, "--no-png"), ["1/19"]),
    (("campaign", *AMERICAN, "--live", "--base-unit", 1, "--bankroll", 100, "--plays", 5,
      "--no-png"), ["1/19"]),
    (("ladder", *AMERICAN, "--base-unit", 1, "--no-png"), ["(20/38)^k"]),
    (("odds", *AMERICAN, "--base-unit", 1, "--no-png"),
     ["a single-zero wheel (--live plays the"]),
    (("optimal", *AMERICAN), [SINGLE_ZERO_NOTE]),
    (("optimal", *AMERICAN, "--percentage", 20),
     [SINGLE_ZERO_NOTE, "20,000 sessions per candidate on the same random numbers"]),
], ids=["odds-live", "campaign-live", "ladder", "odds-simulation", "optimal",
        "optimal-ranked"])
def test_the_commands_follow_the_tables_wheel(args, shown):
    completed = tool(*args, "--goal", 5, "--max-loss", 20)
    assert completed.returncode == 0, completed.stderr
    words = " ".join(completed.stdout.split())
    for text in shown:
        assert text in words
