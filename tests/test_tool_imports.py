"""What a command loads: only what its work uses. NumPy only where the maths
needs it (a campaign), matplotlib only where a picture is drawn, and the map's
process and cluster machinery only for a map."""

import json

import pytest

from conftest import run_script

# Runs one command of the tool in a fresh interpreter and writes down the
# top-level packages loaded by the end of it.
LOADED = """
    import json, sys
    from graded_progression_sim.cli import main

    try:
        code = main(ARGS)
    except SystemExit as exit:
        code = exit.code
    with open(ANSWER, "w") as out:
        json.dump({"code": code, "loaded": sorted({name.split(".")[0] for name in sys.modules})},
                  out)
"""

PICTURES = {"matplotlib", "PIL"}
MAPS = {"multiprocessing", "distributed", "dask"}


def loaded(tmp_path, args):
    answer = tmp_path / "answer.json"
    source = LOADED.replace("ANSWER", repr(str(answer))).replace("ARGS", repr(args))
    completed = run_script(source, host_path=False, timeout=300)
    assert completed.returncode == 0, completed.stderr
    result = json.loads(answer.read_text())
    assert result["code"] == 0
    return set(result["loaded"])


@pytest.mark.parametrize("args, not_loaded", [
    (["tables"], {"numpy", "dataclasses", "email", "tempfile"} | PICTURES | MAPS),
    (["odds", "--precision", "0.001", "--no-png"], {"numpy"} | PICTURES | MAPS),
    (["estimate", "--seed", "1"], {"numpy"} | PICTURES | MAPS),
    (["optimal", "--seed", "1", "--goal", "0.5", "--max-loss", "2"], {"numpy"} | PICTURES | MAPS),
    # Their pictures draw with matplotlib, which brings NumPy.
    (["play", "--seed", "3", "--goal", "2", "--no-window", "--data-dir", "data"], MAPS),
    (["odds", "--sessions", "20000", "--png", "odds.png"], MAPS),
    (["map", "--goal", "5:10:2", "--max-loss", "10:20:2", "--sessions", "2000",
      "--processes", "1"], MAPS),
    (["install-ui", "page"], {"numpy"} | PICTURES | MAPS),
])
def test_a_command_loads_only_what_it_uses(tmp_path, monkeypatch, args, not_loaded):
    monkeypatch.chdir(tmp_path)
    assert not loaded(tmp_path, args) & not_loaded


def test_a_campaign_loads_numpy_where_its_maths_needs_it(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert "numpy" in loaded(tmp_path, ["campaign", "--bankroll", "500", "--plays", "20",
                                        "--sessions", "2000", "--no-png"])
