"""Sweeps of the raise and of the base unit: a map over any two of goal, max
loss, raise and base unit, and several raises side by side in ``odds``, each
the same figures as ``odds`` gives for that setting alone with the same seed."""

import csv
from types import SimpleNamespace

import pytest

from graded_progression_sim.casinos import CasinoList
from graded_progression_sim.commands.odds import sweep_verdict
from test_odds_commands import as_json
from test_papertrade_cli import tool

#: How every run here is played: few sessions, one seed, no exact chain, so
#: that a map's point and the odds of its setting alone are the same run.
PLAYED = ("--sessions", 3000, "--seed", 5, "--state-budget", 0)
#: The figures that must be the same, point by point.
FIGURES = ("success", "success_low", "success_high", "exact", "sessions",
           "expected_profit", "expected_spins")


def alone(**setting):
    """``odds`` for one setting, as JSON."""
    options = [x for key, value in setting.items()
               for x in (f"--{key.replace('_', '-')}", value)[:1 if value is True else 2]]
    return as_json("odds", *options, *PLAYED, "--no-png")


def figures(answer):
    return {key: answer[key] for key in FIGURES}


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as file:
        return list(csv.reader(file))


def test_odds_plays_four_raises_side_by_side_as_each_plays_alone():
    raises = [5, 10, 15, 30]
    answer = as_json("odds", "--percentage", "5,10,15,30", "--goal", 20, *PLAYED)
    assert answer["percentages"] == raises
    assert [r["percentage"] for r in answer["raises"]] == raises
    for row in answer["raises"]:
        assert figures(row) == figures(alone(percentage=row["percentage"], goal=20))
    best = max(answer["raises"], key=lambda r: r["success"])
    cheapest = max(answer["raises"], key=lambda r: r["expected_profit"])
    assert answer["best_on_chance"] == best["percentage"]
    assert answer["best_on_cost"] == cheapest["percentage"]
    assert answer["png"] is None


def test_odds_shows_the_raises_in_one_table_with_the_best_marked(tmp_path):
    completed = tool("odds", "--percentage", "5,15,30", *PLAYED, cwd=tmp_path)
    assert completed.returncode == 0, completed.stderr
    lines = completed.stdout.splitlines()
    header = next(i for i, line in enumerate(lines) if line.startswith("raise"))
    rows = lines[header + 1:header + 4]
    assert [row.split()[0] for row in rows] == ["5%", "15%", "30%"]
    assert sum(row.count("best") for row in rows) == 2       # on chance, on cost
    words = " ".join(completed.stdout.split())
    assert "Best on chance: a raise of" in words and "Best on cost: a raise of" in words
    assert list(tmp_path.iterdir()) == []                    # no picture for a sweep


def test_one_raise_prints_what_odds_printed_before(tmp_path):
    one = tool("odds", "--percentage", 15, *PLAYED, "--no-png", cwd=tmp_path)
    default = tool("odds", *PLAYED, "--no-png", cwd=tmp_path)
    assert one.returncode == 0 and one.stdout == default.stdout
    assert "Best on chance" not in one.stdout


def result(percentage, success, half, profit, spread=0.0):
    return percentage, SimpleNamespace(
        success=success, success_low=success - half, success_high=success + half,
        expected_profit=profit, expected_final_balance=100 + profit, exact=False,
        final_balance=[(100 + profit - spread, 0.5), (100 + profit + spread, 0.5)],
        sessions=10_000, expected_bounds=None)


def test_the_verdict_marks_the_raises_whose_intervals_overlap_the_best():
    # 30% is best on chance; 15% overlaps it, 5% does not. 5% costs least,
    # and only 15% (whose profit is spread widely) cannot be told from it.
    answers = [result(5, 0.60, 0.01, -1.00, spread=10),
               result(15, 0.69, 0.02, -2.00, spread=200),
               result(30, 0.70, 0.005, -3.00, spread=10)]
    verdict, often, cheap, like_often, like_cheap = sweep_verdict(answers, "$")
    assert (often, cheap, like_often, like_cheap) == (30, 5, {15}, {15})
    assert "a raise of 30% reaches the goal in 70.00%" in verdict
    assert "a raise of 5% loses $1.00 a session" in verdict
    assert verdict.count("15% cannot be told from it") == 2


def test_a_map_over_raises_gives_the_odds_of_each_point(tmp_path):
    answer = as_json("map", "--percentage", "5:20:4", "--goal", "5:10:2", *PLAYED,
                     "--output", tmp_path / "raises", "--processes", 2)
    assert answer["axes"] == ["goal", "percentage"]      # the columns', then the rows'

    assert answer["percentages"] == [5, 10, 15, 20] and answer["goals"] == [5, 10]
    assert answer["max_loss"] == 50 and answer["base_unit"] == 1
    assert [(p["percentage"], p["goal"]) for p in answer["points"]] == [
        (p, g) for p in (5, 10, 15, 20) for g in (5, 10)]
    for point in answer["points"]:
        assert {k: point[k] for k in FIGURES} == figures(
            alone(percentage=point["percentage"], goal=point["goal"]))
    rows = read_csv(answer["csv"])
    assert rows[0][:3] == ["goal", "percentage", "success"]
    assert [r[:2] for r in rows[1:]] == [[str(p["goal"]), str(p["percentage"])]
                                         for p in answer["points"]]


def test_a_map_over_the_table_chips_gives_the_odds_of_each_chip(tmp_path):
    table = "European Roulette"
    chips = list(CasinoList.load(None).find("Harbour Lights", table, "€").chips)
    answer = as_json("map", "--base-unit", "chips", "--max-loss", "20:40:2", "--table", table,
                     "--live", *PLAYED, "--output", tmp_path / "chips")
    assert answer["axes"] == ["max_loss", "base_unit"]
    assert answer["base_units"] == chips and answer["currency"] == "€"
    for point in answer["points"]:
        assert {k: point[k] for k in FIGURES} == figures(alone(
            base_unit=point["base_unit"], max_loss=point["max_loss"], table=table, live=True))
    rows = read_csv(tmp_path / "chips.csv")
    assert rows[0][:2] == ["max_loss", "base_unit"]


def test_the_csv_of_a_goal_by_max_loss_map_keeps_its_columns(tmp_path):
    as_json("map", "--goal", "5:10:2", "--max-loss", "20:40:2", *PLAYED,
            "--output", tmp_path / "grid")
    rows = read_csv(tmp_path / "grid.csv")
    assert ",".join(rows[0]) == (
        "goal,max_loss,success,success_low,success_high,exact,sessions,expected_profit,"
        "expected_spins,flat_success,flat_expected_profit,bold_success,bold_expected_profit")
    assert [r[:2] for r in rows[1:]] == [["5", "20"], ["10", "20"], ["5", "40"], ["10", "40"]]


@pytest.mark.parametrize("args, message", [
    (("map", "--percentage", "5:30:6"), "given as ranges: --percentage)"),
    (("map", "--goal", "5:10:2", "--percentage", "5:30:6", "--base-unit", "chips"),
     "given as ranges: --goal, --percentage, --base-unit)"),
    (("map", "--goal", "5:10:2", "--max-loss", "20:40:2", "--percentage", "5:30:6"),
     "given as ranges: --goal, --max-loss, --percentage)"),
    (("map", "--percentage", 15, "--base-unit", 1), "given as ranges: none)"),
    (("map", "--percentage", "0:30:4", "--goal", "5:10:2"), "--percentage must be a positive"),
    (("map", "--base-unit", "chipz", "--goal", "5:10:2"), "'chipz' is not an amount"),
    (("odds", "--percentage", "5,10,5"), "'5,10,5' names a raise twice"),
    (("odds", "--percentage", "5,,10"), "is not an amount"),
    (("odds", "--percentage", "5,0"), "--percentage must be a positive number of percent"),
])
def test_a_sweep_it_cannot_play_is_refused_in_one_line(tmp_path, args, message):
    completed = tool(*args, "--sessions", 1000, cwd=tmp_path)
    assert completed.returncode == 2, completed.stderr
    [line] = completed.stderr.splitlines()
    assert line.startswith("graded-progression: error: ") and message in line, line
    assert list(tmp_path.iterdir()) == []
