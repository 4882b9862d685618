"""The live session's set-up: the base stake it refuses, the bet key and the chip
operation, the roundings, the readiness wait and the live-stats graph."""

import pytest

import Wheel_Pilot
from session_support import LABELS, WINNING, FakeClock, patched, play, saved, script



@pytest.mark.parametrize("base_unit", [0, 0.0, 0.004, -1, -0.5])
def test_stake_that_rounds_to_nothing_is_refused_before_anything_is_touched(
        gp, host, tmp_path, monkeypatch, base_unit):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    form = tmp_path / "Tallyhouse_Roulette" / "form_data.txt"
    form.parent.mkdir()
    record = '{"graded_progression_prog": 5, "option_menu_graded_progression": "red"}'
    form.write_text(record)
    clock = FakeClock(host)
    with patched(gp, time=clock):
        with pytest.raises(ValueError, match="base_unit must round to a stake of at least 0.01"):
            gp.Graded_Progression_Strategy("Casino", "Table 1", "EUR", base_unit, 100, 10, 50, 0,
                                           "player@example.com", "v2", True)
    assert host.calls == [] and clock.reads == 0
    assert form.read_text() == record


def test_smallest_stake_that_rounds_to_a_cent_is_played(gp, host):
    script(host, base_units=[0.01], result_check=[1])
    play(gp, host, base_unit=0.005, goal=0.01)
    assert [c.args[3] for c in host.calls if c.name == "find_best_combination"] == [0.005]
    assert saved(host.calls)[1] == [100, 100.01]


@pytest.mark.parametrize("key", sorted(LABELS))
def test_option_label_becomes_the_bet_key_in_the_callers_list(gp, host, key):
    script(host, result_check=[WINNING[key]])
    number = [15, LABELS[key]]
    play(gp, host, number=number, goal=2)
    assert number == [15, key]
    questions = [c for c in host.calls if c.name in ("is_light", "can_I_bet", "bet_time_closed")]
    assert {c.args for c in questions} == {("Casino", "Table 1", key)}
    # The scripted host records click_on_first_half as "click_on_low", and so on.
    assert [c.name for c in host.calls if c.name.startswith("click_on")] == ["click_on_" + key]


def test_bet_key_passed_directly_is_used_unchanged(gp, host):
    number = (20, "low")  # not even a list: nothing is written into it
    script(host, result_check=[1])
    play(gp, host, number=number, goal=2)
    assert "click_on_low" in host.names()


def test_every_bet_operation_is_looked_up_at_set_up(gp, host, monkeypatch):
    monkeypatch.delattr(Wheel_Pilot, "click_on_odd")
    with pytest.raises(AttributeError, match="click_on_odd"):
        play(gp, host, number=[50, "red"])
    assert host.calls == []


def test_table_maximum_is_the_seventh_element(gp, host):
    script(host, max_bets=[1, 2, 3, 4, 5, 6])
    with pytest.raises(IndexError):
        play(gp, host)
    assert host.names() == ["max_bets"]


def test_amounts_are_rounded_to_two_places(gp, host):
    script(host, base_units=[1], result_check=[1])
    play(gp, host, base_unit=2.004, initial_balance=100.005, goal=1.999, max_loss=50.001,
         liveStats=True)
    (view,) = [c for c in host.calls if c.name == "CurveView"]
    assert view.args[3] == 100.0
    bet = [c for c in host.calls if c.name in ("find_best_combination", "click_at_base_unit")]
    assert bet[0].args[3] == 2.004  # the base stake goes to the chips unrounded
    assert bet[1].args[4:6] == (100.0, 100.0)
    spins, balances, record, email = saved(host.calls)
    assert balances == [100.0, 102.0]  # 100.0 - 2.0 + 4.0 reaches 100.0 + 2.0
    assert record[3:8] == [2.004, 100.0, 2.0, 102.0, "Won"]


LIGHT = ("is_light", ("Casino", "Table 1", "red"))


@pytest.mark.parametrize(
    "answers, expected",
    [
        ([False], [LIGHT]),
        ([True, True, True, False],
         [LIGHT, ("mute", ("Casino", "Table 1")), ("speak_message", ()), ("sleep", (7,)),
          ("speak_message", ()), LIGHT, LIGHT, LIGHT]),
    ],
    ids=["ready at once", "light on three times"],
)
def test_readiness_wait(gp, host, answers, expected):
    script(host, is_light=answers, result_check=[1])
    play(gp, host, goal=2)
    names = host.names()
    waited = host.calls[names.index("is_light"):names.index("can_I_bet")]
    assert [(c.name, c.args) for c in waited] == expected


def test_live_stats_graph_is_given_the_sessions_own_lists(gp, host):
    script(host, base_units=[1], result_check=[2, 1])
    play(gp, host, base_unit=2, goal=1, liveStats=True)
    graph = [c for c in host.calls
             if c.name in ("CurveView", "update_graph", "keep_alive", "run")]
    assert graph == [
        ("CurveView", ("Live Stats", "Graded Progression", "assets/Wheel_Pilot_logo.ico", 100),
         {}),
        ("update_graph", ("Graded Progression", [0], [100], 0), {}),
        ("keep_alive", (), {}),
        ("update_graph", ("Graded Progression", [0], [100], 2), {}),
        ("keep_alive", (), {}),
        ("update_graph", ("Graded Progression", [0, 1], [100, 98], 2), {}),
        ("keep_alive", (), {}),
        ("update_graph", ("Graded Progression", [0, 1, 2], [100, 98, 101], 0), {}),
        ("keep_alive", (), {}),
        ("run", (), {}),
    ]
    assert host.names()[-1] == "run"
    # The first drawing has lists of its own; then the session's two lists,
    # the very ones it saves, are handed over every time.
    spins, balances = host.graph_lists[1]
    assert all(xs is spins and ys is balances for xs, ys in host.graph_lists[1:])
    assert host.saved_lists == [spins, balances]
    assert host.saved_lists[0] is spins and host.saved_lists[1] is balances


def test_no_graph_calls_without_live_stats(gp, host):
    script(host, result_check=[1])
    play(gp, host, goal=2, liveStats=0)
    assert not {"CurveView", "update_graph", "keep_alive", "run"} & set(host.names())
