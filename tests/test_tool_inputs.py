"""Input is checked before anything runs, and the same way in every command:
the seed, the amounts, the addresses, the folders, the picture's name, the
casino list and where an option goes. Each case runs the tool as a user would."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from test_papertrade_refusals import environment, snapshot

SENDER = "GRADED_PROGRESSION_SUPPORT_ADDRESS"
MAP = ("map", "--goal", "5:10:2", "--max-loss", "20:40:2", "--sessions", "1000")
QUICK = {"play": ("--data-dir", "data"), "odds": ("--sessions", "1000"),
         "map": MAP[1:], "estimate": ("--no-engine",)}

#: A casino list entry, to be spoilt by the cases below.
ENTRY = {"casino": "Mine", "table": "Wheel", "currency": "$", "chips": [0.5, 1, 5],
         "max_bets": [10, 20, 30, 40, 50, 60, 500]}


def casinos(**changes):
    return json.dumps({"tables": [dict(ENTRY, **changes)]})


def tool(*args, cwd, env=None):
    return subprocess.run([sys.executable, "-m", "graded_progression_sim", *map(str, args)],
                          capture_output=True, text=True, timeout=120,
                          env={**environment(), **(env or {})}, cwd=cwd)


def with_quick(command, *args):
    """The command with the options that make it quick, unless the case sets them."""
    quick = list(QUICK.get(command, ()))
    if command == "map" and ("--goal" in args or "--max-loss" in args):
        quick = ["--sessions", "1000"]
    return (command, *quick, *args) if command != "map" else ("map", *quick, *args)


LONG_NAME = "x" * 300

# (the command and its arguments, the environment, a part of the one line)
REFUSED = [
    # the sender of the report, checked as --to is
    (("play",), {SENDER: "help@casino.example\nBcc: all@example.com"},
     f"{SENDER} must be one e-mail address on one line"),
    (("play",), {SENDER: ""}, f"{SENDER} '' is not one e-mail address"),
    (("play",), {SENDER: "jörg@casino.example"}, f"{SENDER} 'jörg@casino.example' is not a "
                                                 "plain ASCII e-mail address"),
    # addresses mail cannot carry
    (("play", "--to", "jörg@example.com"), {}, "is not a plain ASCII e-mail address"),
    (("play", "--to", "a" * 65 + "@example.com"), {}, "at most 64 characters before the @"),
    (("play", "--to", "a@" + "b" * 64 + ".com"), {}, "is longer than mail takes"),
    (("play", "--to", "a@" + ".".join(["b" * 60] * 5)), {}, "254 in all"),
    # seeds, the same in every command
    *[((command, "--seed", "-5"), {}, "argument --seed: -5 is not a seed: seeds are whole "
                                      "numbers from 0 to 18446744073709551615")
      for command in ("play", "estimate", "optimal", "odds", "campaign", "map")],
    (("odds", "--seed", str(2 ** 64)), {}, "is not a seed"),
    # the max loss above the balance, refused by every command as by play
    *[((command, "--max-loss", "150"), {}, "--max-loss 150 is more than the balance 100")
      for command in ("play", "estimate", "optimal", "odds", "campaign")],
    (("map", "--goal", "5:10:2", "--max-loss", "20:150:2"), {},
     "--max-loss 150 is more than the balance 100"),
    # running
    (("play", "--pace", "1e12"), {}, "--pace must be from 0 to 3,600 seconds a spin, not 1e+12"),
    (("play", "--data-dir", LONG_NAME), {}, "cannot create the folder: File name too long"),
    (("play", "--data-dir", "/".join(["y" * 200] * 30)), {}, "File name too long"),
    (("install-ui", ""), {}, "FOLDER is empty"),
    (("report", "--data-dir", LONG_NAME), {}, "--data-dir xxxx"),
    # the files written, named so that they cannot be
    (("odds", "--png", LONG_NAME + ".png"), {}, "the file's name is too long for the system"),
    (("campaign", "--png", LONG_NAME + ".png"), {}, "the file's name is too long"),
    (("map", "--output", LONG_NAME), {}, "the file's name is too long for the system"),
    (("map", "--output", ""), {}, "--output . names no file"),
    # the picture
    (("odds", "--png", "odds.jpg"), {}, "--png odds.jpg: the file is written as PNG: "
                                        "give a name that ends in .png"),
    (("odds", "--png", "odds.png", "--no-png"), {}, "not allowed with argument"),
    (("campaign", "--png", "fan.svg"), {}, "--png fan.svg: the file is written as PNG"),
    # an option before the command
    (("--json", "tables"), {}, "--json goes after the command: write 'graded-progression "
                               "tables --json'"),
    (("--seed", "3"), {}, "--seed is an option of a command: write it after the command's "
                          "name, as in 'graded-progression play --seed'"),
    (("--json", "install-ui", "page"), {}, "--json is not an option of install-ui; it belongs "
                                           "to play, estimate, optimal, odds, ladder, "
                                           "campaign, map, report, tables"),
    (("--frobnicate", "tables"), {}, "unrecognized arguments: --frobnicate"),
    # the casino list, read before anything else
    (("tables", "--casinos", ("list", json.dumps({"tables": []}))), {},
     "lists no table: its \"tables\" list is empty"),
    (("tables", "--casinos", ("list", casinos(chips=[1e300]))), {},
     "chip: 1e+300 must be above 0 and at most 10,000,000,000,000"),
    (("tables", "--casinos", ("list", casinos(max_bets=[10, 20, 30, 40, 50, 60, 0]))), {},
     "bet limit: 0 must be above 0"),
    (("tables", "--casinos", ("list", casinos(chips=[0.005, 1]))), {},
     "chip: 0.005 is not a whole number of cents"),
    (("tables", "--casinos", ("list", casinos(max_bets=[1, 1, 1, 1, 1, 1, 0.2]))), {},
     "the even-chance limit 0.2 is below the stake step 0.5"),
]


@pytest.mark.parametrize("args, env, message", REFUSED,
                         ids=[" ".join(str(a)[:20] for a in args)[:60] for args, _, _ in REFUSED])
def test_input_is_refused_in_one_line_before_anything_runs(tmp_path, args, env, message):
    arguments = []
    for arg in args:
        if isinstance(arg, tuple):
            (tmp_path / "list.json").write_text(arg[1], encoding="utf-8")
            arg = "list.json"
        arguments.append(arg)
    if arguments and not arguments[0].startswith("-"):
        arguments = list(with_quick(*arguments))
    before = snapshot(tmp_path)
    completed = tool(*arguments, cwd=tmp_path, env=env)
    assert completed.returncode == 2, completed.stdout + completed.stderr
    assert completed.stdout == ""            # refused before the first session or point
    [line] = completed.stderr.splitlines()
    assert line.startswith("graded-progression: error: ") and message in line, line
    assert len(line) < 400                   # a long name is shortened, not repeated
    assert snapshot(tmp_path) == before


def answer(tmp_path, command, *args):
    completed = tool(*with_quick(command, *args), "--json", cwd=tmp_path)
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)


def chance(tmp_path, command, *amounts):
    """The chance of reaching the goal each command gives, as a share."""
    if command == "play":
        return {"Won": 1.0, "Tied": 0.0}[answer(tmp_path, "play", *amounts)["outcome"]]
    if command == "estimate":
        return answer(tmp_path, "estimate", *amounts)["chance_percent"] / 100
    if command == "odds":
        return answer(tmp_path, "odds", *amounts, "--no-png")["success"]
    goal, max_loss = amounts[1], amounts[3]
    [point] = answer(tmp_path, "map", "--goal", goal, "--max-loss", max_loss)["points"]
    return point["success"]


@pytest.mark.parametrize("amounts, certain", [
    (("--goal", 0, "--max-loss", 50), 1.0),     # the goal is reached before the first bet
    (("--goal", 10, "--max-loss", 0), 0.0),     # no stake fits: the session cannot start
])
@pytest.mark.parametrize("command", ["play", "estimate", "odds", "map"])
def test_a_goal_or_max_loss_of_0_means_the_same_in_every_command(tmp_path, command, amounts,
                                                                  certain):
    assert chance(tmp_path, command, *amounts) == certain


def test_no_png_needs_no_picture_path_nor_a_folder_to_write_in(tmp_path):
    folder = tmp_path / "read-only"
    folder.mkdir()
    folder.chmod(0o555)
    try:
        completed = tool("odds", "--sessions", 1000, "--no-png", "--json", cwd=folder)
        assert completed.returncode == 0, completed.stderr
        assert json.loads(completed.stdout)["png"] is None
        assert list(folder.iterdir()) == []
    finally:
        folder.chmod(0o755)


@pytest.mark.parametrize("command", [
    ("optimal", "--table", "Wheel"),
    ("estimate", "--no-engine"),
    ("odds", "--table", "Wheel", "--sessions", "1000", "--no-png"),
    ("play", "--table", "Wheel", "--data-dir", "data", "--seed", "1"),
])
def test_a_casino_list_without_the_simulations_table_serves_every_command(tmp_path, command):
    (tmp_path / "list.json").write_text(json.dumps({"tables": [
        ENTRY, dict(ENTRY, table="Other", chips=[1, 5])]}), encoding="utf-8")
    completed = tool(*command, "--casinos", "list.json", cwd=tmp_path)
    assert completed.returncode == 0, completed.stderr
    listed = tool("tables", "--casinos", "list.json", "--json", cwd=tmp_path)
    assert [t["table"] for t in json.loads(listed.stdout)["tables"]] == ["Wheel", "Other"]
