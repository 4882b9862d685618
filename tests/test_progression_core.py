"""One progression, three players: the same pockets given to the live session
(through the scripted host), to the simulator (through a scripted
random.choice) and to the odds engine (through its replay entry) give the same
stakes, balances, ending and the stake that the ending test read, and all three
agree with the independent Python model of the rules (tests/models/progression.py)."""

import random
from dataclasses import dataclass, field

import pytest

import _host_backend
import Graded_Progression as gp
from graded_progression_sim import odds
from models.progression import listed, on_options, play
from scripted_host import ScriptedHost
from session_support import LABELS, patched, play as play_session

W, L, Z = 1, 19, 0  # a winning pocket, a losing one, the zero (also losing)
_odds = odds._odds


@dataclass(frozen=True)
class Case:
    base_unit: float
    balance: float
    goal: float
    max_loss: float
    pockets: tuple
    then: int = W
    percentage: float = 15
    step: float = 0.01
    rounding: str = "up"  # "live": down after a win, as the live session rounds
    table_max: float = None
    la_partage: bool = False
    max_spins: int = None
    players: tuple = ("engine", "simulator")  # besides the model
    # A reader's check of the model: the ending, the stakes or the first stakes.
    expect: dict = field(default_factory=dict)


def fixed(*args, **kwargs):  # the simulator's model: 15 %, always up, no maximum
    return Case(*args, **kwargs)


def live(*args, **kwargs):
    return Case(*args, rounding="live", players=("engine", "live"), **kwargs)


CASES = {
    # loss, loss, win: stakes 1, 1.15, 1.33, then 1.16 (1.33 / 1.15 rounded up).
    "raise and shrink": fixed(1, 100, 10, 50, (L, L, W, W), then=W,
                              expect=dict(ending="goal", first_stakes=[1, 1.1500000000000001, 1.33, 1.16])),
    "cap at the mark plus the base": fixed(1, 100, 1, 50, (L, W, L, L, W, W)),
    "zero loses": fixed(2, 100, 10, 50, (Z, Z, 18, 19, 36, 1)),
    "new stake below the floor": fixed(1, 100, 10, 8, (), then=L,
                                       expect=dict(ending="loss_limit")),
    "previous stake below the floor": fixed(5, 100, 10, 10, (), then=L,
                                            expect=dict(ending="loss_limit")),
    "goal of nothing": fixed(1, 100, 0, 50, (), expect=dict(ending="goal", stakes=[])),
    "loss limit smaller than the base": fixed(2, 100, 10, 1, (),
                                              expect=dict(ending="loss_limit", stakes=[])),
    "a long session": fixed(0.5, 60, 15, 40, tuple(random.Random(5).choice(range(37))
                                                   for _ in range(400)), then=L),
    # The live session's worked rounds: raise 50 %, step 1, maximum 500.
    "live worked example": live(2, 100, 10, 50, (L, L, L, W, W, L, W), percentage=50, step=1,
                                table_max=500,
                                expect=dict(ending="goal", first_stakes=[2, 3, 5, 8, 4, 2, 3])),
    "live new stake above the table": live(2, 100, 10, 50, (), then=L, percentage=50, step=1,
                                           table_max=10, expect=dict(ending="table_limit")),
    "live previous stake below the floor": live(2, 100, 10, 20, (), then=L, percentage=50,
                                                step=1, table_max=500,
                                                expect=dict(ending="loss_limit")),
    "live base above the table": live(5, 100, 10, 50, (), table_max=4,
                                      expect=dict(ending="table_limit", stakes=[])),
    "live stake equal to the table's maximum": live(1, 100, 10, 50, (L, L, L, L, L, L),
                                                    then=W, percentage=100, step=1,
                                                    table_max=32),
    "La Partage gives half back": live(4, 100, 10, 50, (Z, W, Z, Z, L, W, W), step=1,
                                       table_max=1000, la_partage=True),
    "zero without La Partage": live(4, 100, 10, 50, (Z, W, Z, Z, L, W, W), step=1,
                                    table_max=1000),
    "a stake rounded down to nothing is placed": live(
        0.01, 100, 10, 50, (L, L, L, W, L, W, W, W, W), then=L, step=0.05, table_max=10**6),
    "live, a fine step": live(1.37, 250, 20, 120, tuple(random.Random(8).choice(range(37))
                                                        for _ in range(300)),
                              then=L, percentage=7.5, step=0.001, table_max=40, la_partage=True),
    "engine cut at its spin limit": Case(1, 100, 10, 50, (L, W, L, L), max_spins=3,
                                         players=("engine",),
                                         expect=dict(ending="spin_limit")),
}


def model_session(c):
    session = on_options(c.base_unit, c.balance, c.goal, c.max_loss, c.percentage, c.step,
                         c.rounding, c.table_max, c.la_partage)
    spins = []
    ending = play(session, listed(c.pockets, c.then), max_spins=c.max_spins, spins=spins)
    return dict(stakes=[s.stake for s in spins], balances=[s.balance for s in spins],
                ending=ending, final=session.balance, stake_read=session.stake, spins=spins)


def engine_session(c):
    setting = (float(c.base_unit), float(c.balance), float(c.goal), float(c.max_loss),
               float(c.percentage), float(c.step), c.rounding == "live",
               float("inf") if c.table_max is None else float(c.table_max), c.la_partage)
    if c.max_spins is not None:
        setting += (c.max_spins,)
    spins, ending, final, stake_read = _odds.play_pockets(setting, list(c.pockets), c.then)
    return dict(stakes=[s[1] for s in spins], balances=[s[2] for s in spins], ending=ending,
                final=final, stake_read=stake_read, spins=spins)


def events_to_stakes(events, base):
    """From the stake roundings and the spins (or bets) in their order: the stake
    of each spin, and the stake the last test read: the new stake when the
    session stopped after rounding one, else the stake of the last spin."""
    stakes, answers = [], []
    for kind, value in events:
        if kind == "round":
            answers.append(value)
        else:  # a spin's stake, chosen by the roundings before it (none: the base)
            stakes.append(answers[-1] if answers else round(base, 2))
            answers = []
    read = answers[-1] if answers else (stakes[-1] if stakes else round(base, 2))
    return stakes, read


def simulator_session(c):
    events = []
    pockets = list(c.pockets)

    def choice(seq):
        assert list(seq) == list(range(37))
        events.append(("spin", None))
        return pockets.pop(0) if pockets else c.then

    original = gp.round_number

    def round_number(*args):
        answer = original(*args)
        events.append(("round", answer))
        return answer

    host = ScriptedHost(base_units=[c.step, 1, 5])
    with _host_backend.using(host), patched(random, choice=choice), \
            patched(gp, round_number=round_number):
        answer = gp.Graded_Progression_Simulator(c.base_unit, c.balance, c.goal, c.max_loss)
    stakes, read = events_to_stakes(events, c.base_unit)
    return dict(stakes=stakes, reached=answer == "yes", stake_read=read)


def live_session(c):
    pockets = list(c.pockets)
    host = ScriptedHost(
        base_units=[c.step, 1, 5], result_check=lambda *a: pockets.pop(0) if pockets else c.then,
        max_bets=[1, 2, 3, 4, 5, 6, 10**9 if c.table_max is None else c.table_max],
        la_partage_tables=("Table 1",) if c.la_partage else ())
    original = gp.round_number
    events = []

    def round_number(*args):
        answer = original(*args)
        events.append(("round", answer))
        return answer

    real_combination = host._combination

    def combination(casino, table, currency, amount, version):
        events.append(("bet", amount))
        return real_combination(casino, table, currency, amount, version)

    host._combination = combination
    with _host_backend.using(host), patched(gp, round_number=round_number):
        play_session(gp, host, base_unit=c.base_unit, initial_balance=c.balance, goal=c.goal,
                     max_loss=c.max_loss, number=[c.percentage, LABELS["low"]])
    laid = [amount for kind, amount in events if kind == "bet"]
    stakes, read = events_to_stakes(events, c.base_unit)
    (balances,) = [call.args[0] for call in host.calls if call.name == "save_balance"][1:]
    (record,) = [call.args[0] for call in host.calls if call.name == "save_data"]
    return dict(laid=laid, stakes=stakes, stake_read=read, points=balances, final=record[6],
                outcome=record[7])


@pytest.mark.parametrize("name", list(CASES))
def test_every_player_of_the_progression_plays_the_same_session(name):
    c = CASES[name]
    model = model_session(c)
    for key, value in c.expect.items():
        if key == "first_stakes":
            assert model["stakes"][:len(value)] == value, model["stakes"]
        else:
            assert model[key] == value, (key, model[key])
    if "engine" in c.players:
        assert engine_session(c) == model
    if "simulator" in c.players:
        sim = simulator_session(c)
        assert sim == dict(stakes=model["stakes"], reached=model["ending"] == "goal",
                           stake_read=model["stake_read"])
    if "live" in c.players:
        session = live_session(c)
        # Base rounds lay the unrounded base unit's chips; the cases' bases have
        # two places, so the chips laid are the stakes.
        assert session["laid"] == model["stakes"] == session["stakes"]
        assert session["stake_read"] == model["stake_read"]
        # A point at every round's start (a round stopped by its new stake too),
        # one at the end.
        n = len(model["balances"])
        assert session["points"][:n + 1] == [round(c.balance, 2)] + model["balances"]
        assert session["points"][-1] == model["final"] and len(session["points"]) - n in (1, 2)
        assert session["final"] == model["final"]
        assert (session["outcome"] == "Won") == (model["ending"] == "goal")
        if model["ending"] == "table_limit" and model["final"] != round(c.balance, 2):
            assert session["outcome"] == "Table Limit"


def random_case(rng, kind):
    step = rng.choice([0.01, 0.01, 0.05, 0.1, 1, 0.001])
    base = max(step, round(rng.choice([1, 2, 5, 0.5, rng.uniform(0.01, 5)]), 2))
    common = dict(base_unit=base, balance=rng.choice([100, 50, round(rng.uniform(20, 150), 2)]),
                  goal=rng.choice([5, 10, 20, round(rng.uniform(0.5, 40), 2)]),
                  max_loss=rng.choice([25, 50, round(rng.uniform(1, 80), 2)]),
                  pockets=tuple(rng.randrange(37) for _ in range(2000)), then=L, step=step)
    if kind == "fixed":
        return fixed(**common)
    return live(**common, percentage=rng.choice([15, 10, 50, 7.5, 100, 33]),
                table_max=rng.choice([5, 10, 20.5, 100, 10**6]), la_partage=rng.random() < 0.5)


@pytest.mark.parametrize("kind", ["fixed", "live"])
def test_random_sessions_play_alike_everywhere(kind):
    rng = random.Random(f"progression-{kind}")
    endings = set()
    for _ in range(60):
        c = random_case(rng, kind)
        model = model_session(c)
        endings.add(model["ending"])
        assert engine_session(c) == model, c
        if kind == "fixed":
            assert simulator_session(c) == dict(stakes=model["stakes"],
                                                reached=model["ending"] == "goal",
                                                stake_read=model["stake_read"]), c
        else:
            session = live_session(c)
            assert session["stakes"] == model["stakes"], c
            assert session["stake_read"] == model["stake_read"], c
            assert session["final"] == model["final"], c
    assert endings >= {"goal", "loss_limit"}
