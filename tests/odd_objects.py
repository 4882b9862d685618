"""Arbitrary Python objects for fuzzing, drawn from a `random.Random`.

The same generator serves the property tests (hypothesis hands out a Random it
controls, so failures shrink and replay) and the long runs (a seeded Random, so
a run replays from its seed). Objects misbehave the ways a careless caller or
host can: odd numbers and texts, subclasses of int, float and str, containers,
and objects whose comparisons, conversions, truth, length, items, `get` or
`items` raise or answer nonsense. Nothing here loops for ever or eats the
machine: every iterable is finite and every size small.
"""

import math
import sys


class Misbehaviour(Exception):
    """Raised by odd objects; tests tell it from the module's own errors."""


class OddLookupError(LookupError):
    pass


class OddArithmeticError(ArithmeticError):
    pass


RAISED = (Misbehaviour, TypeError, ValueError, OddLookupError, OddArithmeticError,
          AttributeError, OverflowError, MemoryError, RecursionError, ZeroDivisionError)

TEXTS = ["", "Up", "Down", "up", "yes", "no", "red", "black", "even", "odd", "low", "high",
         "Graded Progression on Red", "Graded Progression on 19-36", "BCGame", "$",
         "\x00", "\ud800", "é€", "x" * 300, " ", "\n", "0", "5", "nan", "1e309",
         "graded_progression_prog", "option_menu_graded_progression"]

INTS = [0, 1, -1, 2, 5, 7, 18, 36, 37, 100, -100, 2**31, 2**63 - 1, 2**63, -2**63 - 1,
        2**64, 10**30, -10**30, 10**400, sys.maxsize + 1]

FLOATS = [0.0, -0.0, 0.01, 0.1, 0.5, 1.15, 2.5, -2.5, 100.005, 1e-300, 5e-324, 1e300,
          1.7976931348623157e308, -1e308, math.inf, -math.inf, math.nan, 1e16, 2.0**53 + 1]


def _planned(base, doc):
    """A subclass of the built-in `base` whose instances carry a plan."""

    def __new__(cls, value, plan=None):
        self = base.__new__(cls, value)
        self.plan = plan or {}
        return self

    return type("Odd" + base.__name__.capitalize(), (base,), {"__new__": __new__, "__doc__": doc})


OddInt = _planned(int, "An int subclass; may carry odd comparisons and arithmetic.")
OddFloat = _planned(float, "A float subclass; may carry odd comparisons and arithmetic.")
OddStr = _planned(str, "A str subclass; may carry odd comparisons and hashing.")


class OddList(list):
    """A list subclass whose item access and comparisons may follow a plan."""

    def __init__(self, items, plan=None):
        super().__init__(items)
        self.plan = plan or {}


def _act(self, name, default):
    """What the planned dunder `name` does: raise, answer something, or default."""
    plan = self.__dict__.get("plan", {})
    if name not in plan:
        return default()
    kind, value = plan[name]
    if kind == "raise":
        raise value
    return value


def _dunder(name, fallback):
    def method(self, *args):
        return _act(self, name, lambda: fallback(self, *args))
    method.__name__ = name
    return method


# Subclasses of the built-in types: without a plan entry, the built-in behaviour.
for _cls, _base in ((OddInt, int), (OddFloat, float), (OddStr, str), (OddList, list)):
    for _name in ("__setitem__", "__iter__", "__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__hash__",
                  "__bool__", "__len__", "__contains__", "__getitem__", "__add__",
                  "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__truediv__",
                  "__rtruediv__", "__round__", "__float__", "__index__", "__int__",
                  "__str__", "__repr__", "__format__"):
        if hasattr(_base, _name):
            setattr(_cls, _name, _dunder(_name, getattr(_base, _name)))


def _not_implemented(self, *args):
    return NotImplemented


def _fail_type(name):
    def fallback(self, *args):
        raise TypeError(f"odd object has no {name}")
    return fallback


class OddObject:
    """A plain object whose every protocol follows its plan. Without a plan
    entry a number operation answers NotImplemented and the other protocols
    raise TypeError, as for an object that lacks them."""

    def __init__(self, plan=None):
        self.plan = plan or {}

    def __repr__(self):
        return _act(self, "__repr__", lambda: f"<odd {sorted(self.plan)}>")

    def get(self, *args):
        return _act(self, "get", lambda: None)

    def items(self):
        return _act(self, "items", lambda: [])


for _name in ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__add__",
              "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__truediv__",
              "__rtruediv__", "__and__"):
    setattr(OddObject, _name, _dunder(_name, _not_implemented))
for _name in ("__bool__", "__len__", "__contains__", "__getitem__", "__round__",
              "__float__", "__index__", "__int__", "__str__", "__iter__", "__fspath__",
              "__call__"):
    setattr(OddObject, _name, _dunder(_name, _fail_type(_name)))
OddObject.__hash__ = _dunder("__hash__", lambda self: id(self) >> 4)


class OddMapping(OddObject):
    """Looks like a mapping; its answers follow the plan."""

    def __init__(self, entries, plan=None):
        super().__init__(plan)
        self.entries = entries

    def get(self, key, *default):
        return _act(self, "get", lambda: dict(self.entries).get(key, *default))

    def items(self):
        return _act(self, "items", lambda: list(self.entries))

    def keys(self):
        return _act(self, "keys", lambda: [k for k, _ in self.entries])


class Picker:
    """The few drawing methods the generator needs, each made of one draw of
    `rng.random()`: several times faster than the Random methods of the same
    names, which matters over a million calls."""

    def __init__(self, rng):
        self._rng = rng
        self.random = rng.random

    def choice(self, seq):
        return seq[int(self.random() * len(seq))]

    def randint(self, a, b):
        return a + int(self.random() * (b - a + 1))

    def uniform(self, a, b):
        return a + (b - a) * self.random()

    def sample(self, seq, k):
        return self._rng.sample(seq, k)

    def getrandbits(self, k):
        return self._rng.getrandbits(k)


class Generator:
    """Draws odd objects from `rng`; `depth` bounds how deep they nest."""

    PLAN_NAMES_NUMBER = ["__eq__", "__lt__", "__le__", "__gt__", "__ge__", "__float__",
                         "__index__", "__int__", "__bool__", "__round__", "__add__",
                         "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__",
                         "__truediv__", "__rtruediv__", "__hash__", "__str__", "__repr__"]
    PLAN_NAMES_CONTAINER = ["__len__", "__getitem__", "__iter__", "__contains__", "get",
                            "items", "keys", "__bool__", "__eq__", "__hash__", "__fspath__",
                            "__call__", "__str__"]

    def __init__(self, rng, max_depth=2):
        self.rng = Picker(rng)
        self.max_depth = max_depth

    # -- leaves ------------------------------------------------------------
    def integer(self):
        r = self.rng
        return r.choice(INTS) if r.random() < 0.6 else r.randint(-10**6, 10**6)

    def real(self):
        r = self.rng
        return r.choice(FLOATS) if r.random() < 0.6 else round(r.uniform(-1e4, 1e4), r.randint(0, 4))

    def text(self):
        r = self.rng
        if r.random() < 0.7:
            return r.choice(TEXTS)
        return "".join(chr(r.choice([r.randint(32, 126), r.randint(0, 0x10FFFF)]))
                       for _ in range(r.randint(0, 12)))

    def amount(self, odd_share=0.3):
        """Mostly a plausible amount, sometimes anything at all."""
        r = self.rng
        roll = r.random()
        if roll < odd_share / 2:
            return r.choice(INTS + FLOATS)
        if roll < odd_share:
            return self.any()
        if roll < 0.5 + odd_share / 2:
            return r.randint(0, 200)
        return round(r.uniform(0, 200), r.choice([0, 1, 2, 2, 3]))

    # -- misbehaviour ------------------------------------------------------
    def raised(self):
        cls = self.rng.choice(RAISED)
        return cls() if cls in (MemoryError, RecursionError) else cls("odd " + cls.__name__)

    def answer(self, depth):
        """What a planned dunder does: raise, or answer an odd value."""
        r = self.rng
        roll = r.random()
        if roll < 0.4:
            return ("raise", self.raised())
        if roll < 0.55:
            return ("return", NotImplemented)
        if roll < 0.65:
            return ("return", r.choice([True, False]))
        return ("return", self.any(depth + 1))

    def plan(self, names, depth):
        r = self.rng
        return {name: self.answer(depth) for name in r.sample(names, r.randint(1, 4))}

    # -- any object --------------------------------------------------------
    def any(self, depth=0):
        r = self.rng
        kinds = ["none", "bool", "int", "float", "text", "bytes", "int_sub", "float_sub",
                 "str_sub", "odd_number", "odd_container"]
        if depth < self.max_depth:
            kinds += ["list", "tuple", "dict", "mapping", "set", "list_sub"]
        kind = r.choice(kinds)
        if kind == "none":
            return None
        if kind == "bool":
            return r.choice([True, False])
        if kind == "int":
            return self.integer()
        if kind == "float":
            return self.real()
        if kind == "text":
            return self.text()
        if kind == "bytes":
            return r.choice([b"", b"Up", b"\xff\xfe", bytearray(b"Down"), b"0.5"])
        if kind == "int_sub":
            return OddInt(self.integer(), self.maybe_plan(self.PLAN_NAMES_NUMBER, depth))
        if kind == "float_sub":
            return OddFloat(self.real(), self.maybe_plan(self.PLAN_NAMES_NUMBER, depth))
        if kind == "str_sub":
            return OddStr(self.text(), self.maybe_plan(self.PLAN_NAMES_NUMBER, depth))
        if kind == "odd_number":
            return OddObject(self.plan(self.PLAN_NAMES_NUMBER, depth))
        if kind == "odd_container":
            return OddObject(self.plan(self.PLAN_NAMES_CONTAINER, depth))
        size = r.randint(0, 8)
        if kind == "list":
            return [self.any(depth + 1) for _ in range(size)]
        if kind == "list_sub":
            return OddList([self.any(depth + 1) for _ in range(size)],
                           self.maybe_plan(self.PLAN_NAMES_CONTAINER + ["__setitem__"], depth))
        if kind == "tuple":
            return tuple(self.any(depth + 1) for _ in range(size))
        if kind == "set":
            return {self.hashable() for _ in range(size)}
        entries = [(self.hashable(), self.any(depth + 1)) for _ in range(size)]
        if kind == "dict":
            return dict(entries)
        return OddMapping(entries, self.maybe_plan(self.PLAN_NAMES_CONTAINER, depth))

    def hashable(self):
        r = self.rng
        return r.choice([self.integer, self.real, self.text, lambda: None])()

    def maybe_plan(self, names, depth):
        return self.plan(names, depth) if self.rng.random() < 0.5 else None

    def either(self, plausible, odd_share=0.25):
        """`plausible()` most of the time, an arbitrary object otherwise."""
        return self.any() if self.rng.random() < odd_share else plausible()
