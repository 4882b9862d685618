"""Helpers of the planning tests: a scripted wheel, a recording stake rounding
and runs of the module and of its Python twin against the same scripted host."""

import random

import _host_backend
from scripted_host import ScriptedHost
from session_support import patched, same

import Graded_Progression
from models import planning_model

#: The stake step of the fixed table the simulator rounds on, and its chips.
TABLE_UNITS = [0.01, 0.1, 1]
FIXED_TABLE = ("BCGame", "BCGame Roulette", "$")
WORKED = dict(base_unit=1, initial_balance=100, goal=10, max_loss=50)
WIN, LOSS = 1, 19


class Wheel:
    """random.choice scripted: the given pockets in turn, then `then` forever.
    Keeps every sequence it was asked to choose from."""

    def __init__(self, pockets, then=WIN):
        self.queue = list(pockets)
        self.then = then
        self.draws = []

    def choice(self, seq):
        self.draws.append(seq)
        return self.queue.pop(0) if self.queue else self.then


def scripted_wheel(monkeypatch, pockets, then=WIN):
    wheel = Wheel(pockets, then)
    monkeypatch.setattr(random, "choice", wheel.choice)
    return wheel


class RecordingRounding:
    """A stand-in for a module's round_number that records each call and answers
    with the rounding it replaces."""

    def __init__(self, rounding):
        self.rounding = rounding
        self.calls = []

    def __call__(self, *args):
        result = self.rounding(*args)
        self.calls.append((args, result))
        return result


def run(target, function, host_options, *args, seed=None, **names):
    """Calls `target.function(*args)` against a fresh scripted host, with the
    module globals in `names` replaced; returns (answer or error, host calls)."""
    scripted = ScriptedHost(**host_options)
    if seed is not None:
        random.seed(seed)
    try:
        with _host_backend.using(scripted), patched(target, **names):
            answer = getattr(target, function)(*args)
    except Exception as e:  # the comparison is of the failure itself
        answer = e
    return answer, scripted.calls


def assert_twins(function, host_options, *args, seed=None, **names):
    """The module and the model give the same answer or failure, make the same
    host calls and leave the shared generator in the same state. A callable in
    `names` is called anew for each of the two, to give the global it replaces."""
    fresh = lambda: {name: make() for name, make in names.items()}  # noqa: E731
    module, module_calls = run(Graded_Progression, function, host_options, *args, seed=seed,
                               **fresh())
    module_state = random.getstate()
    model, model_calls = run(planning_model, function, host_options, *args, seed=seed,
                             **fresh())
    if isinstance(model, Exception):
        assert type(module) is type(model) and str(module) == str(model), (module, model)
    else:
        assert same(module, model), (module, model)
    assert same(module_calls, model_calls)
    assert module_state == random.getstate()
    return module, module_calls
