"""The module's functions calling the module's own functions through their
globals: natively while a global is still the module's function, through the
interpreter once it is anything else. A failure inside leaves with the same
traceback entries either way."""

import functools
import os
import traceback

import pytest

import _host_backend
import Graded_Progression as gp
from planning_support import LOSS, scripted_wheel
from scripted_host import ScriptedHost
from session_support import LABELS, patched, play


def own_entries(error):
    return [frame.name for frame in traceback.extract_tb(error.__traceback__)
            if frame.name.startswith("Graded_Progression.")]


def simulator(monkeypatch, tmp_path):
    scripted_wheel(monkeypatch, [LOSS])
    gp.Graded_Progression_Simulator(1, 100, 10, 50)


def estimate(monkeypatch, tmp_path):
    scripted_wheel(monkeypatch, [LOSS])
    gp.Graded_Progression_Percentage(1, 100, 10, 50)


def session(monkeypatch, tmp_path):
    # Red loses on 2: the second stake is a scaled one, rounded to the table.
    host = _host_backend.active()
    host._result_check = lambda *args: 2
    play(gp, host, number=[50, LABELS["red"]])


def session_form(content):
    def run(monkeypatch, tmp_path):
        monkeypatch.setenv("APPDATA", str(tmp_path))
        form = tmp_path / "Tallyhouse_Roulette" / "form_data.txt"
        form.parent.mkdir(exist_ok=True)
        if content is None:
            form.mkdir(exist_ok=True)  # found by its status, then refused by open
        else:
            form.write_text(content)
        play(gp, _host_backend.active(), number=0)
    return run


CASES = {
    "the simulator's stake rounding": (simulator, "round_number", dict(base_units=[]),
                                       ["Graded_Progression_Simulator", "round_number"]),
    "the estimate's sessions": (estimate, "Graded_Progression_Simulator", dict(base_units=[]),
                                ["Graded_Progression_Percentage", "Graded_Progression_Simulator",
                                 "round_number"]),
    "the estimate's stake rounding": (estimate, "round_number", dict(base_units=[0]),
                                      ["Graded_Progression_Percentage",
                                       "Graded_Progression_Simulator", "round_number"]),
    "the session's stake rounding": (session, "round_number", dict(base_units=["1"]),
                                     ["Graded_Progression_Strategy", "round_number"]),
    # A folder at the form path: POSIX gives it a size, so the session reads it
    # and open refuses it inside read_data_from_file; Windows gives it size 0,
    # so the session's wait finds it by its kind and refuses it itself.
    "the session's form file": (session_form(None), "read_data_from_file", {},
                                ["Graded_Progression_Strategy"] if os.name == "nt" else
                                ["Graded_Progression_Strategy", "read_data_from_file"]),
    "the session's form record": (session_form("[20]"), "process_graded_progression", {},
                                  ["Graded_Progression_Strategy", "process_graded_progression"]),
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_failure_inside_leaves_with_the_same_entries_natively_and_through_the_interpreter(
        case, monkeypatch, tmp_path):
    run, name, host_options, expected = CASES[case]
    outcomes = []
    for through_interpreter in (False, True):
        # A partial of the module's own function is not the function itself: the
        # module calls it, and so the function, through the interpreter.
        own = getattr(gp, name)
        replaced = {name: functools.partial(own)} if through_interpreter else {}
        with _host_backend.using(ScriptedHost(**host_options)), patched(gp, **replaced), \
                pytest.raises(Exception) as raised:
            run(monkeypatch, tmp_path)
        outcomes.append((type(raised.value), str(raised.value), own_entries(raised.value)))
    native, interpreted = outcomes
    assert native == interpreted
    assert native[2] == [f"Graded_Progression.{e}" for e in expected]
