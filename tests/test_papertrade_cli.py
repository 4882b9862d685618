"""The graded-progression command line, run in subprocesses on temporary data
folders: what it prints and the files it leaves behind."""

import csv
import json
import math
import os
import re
import shutil
import subprocess
import sys
from email import policy
from email.parser import BytesParser
from pathlib import Path

import pytest

from graded_progression_sim.cli import Z95, wilson_interval
from graded_progression_sim.records import CURVE_COLUMNS, SESSION_COLUMNS

PARTAGE = ("--casino", "Harbour Lights", "--table", "French Roulette La Partage",
           "--currency", "€")
POUNDS = ("--casino", "Northgate", "--table", "Auto Roulette", "--currency", "£")


def tool(*args, cwd=None):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "PYTHONPATH", "APPDATA"):
        env.pop(name, None)
    return subprocess.run([sys.executable, "-m", "graded_progression_sim", *map(str, args)],
                          capture_output=True, text=True, timeout=180, env=env, cwd=cwd)


def ok(completed):
    assert completed.returncode == 0, completed.stdout + completed.stderr
    return completed


class Session:
    """The files that one play left in its data folder."""

    def __init__(self, folder, completed):
        self.folder = Path(folder)
        self.completed = completed
        self.out = completed.stdout if completed else ""

    def only(self, pattern):
        [path] = self.folder.glob(pattern)
        return path

    def rows(self, pattern):
        with open(self.only(pattern), newline="", encoding="utf-8") as file:
            return list(csv.reader(file))

    @property
    def record(self):
        header, *rows = self.rows("records/sessions.csv")
        assert tuple(header) == SESSION_COLUMNS
        return dict(zip(header, rows[-1]))

    @property
    def curve(self):
        header, *rows = self.rows("records/curve-*.csv")
        assert tuple(header) == CURVE_COLUMNS
        return [(int(spin), float(balance)) for spin, balance in rows]

    def mail(self):
        with open(self.only("outbox/*.eml"), "rb") as file:
            return BytesParser(policy=policy.default).parse(file)


def play(folder, *args):
    return Session(folder, ok(tool("play", "--data-dir", folder, *args)))


@pytest.fixture(scope="module")
def session(tmp_path_factory):
    folder = tmp_path_factory.mktemp("play")
    return play(folder, "--seed", 7, "--to", "me@example.org", "--base-unit", 1,
                "--balance", 100, "--goal", 10, "--max-loss", 50)


@pytest.mark.parametrize("command", [[], ["play"], ["estimate"], ["optimal"], ["install-ui"]])
def test_every_command_has_help(command):
    completed = ok(tool(*command, "--help"))
    assert completed.stdout.startswith(f"usage: graded-progression {' '.join(command)}".rstrip())


def test_the_console_script_is_installed():
    script = shutil.which("graded-progression", path=str(Path(sys.executable).parent))
    assert script, "no graded-progression script beside the interpreter"
    completed = subprocess.run([script, "estimate", "--help"], capture_output=True,
                               text=True, timeout=60)
    assert completed.returncode == 0 and "--base-unit" in completed.stdout


def test_play_prints_the_outcome_and_where_its_files_are(session):
    out = session.out
    assert re.search(r"^Outcome: (Won|Lost|Tied|Table Limit) after \d+ spins in \d:\d\d:\d\d;",
                     out, re.M)
    assert "The table's accounting agrees with the strategy's final balance." in out
    for label, pattern in (("Curve:", "curves/curve-*.png"),
                           ("Records:", "records/sessions.csv"),
                           ("E-mail:", "outbox/*.eml")):
        assert f"{label}" in out and str(session.only(pattern).resolve()) in out
    # Off a terminal there is no progress display.
    assert session.completed.stderr == ""


def test_play_stores_the_session_record_and_the_curve(session):
    record = session.record
    assert re.fullmatch(r"\d\d/\d\d/\d{4}", record["date"])
    assert (record["casino"], record["strategy"]) == ("BCGame", "Graded Progression")
    assert (record["base_unit"], record["initial_balance"], record["goal"]) == ("1", "100", "10")
    assert record["result"] in ("Won", "Lost", "Tied", "Table Limit")
    assert re.fullmatch(r"\d+:\d\d:\d\d", record["duration"])
    curve = session.curve
    spins = [spin for spin, _ in curve]
    assert spins == list(range(len(curve)))
    assert curve[0][1] == 100 and curve[-1][1] == float(record["final_balance"])
    # The outcome follows from the final balance and the session's limits.
    final = float(record["final_balance"])
    assert (record["result"] == "Won") == (final >= 110)


def test_play_writes_the_report_email(session):
    mail = session.mail()
    record = session.record
    assert mail["To"] == "me@example.org"
    assert "@" in mail["From"]
    assert mail["Subject"] == f"Graded Progression session at BCGame: {record['result']}"
    assert mail["Date"] and mail["Message-ID"]
    body = dict(line.split(":", 1) for line in mail.get_content().splitlines() if ": " in line)
    values = {key: value.strip() for key, value in body.items()}
    assert values == {
        "Strategy": "Graded Progression", "Casino": "BCGame", "Table": "BCGame Roulette",
        "Currency": "$", "Result": record["result"], "Base unit": "1",
        "Initial balance": "100", "Final balance": record["final_balance"], "Goal": "10",
        "Duration": record["duration"],
    }


def test_play_draws_a_png_of_the_curve(session):
    from matplotlib.image import imread

    picture = imread(session.only("curves/curve-*.png"))
    height, width, _ = picture.shape
    assert (width, height) == (800, 450)
    assert picture.std() > 0.05          # not a blank canvas


def test_a_seeded_play_is_reproducible(tmp_path):
    def run(name, seed):
        result = play(tmp_path / name, "--seed", seed, "--rounds", "--bet", "19-36")
        lines = [line for line in result.out.splitlines() if line.startswith("spin")]
        return lines, result.curve, result.record["final_balance"]

    first = run("a", 123)
    assert first[0] and first == run("b", 123)
    assert first[1] != run("c", 124)[1]


@pytest.mark.parametrize("table, args", [
    (("--casino", "BCGame"), ("--seed", 1, "--bet", "black", "--percentage", 15,
                              "--base-unit", 0.5)),
    (("--casino", "BCGame"), ("--seed", 2, "--bet", "even", "--percentage", 37.5,
                              "--base-unit", 2.35, "--max-loss", 99)),
    (POUNDS, ("--seed", 3, "--bet", "1-18", "--percentage", 50, "--base-unit", 2)),
    # A La Partage table whose stakes are whole 0.20 chips; seed 5 spins zeros.
    (PARTAGE, ("--seed", 5, "--bet", "odd", "--percentage", 20, "--base-unit", 1)),
])
def test_the_tables_accounts_agree_with_the_strategy_when_stakes_are_whole_chips(
        tmp_path, table, args):
    result = play(tmp_path, *table, *args, "--rounds")
    assert "The table's accounting agrees with the strategy's final balance." in result.out
    wallet = re.search(r"wallet \D?([\d.]+)", result.out.split("Table:", 2)[-1]).group(1)
    assert float(wallet) == pytest.approx(float(result.record["final_balance"]), abs=0.001)
    if table is PARTAGE:
        assert "half back" in result.out


def test_the_tool_says_plainly_when_the_accounts_differ(tmp_path):
    # A base unit of 1.5 at a table of whole pounds: the half stays off the table.
    result = play(tmp_path, *POUNDS, "--seed", 4, "--base-unit", 1.5)
    assert "The table's accounting does NOT agree with the strategy" in result.out
    assert "x a stake was not a whole number of 1 chips" in result.out


def test_a_session_stopped_by_the_table_maximum(tmp_path):
    casinos = tmp_path / "casinos.json"
    casinos.write_text(json.dumps({"tables": [{
        "casino": "Low", "table": "Small", "currency": "$", "chips": [1, 5],
        "max_bets": [1, 1, 1, 1, 1, 1, 3]}]}), encoding="utf-8")
    # Red loses on the first spins of seed 2 often enough to pass a maximum of 3.
    outcomes = set()
    for seed in range(1, 6):
        result = play(tmp_path / str(seed), "--casinos", casinos, "--casino", "Low",
                      "--table", "Small", "--percentage", 100, "--seed", seed)
        outcomes.add(result.record["result"])
        assert "agrees" in result.out
    assert "Table Limit" in outcomes


def test_play_takes_the_bet_and_the_raise_from_a_form_record(tmp_path):
    form = tmp_path / "form.json"
    form.write_text(json.dumps({"graded_progression_prog": "20",
                                "option_menu_graded_progression": "Graded Progression on Black",
                                "other_strategy_field": 3}), encoding="utf-8")
    result = play(tmp_path / "data", "--form-data", form, "--seed", 8, "--rounds")
    assert f"the form data in {form}" in result.out
    lines = [line for line in result.out.splitlines() if line.startswith("spin")]
    assert lines and all(" on black " in line for line in lines)
    raised = [after for before, after in zip(lines, lines[1:])
              if "$1.00 on black  lost" in before]
    assert raised and all("stake      $1.20" in line for line in raised)
    # The session read the record from the per-user folder and emptied it.
    saved = tmp_path / "data" / "Tallyhouse_Roulette" / "form_data.txt"
    assert saved.exists() and saved.stat().st_size == 0


@pytest.mark.parametrize("content, extra, message, status", [
    ("{not json", (), "is not JSON", 2),
    ("[1, 2]", (), "must hold one JSON object", 2),
    ('{"graded_progression_prog": 5}', ("--bet", "red"), "replaces --bet", 2),
])
def test_a_form_record_that_cannot_be_used_is_refused(tmp_path, content, extra, message,
                                                      status):
    form = tmp_path / "form.json"
    form.write_text(content, encoding="utf-8")
    completed = tool("play", "--data-dir", tmp_path / "data", "--form-data", form, *extra)
    assert completed.returncode == status and message in completed.stderr
    assert not (tmp_path / "data" / "records").exists()


@pytest.mark.parametrize("args, message, status", [
    (("--base-unit", "0.004"), "--base-unit must be at least 0.01", 2),
    (("--goal", "-1"), "must not be negative", 2),
    (("--balance", "lots"), "'lots' is not an amount", 2),
    (("--bet", "green"), "'green' is not a bet", 2),
    (("--pace", "-1"), "--pace must not be negative", 2),
    (("--table", "Nowhere"), "the casino list has no table 'Nowhere' at 'BCGame' in '$'", 1),
])
def test_play_refuses_what_it_cannot_play(tmp_path, args, message, status):
    completed = tool("play", "--data-dir", tmp_path, *args)
    assert completed.returncode == status and message in completed.stderr


def test_a_session_past_the_spin_limit_stops_without_a_report(tmp_path):
    completed = tool("play", "--data-dir", tmp_path, "--balance", 1000, "--goal", 100000,
                     "--max-loss", 1000, "--seed", 1, "--max-spins", 5)
    assert completed.returncode == 1
    assert "the table closed after 5 spins" in completed.stderr
    assert "Table: 5 spins" in completed.stdout
    assert not (tmp_path / "records" / "sessions.csv").exists()


def test_live_stats_without_a_window_writes_the_graph_as_png(tmp_path):
    from matplotlib.image import imread

    result = play(tmp_path, "--live-stats", "--no-window", "--seed", 3)
    png = result.only("curves/curve-*.png")
    assert str(png.resolve()) in result.out and imread(png).shape[:2] == (450, 800)


def test_two_sessions_share_the_session_file_and_keep_their_own_curves(tmp_path):
    play(tmp_path, "--seed", 1)
    play(tmp_path, "--seed", 2)
    header, *rows = Session(tmp_path, None).rows("records/sessions.csv")
    assert tuple(header) == SESSION_COLUMNS and len(rows) == 2
    assert len(list(tmp_path.glob("records/curve-*.csv"))) == 2
    assert len(list(tmp_path.glob("outbox/*.eml"))) == 2


@pytest.mark.parametrize("successes", [0, 1, 50, 500, 713, 999, 1000])
def test_the_wilson_interval_holds_the_rates_that_fit_the_count(successes):
    low, high = wilson_interval(successes, 1000)
    share = successes / 1000
    assert 0 <= low <= share <= high <= 1
    # Its bounds solve (share - p)^2 = z^2 p (1 - p) / n, away from the ends.
    for bound in (low, high):
        if 0 < bound < 1:
            assert (share - bound) ** 2 == pytest.approx(Z95 ** 2 * bound * (1 - bound) / 1000,
                                                         rel=1e-9)
    assert wilson_interval(500, 1000) == pytest.approx((0.46907, 0.53093), abs=1e-5)


def estimate(*args):
    completed = ok(tool("estimate", *args))
    assert completed.stdout.startswith("Please wait while calculating the probability ...\n")
    match = re.search(r"Chance of reaching the goal: ([\d.]+)% \((\d+) of 1000 simulated "
                      r"sessions\)\n95% Wilson interval: ([\d.]+)% to ([\d.]+)%", completed.stdout)
    assert match, completed.stdout
    assert "15% after a loss" in completed.stdout
    return completed, match


def test_estimate_gives_the_chance_with_its_wilson_interval():
    completed, match = estimate("--seed", 5, "--base-unit", 1, "--balance", 100, "--goal", 10,
                                "--max-loss", 50)
    percentage, successes = float(match.group(1)), int(match.group(2))
    assert percentage == successes / 10
    low, high = wilson_interval(successes, 1000)
    assert (match.group(3), match.group(4)) == (f"{100 * low:.1f}", f"{100 * high:.1f}")
    assert estimate("--seed", 5, "--base-unit", 1, "--balance", 100, "--goal", 10,
                    "--max-loss", 50)[0].stdout == completed.stdout
    assert completed.stderr == ""


@pytest.mark.parametrize("args, chance, interval", [
    (("--goal", 0), "100.0", ("99.6", "100.0")),      # every session starts at its goal
    (("--max-loss", 0.5), "0.0", ("0.0", "0.4")),     # no session can afford a stake
])
def test_estimate_at_the_certain_ends(args, chance, interval):
    _, match = estimate("--base-unit", 1, *args)
    assert (match.group(1), match.group(3), match.group(4)) == (chance, *interval)


@pytest.fixture
def small_list(tmp_path):
    path = tmp_path / "casinos.json"
    path.write_text(json.dumps({"tables": [
        {"casino": "BCGame", "table": "BCGame Roulette", "currency": "$",
         "chips": [0.01, 1], "max_bets": [1, 1, 1, 1, 1, 1, 1000]},
        {"casino": "Small", "table": "Three Chips", "currency": "$",
         "chips": [1, 5, 50], "max_bets": [1, 1, 1, 1, 1, 1, 1000]},
    ]}), encoding="utf-8")
    return path


def test_optimal_names_the_best_fitting_chip(small_list):
    completed = ok(tool("optimal", "--casinos", small_list, "--casino", "Small",
                        "--table", "Three Chips", "--balance", 100, "--goal", 10,
                        "--max-loss", 50, "--seed", 2))
    out = completed.stdout
    assert out.startswith("Please wait while calculating the optimal base unit ...\n")
    assert "Candidates at Small / Three Chips / $: 1, 5, 50" in out
    assert "max loss): 1, 5\n" in out
    assert re.search(r"^Best base unit: (1|5)$", out, re.M)
    assert re.search(r"^Chance of reaching the goal: [\d.]+% \(\d+ of 1000", out, re.M)


def test_optimal_without_a_fitting_chip_names_the_first_with_no_chance(small_list):
    out = ok(tool("optimal", "--casinos", small_list, "--casino", "Small",
                  "--table", "Three Chips", "--goal", 0.5)).stdout
    assert "No candidate fits" in out and "Best base unit: 1\n" in out
    assert "Chance of reaching the goal: 0.0% (0 of 1000" in out


def test_the_estimates_need_the_table_they_round_to(tmp_path):
    path = tmp_path / "casinos.json"
    path.write_text(json.dumps({"tables": [
        {"casino": "Small", "table": "Three Chips", "currency": "$",
         "chips": [1, 5, 50], "max_bets": [1, 1, 1, 1, 1, 1, 1000]}]}), encoding="utf-8")
    completed = tool("estimate", "--casinos", path)
    assert completed.returncode == 1
    assert "no table 'BCGame Roulette' at 'BCGame'" in completed.stderr


INSTALLED_IDS = ("graded_progression_container", "graded_progression_prog_container",
                 "option_menu_graded_progression", "graded_progression_prog_input")


def installed_once(folder):
    page = (folder / "index.html").read_text(encoding="utf-8")
    script = (folder / "scripts.js").read_text(encoding="utf-8")
    return (all(page.count(f'id="{name}"') == 1 for name in INSTALLED_IDS)
            and script.count("toggleGradedProgressionOptions();") == 1)


def test_install_ui_installs_the_strategy_into_a_copy_of_the_host_page(tmp_path):
    folder = tmp_path / "ui"
    out = ok(tool("install-ui", folder)).stdout
    assert "Installed Graded Progression" in out and installed_once(folder)
    before = (folder / "index.html").read_bytes()
    again = tool("install-ui", folder)
    assert again.returncode == 2 and "--force" in again.stderr
    assert (folder / "index.html").read_bytes() == before
    ok(tool("install-ui", folder, "--force"))
    assert installed_once(folder)
