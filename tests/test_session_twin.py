"""The module's live session against its Python twin: for scripted tables and
amounts of both kinds, the same host calls with equal values of the same types,
and the same failure where a script runs out or an amount cannot be used."""

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import Graded_Progression
from models import session_model
from session_support import LABELS, first_difference, outcome, patched


def assert_twins(host, python_rounding=False, **args):
    # The module's round_number global may be replaced; the session then calls it.
    rounding = session_model.round_number if python_rounding else Graded_Progression.round_number
    with patched(Graded_Progression, round_number=rounding):
        module_calls, module_error = outcome(Graded_Progression, host, **args)
    model_calls, model_error = outcome(session_model, host, **args)
    assert first_difference(module_calls, model_calls) is None
    assert type(module_error) is type(model_error)
    assert str(module_error) == str(model_error)


def amounts(low, high):
    return st.one_of(st.integers(low, high),
                     st.floats(low, high, allow_nan=False, allow_infinity=False))


mostly_true = st.sampled_from([True, True, True, False])
chip_values = st.sampled_from([1, 2, 5, 25, 0.5, 2.5, 0.1])


def in_stakes(draw, base, most):
    """A whole number of base stakes plus a little, of either kind."""
    return draw(st.integers(0, most)) * base + draw(amounts(0, 3))


@st.composite
def sessions(draw):
    option = draw(st.sampled_from(sorted(LABELS.values()) + sorted(LABELS)))
    percentage = draw(amounts(1, 100)) if draw(st.integers(0, 9)) else "5"
    chips = draw(st.one_of(st.none(), st.dictionaries(chip_values, st.integers(0, 3), max_size=3)))
    base_unit = draw(amounts(1, 10) | st.floats(0.005, 3))
    max_loss = in_stakes(draw, base_unit, 40) if draw(st.integers(0, 9)) else draw(amounts(-5, 1))
    host = dict(
        base_units=[draw(st.sampled_from([1, 2, 5, 0.5, 0.25, 0.1, 0.01]))],
        max_bets=[1, 2, 3, 4, 5, 6, in_stakes(draw, base_unit, 20) if draw(st.booleans())
                  else draw(amounts(1, 500))],
        is_light=draw(st.lists(st.booleans(), max_size=4)) + [False],
        can_I_bet=draw(st.lists(mostly_true, min_size=20, max_size=200)),
        bet_time_closed=draw(st.lists(mostly_true, min_size=10, max_size=100)),
        result_check=draw(st.lists(st.integers(0, 36), min_size=5, max_size=60)),
        la_partage_tables=draw(st.sampled_from([("Table 1", "Table 7"), ("Table 7",), ()])),
        find_best_combination=None if chips is None else (lambda *args: dict(chips)),
    )
    args = dict(
        base_unit=base_unit,
        initial_balance=draw(amounts(20, 300) | amounts(0, 20) | st.just(2**60)),
        goal=in_stakes(draw, base_unit, 15),
        max_loss=max_loss,
        number=[percentage, option],
        liveStats=draw(st.booleans()),
        times=(draw(st.floats(0, 1e9)), draw(st.floats(0, 1e9))),
    )
    return host, args, draw(st.integers(0, 4)) == 0


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(sessions())
def test_module_and_model_make_the_same_host_calls(session):
    host, args, python_rounding = session
    assert_twins(host, python_rounding, **args)


class Entries:
    """A chip mapping whose items() gives whatever entries it was made with."""

    def __init__(self, entries):
        self.entries = entries

    def items(self):
        return self.entries


@pytest.mark.parametrize("entries", [[5], [(1,)], [(1, 2, 3)], [[1, 1]], [(1, 2.0)], [(1, -2)]])
def test_odd_chip_mappings_are_read_as_the_twin_reads_them(entries):
    assert_twins(dict(result_check=[1], find_best_combination=lambda *args: Entries(entries)),
                 goal=1)
