"""The odds engine in the tool: ``odds``, ``map``, the engine beside ``estimate``
and ``optimal --precise``, run as a player runs them, in subprocesses."""

import csv
import json
import os
import re
import time

import pytest

from test_papertrade_cli import ok, small_list, tool  # noqa: F401  (small_list: a fixture)
from test_papertrade_refusals import start, stopped

PROMISED = ("success", "success_low", "success_high", "exact", "expected_profit",
            "expected_spins", "flat", "bold")
COMPARED = ("success", "expected_profit", "expected_spins")

#: A setting small enough for the engine's exact chain.
TINY = ("--base-unit", 1, "--balance", 100, "--goal", 1, "--max-loss", 3)


def flat(text):
    """The text with its wrapped lines joined."""
    return " ".join(text.split())


def shown_here(message):
    """The message with its path written as the platform writes it (FILE\\odds.png
    on Windows)."""
    return message.replace("FILE/", "FILE" + os.sep)


def as_json(*args):
    completed = ok(tool(*args, "--json"))
    return json.loads(completed.stdout)


def promised(answer):
    """The keys every odds answer carries, with figures that fit together."""
    for key in PROMISED:
        assert key in answer, key
    assert 0 <= answer["success_low"] <= answer["success"] <= answer["success_high"] <= 1
    assert isinstance(answer["exact"], bool)
    for other in ("flat", "bold"):
        assert set(COMPARED) <= set(answer[other])
        assert 0 <= answer[other]["success"] <= 1
    return answer


def test_odds_answers_in_json_and_draws_the_final_balance(tmp_path):
    png = tmp_path / "pictures" / "odds.png"
    args = ("odds", "--sessions", 20000, "--seed", 4, "--png", png)
    answer = promised(as_json(*args))
    assert answer["exact"] is False and answer["sessions"] >= 20000
    assert answer["expected_profit"] < 0           # the wheel's zero takes its share
    # Bold play is the best play for reaching a goal; flat play among the worst.
    assert answer["bold"]["success"] > answer["success"] > answer["flat"]["success"]
    assert answer["png"] == str(png) and png.read_bytes().startswith(b"\x89PNG")
    assert as_json(*args) == answer                # the same seed, the same answer


def test_odds_shows_the_three_plays_side_by_side_in_the_tables_currency(tmp_path):
    out = ok(tool("odds", "--table", "Auto Roulette", "--sessions", 20000, "--png",
                  tmp_path / "odds.png", cwd=tmp_path)).stdout
    assert out.startswith("Odds of Graded Progression: base unit £1.00, balance £100.00, "
                          "goal £10.00, max loss £50.00\n")
    assert re.search(r"^ +Graded Progression +flat betting +bold play$", out, re.M)
    assert re.search(r"^Chance of the goal +[\d.]+% +[\d.]+% +[\d.]+%$", out, re.M)
    assert re.search(r"^  95% interval +[\d.]+% to [\d.]+% +exact +exact$", out, re.M)
    assert re.search(r"^Expected profit +-£[\d.]+ +-£[\d.]+ +-£[\d.]+$", out, re.M)
    assert "Played 20,000 simulated sessions with seed 0" in out
    assert "the same game, without its noise" in " ".join(out.split())
    assert out.rstrip().endswith("Final-balance distribution: odds.png")


def test_odds_solves_a_small_setting_exactly():
    answer = promised(as_json("odds", *TINY, "--no-png"))
    assert answer["exact"] is True and answer["png"] is None
    assert answer["success_high"] - answer["success_low"] < 1e-6
    out = ok(tool("odds", *TINY, "--no-png")).stdout
    assert "Solved exactly" in out and re.search(r"^  bounds ", out, re.M)
    assert "Final-balance distribution" not in out


def test_odds_reports_the_sessions_cut_at_the_spin_limit():
    args = ("odds", "--sessions", "4000", "--state-budget", "0", "--max-spins", "60",
            "--no-png")
    answer = as_json(*args)
    promised(answer)
    assert answer["cut"] > 0 and answer["endings"]["spin_limit"] == answer["cut_share"]
    assert answer["spins_quantiles"]["0.99"] is None  # more than 60: no capped number
    text = flat(ok(tool(*args)).stdout)
    assert f"{answer['cut']:,} of 4,000 simulated sessions" in text
    assert "cut at the spin limit" in text and "more than 60" in text


def test_odds_plays_a_tables_live_rules():
    answer = as_json("odds", "--casino", "Harbour Lights", "--table",
                     "French Roulette La Partage", "--currency", "€", "--live",
                     "--sessions", 20000, "--no-png")
    assert {key: answer[key] for key in (
        "base_unit", "balance", "goal", "max_loss", "casino", "table", "currency", "rules",
        "percentage", "step", "rounding", "table_max", "la_partage")} == {
        "base_unit": 1, "balance": 100, "goal": 10, "max_loss": 50, "casino": "Harbour Lights",
        "table": "French Roulette La Partage", "currency": "€", "rules": "live",
        "percentage": 15, "step": 0.2, "rounding": "live", "table_max": 1000,
        "la_partage": True}


@pytest.mark.parametrize("args, message", [
    (("--sessions", 0), "--sessions must be at least 1, not 0"),
    (("--precision", 0), "--precision must be above 0 and below 0.5"),
    (("--precision", 0.5), "--precision must be above 0 and below 0.5"),
    (("--precision", "nan"), "argument --precision: 'nan' is not a finite number"),
    (("--percentage", 0), "--percentage must be a positive number of percent, not 0"),
    (("--threads", 0), "--threads must be at least 1, not 0"),
    (("--state-budget", -1), "--state-budget must not be negative"),
    (("--base-unit", 0.001), "--base-unit must be at least 0.01"),
    (("--sessions", 10, "--precision", 0.01), "not allowed with argument"),
    (("--table", "Nowhere"), "no table of the casino list matches --table 'Nowhere'"),
    (("--png", "FILE/odds.png"), "--png FILE/odds.png: FILE is a file, not a folder"),
    (("--png", "."), "--png . is a folder: name the picture's file"),
])
def test_odds_refuses_what_it_cannot_play(tmp_path, args, message):
    message = shown_here(message)
    (tmp_path / "FILE").write_text("a file")
    completed = tool("odds", *args, cwd=tmp_path)
    assert completed.returncode == 2, completed.stderr
    [line] = completed.stderr.splitlines()
    assert message in line and line.endswith("(see 'graded-progression odds --help')")
    assert completed.stdout == "" and [p.name for p in tmp_path.iterdir()] == ["FILE"]


def test_estimate_shows_the_engines_chance_and_whether_its_interval_holds_it():
    out = flat(ok(tool("estimate", "--seed", 5)).stdout)
    match = re.search(r"The engine's chance: ([\d.]+)% \(1,000,000 sessions, seed 5, 95% "
                      r"interval [\d.]+% to [\d.]+%\) The estimate's interval, ([\d.]+)% to "
                      r"([\d.]+)%, (holds it|does NOT hold it)", out)
    assert match, out
    chance, low, high = (float(match.group(i)) for i in (1, 2, 3))
    assert (match.group(4) == "holds it") == (low <= chance <= high)
    # The cost of a session, as odds's verdict begins, not only a chance.
    odds = json.loads(ok(tool("odds", "--no-png", "--json", "--seed", 5)).stdout)
    first = odds["verdict"].removeprefix("In plain words: ").split(". ")[0]
    assert f"In plain words: {first}; graded-progression odds tells why" in out
    assert "The engine's chance" not in ok(tool("estimate", "--seed", 5, "--no-engine")).stdout


def test_estimate_at_an_exact_setting_says_so():
    out = ok(tool("estimate", *TINY)).stdout
    assert re.search(r"^The engine's chance: [\d.]+% \(exact\)$", out, re.M)
    answer = promised(as_json("estimate", *TINY))
    assert answer["exact"] is True
    # The estimate's own figures stay its own beside the engine's.
    assert (answer["seed"], answer["sessions"]) == (None, 1000)
    assert answer["engine_seed"] == 0 and answer["engine_sessions"] > 1000
    low, high = answer["interval_percent"]
    assert answer["estimate_holds_engine"] == (low <= 100 * answer["success"] <= high)


def test_optimal_precise_ranks_every_candidate(small_list):  # noqa: F811
    args = ("optimal", "--precise", "--casinos", small_list, "--casino", "Small", "--table",
            "Three Chips", "--balance", 100, "--goal", 10, "--max-loss", 50)
    out = ok(tool(*args)).stdout
    assert "Please wait" not in out                # the module's search is not run
    rows = {m.group(2): m for m in re.finditer(
        r"^  (\*?) +(\d+)  +(?:([\d.]+)% +([\d.]+)% to ([\d.]+)% +-?\$[\d.,]+|- +- +-) *(.*)$", out, re.M)}
    assert sorted(rows, key=int) == ["1", "5", "50"]
    assert rows["50"].group(6) == "not ranked: above the goal"
    [best] = [unit for unit, row in rows.items() if row.group(1) == "*"]
    assert rows[best].group(6) == "best"
    assert re.search(rf"^Best base unit: {best}$", out, re.M)
    other = "5" if best == "1" else "1"
    assert re.search(rf"It is (better than the runner-up with 95% confidence|not "
                     rf"distinguishable from the runner-up): [+-][\d.]+ percentage points "
                     rf"against {other} ", flat(out))
    answer = promised(as_json(*args))
    assert answer["best"] == int(best) and answer["runner_up"] == int(other)
    assert isinstance(answer["distinguishable"], bool)
    assert answer["difference_low"] <= answer["difference"] <= answer["difference_high"]


def test_optimal_precise_without_a_fitting_chip_says_so(small_list):  # noqa: F811
    completed = tool("optimal", "--precise", "--casinos", small_list, "--casino", "Small",
                     "--table", "Three Chips", "--goal", 0.5)
    assert completed.returncode == 1
    assert completed.stdout.count("not ranked: above the goal") == 3
    assert "Best base unit" not in completed.stdout
    assert completed.stderr == ("graded-progression: error: no candidate fits the goal, the "
                                "balance and the max loss: no base unit can be named\n")


MAP = ("map", "--goal", "5:10:2", "--max-loss", "20:60:3", "--sessions", 4000, "--seed", 9)


def csv_points(path):
    with open(path, newline="", encoding="utf-8") as file:
        return list(csv.DictReader(file))


def test_map_writes_its_heat_maps_and_csv(tmp_path):
    answer = as_json(*MAP, "--processes", 2, "--output", tmp_path / "grid.v1.png")
    assert (answer["goals"], answer["max_losses"]) == ([5, 10], [20, 40, 60])
    points = answer["points"]
    assert [(p["goal"], p["max_loss"]) for p in points] == [
        (5, 20), (10, 20), (5, 40), (10, 40), (5, 60), (10, 60)]
    for point in points:
        promised(point)
    # A larger loss limit gives a better chance; a larger goal a worse one.
    chance = {(p["goal"], p["max_loss"]): p["success"] for p in points}
    assert chance[5, 20] < chance[5, 40] < chance[5, 60]
    assert chance[10, 20] < chance[5, 20]
    rows = csv_points(answer["csv"])
    assert [(int(r["goal"]), int(r["max_loss"]), float(r["success"]), r["exact"],
             float(r["bold_success"])) for r in rows] == [
        (p["goal"], p["max_loss"], p["success"], str(p["exact"]).lower(), p["bold"]["success"])
        for p in points]
    assert answer["png"] == str(tmp_path / "grid.v1.png")
    assert answer["csv"] == str(tmp_path / "grid.v1.csv")
    assert (tmp_path / "grid.v1.png").read_bytes().startswith(b"\x89PNG")


def test_map_prints_the_chance_over_the_grid(tmp_path):
    out = ok(tool(*MAP, "--processes", 1, cwd=tmp_path)).stdout
    lines = out.splitlines()
    top = lines.index("Chance of reaching the goal:")
    assert lines[top + 1].split() == ["max", "loss", "($)", "\\", "goal", "($)", "5", "10"]
    assert [line.split()[0] for line in lines[top + 2:top + 5]] == ["60", "40", "20"]
    assert "Heat maps: map.png" in out and "Figures:   map.csv" in out
    assert sorted(p.name for p in tmp_path.iterdir()) == ["map.csv", "map.png"]


@pytest.mark.parametrize("args, message, status", [
    (("--goal", "5:10"), "argument --goal: '5:10' is not A:B:N", 2),
    (("--max-loss", "60:20:3"), "argument --max-loss: A must be smaller than B", 2),
    (("--processes", 0), "--processes must be at least 1, not 0", 2),
    (("--output", "FILE/map"), "--output FILE/map.csv: FILE is a file, not a folder", 2),
    (("--scheduler", "tcp://127.0.0.1:9", "--processes", 2), "--processes is for this", 2),
    (("--scheduler", "tcp://127.0.0.1:9"), "cannot reach the Dask scheduler at "
                                           "tcp://127.0.0.1:9", 2),
])
def test_map_refuses_what_it_cannot_play(tmp_path, args, message, status):
    message = shown_here(message)
    (tmp_path / "FILE").write_text("a file")
    base = dict(zip(MAP[1::2], MAP[2::2]))
    given = dict(zip(args[::2], args[1::2]))
    completed = tool("map", *(str(x) for pair in (base | given).items() for x in pair),
                     cwd=tmp_path)
    assert completed.returncode == status, completed.stderr
    [line] = completed.stderr.splitlines()
    assert line.startswith("graded-progression: error: ") and message in line
    assert [p.name for p in tmp_path.iterdir()] == ["FILE"]


def test_a_dask_cluster_draws_the_same_map_as_this_machine(dask_cluster, tmp_path):
    local = as_json(*MAP, "--output", tmp_path / "local")
    remote = as_json(*MAP, "--scheduler", dask_cluster.scheduler_address,
                     "--output", tmp_path / "remote")
    assert remote["points"] == local["points"]
    assert (tmp_path / "remote.csv").read_text() == (tmp_path / "local.csv").read_text()


@pytest.mark.parametrize("command", [
    ["odds", "--sessions", 10 ** 10, "--png", "odds.png", "--max-seconds", 10 ** 9],
    ["campaign", "--sessions", 10 ** 10, "--png", "campaign.png", "--max-seconds", 10 ** 9],
    ["map", "--goal", "100:1000:10", "--max-loss", "100:1000:10", "--sessions", 10 ** 9,
     "--max-seconds", 10 ** 9],
])
def test_ctrl_c_stops_the_engine_and_writes_nothing(tmp_path, command):
    process, _ = start([*command, "--balance", 1000, "--state-budget", 0], tmp_path)
    time.sleep(2)
    out, err = stopped(process)
    assert out == "" and err == "Stopped by the user\n"
    assert list(tmp_path.iterdir()) == []


#: The tool on a disk that is full: every file it writes fails as a full disk does.
FULL_DISK = """
import errno, os, sys
from graded_progression_sim.files import staged as staged_files
def stage(path, data, mode):
    raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
staged_files.stage = stage
from graded_progression_sim.files import writing
writing.stage = stage
from graded_progression_sim.cli import main
sys.exit(main(sys.argv[1:]))
"""


@pytest.fixture(scope="module")
def report_folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("played") / "data"
    ok(tool("play", "--seed", 1, "--data-dir", folder, "-q"))
    return folder


@pytest.mark.parametrize("args, answer, files", [
    (("odds", *TINY), "In plain words", "odds.png"),
    (("campaign", *TINY, "--bankroll", 20, "--plays", 3), "In plain words", "campaign.png"),
    (("map", "--goal", "1:2:2", "--max-loss", "3:4:2"), "Chance of reaching the goal:",
     "map.csv and map.png"),
    (("report", "--no-engine", "--data-dir", "{data}", "--output", "page.html"),
     "Report of 1 session: ", "page.html"),
])
def test_on_a_full_disk_the_answer_comes_first_then_the_file_it_could_not_write(
        tmp_path, report_folder, args, answer, files):
    import subprocess
    import sys

    from test_papertrade_refusals import environment

    args = [str(a).format(data=report_folder) for a in args]
    completed = subprocess.run([sys.executable, "-c", FULL_DISK, *args], capture_output=True,
                               text=True, timeout=180, env=environment(), cwd=tmp_path)
    assert completed.returncode == 1 and "Traceback" not in completed.stderr
    assert answer in completed.stdout
    [line] = completed.stderr.splitlines()
    assert line == (f"graded-progression: error: cannot write {files}: No space left on "
                    f"device; the answer above is whole without "
                    f"{'them' if ' and ' in files else 'it'}")
    assert list(tmp_path.iterdir()) == []
