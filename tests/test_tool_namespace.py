"""The tool asks the strategy module and its host; it binds nothing in the
module's namespace, neither for the length of a command nor after it."""

import json

import pytest

from conftest import run_script

# Runs one command in this interpreter with the module loaded as the tool loads
# it; at every call of the tool's own Python code or of its host stand-ins while
# the command runs (where anything bound in the module would have to lead), and
# once more after it, compares the ids of the module's namespace with those it
# had before.
WATCHED = """
    import json, sys
    from graded_progression_sim.cli import main
    from graded_progression_sim.host_runs.strategy import load_strategy

    gp = load_strategy()
    before = {name: id(value) for name, value in vars(gp).items()}
    changed = set()

    def compare():
        now = {name: id(value) for name, value in vars(gp).items()}
        if now != before:
            changed.update(name for name in now.keys() | before.keys()
                           if now.get(name) != before.get(name))

    def watch(frame, event, arg):
        if event == "call" and "graded_progression_sim" in frame.f_code.co_filename:
            compare()

    sys.setprofile(watch)
    try:
        code = main(ARGS)
    except SystemExit as exit:
        code = exit.code
    finally:
        sys.setprofile(None)
    compare()
    with open(ANSWER, "w") as out:
        json.dump({"code": code, "changed": sorted(changed)}, out)
"""


@pytest.mark.parametrize("command", [
    ("play", "--seed", 7, "--max-spins", 200),
    ("play", "--seed", 11, "--bet", "19-36", "--percentage", 20),
    ("play", "--seed", 3, "--max-spins", 5),             # cut short
    ("estimate", "--seed", 5, "--no-engine"),
    ("optimal", "--seed", 5, "--goal", 0.5, "--max-loss", 2),    # two candidates
])
def test_no_command_binds_anything_in_the_module(tmp_path, command):
    answer = tmp_path / "answer.json"
    args = [str(a) for a in command]
    if command[0] == "play":
        args += ["--no-window", "--data-dir", str(tmp_path / "data")]
    source = WATCHED.replace("ANSWER", repr(str(answer))).replace("ARGS", repr(args))
    completed = run_script(source, timeout=300)
    assert completed.returncode == 0, completed.stderr
    result = json.loads(answer.read_text())
    assert result == {"code": 0, "changed": []}
