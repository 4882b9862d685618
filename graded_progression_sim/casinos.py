"""The simulated casino floor: which tables exist, their chips and limits.

The list lives in an editable JSON file (``casinos.json`` beside this module by
default). Each entry names one casino, table and currency; see the file's
"about" text for the meaning of its fields.
"""

import json
import os
from decimal import Decimal

from .files.inputs import CASINO_LIST_LIMIT, read_input_file


#: The shipped casino list. A plain path: pathlib is slow to import, and most
#: commands name no other file.
DEFAULT_CASINOS = os.path.join(os.path.dirname(os.path.realpath(__file__)), "casinos.json")

#: The table whose stake step the offline estimate always rounds to.
ESTIMATE_TABLE = ("BCGame", "BCGame Roulette", "$")


class CasinoListError(ValueError):
    """The casino list cannot be read or holds an entry the table cannot use."""


class UnknownTable(LookupError):
    """A casino, table or currency that the casino list does not hold."""

    def __str__(self):
        return str(self.args[0]) if self.args else "unknown table"


def exact(amount):
    """The decimal value of an amount as it is written (0.1 is 0.1, not 0.1000…055)."""
    return Decimal(repr(amount)) if isinstance(amount, float) else Decimal(amount)


class TableSpec:
    """One table of the list. Its fields never change; two specs are equal when
    every field is. (A plain class: the dataclass machinery is slow to import,
    and listing the tables needs nothing else.)"""

    __slots__ = ("casino", "table", "currency", "chips", "max_bets", "la_partage", "zeros")

    def __init__(self, casino, table, currency, chips, max_bets, la_partage, zeros=1):
        for name, value in zip(self.__slots__,
                               (casino, table, currency, chips, max_bets, la_partage, zeros)):
            object.__setattr__(self, name, value)

    def __setattr__(self, name, value):
        raise AttributeError(f"cannot assign to field {name!r} of a TableSpec")

    def __delattr__(self, name):
        raise AttributeError(f"cannot delete field {name!r} of a TableSpec")

    def _fields(self):
        return tuple(getattr(self, name) for name in self.__slots__)

    def __eq__(self, other):
        if other.__class__ is not self.__class__:
            return NotImplemented
        return self._fields() == other._fields()

    def __hash__(self):
        return hash(self._fields())

    def __repr__(self):
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in self.__slots__)
        return f"TableSpec({fields})"

    def __reduce__(self):
        return TableSpec, self._fields()

    @property
    def key(self):
        return (self.casino, self.table, self.currency)

    @property
    def step(self):
        return self.chips[0]

    @property
    def even_chance_limit(self):
        return self.max_bets[6]

    @property
    def pockets(self):
        """The wheel's pockets: 37, or 38 on a double-zero wheel (0 and 00)."""
        return 36 + self.zeros

    def describe(self):
        return f"{self.casino} / {self.table} / {self.currency}"


#: The largest chip or limit a table may have: the tool's largest amount, beyond
#: which a double no longer holds every cent.
AMOUNT_LIMIT = 10 ** 13


#: Chips of one table at most: each is a candidate stake that the tool plays
#: and ranks; a real table has about ten.
MAX_CHIPS = 100


def _amount(value, what):
    """A chip or a limit: a positive number of whole cents, at most AMOUNT_LIMIT."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise CasinoListError(f"{what}: {value!r} is not a number")
    if not 0 < value <= AMOUNT_LIMIT:
        raise CasinoListError(f"{what}: {value!r} must be above 0 and at most "
                              f"{AMOUNT_LIMIT:,}")
    if exact(value) % Decimal("0.01"):
        raise CasinoListError(f"{what}: {value!r} is not a whole number of cents")
    return value


def _table(entry, index):
    where = f"entry {index + 1}"
    if not isinstance(entry, dict):
        raise CasinoListError(f"{where}: not an object")
    missing = [k for k in ("casino", "table", "currency", "chips", "max_bets") if k not in entry]
    if missing:
        raise CasinoListError(f"{where}: missing {', '.join(missing)}")
    names = [entry["casino"], entry["table"], entry["currency"]]
    if not all(isinstance(n, str) and n for n in names):
        raise CasinoListError(f"{where}: casino, table and currency must be non-empty texts")
    where = f"{where} ({' / '.join(names)})"
    chips = entry["chips"]
    if not isinstance(chips, list) or not chips:
        raise CasinoListError(f"{where}: chips must be a non-empty list")
    if len(chips) > MAX_CHIPS:
        raise CasinoListError(f"{where}: at most {MAX_CHIPS} chips a table, not {len(chips):,}")
    chips = tuple(_amount(c, f"{where}: chip") for c in chips)
    step = exact(chips[0])
    if step <= 0:
        raise CasinoListError(f"{where}: the first chip (the stake step) must be positive")
    for low, high in zip(chips, chips[1:]):
        if not exact(low) < exact(high):
            raise CasinoListError(f"{where}: chips must be in increasing order")
    for chip in chips:
        if exact(chip) % step:
            raise CasinoListError(f"{where}: chip {chip} is not a whole number of steps of {chips[0]}")
    max_bets = entry["max_bets"]
    if not isinstance(max_bets, list) or len(max_bets) != 7:
        raise CasinoListError(f"{where}: max_bets must list seven limits")
    max_bets = tuple(_amount(m, f"{where}: bet limit") for m in max_bets)
    if exact(max_bets[6]) < step:
        raise CasinoListError(f"{where}: the even-chance limit {max_bets[6]!r} is below the "
                              f"stake step {chips[0]!r}: no stake would fit")
    la_partage = entry.get("la_partage", False)
    if not isinstance(la_partage, bool):
        raise CasinoListError(f"{where}: la_partage must be true or false")
    zeros = entry.get("zeros", 1)
    if type(zeros) is not int or zeros not in (1, 2):
        raise CasinoListError(f"{where}: zeros must be 1 (a single-zero wheel) or 2 (a "
                              f"double-zero wheel), not {json.dumps(zeros)}")
    if zeros == 2 and la_partage:
        raise CasinoListError(f"{where}: La Partage is a single-zero rule: a table with "
                              "\"zeros\": 2 cannot have \"la_partage\": true")
    return TableSpec(names[0], names[1], names[2], chips, max_bets, la_partage, zeros)


class CasinoList:
    """The tables of the floor, looked up by casino, table and currency."""

    def __init__(self, tables, *, simulation_table=None):
        # The fixed table whose stake step the host's simulation rounds to, when
        # this list does not hold it: the simulation needs it whatever the list.
        self._simulation_table = simulation_table
        self._tables = {}
        for spec in tables:
            if spec.key in self._tables:
                raise CasinoListError(f"{spec.describe()} is listed twice")
            self._tables[spec.key] = spec

    @classmethod
    def load(cls, path=None):
        if path is not None:
            from pathlib import Path

            path = Path(path)
        else:
            path = DEFAULT_CASINOS
        try:
            document = json.loads(read_input_file(path, CASINO_LIST_LIMIT, "a casino list")
                                  .decode("utf-8"))
        except OSError as error:
            raise CasinoListError(f"cannot read the casino list {path}: {error.strerror}") from None
        except ValueError as error:
            raise CasinoListError(f"the casino list {path} is not valid JSON: {error}") from None
        entries = document.get("tables") if isinstance(document, dict) else None
        if not isinstance(entries, list):
            raise CasinoListError(f"the casino list {path} has no \"tables\" list")
        if not entries:
            raise CasinoListError(f"the casino list {path} lists no table: its \"tables\" "
                                  "list is empty")
        tables = [_table(entry, i) for i, entry in enumerate(entries)]
        fallback = None
        if ESTIMATE_TABLE not in {spec.key for spec in tables} \
                and os.fspath(path) != DEFAULT_CASINOS:
            fallback = cls.load().find(*ESTIMATE_TABLE)
        return cls(tables, simulation_table=fallback)

    def __contains__(self, key):
        return key in self._tables

    def __iter__(self):
        return iter(self._tables.values())

    def find(self, casino, table, currency):
        spec = self._tables.get((casino, table, currency))
        if spec is None and (casino, table, currency) == ESTIMATE_TABLE:
            spec = self._simulation_table
        if spec is None:
            raise UnknownTable(f"the casino list has no table {table!r} at {casino!r} in {currency!r}")
        return spec

    def find_table(self, casino, table):
        """The entry for casino and table, whatever its currency (the first listed)."""
        for spec in self._tables.values():
            if (spec.casino, spec.table) == (casino, table):
                return spec
        if self._simulation_table is not None and (casino, table) == ESTIMATE_TABLE[:2]:
            return self._simulation_table
        raise UnknownTable(f"the casino list has no table {table!r} at {casino!r}")
