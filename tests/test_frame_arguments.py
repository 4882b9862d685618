"""Argument rules of the exported functions and the traceback entry they add."""

import ctypes
import sys
import traceback

import pytest

FIVE = ("number", "casino", "table", "currency", "direction")
SIGNATURES = {
    "round_number": FIVE,
    "Graded_Progression_Strategy": (
        "casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss",
        "number", "to_addr", "version", "liveStats",
    ),
    "Graded_Progression_Simulator": ("base_unit", "initial_balance", "goal", "max_loss"),
    "Graded_Progression_Percentage": ("base_unit", "initial_balance", "goal", "max_loss"),
    "Graded_Progression_Optimal_Base_Unit": (
        "casino", "table", "currency", "initial_balance", "goal", "max_loss",
    ),
}


def count_message(name, expected, given):
    return f"{name}() takes exactly {expected} positional arguments ({given} given)"


def raises_type_error(fn, *args, **kwargs):
    with pytest.raises(TypeError) as info:
        fn(*args, **kwargs)
    return str(info.value)


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_positional_counts(gp, name):
    fn = getattr(gp, name)
    n = len(SIGNATURES[name])
    for given in (0, 1, n - 1, n + 1, n + 3):
        assert raises_type_error(fn, *range(given)) == count_message(name, n, given)


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_keyword_errors(gp, name):
    fn = getattr(gp, name)
    params = SIGNATURES[name]
    n = len(params)
    every = {p: None for p in params}
    # One more keyword naming no parameter.
    assert raises_type_error(fn, **every, colour=1) == (
        f"{name}() got an unexpected keyword argument 'colour'"
    )
    # All positional plus a keyword naming the first parameter.
    assert raises_type_error(fn, *range(n), **{params[0]: 1}) == (
        f"{name}() got multiple values for keyword argument '{params[0]}'"
    )
    # The first missing parameter is reported, counted by the parameters before it.
    without_third = {p: None for p in params[3:]}
    assert raises_type_error(fn, 1, **without_third) == count_message(name, n, 1)
    assert raises_type_error(fn, 1, 2, **without_third) == count_message(name, n, 2)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        # Two positional arguments with `table` and `direction`: `currency` is missing.
        ((1, 2), {"table": 3, "direction": "Up"}, count_message("round_number", 5, 3)),
        # A missing parameter is reported before a surplus keyword.
        ((1, 2), {"table": 3, "direction": "Up", "colour": 1},
         count_message("round_number", 5, 3)),
        ((1, 2, 3, 4), {"number": 5}, count_message("round_number", 5, 4)),
        ((1, 2, 3, 4, 5), {"number": 1}, "round_number() got multiple values for keyword argument 'number'"),
        ((1, 2, 3, 4), {"direction": "Up", "casino": 0},
         "round_number() got multiple values for keyword argument 'casino'"),
        ((), {"colour": 1}, count_message("round_number", 5, 0)),
    ],
)
def test_round_number_argument_matching(gp, args, kwargs, message):
    assert raises_type_error(gp.round_number, *args, **kwargs) == message


def test_keywords_in_any_order_are_matched_by_name(gp, host):
    host.base_units = [5]
    assert gp.round_number(direction="Up", currency="$", table="T", casino="C", number=7) == 10
    assert host.calls[-1].args == ("C", "T", "$")
    assert gp.round_number(7, "C", "T", direction="Down", currency="$") == 5


def test_non_text_keyword_refused(gp):
    # The interpreter refuses such keywords before any call it makes itself, so the
    # call is made directly through the vectorcall protocol.
    vectorcall = ctypes.pythonapi.PyObject_Vectorcall
    vectorcall.restype = ctypes.py_object
    vectorcall.argtypes = [ctypes.py_object, ctypes.POINTER(ctypes.py_object), ctypes.c_size_t,
                           ctypes.py_object]
    values = (ctypes.py_object * 6)(1, 2, 3, 4, 5, 6)
    with pytest.raises(TypeError, match=r"^round_number\(\) keywords must be strings$"):
        vectorcall(gp.round_number, values, 5, (7,))


@pytest.mark.parametrize("name", ["read_data_from_file", "process_graded_progression"])
def test_one_argument_functions_refuse_keywords_and_counts(gp, name):
    fn = getattr(gp, name)
    with pytest.raises(TypeError, match="takes no keyword arguments"):
        fn(file_path="x") if name == "read_data_from_file" else fn(data={})
    with pytest.raises(TypeError, match=r"takes exactly one argument \(0 given\)"):
        fn()
    with pytest.raises(TypeError, match=r"takes exactly one argument \(2 given\)"):
        fn(1, 2)


def entries(exc):
    return [frame.name for frame in traceback.extract_tb(exc.__traceback__)]


@pytest.mark.parametrize(
    "call, entry",
    [
        (lambda gp: gp.round_number(1, 2, 3), "Graded_Progression.round_number"),
        (lambda gp: gp.round_number(1, 2, 3, 4, "up"), "Graded_Progression.round_number"),
        (lambda gp: gp.process_graded_progression([]),
         "Graded_Progression.process_graded_progression"),
        (lambda gp: gp.read_data_from_file("/nonexistent/form_data.txt"),
         "Graded_Progression.read_data_from_file"),
        (lambda gp: gp.Graded_Progression_Simulator(), "Graded_Progression.Graded_Progression_Simulator"),
    ],
)
def test_errors_gain_one_traceback_entry(gp, host, call, entry):
    with pytest.raises(Exception) as info:
        call(gp)
    names = entries(info.value)
    assert names.count(entry) == 1
    assert names[2] == entry  # directly below the calling lambda
    assert sum(n.startswith("Graded_Progression.") for n in names) == 1


def test_host_error_passes_through_with_entry_above_host_frames(gp, host):
    host.fail["get_base_units"] = KeyError("no such table")
    with pytest.raises(KeyError) as info:
        gp.round_number(1, "C", "T", "$", "Up")
    assert info.value is host.fail["get_base_units"]
    names = entries(info.value)
    assert names[1] == "Graded_Progression.round_number"
    assert names[-1] == "record"  # the host's own frames stay below it


def test_functions_are_builtins_of_the_module(gp):
    import types

    names = ["read_data_from_file", "process_graded_progression", "round_number",
             "Graded_Progression_Strategy", "Graded_Progression_Simulator",
             "Graded_Progression_Percentage", "Graded_Progression_Optimal_Base_Unit"]
    for name in names:
        fn = getattr(gp, name)
        assert isinstance(fn, types.BuiltinFunctionType)
        assert fn.__module__ == "Graded_Progression"
        assert fn.__doc__ is None
        assert fn.__name__ == name
    bound = [k for k in vars(gp) if k in names]
    assert bound == names


def test_no_references_leak(gp, host, tmp_path):
    host.base_units = [0.5]
    number, casino, table, currency = 1234.5678, object(), object(), "$"
    up, bad = "Up", "sideways"
    form = tmp_path / "form.txt"
    form.write_text('{"graded_progression_prog": 5}')
    path = str(form)
    record = {"graded_progression_prog": 5, "option_menu_graded_progression": "x"}
    watched = [number, casino, table, currency, up, bad, path, record]

    def exercise():
        gp.round_number(number, casino, table, currency, up)
        gp.round_number(number=number, casino=casino, table=table, currency=currency,
                        direction=up)
        for args, kwargs in [((number, casino, table, currency, bad), {}),
                             ((number, casino), {"table": table}),
                             ((number, casino, table, currency, up), {"number": number})]:
            try:
                gp.round_number(*args, **kwargs)
            except (TypeError, ValueError):
                pass
        gp.read_data_from_file(path)
        gp.process_graded_progression(record)
        try:
            gp.process_graded_progression(watched)
        except AttributeError:
            pass

    exercise()
    host.calls.clear()
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(2000):
        exercise()
        host.calls.clear()
    assert [sys.getrefcount(o) for o in watched] == before
