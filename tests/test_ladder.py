"""``ladder``: the stakes of a run of losses on a table's live rules, checked
against the rules worked by hand, as a player runs the command."""

import json
import math
from decimal import ROUND_CEILING, Decimal

import pytest

from test_papertrade_cli import ok, tool


def by_hand(base, balance, max_loss, step, table_max, raise_percent=15):
    """The ladder worked out from the table's rules: after a loss the stake is
    raised by the percentage and rounded up to whole steps of the table; the
    run ends when the next stake would take the balance below the floor, or
    is above the table's maximum. Returns (stake, balance after it) pairs and
    what ended it."""
    step, stake, balance = Decimal(str(step)), Decimal(str(base)), Decimal(str(balance))
    floor = balance - Decimal(str(max_loss))
    rows = []
    while True:
        if stake > Decimal(str(table_max)):
            return rows, "table_limit"
        if balance - stake < floor:
            return rows, "floor"
        balance -= stake
        rows.append((stake, balance))
        raised = (stake * (100 + raise_percent) / 100 / step).to_integral_value(ROUND_CEILING)
        stake = raised * step


def ladder(*args):
    return json.loads(ok(tool("ladder", "--json", "--no-png", *args)).stdout)


# (table options, amounts, the table's step and even-chance maximum)
TABLES = [
    (("--table", "BCGame Roulette", "--currency", "$"), (), 0.01, 2000),
    (("--table", "European Roulette"), (), 0.1, 500),
    (("--table", "Auto Roulette"), (), 1, 5000),
    # A run long enough for the table's maximum to end it before the floor.
    (("--table", "Auto Roulette"), ("--base-unit", 25, "--balance", 50000, "--max-loss", 50000),
     1, 5000),
]


@pytest.mark.parametrize("table, amounts, step, table_max", TABLES)
def test_the_ladder_is_the_tables_rules_worked_by_hand(table, amounts, step, table_max):
    answer = ladder(*table, *amounts)
    given = dict(zip(amounts[::2], amounts[1::2]))
    rows, ended_by = by_hand(given.get("--base-unit", 1), given.get("--balance", 100),
                             given.get("--max-loss", 50), step, table_max)
    assert (answer["step"], answer["table_max"], answer["rules"]) == (step, table_max, "live")
    steps = answer["steps"]
    assert [(Decimal(str(s["stake"])), Decimal(str(s["balance"]))) for s in steps] == rows
    assert [s["losses"] for s in steps] == list(range(len(rows)))
    # k losses in a row from the start: a spin without a win is 19 of the 37 pockets.
    for k, s in enumerate(steps):
        assert math.isclose(s["chance"], (19 / 37) ** k, rel_tol=1e-12)
        assert math.isclose(s["hours"], k / 60)
    assert answer["ended_by"] == ended_by
    assert answer["session_spins"] == len(rows)
    assert answer["final_balance"] == float(rows[-1][1])


def test_the_default_ladder_as_printed():
    out = ok(tool("ladder", "--no-png", "--spins-per-hour", 30)).stdout
    lines = out.splitlines()
    assert lines[0] == ("Stake ladder of Graded Progression: base unit $1.00, balance $100.00, "
                        "goal $10.00, max loss $50.00")
    header = next(i for i, line in enumerate(lines) if line.split()[:1] == ["losses"])
    assert lines[header + 1].split() == ["0", "$1.00", "$99.00", "100.00%", "0:00:00"]
    # The second stake after two minutes at 30 spins an hour, (19/37)^1 = 51.35%.
    assert lines[header + 2].split() == ["1", "$1.15", "$97.85", "51.35%", "0:02:00"]
    assert lines[header + 15].split() == ["14", "$7.23", "$51.64", "0.00887%", "0:28:00"]
    text = " ".join(out.split())
    assert ("After 15 losses in a row the next stake no longer fits above the floor of "
            "$50.00: the session ends there (the max loss) with $51.64.") in text
    assert "The whole run of losses, 15 spins, takes 0:30:00 at the table." in text


def test_la_partage_says_how_a_zero_counts_and_the_picture_is_drawn(tmp_path):
    png = tmp_path / "ladder.png"
    completed = ok(tool("ladder", "--table", "French Roulette La Partage", "--png", png,
                        cwd=tmp_path))
    text = " ".join(completed.stdout.split())
    assert "La Partage gives half its stake back" in text
    assert f"Stake ladder: {png.name}" in text
    assert png.read_bytes().startswith(b"\x89PNG")
    answer = ladder("--table", "French Roulette La Partage")
    assert answer["la_partage"] is True and answer["zero"] == "half back, raises the stake"
    assert ladder()["zero"] == "lost, raises the stake"


@pytest.mark.parametrize("args, message", [
    (("--spins-per-hour", 0), "--spins-per-hour must be a positive number, not 0"),
    (("--spins-per-hour", -5), "--spins-per-hour must be a positive number, not -5"),
    (("--percentage", 0), "--percentage must be a positive number of percent, not 0"),
    (("--max-loss", 200), "--max-loss 200 is more than the balance 100"),
    (("--table", "Nowhere"), "no table of the casino list matches --table 'Nowhere'"),
    (("--png", "ladder.jpg"), "give a name that ends in .png"),
    (("--base-unit", 0.01, "--balance", 1000000, "--max-loss", 1000000, "--percentage", 0.001),
     "may take more than 1,000 losses to reach the floor"),
])
def test_refusals_are_one_line_with_exit_2_and_nothing_written(tmp_path, args, message):
    completed = tool("ladder", *args, cwd=tmp_path)
    assert completed.returncode == 2, completed.stdout + completed.stderr
    assert completed.stdout == ""
    [line] = completed.stderr.splitlines()
    assert line.startswith("graded-progression: error: ") and message in line, line
    assert list(tmp_path.iterdir()) == []
