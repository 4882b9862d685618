"""Words and numbers that mean one thing in every output: "max loss" is the
amount, "floor" the lowest balance; counts agree with their nouns, amounts carry
their currency and JSON amounts are whole cents."""

import json
import re

import pytest

from graded_progression_sim import cli
from test_papertrade_cli import ok, tool

COMMANDS = ("play", "estimate", "optimal", "odds", "campaign", "map", "report", "tables",
            "install-ui", "serve")

#: JSON keys that hold amounts of money, in every command's JSON.
AMOUNT_KEYS = {"initial_balance", "goal", "max_loss", "target", "floor", "final_balance",
               "laid", "paid_back", "wallet", "stake", "expected_profit", "expected_laid",
               "expected_bankroll", "expected_final_balance", "expected_loss", "session_cost",
               "laid_times_edge", "median_bankroll", "bankroll_for_risk", "cost"}
#: Keys whose value is a dict of amounts (a cost per way of playing).
AMOUNT_GROUPS = {"cost"}


def amounts(document, key=None):
    """Every amount of a JSON document, found by its key."""
    if isinstance(document, dict):
        for k, v in document.items():
            shares = k in ("endings", "spins_quantiles", "max_stake_quantiles")
            distribution = k == "final_balance" and isinstance(v, list)
            if not shares and not distribution:
                yield from amounts(v, key if key in AMOUNT_GROUPS else k)
    elif isinstance(document, list):
        for v in document:
            yield from amounts(v, key)
    elif key in AMOUNT_KEYS and isinstance(document, (int, float)):
        yield key, document


@pytest.mark.parametrize("command", COMMANDS)
def test_no_command_speaks_of_a_loss_limit(command):
    # The help text that --help prints, from the tool's own parser in process.
    parser = cli.build_parser([command]).command_parsers[command]
    text = " ".join(parser.format_help().split())
    assert "loss limit" not in text.lower()


@pytest.mark.parametrize("args", [
    ("play", "--seed", 4, "--rounds", "--data-dir", "{tmp}"),
    ("play", "--seed", 9, "--percentage", 7.3, "--base-unit", 0.37, "--data-dir", "{tmp}"),
    ("odds", "--sessions", 5000, "--no-png", "--percentage", 13.7),
    ("estimate", "--seed", 2),
    ("optimal", "--seed", 1),
    # Any time allowed to the ranking: a slow build's sizing must not refuse it.
    ("optimal", "--live", "--percentage", 13.7, "--max-seconds", 100000),
    ("campaign", "--sessions", 5000, "--no-png", "--percentage", 13.7),
    ("map", "--goal", "5:10:2", "--max-loss", "20:40:2", "--sessions", 2000,
     "--output", "{tmp}/map"),
])
def test_json_amounts_are_whole_cents_and_the_floor_is_named(tmp_path, args):
    args = [str(a).format(tmp=tmp_path) for a in args]
    text = ok(tool(*args, "--json", cwd=tmp_path)).stdout
    assert "loss_limit" not in text          # the balance is the floor, the amount max loss
    document = json.loads(text)
    found = list(amounts(document))
    assert found
    for key, value in found:
        assert round(value, 2) == value, (key, value)
    if args[0] in ("odds", "campaign"):
        verdicts = [k for k in document if k.endswith("verdict_figures")]
        assert verdicts and all(list(amounts(document[k])) for k in verdicts)
        session = document.get("session_verdict_figures", document.get("verdict_figures"))
        assert {k for k, _ in amounts(session)} >= {"session_cost", "laid_times_edge", "cost"}
    if args[0] == "play":
        assert document["floor"] == document["initial_balance"] - document["max_loss"]
        assert "loss_limit" not in document


def test_play_rounds_in_json_are_every_spin(tmp_path):
    document = json.loads(ok(tool("play", "--seed", 4, "--rounds", "--json", "--data-dir",
                                  tmp_path)).stdout)
    rounds = document["rounds"]
    assert [r["spin"] for r in rounds] == list(range(1, document["spins"] + 1))
    assert rounds[-1]["wallet"] == document["table_books"]["wallet"]
    assert {r["result"] for r in rounds} <= {"won", "lost", "half back", "no bet"}
    assert all(r["on"] == ["red"] for r in rounds if r["stake"])
    quiet = json.loads(ok(tool("play", "--seed", 4, "--json", "--data-dir", tmp_path)).stdout)
    assert "rounds" not in quiet


@pytest.mark.parametrize("args, note", [
    (("--percentage", "1e6"), "Note: the stake rule caps a raise of 1,000,000.0%: after a loss "
                              "the stake is at most what a win needs to end one base unit "
                              "above the session's best balance"),
    (("--table", "Auto Roulette", "--base-unit", 0.05, "--max-spins", 50),
     "Note: the base unit £0.05 is below the table's smallest chip, £1.00: the table lays "
     "whole chips only, so a stake below £1.00 lays nothing and its spin passes without a "
     "bet"),
])
def test_play_says_what_the_rules_make_of_the_amounts(tmp_path, args, note):
    out = ok(tool("play", "--seed", 1, *args, "--rounds", "--data-dir", tmp_path)).stdout
    assert note in out
    # A script hears it too.
    document = json.loads(ok(tool("play", "--seed", 1, *args, "--json", "--data-dir",
                                  tmp_path)).stdout)
    assert [note.removeprefix("Note: ") in n for n in document["notes"]] == [True]
    if "--base-unit" in args:
        # What the note says is what the table did: the base unit laid no chip.
        assert re.search(r"stake +£0\.00 on - +no bet", out)


def test_play_lines_carry_currency_and_plurals(tmp_path):
    out = ok(tool("play", "--seed", 1, "--max-spins", 1, "--table", "Auto Roulette",
                  "--data-dir", tmp_path)).stdout
    assert "Start: balance £100.00, base unit £1.00, goal £10.00, max loss £50.00 (target "\
           "£110.00, floor £50.00)" in out
    assert re.search(r"^Outcome: Cut short after 1 spin in ", out, re.M)
    assert re.search(r"^Table: 1 spin, ", out, re.M)


@pytest.mark.parametrize("args, lines", [
    (("estimate", "--seed", 1, "--no-engine"),
     [r"^Base unit \$1\.00, balance \$100\.00, goal \$10\.00, max loss \$50\.00$"]),
    (("optimal", "--seed", 1, "--table", "Auto Roulette"),
     [r"^Candidates at .*: balance £100\.00, goal £10\.00, max loss £50\.00$"]),
    (("optimal", "--table", "European Roulette", "--live"),
     [r"^Candidates at .*: balance €100\.00, goal €10\.00, max loss €50\.00; ranked"]),
    (("play", "--seed", 1, "--table", "Auto Roulette", "--base-unit", 1.5, "--data-dir",
      "{tmp}"),
     [r"^Table .*: chips £1\.00, £5\.00, £25\.00, £100\.00, £500\.00; maximum stake "
      r"£5,000\.00;", r"x a stake was not a whole number of £1\.00 chips"]),
    (("map", "--goal", "5:5:1", "--max-loss", "20:20:1", "--sessions", 1000, "--table",
      "European Roulette", "--output", "{tmp}/map"),
     [r"; 1 goal x 1 max loss$", r"^max loss \(€\) \\ goal \(€\) +5$",
      r"1 point solved exactly|1,000 sessions per point"]),
    (("campaign", "--bankroll", 50, "--plays", 1, "--risk", 0.5, "--sessions", 20000,
      "--no-png"),
     [r"over at most 1 session;", r"over 1 session: \$", r"in 1 session with \$50\.00",
      r"1\.0 session played on average", r"over 1 session you need"]),
])
def test_every_line_carries_its_currency_and_its_plural(tmp_path, args, lines):
    args = [str(a).format(tmp=tmp_path) for a in args]
    out = ok(tool(*args, cwd=tmp_path)).stdout
    flat = " ".join(out.split())            # the wrapped lines joined again
    for line in lines:
        assert re.search(line, out, re.M) or re.search(line, flat), (line, out)
    assert not re.search(r"\b1 (sessions|goals|points|spins)\b", flat)


def test_the_engines_ranking_names_the_intervals_it_shows():
    # The ranking's intervals are narrowed by control variates: far narrower
    # than a Wilson interval of the sessions played, and the note says so.
    document = json.loads(ok(tool("optimal", "--live", "--table", "European Roulette",
                                  "--json")).stdout)
    out = " ".join(ok(tool("optimal", "--live", "--table", "European Roulette")).stdout.split())
    assert "the intervals are 95% Wilson intervals" not in out
    assert "narrowed by control variates" in out
    row = next(c for c in document["candidates"] if c["eligible"])
    n = document["ranking"]["sessions"]
    wilson = 2 * 1.96 * (row["success"] * (1 - row["success"]) / n) ** 0.5
    assert row["success_high"] - row["success_low"] < wilson / 2


def test_estimate_json_percentages_are_rounded():
    document = json.loads(ok(tool("estimate", "--seed", 1, "--no-engine", "--json")).stdout)
    assert all(round(v, 2) == v for v in document["interval_percent"])


@pytest.mark.parametrize("args", [
    ("optimal", "--percentage", 20),
    ("odds", "--percentage", 20, "--sessions", 5000, "--no-png"),
])
def test_another_raise_is_not_called_the_hosts_own_game(args):
    # The host's simulation always raises by 15%: a ranking or an answer on
    # another raise says it is not that game.
    out = " ".join(ok(tool(*args)).stdout.split())
    assert "always raises stakes by 20%" not in out
    assert "on the host's simulation;" not in out and "Rules: the host's simulation:" not in out
    assert "the host's simulation with another raise (its own is always 15%): raise 20%" in out


#: A small sized time, never "0 s": a pilot on a loaded machine may be sized
#: at a second or two.
SMALL_TIME = r"about (0\.0*[1-9]|[1-9])[\d.]* s here"


@pytest.mark.parametrize("args, line", [
    (("optimal", "--goal", 0.01, "--live"), r"ranking 1 candidate would take " + SMALL_TIME),
    (("map", "--goal", "5:5:1", "--max-loss", "20:20:1", "--output", "m"),
     r"this map of 1 point would take " + SMALL_TIME),
    (("campaign", "--bankroll", 50, "--plays", 1, "--no-png"),
     r"this campaign of 1 session would take " + SMALL_TIME),
])
def test_a_refusal_counts_and_times_in_plain_words(tmp_path, args, line):
    completed = tool(*args, "--max-seconds", 1e-9, cwd=tmp_path)
    assert completed.returncode == 2
    [error] = completed.stderr.splitlines()
    assert re.search(line, error), error


@pytest.mark.parametrize("share, words, percent", [
    (1 / 29_767_245_655, "less than 1 case of a billion", "less than 0.01%"),
    (1 / 29_767_245, "1 case of about 29.8 million", "less than 0.01%"),
    (1 / 3_456_789, "1 case of about 3.46 million", "less than 0.01%"),
    (1 / 41, "1 case of 41", "2.44%"),
    (0.6, "6 cases of 10", "60.00%"),
    (1 - 1 / 200, "all but 1 case of 200", "99.50%"),
    (1 - 1e-12, "all but less than 1 case of a billion", "more than 99.99%"),
    (0.0, "no case", "0.00%"),
])
def test_a_chance_reads_in_words_a_player_takes_in_at_once(share, words, percent):
    from graded_progression_sim.readings.verdict import cases, share_text

    assert (cases(share), share_text(share)) == (words, percent)
