"""The best base stake: which candidates are estimated, the choice and its tie
rule, the host's own element returned, failures, and the module against its
Python twin."""

import math

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import Graded_Progression as gp
from planning_support import FIXED_TABLE, TABLE_UNITS, assert_twins, run

SEARCH = "Graded_Progression_Optimal_Base_Unit"
LINE = "Please wait while calculating the optimal base unit ...\n"
CASINO = ("Casino Royale", "Table 3", "EUR")


class SimulatorByBaseUnit:
    """Answers "yes" for the first `yes[base_unit]` sessions of each base unit."""

    def __init__(self, yes):
        self.yes = yes
        self.sessions = {}

    def __call__(self, base_unit, initial_balance, goal, max_loss):
        played = self.sessions.get(base_unit, 0)
        self.sessions[base_unit] = played + 1
        return "yes" if played < self.yes.get(base_unit, 0) else "no"


def search(host, monkeypatch, units, yes, initial_balance=100, goal=3, max_loss=50):
    host.base_units = {CASINO: units, FIXED_TABLE: TABLE_UNITS}
    simulator = SimulatorByBaseUnit(yes)
    monkeypatch.setattr(gp, "Graded_Progression_Simulator", simulator)
    return gp.Graded_Progression_Optimal_Base_Unit(*CASINO, initial_balance, goal,
                                                   max_loss), simulator.sessions


def test_candidates_above_goal_balance_or_loss_limit_are_not_simulated(host, monkeypatch,
                                                                        capsys):
    result, sessions = search(host, monkeypatch, [0.1, 0.5, 1, 5], {0.1: 400, 0.5: 612, 1: 611})
    assert result == (0.5, 61.2) and type(result) is tuple
    assert sessions == {0.1: 1000, 0.5: 1000, 1: 1000}
    assert host.calls == [("get_base_units", CASINO, {})]
    assert capsys.readouterr().out == LINE  # the estimates print nothing


@pytest.mark.parametrize("candidate, initial_balance, goal, max_loss", [
    (3, 40, 3, 50),    # equal to the goal
    (40, 40, 60, 50),  # equal to the balance
    (50, 60, 60, 50),  # equal to the loss limit
])
def test_a_candidate_equal_to_a_limit_is_eligible(host, monkeypatch, candidate, initial_balance,
                                                  goal, max_loss):
    result, sessions = search(host, monkeypatch, [candidate], {candidate: 10},
                              initial_balance=initial_balance, goal=goal, max_loss=max_loss)
    assert sessions == {candidate: 1000} and result == (candidate, 1.0)


def test_ties_go_to_the_earliest_and_the_hosts_element_is_returned(host, monkeypatch):
    first, second = 1.0, 2
    result, _ = search(host, monkeypatch, [0.5, first, second], {0.5: 100, 1.0: 300, 2: 300})
    assert result == (1.0, 30.0) and result[0] is first


@pytest.mark.parametrize("units", [
    [50, 60],                                  # none fits the goal of 3
    [0, 0.004, -1, math.nan, math.inf],        # sessions with these could never end
])
def test_without_an_eligible_candidate_the_first_comes_back_with_0(host, monkeypatch, units):
    result, sessions = search(host, monkeypatch, units, {})
    assert sessions == {}
    assert result[0] is units[0] and result[1] == 0.0 and type(result[1]) is float


@pytest.mark.parametrize("initial_balance", [1e20, 10**20 + 1])
def test_a_candidate_lost_in_the_balances_rounding_is_not_simulated(host, monkeypatch,
                                                                   initial_balance):
    # Placing 1.0, or winning it back, leaves such a balance where it was; a
    # stake of 65536 still moves it.
    result, sessions = search(host, monkeypatch, [1.0, 65536], {65536: 500},
                              initial_balance=initial_balance, goal=10**6, max_loss=10**6)
    assert sessions == {65536: 1000} and result == (65536, 50.0)


def test_all_estimates_zero_give_the_first_element(host, monkeypatch):
    result, sessions = search(host, monkeypatch, [1, 0.5], {})
    assert result == (1, 0.0) and len(sessions) == 2


@pytest.mark.parametrize("host_options, error, message", [
    (dict(base_units=[]), ValueError, "max() iterable argument is empty"),
    (dict(base_units=7), TypeError, "'int' object is not iterable"),
    (dict(base_units=["1"]), TypeError, None),
])
def test_failures_after_the_line(capsys, host_options, error, message):
    answer, calls = run(gp, SEARCH, host_options, *CASINO, 100, 3, 50)
    assert type(answer) is error
    assert message is None or str(answer) == message
    assert calls[0] == ("get_base_units", CASINO, {})
    assert capsys.readouterr().out == LINE


def test_a_failing_estimate_ends_the_search(host, monkeypatch):
    host.base_units = {CASINO: [1, 0.5], FIXED_TABLE: []}
    monkeypatch.setattr(gp, "random", type("Losing", (), {"choice": staticmethod(lambda s: 0)}))
    with pytest.raises(IndexError):
        gp.Graded_Progression_Optimal_Base_Unit(*CASINO, 100, 3, 50)
    assert [c.args for c in host.calls] == [CASINO, FIXED_TABLE]


@settings(max_examples=6, deadline=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(units=st.lists(st.sampled_from([0.5, 1, 2, 2.5, 5, 10, 0, 0.001]), min_size=1,
                      max_size=4),
       initial_balance=st.sampled_from([20, 30.5, 40]), goal=st.sampled_from([2, 4.5, 6]),
       max_loss=st.sampled_from([5, 10, 12.25]), seed=st.integers(0, 2**32))
def test_module_and_twin_choose_the_same(capsys, units, initial_balance, goal, max_loss, seed):
    host = dict(base_units={CASINO: units, FIXED_TABLE: [0.01, 0.5]})
    assert_twins(SEARCH, host, *CASINO, initial_balance, goal, max_loss, seed=seed)
    capsys.readouterr()
