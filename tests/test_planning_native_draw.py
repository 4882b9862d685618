"""The native draw and the kept look-ups: the same pockets and generator state
as random.choice; the call whenever anything the draw relies on differs from
the standard library's own, from the moment it differs; and the module against
its Python twin with the draw native and on the call path, with the conditions
and the names the spins look up changed before and during an estimate."""

import builtins
import contextlib
import functools
import random
import sys
import threading
import types

import pytest

import _host_backend
import Graded_Progression as gp
import Wheel_Pilot
from models import planning_model, session_model
from scripted_host import ScriptedHost
from session_support import same

probe = pytest.importorskip("_gp_draw_probe")
probe.remember(random)

POCKETS = tuple(range(37))
TOOL = 3  # a sys.monitoring tool id no test runner uses
EVENTS = sys.monitoring.events
STANDARD = random.Random


class Sub(random.Random):
    """Not exactly random.Random: its draws are the same, but must be called."""


@contextlib.contextmanager
def attribute(owner, name, value):
    """owner.name = value for the block; then as it was (absent included)."""
    missing = object()
    saved = getattr(owner, name) if name.startswith("__") else vars(owner).get(name, missing)
    setattr(owner, name, value)
    try:
        yield
    finally:
        if saved is missing:
            delattr(owner, name)
        else:
            setattr(owner, name, saved)


@contextlib.contextmanager
def hook(set_hook, value):
    set_hook(value)
    try:
        yield
    finally:
        set_hook(None)


@contextlib.contextmanager
def tool(events=0, local=None):
    """A sys.monitoring tool with `events` set globally, or locally on the code
    objects in `local`, counting what it sees."""
    seen = []
    sys.monitoring.use_tool_id(TOOL, "test")
    try:
        for event in (EVENTS.PY_START, EVENTS.CALL):
            sys.monitoring.register_callback(TOOL, event, lambda *args: seen.append(args[0]))
        sys.monitoring.set_events(TOOL, events)
        for code in local or ():
            sys.monitoring.set_local_events(TOOL, code, EVENTS.PY_START)
        yield seen
    finally:
        sys.monitoring.set_events(TOOL, 0)
        for code in local or ():
            sys.monitoring.set_local_events(TOOL, code, 0)
        for event in (EVENTS.PY_START, EVENTS.CALL):
            sys.monitoring.register_callback(TOOL, event, None)
        sys.monitoring.free_tool_id(TOOL)


def same_code(function):
    """A code object equal in effect to `function`'s, but another object."""
    return function.__code__.replace(co_name=function.__code__.co_name)


def counting_len(seq, _len=len):
    return _len(seq)


# Each condition, flipped by a context manager; `choice` gives the choice
# the draw is asked about inside it (random.choice unless said otherwise).
CONDITIONS = {
    "a subclass instance": (contextlib.nullcontext, lambda: Sub(5).choice),
    "a plain function": (contextlib.nullcontext, lambda: (lambda seq: seq[0])),
    "choice replaced on the class, bound afresh": (
        lambda: attribute(STANDARD, "choice", lambda self, seq: seq[0]),
        lambda: random._inst.choice),
    "_randbelow replaced on the class": (
        lambda: attribute(STANDARD, "_randbelow",
                          lambda self, n: STANDARD._randbelow_with_getrandbits(self, n)), None),
    "getrandbits defined on the class": (
        lambda: attribute(STANDARD, "getrandbits",
                          lambda self, k: STANDARD.__mro__[1].getrandbits(self, k)), None),
    "__getattribute__ defined on the class": (
        lambda: attribute(STANDARD, "__getattribute__",
                          lambda self, name: object.__getattribute__(self, name)), None),
    "_randbelow shadowed on the instance": (
        lambda: attribute(random._inst, "_randbelow", random._inst._randbelow), None),
    "getrandbits shadowed on the instance": (
        lambda: attribute(random._inst, "getrandbits", random._inst.getrandbits), None),
    "the instance's class changed": (lambda: attribute(random._inst, "__class__", Sub), None),
    "the instance's namespace replaced": (
        lambda: attribute(random._inst, "__dict__",
                          {"gauss_next": None, "getrandbits": random._inst.getrandbits}), None),
    "choice's code replaced": (
        lambda: attribute(STANDARD.choice, "__code__", same_code(STANDARD.choice)), None),
    "_randbelow's code replaced": (
        lambda: attribute(STANDARD._randbelow, "__code__", same_code(STANDARD._randbelow)),
        None),
    "len in random's namespace": (lambda: attribute(random, "len", counting_len), None),
    "len replaced in the builtins": (lambda: attribute(builtins, "len", counting_len), None),
    "a profiler": (lambda: hook(sys.setprofile, lambda *args: None), None),
    "a tracer": (lambda: hook(sys.settrace, lambda *args: None), None),
    "a monitoring tool with global events": (lambda: tool(EVENTS.PY_START), None),
    "a monitoring tool with local events on choice": (
        lambda: tool(local=[STANDARD.choice.__code__]), None),
    "a monitoring tool with local events on _randbelow": (
        lambda: tool(local=[STANDARD._randbelow.__code__]), None),
}

# Changes that leave the draw native.
HARMLESS = {
    "an attribute of the instance": lambda: attribute(random._inst, "label", "x"),
    "an attribute of the class": lambda: attribute(STANDARD, "label", "x"),
    "a monitoring tool without events": lambda: tool(),
    "the generator reseeded": lambda: contextlib.nullcontext(random.seed(11)),
}


def draw_both_ways(choice, n=40):
    """n draws through the probe and n through the call from the same state:
    the pockets, and whether the generator ended in the same state."""
    generator = getattr(choice, "__self__", None)
    generator = generator if isinstance(generator, random.Random) else None
    state = generator.getstate() if generator else None
    drawn = [probe.draw(choice, POCKETS) for _ in range(n)]
    after = generator.getstate() if generator else None
    if generator:
        generator.setstate(state)
    called = [choice(POCKETS) for _ in range(n)]
    return drawn, called, after == (generator.getstate() if generator else None)


@pytest.mark.parametrize("name", CONDITIONS)
def test_each_condition_takes_the_call_until_it_is_put_back(name):
    flip, choice_of = CONDITIONS[name]
    assert probe.draws_natively(random.choice, POCKETS)
    with flip():
        choice = choice_of() if choice_of else random.choice
        assert not probe.draws_natively(choice, POCKETS)
        drawn, called, same_state = draw_both_ways(choice)
        assert drawn == called and same_state
    assert probe.draws_natively(random.choice, POCKETS)


@pytest.mark.parametrize("name", HARMLESS)
def test_changes_that_matter_not_leave_the_draw_native(name):
    with HARMLESS[name]():
        assert probe.draws_natively(random.choice, POCKETS)
        drawn, called, same_state = draw_both_ways(random.choice)
        assert drawn == called and same_state


def test_native_draws_are_the_calls_draws_bit_for_bit():
    for seed in range(300):
        generator = random.Random(seed)
        for length in (1, 2, 3, 31, 32, 33, 37, 63, 64, 65, 1000):
            pockets = tuple(range(length))
            assert probe.draws_natively(generator.choice, pockets)
            state = generator.getstate()
            drawn = [probe.draw(generator.choice, pockets) for _ in range(5)]
            after = generator.getstate()
            generator.setstate(state)
            assert drawn == [generator.choice(pockets) for _ in range(5)]
            assert after == generator.getstate()


def test_empty_or_other_sequences_take_the_call():
    assert not probe.draws_natively(random.choice, ())
    with pytest.raises(IndexError, match="Cannot choose from an empty sequence"):
        probe.draw(random.choice, ())
    assert not probe.draws_natively(random.choice, list(POCKETS))


def test_near_the_recursion_limit_the_draw_fails_where_the_call_fails():
    outcomes = []

    def attempt(draw):
        state = random.getstate()
        try:
            result = draw(POCKETS)
        except RecursionError:
            result = RecursionError
        random.setstate(state)
        return result

    def level():
        outcomes.append((attempt(functools.partial(probe.draw, random.choice)),
                         attempt(random.choice)))
        level()

    depth, frame = 0, sys._getframe()
    while frame is not None:
        depth, frame = depth + 1, frame.f_back
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(depth + 50)
    try:
        with pytest.raises(RecursionError):
            level()
    finally:
        sys.setrecursionlimit(limit)
    assert all(native == called for native, called in outcomes)
    assert outcomes[-1][1] is RecursionError


# ---------------------------------------------------------------------------
# The module against its twin: native, on the call path, conditions flipped
# ---------------------------------------------------------------------------

SETTINGS = [
    ((1, 100, 10, 50), [0.01, 0.1, 1]),
    ((1.0, 100.0, 10.0, 50.0), [0.01, 0.1, 1]),
    ((0.37, 57.13, 12.5, 33.3), [0.01, 0.1, 1]),
    ((1, 1000, 100, 800), [0.01, 0.1, 1]),
    ((5, 1000, 100, 500), [1, 5, 25]),
]


class FlippingHost(ScriptedHost):
    """A scripted host that runs `flip` inside its `at`-th get_base_units call."""

    def __init__(self, at=None, flip=None, **options):
        super().__init__(**options)
        self.at, self.flip, self.count = at, flip, 0

    def get_base_units(self, casino, table, currency):
        self.count += 1
        if self.count == self.at:
            self.flip()
        return super().get_base_units(casino, table, currency)


def play(target, function, amounts, units, seed, *, forced=False, at=None, flip=None):
    """target.function(*amounts) with the generator seeded: (answer or error,
    host calls, the drawing generator's state afterwards). `forced` draws from
    a subclass instance given the same state, which the module must call."""
    random.seed(seed)
    generator = random
    swap = contextlib.nullcontext()
    if forced:
        generator = Sub()
        generator.setstate(random.getstate())
        swap = attribute(target, "random", types.SimpleNamespace(choice=generator.choice))
    host = FlippingHost(at, flip and (lambda: flip(target)), base_units=units)
    try:
        with swap, _host_backend.using(host), contextlib.redirect_stdout(None):
            answer = getattr(target, function)(*amounts)
    except Exception as e:  # the comparison is of the failure itself
        answer = e
    return answer, host.calls, generator.getstate()


def assert_alike(*runs):
    first = runs[0]
    for other in runs[1:]:
        if isinstance(first[0], Exception):
            assert type(other[0]) is type(first[0]) and str(other[0]) == str(first[0])
        else:
            assert same(other[0], first[0])
        assert same(other[1], first[1])
        assert other[2] == first[2]


@pytest.mark.parametrize("amounts, units", SETTINGS, ids=[str(s[0]) for s in SETTINGS])
def test_sessions_alike_native_on_the_call_path_and_in_the_twin(amounts, units):
    seeds = 200 if amounts[1] == 1000 else 600
    for seed in range(seeds):
        assert_alike(*(play(target, "Graded_Progression_Simulator", amounts, units, seed,
                            forced=forced)
                       for target, forced in ((gp, False), (gp, True), (planning_model, False))))


@pytest.mark.parametrize("amounts, units, seed", [(*SETTINGS[0], 1), (*SETTINGS[1], 2),
                                                  (*SETTINGS[4], 3)])
def test_estimates_alike_native_on_the_call_path_and_in_the_twin(amounts, units, seed):
    assert_alike(*(play(target, "Graded_Progression_Percentage", amounts, units, seed,
                        forced=forced)
                   for target, forced in ((gp, False), (gp, True), (planning_model, False))))


class Counter:
    """Counts the calls made on this thread only: other threads of the test
    run (a cluster's event loop, say) may call the same builtins meanwhile."""

    def __init__(self):
        self.count = 0
        self.thread = threading.get_ident()

    def wrap(self, function):
        def counted(*args):
            if threading.get_ident() == self.thread:
                self.count += 1
            return function(*args)
        return counted


def counting_calls(counter):
    """A profile or trace function counting the calls of Random.choice."""
    def hook(frame, event, arg):
        if event == "call" and frame.f_code is STANDARD.choice.__code__:
            counter.count += 1
    return hook


def choice_calls(seen):
    return sum(1 for code in seen if code is STANDARD.choice.__code__)


# Each flip: (change made inside a host call or before the estimate, given the
# target module and a Counter; undo). What the change observes is counted and
# must be the same for the module and for the twin.
def flips():
    inst = random._inst
    undo = contextlib.ExitStack()

    def enter(cm):
        return undo.enter_context(cm)

    table = {
        "_randbelow shadowed on the instance": lambda t, c: enter(
            attribute(inst, "_randbelow", c.wrap(inst._randbelow))),
        "getrandbits shadowed on the instance": lambda t, c: enter(
            attribute(inst, "getrandbits", c.wrap(inst.getrandbits))),
        "_randbelow replaced on the class": lambda t, c: enter(
            attribute(STANDARD, "_randbelow", c.wrap(STANDARD._randbelow))),
        "the instance's class changed": lambda t, c: enter(attribute(
            inst, "__class__",
            type("Counting", (random.Random,), {"_randbelow": c.wrap(STANDARD._randbelow)}))),
        "random.choice replaced": lambda t, c: enter(
            attribute(random, "choice", c.wrap(random.choice))),
        "len in random's namespace": lambda t, c: enter(
            attribute(random, "len", c.wrap(len))),
        "the module's random rebound": lambda t, c: enter(
            attribute(t, "random", types.SimpleNamespace(choice=c.wrap(random.choice)))),
        "the module's random deleted": lambda t, c: (enter(attribute(t, "random", None)),
                                                     delattr(t, "random")),
        # The twin's stake rounding finds Wheel_Pilot in its own module.
        "the module's Wheel_Pilot rebound": lambda t, c: enter(attribute(
            t if t is gp else session_model, "Wheel_Pilot", types.SimpleNamespace(
                get_base_units=c.wrap(Wheel_Pilot.get_base_units)))),
        "Wheel_Pilot.get_base_units replaced": lambda t, c: enter(
            attribute(Wheel_Pilot, "get_base_units", c.wrap(Wheel_Pilot.get_base_units))),
        "the module's round_number rebound": lambda t, c: enter(
            attribute(t, "round_number", c.wrap(t.round_number))),
        "a profiler": lambda t, c: enter(hook(sys.setprofile, counting_calls(c))),
        "a tracer": lambda t, c: enter(hook(sys.settrace, counting_calls(c))),
        "len replaced in the builtins": lambda t, c: enter(
            attribute(builtins, "len", c.wrap(len))),
        "a monitoring tool": lambda t, c: setattr(c, "seen", enter(tool(EVENTS.PY_START))),
    }
    return table, undo


FLIPS = list(flips()[0])


@pytest.mark.parametrize("name", FLIPS)
@pytest.mark.parametrize("at", [0, 250], ids=["before", "during"])
def test_a_change_before_or_during_an_estimate_acts_at_once(name, at):
    """Module and twin alike: the answer or failure, the host calls, the state
    of the generator, and what the change observed."""
    runs, observed = [], []
    for target in (gp, planning_model):
        table, undo = flips()
        counter = Counter()
        flip = lambda t: table[name](t, counter)  # noqa: E731
        with undo:
            if at == 0:
                flip(target)
            runs.append(play(target, "Graded_Progression_Percentage", (1, 100, 3, 20),
                             [0.01, 0.1, 1], 7, at=at or None, flip=flip))
        observed.append(counter.count + choice_calls(getattr(counter, "seen", [])))
    assert_alike(*runs)
    assert observed[0] == observed[1]
    if name not in ("the module's random deleted",):
        assert observed[0] > 0


NO_WATCHER_LEFT = """
import contextlib, io, random, sys, types
import _testcapi
import _host_backend
# Every dictionary and type watcher taken before the module is loaded.
for add in (_testcapi.add_dict_watcher, _testcapi.add_type_watcher):
    with contextlib.suppress(RuntimeError, ValueError):
        for kind in range(16):
            add(kind % 3)
import Graded_Progression as gp

class Host:
    def get_base_units(self, casino, table, currency):
        return [0.01, 0.1, 1]

class Sub(random.Random):
    pass

_host_backend.use(Host())
answers = []
for forced in (False, True):
    random.seed(5)
    generator = random
    if forced:
        generator = Sub()
        generator.setstate(random.getstate())
        gp.random = types.SimpleNamespace(choice=generator.choice)
    with contextlib.redirect_stdout(io.StringIO()):
        answers.append((gp.Graded_Progression_Percentage(1, 100, 10, 50), generator.getstate()))
    # A name rebound between estimates is the one used.
    gp.random = types.SimpleNamespace(choice=lambda pockets: 1)
    with contextlib.redirect_stdout(io.StringIO()):
        assert gp.Graded_Progression_Percentage(1, 100, 10, 50) == 100.0
    gp.random = random
assert answers[0] == answers[1], answers
print("alike")
"""


def test_without_a_free_watcher_the_module_looks_everything_up_afresh():
    from conftest import run_script

    result = run_script(NO_WATCHER_LEFT)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.endswith("alike\n")


def test_nothing_kept_outlives_the_call():
    """The look-ups and the draw keep answers only while a call runs: a module
    bound as Wheel_Pilot or random during one call, and its generator, are let
    go with the call, as they would be by a module that looks everything up."""
    import gc
    import weakref

    wheel = types.ModuleType("Wheel_Pilot")
    wheel.get_base_units = Wheel_Pilot.get_base_units
    drawing = types.ModuleType("random")
    drawing.choice = STANDARD(5).choice
    alive = [weakref.ref(wheel), weakref.ref(drawing), weakref.ref(drawing.choice.__self__)]
    with attribute(gp, "Wheel_Pilot", wheel), attribute(gp, "random", drawing), \
            _host_backend.using(ScriptedHost(base_units=[0.01])):
        assert gp.Graded_Progression_Simulator(1, 100, 10, 50) in ("yes", "no")
    del wheel, drawing
    gc.collect()
    assert [ref() for ref in alive] == [None, None, None]
