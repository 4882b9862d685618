"""The success estimate: 1000 sessions through the simulator bound in the
module, its printed line, its answer's type and value, failures, and the module
against its Python twin (estimates equal to the bit)."""

import math
import traceback

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import Graded_Progression as gp
from planning_support import LOSS, TABLE_UNITS, WORKED, assert_twins, run, scripted_wheel

ESTIMATE = "Graded_Progression_Percentage"
LINE = "Please wait while calculating the probability ...\n"


@pytest.fixture
def table(host):
    host.base_units = TABLE_UNITS
    return host


class ScriptedSimulator:
    """Answers each session from a list in turn; keeps the arguments."""

    def __init__(self, answers):
        self.answers = list(answers)
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        answer = self.answers[len(self.calls) - 1]
        if isinstance(answer, Exception):
            raise answer
        return answer


class EqualsAnything:
    def __eq__(self, other):
        return True


@pytest.mark.parametrize("answers, expected", [
    (["yes"] * 523 + ["no"] * 477, 52.3),
    (["no"] * 999 + ["yes"], 0.1),
    # Only answers equal to "yes" count, compared as the interpreter compares.
    (["Yes", b"yes", "yes ", EqualsAnything(), True, "yes"] + ["no"] * 994, 0.2),
])
def test_share_of_sessions_answering_yes(table, monkeypatch, capsys, answers, expected):
    simulator = ScriptedSimulator(answers)
    monkeypatch.setattr(gp, "Graded_Progression_Simulator", simulator)
    result = gp.Graded_Progression_Percentage(0.5, 100.0, 10, 50)
    assert type(result) is float and result == expected
    assert simulator.calls == [((0.5, 100.0, 10, 50), {})] * 1000
    assert capsys.readouterr().out == LINE


@pytest.mark.parametrize("amounts, expected", [((1, 100, 0, 50), 100.0), ((1, 100, 10, 0.5), 0.0)])
def test_whole_answers_are_floats(table, monkeypatch, capsys, amounts, expected):
    wheel = scripted_wheel(monkeypatch, [])
    result = gp.Graded_Progression_Percentage(*amounts)
    assert type(result) is float and result == expected
    assert wheel.draws == [] and table.calls == []


def test_line_is_printed_before_a_failing_estimate(monkeypatch, capsys):
    simulator = ScriptedSimulator(["yes"] * 9 + [KeyError("tenth session")])
    monkeypatch.setattr(gp, "Graded_Progression_Simulator", simulator)
    with pytest.raises(KeyError) as raised:
        gp.Graded_Progression_Percentage(**WORKED)
    assert len(simulator.calls) == 10
    assert capsys.readouterr().out == LINE
    entries = [frame.name for frame in traceback.extract_tb(raised.value.__traceback__)]
    assert entries[-2:] == ["Graded_Progression.Graded_Progression_Percentage", "__call__"]


@pytest.mark.parametrize("amounts", [(0, 100, 10, 50), (1, 100, math.inf, math.inf)])
def test_sessions_that_could_never_end_fail_the_estimate(table, monkeypatch, capsys, amounts):
    wheel = scripted_wheel(monkeypatch, [])
    with pytest.raises(ValueError):
        gp.Graded_Progression_Percentage(*amounts)
    assert capsys.readouterr().out == LINE
    assert wheel.draws == [] and table.calls == []


def test_host_failure_ends_the_estimate(capsys, monkeypatch):
    scripted_wheel(monkeypatch, [LOSS])
    answer, calls = run(gp, ESTIMATE, dict(base_units=[]), *WORKED.values())
    assert type(answer) is IndexError and len(calls) == 1
    assert capsys.readouterr().out == LINE


def test_simulator_is_looked_up_for_every_session(table, monkeypatch, capsys):
    # A simulator that rebinds the name after its first session: the rest use the new one.
    native = gp.Graded_Progression_Simulator
    later = ScriptedSimulator(["no"] * 999)

    def first(*args):
        monkeypatch.setattr(gp, "Graded_Progression_Simulator", later)
        return native(1, 100, 0, 50)  # "yes" without a spin

    monkeypatch.setattr(gp, "Graded_Progression_Simulator", first)
    assert gp.Graded_Progression_Percentage(**WORKED) == 0.1
    assert len(later.calls) == 999


def amounts(low, high):
    return st.one_of(st.integers(low, high),
                     st.floats(low, high, allow_nan=False, allow_infinity=False),
                     st.floats(low, high).map(lambda x: round(x, 2)))


@settings(max_examples=12, deadline=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(base_unit=amounts(1, 5), initial_balance=amounts(10, 60), goal=amounts(0, 15),
       max_loss=amounts(0, 30),
       units=st.sampled_from([[0.01, 0.1, 1], [0.1], [1, 5], [1.0], [5]]),
       seed=st.integers(0, 2**32))
def test_module_and_twin_estimate_the_same(capsys, base_unit, initial_balance, goal, max_loss,
                                           units, seed):
    capsys.readouterr()
    assert_twins(ESTIMATE, dict(base_units=units), base_unit, initial_balance, goal, max_loss,
                 seed=seed)
    assert capsys.readouterr().out == LINE * 2
