"""The end of a live session: the closed curve, the outcome, the duration and the
date, the record and the e-mail handed to the host, and host failures."""

import gc
import sys

import pytest

from session_support import FixedDatetime, outcome, play, saved, script

DEFAULT_SENDER = "support@tallyhouse-roulette.example"
# A session with every kind of call: the light on once, a losing zero on a La
# Partage table (98 + 1), a raised stake of 3 (96) and a win that meets the goal.
RICH = dict(base_units=[1], is_light=[True, False], result_check=[0, 1],
            la_partage_tables=["Table 1"])
RICH_ARGS = dict(base_unit=2, goal=2, liveStats=True, number=[50, "red"])


def test_report_values_and_their_order(gp, host):
    script(host, **RICH)
    play(gp, host, **RICH_ARGS, times=(1000.0, 1042.5))
    names = host.names()
    end = host.calls[len(names) - 1 - names[::-1].index("update_graph"):]
    assert end == [
        ("update_graph", ("Graded Progression", [0, 1, 2], [100, 99, 102], 0), {}),
        ("keep_alive", (), {}),
        ("format_time", (42,), {}),
        ("save_balance", ([0, 1, 2],), {}),
        ("save_balance", ([100, 99, 102],), {}),
        ("save_data", (["05/03/2025", "Casino", "Graded Progression", 2, 100, 2, 102, "Won",
                        "42s"],), {}),
        ("send_email", ("Casino", "Table 1", "player@example.com", "Won", "EUR", 2, 100, 102, 2,
                        "42s", "Graded Progression"), {"from_addr": DEFAULT_SENDER}),
        ("run", (), {}),
    ]


@pytest.mark.parametrize(
    "overrides, points, result",
    [
        (dict(max_loss=1), [100], "Tied"),  # the base stake does not fit the loss limit
        (dict(goal=0), [100], "Won"),
        (dict(goal=0.004), [100], "Won"),  # the goal rounds to nothing
    ],
)
def test_session_that_never_bets(gp, host, overrides, points, result):
    play(gp, host, **overrides)
    spins, balances, record, email = saved(host.calls)
    assert (spins, balances, record[7]) == ([0], points, result)
    assert "can_I_bet" not in host.names()


@pytest.mark.parametrize(
    "times, seconds",
    [((1000.0, 1059.9), 59), ((1000.0, 1000.0), 0), ((1000.0, 999.5), 0), ((5, 3605), 3600)],
)
def test_duration_is_truncated_to_whole_seconds(gp, host, times, seconds):
    play(gp, host, goal=0, times=times)
    (call,) = [c for c in host.calls if c.name == "format_time"]
    assert call.args == (seconds,) and type(call.args[0]) is int


def test_date_is_the_local_day_of_the_end(gp, host, monkeypatch):
    monkeypatch.setattr(FixedDatetime, "moment", FixedDatetime(2024, 12, 31, 23, 59))
    play(gp, host, goal=0)
    assert saved(host.calls)[2][0] == "31/12/2024"


def test_sender_address_is_a_setting_read_at_the_end(gp, host, monkeypatch):
    monkeypatch.delenv("GRADED_PROGRESSION_SUPPORT_ADDRESS", raising=False)
    # Set by the time the session ends, though not when it started.
    script(host, format_time=lambda seconds: monkeypatch.setenv(
        "GRADED_PROGRESSION_SUPPORT_ADDRESS", "help@casino.example") or "1s")
    play(gp, host, goal=0)
    assert saved(host.calls)[3].kwargs == {"from_addr": "help@casino.example"}


def test_sender_address_defaults_to_the_vendors(gp, host, monkeypatch):
    monkeypatch.delenv("GRADED_PROGRESSION_SUPPORT_ADDRESS", raising=False)
    play(gp, host, goal=0)
    assert saved(host.calls)[3].kwargs == {"from_addr": DEFAULT_SENDER}


class HostFault(Exception):
    pass


OPERATIONS = ["max_bets", "is_light", "mute", "speak_message", "CurveView", "update_graph",
              "keep_alive", "can_I_bet", "find_best_combination", "click_at_base_unit",
              "click_on_red", "bet_time_closed", "result_check", "la_partage_tables",
              "get_base_units", "format_time", "save_balance", "save_data", "send_email", "run"]


@pytest.mark.parametrize("operation", OPERATIONS)
def test_host_failure_propagates_and_ends_the_session_where_it_stands(gp, host, operation):
    reference, error = outcome(gp, RICH, **RICH_ARGS)
    assert error is None
    stop = [c.name for c in reference].index(operation)

    script(host, **RICH)
    fault = HostFault(operation)
    host.fail[operation] = fault
    with pytest.raises(HostFault) as raised:
        play(gp, host, **RICH_ARGS)
    assert raised.value is fault
    assert host.calls == reference[:stop + 1]
    entries = [entry.name for entry in raised.traceback]
    assert entries.count("Graded_Progression.Graded_Progression_Strategy") == 1


@pytest.mark.parametrize("operation", [None, "result_check", "send_email"])
def test_sessions_keep_no_reference_to_their_arguments(gp, host, operation):
    args = dict(RICH_ARGS, base_unit=2.5 * 1.0, initial_balance=100.25 * 1.0, casino="Cas" + "ino")

    def sessions(n):
        for _ in range(n):
            script(host, **RICH)
            if operation:
                host.fail[operation] = HostFault(operation)
            try:
                play(gp, host, **args)
            except HostFault:
                pass
        host.__init__()  # drops the recorded calls and the faults with their frames
        gc.collect()
        return [sys.getrefcount(v) for v in (args["base_unit"], args["initial_balance"],
                                             args["casino"], args["number"])]

    before = sessions(5)
    assert sessions(200) == before
