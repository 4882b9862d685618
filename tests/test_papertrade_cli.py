"""The graded-progression command line, run in subprocesses on temporary data
folders: what it prints and the files it leaves behind."""

import csv
import json
import os
import re
import shutil
import subprocess
import sys
from email import policy
from email.parser import BytesParser
from pathlib import Path

import pytest

from graded_progression_sim.host_runs.planning import Z95, wilson_interval
from graded_progression_sim.files.records import CURVE_COLUMNS, DETAIL_COLUMNS, SESSION_COLUMNS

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
    def detail(self):
        header, *rows = self.rows("records/sessions-detail.csv")
        assert tuple(header) == DETAIL_COLUMNS
        return dict(zip(header, rows[-1]))

    @property
    def curve(self):
        header, *rows = self.rows("records/curve-*.csv")
        assert tuple(header) == CURVE_COLUMNS
        # Every balance is written with two decimals.
        assert all(re.fullmatch(r"-?\d+\.\d\d", balance) for _, balance in rows)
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


@pytest.mark.parametrize("command", [[], ["play"], ["estimate"], ["optimal"], ["odds"], ["map"],
                                     ["tables"], ["install-ui"], ["serve"]])
def test_every_command_has_help(command):
    completed = ok(tool(*command, "--help"))
    assert completed.stdout.startswith(f"usage: graded-progression {' '.join(command)}".rstrip())


def test_the_tool_tells_its_version():
    from importlib.metadata import version

    assert ok(tool("--version")).stdout == f"graded-progression {version('graded-progression')}\n"


def test_the_console_script_is_installed():
    script = shutil.which("graded-progression", path=str(Path(sys.executable).parent))
    assert script, "no graded-progression script beside the interpreter"
    completed = subprocess.run([script, "estimate", "--help"], capture_output=True,
                               text=True, timeout=60)
    assert completed.returncode == 0 and "--base-unit" in completed.stdout


def test_play_prints_the_outcome_and_where_its_files_are(session):
    out = session.out
    assert re.search(r"^Outcome: (Won|Lost|Tied|Table Limit) after \d+ spins in \d:\d\d:\d\d\. "
                     r"\S.*\.$", out, re.M)
    assert "The table's accounting agrees with the strategy's final balance." in out
    for label, pattern in (("Curve:", "curves/curve-*.png"), ("", "records/curve-*.csv"),
                           ("Records:", "records/sessions.csv"),
                           ("", "records/sessions-detail.csv"),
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
        "Duration": record["duration"], "Spins": session.detail["spins"],
        "Reason": "Target reached: the balance $110.51 is at least the target of $110.00.",
        "Seed": "7",
    }


def test_play_draws_a_png_of_the_curve(session):
    from PIL import Image, ImageStat

    with Image.open(session.only("curves/curve-*.png")) as picture:
        assert picture.size == (800, 450)
        assert ImageStat.Stat(picture.convert("L")).stddev[0] > 0.05 * 255   # not blank


def test_a_seeded_play_is_reproducible(tmp_path):
    def run(name, seed):
        result = play(tmp_path / name, "--seed", seed, "--rounds", "--bet", "19-36")
        lines = [line for line in result.out.splitlines() if line.startswith("spin")]
        return lines, result.curve, result.record["final_balance"]

    first = run("a", 123)
    assert first[0] and first == run("b", 123)
    assert first[1] != run("c", 124)[1]


@pytest.mark.parametrize("table, args", [
    ((), ("--seed", 1, "--bet", "black", "--percentage", 15,
                              "--base-unit", 0.5)),
    (("--currency", "USD"), ("--seed", 2, "--bet", "even", "--percentage", 37.5,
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
    assert "x a stake was not a whole number of £1.00 chips" in result.out
    # The records keep both: the host's record the strategy's balance, the
    # detail the strategy's balance beside the table's wallet.
    assert result.record["final_balance"] == result.detail["final_balance"] == "111.0"
    assert result.detail["wallet"] == "110.00"          # money, in cents as the curve


def reason(session):
    return re.search(r"^Outcome: .*? in \d:\d\d:\d\d\. (.*)\.$", session.out, re.M).group(1)


def test_a_session_stopped_by_the_table_maximum_says_which_stake(tmp_path):
    casinos = tmp_path / "casinos.json"
    casinos.write_text(json.dumps({"tables": [{
        "casino": "Low", "table": "Small", "currency": "$", "chips": [1, 5],
        "max_bets": [1, 1, 1, 1, 1, 1, 3]}]}), encoding="utf-8")
    # Red loses on the first spins of some seeds often enough to pass a maximum of 3.
    limited = []
    for seed in range(1, 6):
        result = play(tmp_path / str(seed), "--casinos", casinos, "--table", "small",
                      "--percentage", 100, "--seed", seed)
        assert "agrees" in result.out
        if result.record["result"] == "Table Limit":
            limited.append(reason(result))
    assert limited
    for text in limited:
        stake = float(re.fullmatch(r"The stake \$([\d.]+) is above the table's maximum of "
                                   r"\$3\.00", text).group(1))
        assert stake > 3


@pytest.mark.parametrize("args, wording", [
    # The stop test of a raised stake: the stake it computed is never placed.
    (("--seed", 11), "The next stake of"),
    # The loop's own test, at the top of a round, with the stake of the last bet.
    (("--seed", 11, "--bet", "19-36", "--percentage", 20), "Another stake as large as the last,"),
])
def test_a_lost_session_names_the_stake_that_would_pass_the_floor(tmp_path, args,
                                                                       wording):
    result = play(tmp_path, *args)
    assert result.record["result"] == "Lost"
    match = re.fullmatch(rf"{wording} \$([\d.]+),? would take the balance below the floor "
                         r"of \$50\.00",
                         reason(result))
    final = float(result.record["final_balance"])
    # Less than the limit is lost, but the stake would take the balance below it.
    assert final > 50 and final - float(match.group(1)) < 50


@pytest.mark.parametrize("args, result, text", [
    (("--goal", 0), "Won", "Target reached: the balance $100.00 is at least the target of "
                           "$100.00"),
    (("--max-loss", 0.5), "Tied", "No stake fits the balance: the base unit of $1.00 would "
                                  "take the balance below the floor of $99.50"),
    (("--base-unit", 2500, "--balance", 5000, "--max-loss", 5000), "Tied",
     "The stake $2,500.00 is above the table's maximum of $2,000.00"),
])
def test_a_session_that_ends_before_its_first_bet_says_why(tmp_path, args, result, text):
    session = play(tmp_path, *args)
    assert session.record["result"] == result and reason(session) == text
    assert session.detail["reason"] == text[0].lower() + text[1:]
    assert session.curve == [(0, session.curve[0][1])]


def test_play_takes_the_bet_and_the_raise_from_a_form_record(tmp_path):
    form = tmp_path / "form.json"
    form.write_text(json.dumps({"graded_progression_prog": "20",
                                "option_menu_graded_progression": "Graded Progression on Black",
                                "other_strategy_field": 3}), encoding="utf-8")
    result = play(tmp_path / "data", "--form-data", form, "--seed", 8, "--rounds")
    assert f"black, raise 20.0% after a loss, from the form data in {form}" in result.out
    lines = [line for line in result.out.splitlines() if line.startswith("spin")]
    assert lines and all(" on black " in line for line in lines)
    raised = [after for before, after in zip(lines, lines[1:])
              if "$1.00 on black  lost" in before]
    assert raised and all("stake      $1.20" in line for line in raised)
    assert (result.detail["bet"], result.detail["percentage"]) == ("black", "20.0")
    # The per-user folder the session read the record from was a temporary one.
    assert sorted(p.name for p in (tmp_path / "data").iterdir()) == ["curves", "outbox",
                                                                    "records"]
    assert json.loads(form.read_text(encoding="utf-8"))["graded_progression_prog"] == "20"


def test_the_detail_record_tells_when_where_and_what(session):
    from datetime import datetime

    detail, record = session.detail, session.record
    assert datetime.fromisoformat(detail["timestamp"]).tzinfo is not None
    assert {k: detail[k] for k in ("casino", "table", "currency", "bet", "percentage", "seed",
                                   "max_loss", "result", "final_balance")} == {
        "casino": "BCGame", "table": "BCGame Roulette", "currency": "$", "bet": "red",
        "percentage": "15", "seed": "7", "max_loss": "50", "result": record["result"],
        "final_balance": record["final_balance"]}
    assert float(detail["wallet"]) == float(record["final_balance"])
    assert detail["session"] == record["session"]
    assert detail["reason"].startswith("target reached")
    # The files are named by the session's key.
    assert detail["curve"] == f"curve-{record['session']}.csv"
    assert int(detail["spins"]) == len(session.curve) - 1
    assert detail["curve"] == session.only("records/curve-*.csv").name
    assert detail["picture"] == session.only("curves/curve-*.png").name
    assert detail["email"] == session.only("outbox/*.eml").name


def test_a_session_cut_short_by_the_spin_limit_keeps_its_curve_and_a_marked_record(tmp_path):
    result = play(tmp_path, "--balance", 1000, "--goal", 1000, "--max-loss", 1000,
                  "--seed", 1, "--max-spins", 5, "--rounds")
    assert "Cut short after 5 spins" in result.out and "--max-spins" in reason(result)
    assert len([line for line in result.out.splitlines() if line.startswith("spin")]) == 5
    record, detail, curve = result.record, result.detail, result.curve
    assert record["result"] == detail["result"] == "Cut short"
    assert detail["spins"] == "5" and "--max-spins 5" in detail["reason"]
    assert detail["email"] == "" and not (tmp_path / "outbox").exists()
    # The curve runs to the balance the last spin left, which the table's books confirm.
    assert [spin for spin, _ in curve] == list(range(6))
    assert curve[-1][1] == float(record["final_balance"])
    assert "The table's accounting agrees with the strategy's final balance." in result.out


def test_live_stats_without_a_window_writes_the_graph_as_png(tmp_path):
    from PIL import Image

    result = play(tmp_path, "--live-stats", "--no-window", "--seed", 3)
    png = result.only("curves/curve-*.png")
    with Image.open(png) as picture:
        assert str(png.resolve()) in result.out and picture.size == (800, 450)


def test_live_stats_without_a_display_says_so_in_one_line(tmp_path):
    result = play(tmp_path, "--live-stats", "--seed", 3)     # the tool's runs have no DISPLAY
    [line] = [line for line in result.out.splitlines() if "--live-stats" in line]
    assert line == ("Note: there is no display for the live graph (--live-stats): no window "
                    "opens, and its picture is written with the curve.")


def test_a_session_without_a_seed_records_the_one_drawn_and_plays_again_with_it(tmp_path):
    first = play(tmp_path / "first", "--rounds")
    seed = first.detail["seed"]
    assert re.fullmatch(r"\d+", seed), seed
    assert f"seed {seed} (drawn: --seed {seed} plays this session again)" in first.out
    assert re.search(rf"^Seed: +{seed}$", first.mail().get_content(), re.M)
    again = play(tmp_path / "again", "--rounds", "--seed", seed)
    assert again.curve == first.curve
    spins = [line for line in first.out.splitlines() if line.startswith("spin")]
    assert spins and spins == [line for line in again.out.splitlines()
                               if line.startswith("spin")]


def test_two_sessions_share_the_session_files_and_keep_their_own_curves(tmp_path):
    play(tmp_path, "--seed", 1)
    play(tmp_path, "--seed", 2)
    for name, columns in (("sessions.csv", SESSION_COLUMNS),
                          ("sessions-detail.csv", DETAIL_COLUMNS)):
        header, *rows = Session(tmp_path, None).rows(f"records/{name}")
        assert tuple(header) == columns and len(rows) == 2
    assert len(list(tmp_path.glob("records/curve-*.csv"))) == 2
    assert len(list(tmp_path.glob("curves/curve-*.png"))) == 2
    assert len(list(tmp_path.glob("outbox/*.eml"))) == 2


# A file put in the way of the outbox while the session plays, after the data
# folder was checked.
IN_THE_WAY = """
import sys
from graded_progression_sim.host_runs import live_session as play
saving = play.Play.save
def save(self, ending):
    (self.folder / "outbox").write_text("in the way", encoding="utf-8")
    return saving(self, ending)
play.Play.save = save
from graded_progression_sim.cli import main
sys.exit(main(sys.argv[1:]))
"""


def test_a_session_whose_files_cannot_be_written_leaves_none_behind(tmp_path):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "PYTHONPATH", "APPDATA")}
    completed = subprocess.run([sys.executable, "-c", IN_THE_WAY, "play", "--data-dir",
                                str(tmp_path), "--seed", "1"], capture_output=True, text=True,
                               timeout=180, env=env)
    assert completed.returncode == 1 and "Traceback" not in completed.stderr
    [line] = completed.stderr.splitlines()
    assert line.startswith("graded-progression: error: cannot write the session's files")
    assert line.endswith("nothing was saved")
    assert [p.name for p in tmp_path.iterdir()] == ["outbox"]


def play_json(folder, *args):
    completed = ok(tool("play", "--data-dir", folder, "--json", *args))
    return json.loads(completed.stdout)


def test_play_json_gives_the_results_and_the_files(tmp_path):
    document = play_json(tmp_path, "--seed", 3, "--goal", 20)
    assert document["outcome"] == "Won" and document["reason"].startswith("target reached")
    assert (document["final_balance"], document["initial_balance"], document["goal"],
            document["target"], document["spins"]) == (120.15, 100, 20, 120, 232)
    assert document["table_books"]["agrees"] is True
    assert document["table_books"]["wallet"] == 120.15
    assert set(document["files"]) == {"curve", "picture", "sessions", "details", "email"}
    assert all(Path(path).is_file() for path in document["files"].values())
    cut = play_json(tmp_path, "--seed", 3, "--max-spins", 2)
    assert cut["outcome"] == "Cut short" and cut["cut_short"] and "email" not in cut["files"]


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
    match = re.search(r"Chance of reaching the goal: ([\d.]+)% \((\d+) of 1000 simulated "
                      r"sessions\)\n95% Wilson interval: ([\d.]+)% to ([\d.]+)%", completed.stdout)
    assert match, completed.stdout
    assert "15% after a loss" in completed.stdout
    # The module's "Please wait" line is for a terminal only.
    assert "Please wait" not in completed.stdout + completed.stderr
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
    document = json.loads(ok(tool("estimate", "--seed", 5, "--json")).stdout)
    assert document["chance_percent"] == percentage and document["successes"] == successes
    assert document["interval_percent"] == [round(100 * low, 2), round(100 * high, 2)]
    assert (document["base_unit"], document["balance"], document["goal"],
            document["max_loss"], document["sessions"]) == (1, 100, 10, 50, 1000)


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


def test_optimal_shows_every_candidate_and_marks_the_best(small_list):
    completed = ok(tool("optimal", "--casinos", small_list, "--table", "Three Chips",
                        "--balance", 100, "--goal", 10, "--max-loss", 50, "--seed", 2))
    out = completed.stdout
    rows = {m.group(2): m for m in re.finditer(
        r"^  (\*?) +(\d+)  +(?:([\d.]+)% +([\d.]+)% to ([\d.]+)% +-?\$[\d.,]+|- +- +-) *(.*)$", out, re.M)}
    assert sorted(rows, key=int) == ["1", "5", "50"]
    assert rows["50"].group(6) == "not estimated: above the goal"
    [best] = [unit for unit, row in rows.items() if row.group(1) == "*"]
    assert rows[best].group(6) == "best"
    assert re.search(rf"^Best base unit: {best}$", out, re.M)
    other = "5" if best == "1" else "1"
    overlapping = (float(rows[other].group(4)) <= float(rows[best].group(5))
                   and float(rows[best].group(4)) <= float(rows[other].group(5)))
    assert (rows[other].group(6) == "not distinguishable from the best by 1000 sessions") \
        == overlapping
    document = json.loads(ok(tool("optimal", "--casinos", small_list, "--table", "Three Chips",
                                  "--seed", 2, "--json")).stdout)
    assert [c["base_unit"] for c in document["candidates"]] == [1, 5, 50]
    assert [c["eligible"] for c in document["candidates"]] == [True, True, False]
    assert document["candidates"][2]["reason"] == "above the goal"
    chosen = document["best"]
    assert chosen["best"] and chosen["base_unit"] == int(best)
    assert chosen["estimate"]["chance_percent"] == float(rows[best].group(3))


def test_optimal_without_a_fitting_chip_names_none_and_fails(small_list):
    completed = tool("optimal", "--casinos", small_list, "--table", "Three Chips",
                     "--goal", 0.5)
    assert completed.returncode == 1
    assert "Best base unit" not in completed.stdout
    assert completed.stdout.count("not estimated: above the goal") == 3
    assert completed.stderr == ("graded-progression: error: no candidate fits the goal, the "
                                "balance and the max loss: no base unit can be named\n")


def test_the_engine_plays_beside_the_modules_planning_and_stops_with_it():
    """The engine's work (optimal's expected profits, estimate's precise chance)
    runs on a thread of its own while the module plans: a failed (or stopped)
    estimate or search cancels it and is what is raised; a failure of the work
    itself is raised once the planning is done."""
    import threading

    from graded_progression_sim.host_runs.planning import alongside

    started, seen = threading.Event(), []

    def work(cancel):
        started.set()
        seen.append(cancel.wait(10))     # true: cancelled, not timed out
        raise RuntimeError("the engine's run was cancelled")

    with pytest.raises(KeyboardInterrupt):
        with alongside(work):
            assert started.wait(10)
            raise KeyboardInterrupt
    assert seen == [True]

    def failing(cancel):
        raise ValueError("the engine cannot play this setting")

    searched = []
    with pytest.raises(ValueError, match="cannot play"):
        with alongside(failing):
            searched.append("search")
    assert searched == ["search"]


def test_the_estimates_round_as_their_table_does_when_the_list_lacks_it(tmp_path):
    path = tmp_path / "casinos.json"
    path.write_text(json.dumps({"tables": [
        {"casino": "Small", "table": "Three Chips", "currency": "$",
         "chips": [1, 5, 50], "max_bets": [1, 1, 1, 1, 1, 1, 1000]}]}), encoding="utf-8")
    own = json.loads(ok(tool("estimate", "--casinos", path, "--seed", 3, "--json")).stdout)
    shipped = json.loads(ok(tool("estimate", "--seed", 3, "--json")).stdout)
    assert own["chance_percent"] == shipped["chance_percent"]


def test_tables_lists_the_casino_list(tmp_path):
    out = ok(tool("tables")).stdout.splitlines()
    assert out[0].split() == ["casino", "table", "currency", "step", "chips", "maximum",
                              "stake", "zeros", "La", "Partage"]
    partage = next(line for line in out if "French Roulette La Partage" in line)
    assert "  0.2  " in partage and "0.2, 1, 5, 25, 100" in partage
    assert partage.split()[-3:] == ["1000", "1", "yes"]
    american = next(line for line in out if "American Roulette" in line)
    assert american.split()[-3:] == ["2000", "2", "no"]
    document = json.loads(ok(tool("tables", "--json")).stdout)
    tables = {(t["casino"], t["table"], t["currency"]): t for t in document["tables"]}
    assert len(tables) == len(out) - 1
    assert tables[("Harbour Lights", "French Roulette La Partage", "€")] == {
        "casino": "Harbour Lights", "table": "French Roulette La Partage", "currency": "€",
        "step": 0.2, "chips": [0.2, 1, 5, 25, 100], "maximum_stake": 1000,
        "max_bets": [100, 200, 300, 400, 600, 800, 1000], "la_partage": True, "zeros": 1}


def test_tables_keeps_its_columns_aligned_with_wide_characters(tmp_path):
    import unicodedata

    path = tmp_path / "casinos.json"
    names = ["BCGame", "東京カジノ", "🎰 Lucky", "Café\u0301"]
    path.write_text(json.dumps({"tables": [
        {"casino": name, "table": "Roulette", "currency": "$", "chips": [1, 5],
         "max_bets": [1, 1, 1, 1, 1, 1, 500]} for name in names]}), encoding="utf-8")
    lines = ok(tool("tables", "--casinos", path)).stdout.splitlines()

    def columns(text):        # where a terminal shows each character
        width = 0
        for character in text:
            if not unicodedata.combining(character):
                width += 2 if unicodedata.east_asian_width(character) in "WF" else 1
            yield width

    shown = {list(columns(line))[line.index("Roulette" if "Roulette" in line else "table")]
             for line in lines}
    assert len(lines) == len(names) + 1 and len(shown) == 1, lines


@pytest.mark.parametrize("args, table", [
    (("--table", "European Roulette"), "Harbour Lights / European Roulette / €"),
    (("--table", "auto roulette"), "Northgate / Auto Roulette / £"),
    (("--casino", "BCGame", "--currency", "EUR"), "BCGame / BCGame Roulette / €"),
    ((), "BCGame / BCGame Roulette / $"),
])
def test_a_table_is_picked_by_what_names_it_alone(tmp_path, args, table):
    out = play(tmp_path, "--goal", 0, *args).out
    assert f"Table {table}: chips" in out


INSTALLED_IDS = ("graded_progression_container", "graded_progression_prog_container",
                 "option_menu_graded_progression", "graded_progression_prog_input")


def installed_once(folder):
    page = (folder / "index.html").read_text(encoding="utf-8")
    script = (folder / "scripts.js").read_text(encoding="utf-8")
    return (all(page.count(f'id="{name}"') == 1 for name in INSTALLED_IDS)
            and script.count("toggleGradedProgressionOptions();") == 1)


def test_install_ui_installs_the_strategy_into_a_copy_of_the_host_page(tmp_path):
    folder = tmp_path / "ui" / "page"
    out = ok(tool("install-ui", folder)).stdout
    assert "installed Graded Progression" in out and installed_once(folder)
    assert sorted(p.name for p in folder.iterdir()) == ["index.html", "scripts.js",
                                                         "styles.css"]
    before = (folder / "index.html").read_bytes()
    again = tool("install-ui", folder)
    assert again.returncode == 2 and "--force" in again.stderr
    assert "again" not in again.stderr          # the installer never inserts twice
    assert (folder / "index.html").read_bytes() == before
    ok(tool("install-ui", folder, "--force"))
    assert installed_once(folder)
