"""Module initialisation, each case in a fresh interpreter."""

import pytest

from conftest import run_script


def check(source, **kwargs):
    done = run_script(source, **kwargs)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_binds_names_in_order_with_builtins_and_module_entry():
    out = check("""
        import builtins, sys, datetime, time, os, math, json, random
        import Graded_Progression as gp
        import Wheel_Pilot, Chance_Sheet, Curve_View
        names = [k for k in vars(gp) if not k.startswith("__")]
        print(names)
        assert gp.__builtins__ is builtins
        assert sys.modules["Graded_Progression"] is gp
        assert gp.datetime is datetime.datetime
        for mod in (time, os, math, json, random, Wheel_Pilot, Chance_Sheet, Curve_View):
            assert getattr(gp, mod.__name__) is mod
        assert gp.__spec__.name == "Graded_Progression" and gp.__file__ == gp.__spec__.origin
        assert gp.__loader__ is gp.__spec__.loader and gp.__package__ == ""
        assert not hasattr(gp, "__path__")
    """)
    assert out.strip() == str([
        "Wheel_Pilot", "time", "datetime", "os", "Chance_Sheet", "Curve_View", "math", "json",
        "random", "read_data_from_file", "process_graded_progression", "round_number",
        "Graded_Progression_Strategy", "Graded_Progression_Simulator",
        "Graded_Progression_Percentage", "Graded_Progression_Optimal_Base_Unit",
    ])


def test_one_module_object_per_process():
    check("""
        import importlib, importlib.util, sys
        import Graded_Progression as first
        first.marker = 1
        del sys.modules["Graded_Progression"]
        again = importlib.import_module("Graded_Progression")
        assert again is first and again.marker == 1
        record = {"graded_progression_prog": 5}
        assert first.process_graded_progression(record) == (5, None)
        spec = importlib.util.find_spec("Graded_Progression")
        # Creating the module again gives the same object; the functions keep
        # working before its exec step runs and after.
        assert importlib.util.module_from_spec(spec) is first
        assert first.process_graded_progression(record) == (5, None)
        spec.loader.exec_module(first)  # the same object again: nothing happens
        assert first.marker == 1
        assert first.process_graded_progression(record) == (5, None)
    """)


def test_reinitialisation_under_a_new_object_is_refused():
    out = check("""
        import importlib.util
        spec = importlib.util.find_spec("Graded_Progression")
        first = importlib.util.module_from_spec(spec)
        second = importlib.util.module_from_spec(spec)
        assert first is not second
        spec.loader.exec_module(first)
        try:
            spec.loader.exec_module(second)
        except RuntimeError as e:
            print(e)
        assert first.round_number is not None
    """)
    assert out.strip() == (
        "Module 'Graded_Progression' has already been imported. Re-initialisation is not supported."
    )


def test_second_interpreter_is_refused_and_first_keeps_working():
    out = check("""
        import _xxsubinterpreters as interpreters
        import _host_backend
        import Graded_Progression as gp
        class Host:
            def get_base_units(self, *a): return [5]
        _host_backend.use(Host())
        interp = interpreters.create(isolated=False)
        try:
            interpreters.run_string(interp, "import Graded_Progression")
        except interpreters.RunFailedError as e:
            print(e)
        finally:
            interpreters.destroy(interp)
        print(gp.round_number(7, 1, 2, 3, "Up"))
    """)
    first, second = out.strip().splitlines()
    assert first.endswith(
        "ImportError'>: Interpreter change detected - this module can only be loaded into one "
        "interpreter per process."
    )
    assert second == "10"


def test_missing_host_module_fails_import_and_a_later_import_starts_afresh():
    out = check("""
        import sys, traceback
        try:
            import Graded_Progression
        except ModuleNotFoundError as e:
            print(e)
            print([f.name for f in traceback.extract_tb(e.__traceback__)][-1:])
        assert "Graded_Progression" not in sys.modules
        from graded_progression_sim import HOST_PATH
        sys.path.insert(0, str(HOST_PATH))
        import Graded_Progression
        print(Graded_Progression.round_number.__module__)
    """, host_path=False)
    assert out.strip().splitlines() == [
        "No module named 'Wheel_Pilot'",
        "['init Graded_Progression']",
        "Graded_Progression",
    ]


def test_failing_import_of_a_later_binding_propagates_its_error():
    out = check("""
        import sys
        class Refuse:
            def find_spec(self, name, path=None, target=None):
                if name == "Curve_View":
                    raise ImportError("graph module unavailable")
        sys.meta_path.insert(0, Refuse())
        try:
            import Graded_Progression
        except ImportError as e:
            print(type(e).__name__, e)
        sys.meta_path.pop(0)
        import Graded_Progression
        print(Graded_Progression.Curve_View.__name__)
    """)
    assert out.strip().splitlines() == ["ImportError graph module unavailable", "Curve_View"]


def test_no_version_warning_on_the_version_built_for():
    check("""
        import warnings
        warnings.simplefilter("error")
        import Graded_Progression
    """)
