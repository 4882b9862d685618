"""The live session's progression on a table with a stake step of 1: stakes,
balances, counter and last high round by round, and how the session stops."""

import pytest

from models import session_model
from session_support import (first_difference, outcome, play, saved, script,
                             stake_roundings_per_bet, stakes)

LOSS, WIN = 2, 1  # on red
EXAMPLE = dict(base_unit=2, initial_balance=100, goal=10, max_loss=50, number=[50, "red"])
TABLE = dict(base_units=[1], max_bets=[1, 2, 3, 4, 5, 6, 500])

# Losses in rounds 1 to 3 and 6, wins in 4, 5 and 7, then wins up to the goal.
RESULTS = [LOSS, LOSS, LOSS, WIN, WIN, LOSS, WIN, WIN, WIN, WIN, WIN]
# kind, stake, balance after the debit, after the result, counter, last high
ROUNDS = [
    ("base", 2, 98, 98, 1, 100),
    ("scaled", 3, 95, 95, 2, 100),
    ("scaled", 5, 90, 90, 3, 100),
    ("scaled", 8, 82, 98, 2, 100),
    ("capped", 4, 94, 102, 0, 102),
    ("base", 2, 100, 100, 1, 102),
    ("scaled", 3, 97, 103, 0, 103),
    ("base", 2, 101, 105, 0, 105),
    ("base", 2, 103, 107, 0, 107),
    ("base", 2, 105, 109, 0, 109),
    ("base", 2, 107, 111, 0, 111),
]


def test_worked_example_round_by_round_in_the_model():
    trace = []
    _, error = outcome(session_model, dict(TABLE, result_check=RESULTS), **EXAMPLE, trace=trace)
    assert error is None
    rounds = [(t["kind"], t["stake"], t["balance"], t["settled"], t["counter"], t["last_balance"])
              for t in trace[:-1]]
    assert rounds == ROUNDS
    assert trace[-1] == {"kind": "end", "stake": 2, "balance": 111, "result": "Won"}


def test_worked_example_in_the_module(gp, host):
    script(host, **TABLE, result_check=RESULTS)
    play(gp, host, **EXAMPLE)
    assert stakes(host.calls) == [r[1] for r in ROUNDS]
    spins, balances, record, email = saved(host.calls)
    assert spins == list(range(12))
    assert balances == [100] + [r[3] for r in ROUNDS]
    assert all(type(b) is int for b in balances)
    # An uncapped scaled stake is rounded twice; a capped one once for the
    # candidate and once for the cap; a base stake not at all.
    per_bet, after = stake_roundings_per_bet(host.calls)
    assert per_bet == [0 if r[0] == "base" else 2 for r in ROUNDS] and after == 0
    assert record[6:8] == [111, "Won"]

    model_calls, error = outcome(session_model, dict(TABLE, result_check=RESULTS), **EXAMPLE)
    assert error is None
    assert first_difference(host.calls, model_calls) is None


@pytest.mark.parametrize(
    "table, max_loss, final_stake, rounded_before_stop, points, result",
    [
        # Round 5 records its point, then its stake 12 is found above the table's
        # maximum 10: no chip is laid.
        ([1, 2, 3, 4, 5, 6, 10], 50, 12, 2, [100, 98, 95, 90, 82, 82], "Table Limit"),
        # 82 - 8 = 74 is below 100 - 20 before round 5 begins.
        ([1, 2, 3, 4, 5, 6, 500], 20, 8, 0, [100, 98, 95, 90, 82], "Lost"),
    ],
    ids=["table maximum", "loss limit"],
)
def test_losing_run_stops_at_the_limit(gp, host, table, max_loss, final_stake,
                                        rounded_before_stop, points, result):
    options = dict(base_units=[1], max_bets=table, result_check=[LOSS] * 4)
    script(host, **options)
    args = dict(EXAMPLE, max_loss=max_loss)
    play(gp, host, **args)
    assert stakes(host.calls) == [2, 3, 5, 8]
    assert stake_roundings_per_bet(host.calls)[1] == rounded_before_stop
    spins, balances, record, email = saved(host.calls)
    assert balances == points
    assert record[6:8] == [82, result] and email.args[3] == result

    trace = []
    model_calls, error = outcome(session_model, options, **args, trace=trace)
    assert error is None and first_difference(host.calls, model_calls) is None
    assert trace[-1] == {"kind": "end", "stake": final_stake, "balance": 82, "result": result}
