"""What a command loads: only what its work uses. NumPy only where the maths
needs it (a campaign), Pillow only where a picture is drawn, never a plotting
library that brings NumPy (NumPy's Windows build does not load everywhere the
tool runs), and the map's process and cluster machinery only for a map."""

import json

import pytest

from conftest import run_script

# Runs commands of the tool one after another in a fresh interpreter and
# writes down the top-level packages loaded by the end of them.
LOADED = """
    import json, sys
    from graded_progression_sim.cli import main

    for args in ARGS:
        try:
            code = main(args)
        except SystemExit as exit:
            code = exit.code
        if code:
            break
    with open(ANSWER, "w") as out:
        json.dump({"code": code, "loaded": sorted({name.split(".")[0] for name in sys.modules})},
                  out)
"""

PICTURES = {"matplotlib", "PIL"}
NUMPY = {"numpy", "matplotlib"}
MAPS = {"multiprocessing", "distributed", "dask"}


def loaded(tmp_path, *commands):
    answer = tmp_path / "answer.json"
    source = LOADED.replace("ANSWER", repr(str(answer))).replace("ARGS", repr(list(commands)))
    completed = run_script(source, host_path=False, timeout=300)
    assert completed.returncode == 0, completed.stderr
    result = json.loads(answer.read_text())
    assert result["code"] == 0
    return set(result["loaded"])


PLAY = ["play", "--seed", "3", "--goal", "2", "--no-window", "--data-dir", "data"]


@pytest.mark.parametrize("commands, not_loaded", [
    ([["tables"]], {"numpy", "dataclasses", "email", "tempfile"} | PICTURES | MAPS),
    ([["odds", "--precision", "0.001", "--no-png"]], NUMPY | PICTURES | MAPS),
    ([["estimate", "--seed", "1"]], NUMPY | PICTURES | MAPS),
    ([["optimal", "--seed", "1", "--goal", "0.5", "--max-loss", "2"]], NUMPY | PICTURES | MAPS),
    # Their pictures draw with Pillow alone.
    ([PLAY], NUMPY | MAPS),
    ([["odds", "--sessions", "20000", "--png", "odds.png"]], NUMPY | MAPS),
    ([["map", "--goal", "5:10:2", "--max-loss", "10:20:2", "--sessions", "2000",
       "--processes", "1"]], NUMPY),
    ([["ladder", "--png", "ladder.png"]], NUMPY | MAPS),
    ([PLAY, ["report", "--data-dir", "data", "--output", "page.html"]], NUMPY | MAPS),
    ([["install-ui", "page"]], NUMPY | PICTURES | MAPS),
    # The server's own modules and the live session's, before any session plays.
    ([["serve", "--help"]], NUMPY | PICTURES | MAPS),
])
def test_a_command_loads_only_what_it_uses(tmp_path, monkeypatch, commands, not_loaded):
    monkeypatch.chdir(tmp_path)
    assert not loaded(tmp_path, *commands) & not_loaded


def test_a_picture_is_drawn_with_pillow(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert "PIL" in loaded(tmp_path, ["odds", "--sessions", "20000", "--png", "odds.png"])
    assert (tmp_path / "odds.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


def test_a_campaign_loads_numpy_where_its_maths_needs_it(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert "numpy" in loaded(tmp_path, ["campaign", "--bankroll", "500", "--plays", "20",
                                        "--sessions", "2000", "--no-png"])
