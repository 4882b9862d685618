"""Rounding a stake to the table's step, taken from the host's base units."""

import math

import pytest
from hypothesis import given, strategies as st


def same(a, b):
    """Equal in value and type (and in the sign of zero)."""
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return type(a) is type(b) and a == b and (
        not isinstance(a, float) or math.copysign(1, a) == math.copysign(1, b)
    )


@pytest.mark.parametrize(
    "number, step, up, down",
    [
        (7, 5, 10, 5),
        (2.5, 1, 3, 2),
        (10, 0.5, 10.0, 10.0),
        (0.25, 0.1, 0.30000000000000004, 0.2),
        (0.3, 0.1, 0.30000000000000004, 0.2),  # 0.3 / 0.1 is 2.9999999999999996
        (-2.5, 1, -2, -3),
        (10**30 + 5 * 10**28, 10**29, 11 * 10**29, 10**30),  # huge ints: q is a float
        (1.15, 0.01, 1.1500000000000001, 1.1400000000000001),
    ],
)
def test_edge_cases(gp, host, number, step, up, down):
    host.base_units = [step, 99]
    assert same(gp.round_number(number, "C", "T", "$", "Up"), up)
    assert same(gp.round_number(number, "C", "T", "$", "Down"), down)


def test_asks_the_host_on_every_call_with_its_identifiers(gp, host):
    casino, table, currency = object(), ("T", 1), "€"
    host.base_units = {(casino, table, currency): (0.5, 1)}
    for _ in range(3):
        gp.round_number(1.2, casino, table, currency, "Up")
    assert host.calls == [("get_base_units", (casino, table, currency), {})] * 3


@pytest.mark.parametrize("direction", ["up", "UP", "down", "", None, 1, b"Up"])
def test_other_directions_are_refused_after_the_host_was_asked(gp, host, direction):
    with pytest.raises(ValueError) as info:
        gp.round_number(1, "C", "T", "$", direction)
    assert str(info.value) == "Direction must be 'Up' or 'Down'."
    assert host.names() == ["get_base_units"]


def test_a_text_like_direction_compares_by_equality(gp, host):
    class Word(str):
        pass

    host.base_units = [5]
    assert gp.round_number(7, "C", "T", "$", Word("Up")) == 10


@pytest.mark.parametrize(
    "units, error",
    [([], IndexError), ((), IndexError), ([0], ZeroDivisionError), ([0.0], ZeroDivisionError),
     (["1"], TypeError), (None, TypeError)],
)
def test_host_answers_that_cannot_give_a_step(gp, host, units, error):
    host.base_units = units
    with pytest.raises(error):
        gp.round_number(1, "C", "T", "$", "Up")


def test_any_indexable_answer_gives_its_element_zero(gp, host):
    class Units:
        def __getitem__(self, i):
            return [5, 100][i]

    host.base_units = Units()
    assert gp.round_number(7, "C", "T", "$", "Up") == 10


@pytest.mark.parametrize("number, error", [(math.inf, OverflowError), (math.nan, ValueError),
                                           ("7", TypeError), (None, TypeError)])
def test_amounts_that_python_refuses(gp, host, number, error):
    host.base_units = [1]
    with pytest.raises(error) as info:
        gp.round_number(number, "C", "T", "$", "Up")
    with pytest.raises(error) as expected:
        math.ceil(number / 1)
    assert str(info.value) == str(expected.value)


amounts = st.one_of(
    st.integers(-10**6, 10**6),
    st.integers(-10**40, 10**40),
    st.floats(-1e9, 1e9, allow_nan=False),
    st.floats(-1e300, 1e300, allow_nan=False, allow_infinity=False),
)
steps = st.sampled_from([0.01, 0.1, 0.5, 1, 5, 25, 0.05, 2.5, 10**20, 1e-3])


@given(number=amounts, step=steps, direction=st.sampled_from(["Up", "Down"]))
def test_matches_the_python_expression(number, step, direction):
    import Graded_Progression as gp
    import _host_backend
    from scripted_host import ScriptedHost

    with _host_backend.using(ScriptedHost(base_units=[step])):
        got = gp.round_number(number, "C", "T", "$", direction)
    rounding = math.ceil if direction == "Up" else math.floor
    assert same(got, rounding(number / step) * step)
