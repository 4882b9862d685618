"""One simulated session: the stakes of the worked examples, the win test, the
sessions that end before a spin, sessions that could never end, failures, and
the module against its Python twin for random amounts, tables and seeds."""

import math
import random
import traceback
from fractions import Fraction

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import Graded_Progression as gp
from models import planning_model
from planning_support import (FIXED_TABLE, LOSS, TABLE_UNITS, WIN, WORKED, RecordingRounding,
                              assert_twins, run, scripted_wheel)

SIMULATOR = "Graded_Progression_Simulator"


@pytest.fixture
def table(host):
    host.base_units = TABLE_UNITS
    return host


def model_trace(monkeypatch, pockets, **amounts):
    wheel = scripted_wheel(monkeypatch, pockets)
    trace = []
    planning_model.Graded_Progression_Simulator(**amounts, trace=trace)
    return trace, wheel


def test_worked_example_loss_loss_win(table, monkeypatch):
    rounding = RecordingRounding(gp.round_number)
    monkeypatch.setattr(gp, "round_number", rounding)
    wheel = scripted_wheel(monkeypatch, [LOSS, LOSS, WIN, LOSS])
    assert gp.Graded_Progression_Simulator(**WORKED) == "yes"

    # Two roundings per spin above the base stake: the cap test, then the stake.
    shrink = 1 + (-100 * (15 / (100 + 15))) / 100
    expected = [
        (1.15 * 1, 1.1500000000000001),
        (1.15 * 1, 1.1500000000000001),
        (1.15 * 1.1500000000000001, 1.33),
        (1.15 * 1.1500000000000001, 1.33),
        (shrink * 1.33, 1.16),
        (shrink * 1.33, 1.16),
    ]
    assert [(args[0], result) for args, result in rounding.calls[:6]] == expected
    assert all(args[1:] == (*FIXED_TABLE, "Up") for args, _ in rounding.calls)
    assert all(c == ("get_base_units", FIXED_TABLE, {}) for c in table.calls)
    assert len(table.calls) == len(rounding.calls)
    assert all(list(seq) == list(range(37)) for seq in wheel.draws)

    trace, _ = model_trace(monkeypatch, [LOSS, LOSS, WIN, LOSS], **WORKED)
    assert [t.stake for t in trace[:4]] == [1, 1.1500000000000001, 1.33, 1.16]
    assert (trace[2].balance, trace[2].counter) == (99.18, 1)


def test_cap_lifts_a_win_to_one_base_unit_above_the_mark(table, monkeypatch):
    pockets = [LOSS, LOSS, WIN, LOSS, LOSS, LOSS, WIN, WIN, WIN]
    trace, _ = model_trace(monkeypatch, pockets, **WORKED)
    before, capped = trace[8], trace[9]
    assert (before.stake, before.balance, before.counter, before.last_balance) == (
        1.36, 99.84, 1, 100)
    assert (capped.stake, capped.balance, capped.counter, capped.last_balance) == (
        1.16, 101.0, 0, 101.0)

    rounding = RecordingRounding(gp.round_number)
    monkeypatch.setattr(gp, "round_number", rounding)
    scripted_wheel(monkeypatch, pockets)
    gp.Graded_Progression_Simulator(**WORKED)
    # Spin 10 rounds the raised stake 1.19 for the cap test, then the capped stake.
    numbers = [args[0] for args, _ in rounding.calls]
    cap = numbers.index(100 + 1 - 99.84)
    assert rounding.calls[cap - 1][1] == 1.19 and rounding.calls[cap][1] == 1.16
    assert cap == len(numbers) - 1  # the new mark restarts at the base stake


@pytest.mark.parametrize("pocket, answer", [(0, "no"), (1, "yes"), (18, "yes"), (19, "no"),
                                            (36, "no")])
def test_pockets_1_to_18_win(table, monkeypatch, pocket, answer):
    # Goal and loss limit of one base stake: the first spin decides.
    wheel = scripted_wheel(monkeypatch, [pocket])
    assert gp.Graded_Progression_Simulator(1, 100, 1, 1) == answer
    assert len(wheel.draws) == 1 and table.calls == []


@pytest.mark.parametrize("amounts, answer", [
    ((1, 100, 0, 50), "yes"),        # goal 0: already at the target
    ((1, 100.25, -5, 50), "yes"),
    ((1, 100, 10, 0.5), "no"),       # loss limit below the base stake
    ((0.5, 100, 10, 0.49), "no"),
])
def test_sessions_that_end_before_a_spin(table, monkeypatch, amounts, answer):
    wheel = scripted_wheel(monkeypatch, [])
    result = gp.Graded_Progression_Simulator(*amounts)
    assert type(result) is str and result == answer
    assert wheel.draws == [] and table.calls == []


def test_stake_down_to_the_floor_is_placed_and_the_target_is_reached_exactly(table, monkeypatch):
    wheel = scripted_wheel(monkeypatch, [LOSS])
    assert gp.Graded_Progression_Simulator(1, 100, 10, 1) == "no"  # 100 - 1 is the floor
    assert len(wheel.draws) == 1
    wheel = scripted_wheel(monkeypatch, [WIN])
    assert gp.Graded_Progression_Simulator(1, 100, 1, 1) == "yes"  # 101 is the target


@pytest.mark.parametrize("amounts, message", [
    ((0, 100, 10, 50), "base_unit must round to a stake of at least 0.01, not 0"),
    ((0.004, 100, 10, 50), "base_unit must round to a stake of at least 0.01, not 0.004"),
    ((-1, 100, 10, 50), "base_unit must round to a stake of at least 0.01, not -1"),
    ((math.inf, 100, 10, 50), "base_unit must be a finite amount, not inf"),
    ((1, math.nan, 10, 50), "initial_balance must be a finite amount, not nan"),
    ((1, 100, math.inf, math.inf), "goal must be a finite amount, not inf"),
    ((1, 100, 10, -math.inf), "max_loss must be a finite amount, not -inf"),
    # 1e20 - 1 is 1e20 again: placing the stake leaves the balance where it was.
    ((1, 1e20, 10**6, 50),
     "a stake of 1 is too small to change a balance of 1e+20: the session could never end"),
    # The int balance becomes the float 1e20 once the stake is placed, and winning
    # 2.0 back leaves it there.
    ((1.0, 10**20 + 1, 10**6, 50), "a stake of 1.0 is too small to change a balance of "
     "100000000000000000001: the session could never end"),
])
def test_sessions_that_could_never_end_are_refused_before_any_spin(table, monkeypatch, amounts,
                                                                    message):
    wheel = scripted_wheel(monkeypatch, [])
    for target in (gp, planning_model):
        with pytest.raises(ValueError) as raised:
            target.Graded_Progression_Simulator(*amounts)
        assert str(raised.value) == message
    assert wheel.draws == [] and table.calls == []


@pytest.mark.parametrize("host_options, error", [
    (dict(base_units=[]), IndexError),
    (dict(base_units=[0]), ZeroDivisionError),
    (dict(base_units=["0.01"]), TypeError),
])
def test_rounding_failures_leave_with_the_roundings_and_the_simulators_entries(
        monkeypatch, host_options, error):
    scripted_wheel(monkeypatch, [LOSS])
    answer, calls = run(gp, SIMULATOR, host_options, *WORKED.values())
    assert type(answer) is error
    assert [c.name for c in calls] == ["get_base_units"]
    entries = [frame.name for frame in traceback.extract_tb(answer.__traceback__)]
    assert entries[-2:] == ["Graded_Progression.Graded_Progression_Simulator",
                            "Graded_Progression.round_number"]
    assert_twins(SIMULATOR, host_options, *WORKED.values())


def test_host_failure_propagates_unchanged(table, monkeypatch):
    failure = ConnectionError("table went away")
    table.fail["get_base_units"] = failure
    scripted_wheel(monkeypatch, [LOSS])
    with pytest.raises(ConnectionError) as raised:
        gp.Graded_Progression_Simulator(**WORKED)
    assert raised.value is failure


def test_a_replaced_wheel_or_rounding_is_the_one_used(table, monkeypatch):
    # random is looked up in the module at every spin, round_number at every use.
    monkeypatch.setattr(gp, "random", type("Rigged", (), {"choice": staticmethod(lambda s: WIN)}))
    monkeypatch.setattr(gp, "round_number", lambda *args: 1)
    assert gp.Graded_Progression_Simulator(1, 100, 3, 50) == "yes"
    assert table.calls == []


def amounts(low, high, places=None):
    floats = st.floats(low, high, allow_nan=False, allow_infinity=False)
    if places is not None:
        floats = floats.map(lambda x: round(x, places))
    return st.one_of(st.integers(math.ceil(low), math.floor(high)), floats)


base_unit_lists = st.sampled_from([
    [0.01, 0.1, 1], [0.1, 1], [1, 5], [1.0, 5.0], [5, 25], [0.5], [0.25, 1.0]])


@settings(max_examples=150, deadline=None)
@given(base_unit=amounts(0.005, 5) | amounts(0.5, 5, places=2),
       initial_balance=amounts(1, 150) | amounts(1, 150, places=2),
       goal=amounts(-2, 40), max_loss=amounts(-2, 80), units=base_unit_lists,
       seed=st.integers(0, 2**32))
def test_module_and_twin_play_the_same_session(base_unit, initial_balance, goal, max_loss, units,
                                               seed):
    assert_twins(SIMULATOR, dict(base_units=units), base_unit, initial_balance, goal, max_loss,
                 seed=seed)


class FractionEveryOther:
    """A stake rounding up to 0.01 whose every other answer is the same value as
    a Fraction, which a session then carries in the interpreter's arithmetic."""

    def __init__(self):
        self.calls = 0

    def __call__(self, number, casino, table, currency, direction):
        self.calls += 1
        value = math.ceil(number / 0.01) * 0.01
        return Fraction(value) if self.calls % 2 == 0 else value


@pytest.mark.parametrize("host_options, amounts, names", [
    # Steps whose stakes are not ints or doubles, from the first rounding on.
    (dict(base_units=[Fraction(1, 100)]), (1, 100, 10, 50), {}),
    (dict(base_units=(0.01, 0.1)), (0.5, 100.0, 10, 50), {}),
    (dict(base_units=[2**60]), (1, 100, 10, 50), {}),
    (dict(base_units=[True]), (1.5, 100, 10, 50), {}),
    # The second rounding of a spin answers with a Fraction.
    (dict(base_units=[0.01]), (1, 100, 10, 50), dict(round_number=FractionEveryOther)),
    # Amounts too large for the double arithmetic, and ints beyond 2**53.
    (dict(base_units=[0.01]), (1, 2**45 + 0.25, 10, 50), {}),
    (dict(base_units=[1]), (2**53 + 3, 2**60, 2**55, 2**56), {}),
    (dict(base_units=[1]), (Fraction(3, 2), 100, 10, 50), {}),
])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_unusual_numbers_play_as_the_twin_plays(host_options, amounts, names, seed):
    assert_twins(SIMULATOR, host_options, *amounts, seed=seed, **names)
