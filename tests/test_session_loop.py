"""The betting loop's rounds: the last high, La Partage, the betting-window
questions, the limits at their edges and how chips are laid."""

import pytest

from session_support import play, saved, script, stakes

LOSS, WIN = 2, 1  # on red


@pytest.mark.parametrize(
    "base_unit, step, expected",
    [
        # 100 - 2 - 3 + 5 = 100 reaches the last high: back to the base stake.
        (2, 1, [2, 3, 5, 2]),
        # 99.99 is 0.01 short of it: the counter only drops, and the lowered stake
        # 0.08 is capped to 100.05 - 99.99, rounded down to 0.06.
        (0.05, 0.01, [0.05, 0.08, 0.12, 0.06]),
    ],
    ids=["reaches the last high", "one cent short"],
)
def test_win_resets_the_progression_only_at_the_last_high(gp, host, base_unit, step, expected):
    script(host, base_units=[step], result_check=[LOSS, LOSS, WIN])
    with pytest.raises(AssertionError, match="no answer left"):
        play(gp, host, base_unit=base_unit, number=[50, "red"])
    assert stakes(host.calls) == expected


@pytest.mark.parametrize(
    "partage_tables, points, expected_stakes",
    [
        # 100 - 4 = 96, the zero gives 2 back; the next stake still rises to 6.
        (("Table 1",), [100, 98, 104], [4, 6]),
        (("Table 9",), [100, 96, 102, 106], [4, 6, 4]),
    ],
    ids=["La Partage table", "other table"],
)
def test_zero_on_la_partage_table_gives_half_the_stake_back(gp, host, partage_tables, points,
                                                          expected_stakes):
    script(host, base_units=[1], result_check=[0, WIN, WIN], la_partage_tables=partage_tables)
    play(gp, host, base_unit=4, goal=4, number=[50, "red"])
    spins, balances, record, email = saved(host.calls)
    assert balances == points
    assert stakes(host.calls) == expected_stakes
    # The collection is asked for after a losing spin only.
    assert host.names().count("la_partage_tables") == 1


@pytest.mark.parametrize(
    "can_bet, closed, results, expected_stakes, points",
    [
        # Round 2 lays nothing but settles its result against round 1's stake.
        ([True, True, False, True], True, [LOSS, WIN], [2], [100, 102]),
        # Round 1's window does not close: its bet stays laid and debited, and
        # round 2 lays another before a result is read.
        (True, [False, True, True], [WIN, WIN], [2, 2, 2], [100, 98, 100, 102]),
        # The window closes but the next one is not open yet: no result.
        ([True, False, True, True, True, True], True, [WIN, WIN],
         [2, 2, 2], [100, 98, 100, 102]),
    ],
    ids=["no bet, a result", "bet, window still open", "bet, next window not open"],
)
def test_betting_window_questions(gp, host, can_bet, closed, results, expected_stakes, points):
    script(host, base_units=[1], can_I_bet=can_bet, bet_time_closed=closed,
           result_check=results)
    play(gp, host, base_unit=2, goal=2, number=[50, "red"])
    spins, balances, record, email = saved(host.calls)
    assert stakes(host.calls) == expected_stakes
    assert balances == points
    assert record[7] == "Won"


@pytest.mark.parametrize(
    "max_color, max_loss, expected_stakes, result",
    [
        (3, 50, [2, 3], "Won"),  # a stake equal to the maximum is placed
        (2.99, 50, [2], "Table Limit"),  # one cent less: the raised stake 3 is refused
        (1.99, 50, [], "Tied"),  # the base stake itself is above the maximum
        (500, 5, [2, 3], "Won"),  # 98 - 3 = 95 is exactly the floor: allowed
        (500, 4.99, [2], "Lost"),  # one cent more loss limit: the stake 3 is refused
    ],
)
def test_limits_at_their_edges(gp, host, max_color, max_loss, expected_stakes, result):
    script(host, base_units=[1], max_bets=[0, 0, 0, 0, 0, 0, max_color],
           result_check=[LOSS, WIN])
    play(gp, host, base_unit=2, goal=1, max_loss=max_loss, number=[50, "red"])
    assert stakes(host.calls) == expected_stakes
    assert saved(host.calls)[2][7] == result


def test_chips_are_selected_and_laid_in_the_mappings_order(gp, host):
    script(host, base_units=[1], result_check=[WIN],
           find_best_combination=lambda *args: {5: 2, 1: 0, 0.5: 3})
    play(gp, host, base_unit=2, goal=2, number=[50, "odd"], version="v9")
    bet = [c for c in host.calls if c.name.startswith("click")]
    assert bet == [
        ("click_at_base_unit", ("Casino", "Table 1", "EUR", 5, 100, 100, "v9"), {}),
        ("click_on_odd", ("Casino", "Table 1"), {}),
        ("click_on_odd", ("Casino", "Table 1"), {}),
        ("click_at_base_unit", ("Casino", "Table 1", "EUR", 1, 100, 100, "v9"), {}),
        ("click_at_base_unit", ("Casino", "Table 1", "EUR", 0.5, 100, 100, "v9"), {}),
        ("click_on_odd", ("Casino", "Table 1"), {}),
        ("click_on_odd", ("Casino", "Table 1"), {}),
        ("click_on_odd", ("Casino", "Table 1"), {}),
    ]


def test_empty_chip_mapping_lays_nothing_and_still_debits(gp, host):
    script(host, base_units=[1], result_check=[LOSS, LOSS],
           find_best_combination=lambda *args: {})
    play(gp, host, base_unit=2, max_loss=5, number=[50, "red"])
    assert not any(c.name.startswith("click") for c in host.calls)
    assert saved(host.calls)[1] == [100, 98, 95]


@pytest.mark.parametrize(
    "can_bet, error, message",
    [
        (True, TypeError, "'NoneType' object is not callable"),
        ([False, True], KeyError, "'green'"),
    ],
    ids=["first chip", "first result"],
)
def test_option_without_a_bet_key_fails_when_first_used(gp, host, can_bet, error, message):
    script(host, can_I_bet=can_bet)
    with pytest.raises(error, match=message):
        play(gp, host, number=[50, "green"])
    assert "is_light" in host.names() and "send_email" not in host.names()
