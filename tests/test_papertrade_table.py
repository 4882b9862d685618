"""The simulated casino table: chips, betting windows, settlement and its books."""

import json
from decimal import Decimal

import pytest

from graded_progression_sim.casinos import CasinoList, CasinoListError, TableSpec, UnknownTable
from graded_progression_sim.readings.table_text import colour, format_duration
from graded_progression_sim.table import (SPOTS, SimulatedCasino, SimulatedTable, TableClosed,
                                          WallClock)

BCGAME = TableSpec("BCGame", "BCGame Roulette", "$", (0.01, 0.1, 1, 5, 10, 25, 100),
                   (100, 200, 300, 400, 600, 1000, 2000), False)
POUNDS = TableSpec("Northgate", "Auto Roulette", "£", (1, 5, 25, 100), (1, 1, 1, 1, 1, 1, 60),
                   False)
PARTAGE = TableSpec("Harbour Lights", "French Roulette La Partage", "€", (0.2, 1, 5),
                    (1, 1, 1, 1, 1, 1, 500), True)


class Rigged:
    """A wheel that lands on the numbers given, in turn."""

    def __init__(self, *numbers):
        self.numbers = list(numbers)

    def randrange(self, stop):
        assert stop == 37
        return self.numbers.pop(0)


def seated(spec=BCGAME, wallet=100, numbers=(), **options):
    table = SimulatedTable(spec, wallet, **options)
    if numbers:
        table._rng = Rigged(*numbers)
    return table


def bet(table, spot, amount):
    """One round as the strategy plays it: chips laid, window closed, next window, result."""
    assert table.can_I_bet()
    for chip, count in table.combination(amount).items():
        table.select_chip(chip, None)
        for _ in range(count):
            table.lay(spot)
    assert table.bet_time_closed()
    assert table.can_I_bet()
    return table.result(1)


@pytest.mark.parametrize("spec, amount, chips", [
    # Float error of the stake's computation does not cost a chip.
    (BCGAME, 1.1500000000000001, {1: 1, 0.1: 1, 0.01: 5}),
    (BCGAME, 0.30000000000000004, {0.1: 3}),
    (BCGAME, 37, {25: 1, 10: 1, 1: 2}),
    (BCGAME, 136.99, {100: 1, 25: 1, 10: 1, 1: 1, 0.1: 9, 0.01: 9}),
    (POUNDS, 7, {5: 1, 1: 2}),
    (BCGAME, 0, {}),
])
def test_a_whole_stake_is_split_into_the_fewest_chips_largest_first(spec, amount, chips):
    table = seated(spec)
    mapping = table.combination(amount)
    assert mapping == chips
    assert list(mapping) == sorted(mapping, reverse=True)
    assert not table.accounts.irregularities


@pytest.mark.parametrize("spec, amount, chips", [
    (BCGAME, 0.015, {0.01: 1}),
    (POUNDS, 1.5, {1: 1}),
])
def test_a_stake_off_the_step_leaves_its_remainder_off_the_table_and_says_so(spec, amount, chips):
    table = seated(spec)
    assert table.combination(amount) == chips
    [(text, count)] = table.accounts.irregularities.items()
    assert "not a whole number" in text and count == 1


def test_a_round_settles_the_chips_laid_in_its_window():
    table = seated(numbers=(3, 4, 0, 19))
    assert bet(table, "red", 1.15) == 3                       # red wins: 2 x 1.15 back
    assert table.accounts.wallet == Decimal("101.15")
    assert bet(table, "red", 2) == 4                          # black: lost
    assert bet(table, "even", 2) == 0                         # zero loses every even chance
    assert bet(table, "high", 0.5) == 19
    assert table.accounts.wallet == Decimal("97.65")
    accounts = table.accounts
    assert (accounts.laid, accounts.returned, accounts.spins) == (
        Decimal("5.65"), Decimal("3.30"), 4)
    assert [s.number for s in table.history] == [3, 4, 0, 19]
    assert table.history[0].stakes == {"red": Decimal("1.15")}


@pytest.mark.parametrize("number, wallet", [(0, Decimal("98.0")), (2, Decimal("96")),
                                            (1, Decimal("104"))])
def test_la_partage_gives_back_half_an_even_chance_when_zero_wins(number, wallet):
    table = seated(PARTAGE, numbers=(number,))
    bet(table, "red", 4)
    assert table.accounts.wallet == wallet
    assert not table.accounts.irregularities


def test_the_wheel_is_a_seeded_single_zero_wheel():
    def numbers(seed):
        table = seated(seed=seed)
        for _ in range(2000):
            table.can_I_bet()
            table.bet_time_closed()
        return [s.number for s in table.history]

    first = numbers(11)
    assert first == numbers(11)
    assert first != numbers(12)
    assert set(first) == set(range(37))


def test_each_even_chance_wins_on_eighteen_numbers_and_never_on_zero():
    for spot, winners in SPOTS.items():
        assert len(winners) == 18 and 0 not in winners and winners <= set(range(1, 37)), spot
    assert SPOTS["red"] | SPOTS["black"] == set(range(1, 37))
    assert (colour(0), colour(1), colour(2), colour(36)) == ("green", "red", "black", "red")


def test_the_table_refuses_chips_it_cannot_take():
    table = seated(POUNDS, wallet=80, numbers=(2,))
    table.can_I_bet()
    table.select_chip(25, None)
    for spot in ("red", "red", "red",      # 75 on red would pass the maximum of 60
                 "black", "black"):        # the wallet holds 5 after the first on black
        table.lay(spot)
    table.bet_time_closed()
    table.lay("odd")                       # the window has closed
    reasons = " | ".join(table.accounts.irregularities)
    assert "maximum" in reasons and "wallet" in reasons and "closed" in reasons
    assert table.accounts.laid == Decimal(75)
    assert table.history[0].stakes == {"red": Decimal(50), "black": Decimal(25)}
    with pytest.raises(ValueError, match="no chip of 2"):
        table.select_chip(2, None)


def test_a_result_asked_before_the_first_spin_waits_for_it():
    table = seated(numbers=(17,))
    assert table.result(1) == 17
    assert table.can_I_bet()               # the next window is open


def test_at_a_pace_the_questions_wait_on_the_wall_clock():
    now = [100.0]
    sleeps = []

    def sleep(seconds):
        sleeps.append(round(seconds, 6))
        now[0] += seconds

    clock = WallClock(4.0, sleep=sleep, monotonic=lambda: now[0])
    table = seated(numbers=(1, 2), clock=clock)
    assert table.can_I_bet() and sleeps == []          # the first window opens at once
    now[0] += 0.5
    assert table.bet_time_closed() and sleeps == [1.5]  # open for half of the 4 s cycle
    assert table.can_I_bet() and sleeps == [1.5, 2.0]   # the number is posted as it reopens
    assert table.result(1) == 1
    now[0] += 3.0                                       # a late question: the window closed
    assert table.can_I_bet() and sleeps == [1.5, 2.0, 1.0]
    assert [s.number for s in table.history] == [1, 2]


def test_a_host_that_falls_behind_the_wheel_is_told():
    now = [0.0]
    clock = WallClock(1.0, sleep=lambda seconds: now.__setitem__(0, now[0] + seconds),
                      monotonic=lambda: now[0])
    table = seated(numbers=(1, 2, 3), clock=clock)
    table.can_I_bet()
    table.select_chip(1, None)
    table.lay("red")
    now[0] += 1.6                          # busy past the close and the next window's close
    assert table.bet_time_closed() and table.can_I_bet()
    assert table.result(1) == 2            # the latest number, not the one that settled
    assert list(table.accounts.irregularities) == [
        "a bet was settled by a spin whose number the host never read"]


def test_the_table_closes_after_its_spin_limit_once_the_last_number_is_posted():
    table = seated(max_spins=2)
    bet(table, "red", 1)
    assert not table.limit_reached
    bet(table, "red", 1)
    assert table.limit_reached
    assert table.result(1) == table.history[-1].number
    # The next round is still told that bets are open; the one after is not.
    assert table.can_I_bet()
    with pytest.raises(TableClosed, match="after 2 spins"):
        table.can_I_bet()
    assert len(table.history) == 2


@pytest.mark.parametrize("seconds, text", [(0, "0:00:00"), (59, "0:00:59"), (61, "0:01:01"),
                                           (3661, "1:01:01"), (36000, "10:00:00")])
def test_durations_read_hours_minutes_seconds(seconds, text):
    assert format_duration(seconds) == text


def test_the_host_stand_in_keeps_the_base_units_only_of_a_casino_while_it_is_the_host(host):
    """The strategy asks for the base units at every stake it rounds: a casino's
    answer is kept and handed out again; a backend that does not keep its
    answers (the scripted host) is asked every time, also after a casino was."""
    import _host_backend
    import Wheel_Pilot

    host.base_units = [0.5, 1]
    pounds = ("Northgate", "Auto Roulette", "£")
    casino = SimulatedCasino(CasinoList([BCGAME, POUNDS]))
    with _host_backend.using(casino):
        first = Wheel_Pilot.get_base_units(*pounds)
        assert first == [1, 5, 25, 100]
        assert Wheel_Pilot.get_base_units(*pounds) is first
        assert Wheel_Pilot.get_base_units("BCGame", "BCGame Roulette", "$") == list(BCGAME.chips)
        assert Wheel_Pilot.get_base_units(*pounds) == [1, 5, 25, 100]
        with pytest.raises(UnknownTable):
            Wheel_Pilot.get_base_units("BCGame", "Roulette", "$")
    assert [Wheel_Pilot.get_base_units(*pounds) for _ in range(2)] == [[0.5, 1], [0.5, 1]]
    assert host.names() == ["get_base_units"] * 2
    watched = SimulatedCasino(CasinoList([POUNDS]), on_activity=lambda: host.record("seen", ()))
    with _host_backend.using(watched):
        Wheel_Pilot.get_base_units(*pounds)
        Wheel_Pilot.get_base_units(*pounds)
    assert host.names() == ["get_base_units"] * 2 + ["seen"] * 2


def test_the_casino_answers_for_every_table_and_plays_only_at_the_seated_one():
    casino = SimulatedCasino(CasinoList([BCGAME, POUNDS, PARTAGE]))
    assert casino.get_base_units("Northgate", "Auto Roulette", "£") == [1, 5, 25, 100]
    assert casino.max_bets("BCGame", "BCGame Roulette")[6] == 2000
    assert casino.la_partage_tables() == {"French Roulette La Partage"}
    with pytest.raises(UnknownTable, match="no table 'Roulette' at 'BCGame'"):
        casino.get_base_units("BCGame", "Roulette", "$")
    with pytest.raises(RuntimeError, match="no table is seated"):
        casino.can_I_bet("BCGame", "BCGame Roulette", "red")
    casino.seat("BCGame", "BCGame Roulette", "$", 50)
    assert casino.can_I_bet("BCGame", "BCGame Roulette", "red") is True
    with pytest.raises(UnknownTable, match="sits at BCGame / BCGame Roulette / \\$"):
        casino.find_best_combination("BCGame", "BCGame Roulette", "€", 1, 1)


def test_the_shipped_casino_list_has_the_estimates_table_with_a_cent_step():
    spec = CasinoList.load().find("BCGame", "BCGame Roulette", "$")
    assert spec.step == 0.01 and len(spec.max_bets) == 7


@pytest.mark.parametrize("change, message", [
    ({"chips": [0.1, 0.25]}, "not a whole number of steps"),
    ({"chips": [1, 0.5]}, "increasing order"),
    ({"chips": [0, 1]}, "must be above 0"),
    ({"chips": [1, 1e300]}, "must be above 0 and at most 10,000,000,000,000"),
    ({"max_bets": [1, 1, 1, 1, 1, 1, 0]}, "bet limit: 0 must be above 0"),
    ({"chips": []}, "non-empty list"),
    ({"max_bets": [1, 2, 3]}, "seven limits"),
    ({"la_partage": "yes"}, "true or false"),
    ({"currency": ""}, "non-empty texts"),
    ({"chips": ["1"]}, "is not a number"),
    ({"chips": [i + 1 for i in range(101)]}, "at most 100 chips a table, not 101"),
])
def test_a_bad_casino_entry_is_refused_with_its_reason(tmp_path, change, message):
    entry = {"casino": "C", "table": "T", "currency": "$", "chips": [1, 5],
             "max_bets": [1, 2, 3, 4, 5, 6, 7], "la_partage": False}
    entry.update(change)
    path = tmp_path / "casinos.json"
    path.write_text(json.dumps({"tables": [entry]}), encoding="utf-8")
    with pytest.raises(CasinoListError, match=message):
        CasinoList.load(path)


def test_a_table_listed_twice_is_refused():
    with pytest.raises(CasinoListError, match="listed twice"):
        CasinoList([BCGAME, BCGAME])
