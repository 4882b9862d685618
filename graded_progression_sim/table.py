"""A simulated casino table behind the stand-in host operations.

``SimulatedCasino`` is a host backend (see ``host/_host_backend.py``): the
stand-in ``Wheel_Pilot`` and ``Curve_View`` forward every operation to it. It
seats one player at one table of the casino list, spins a seeded wheel (the
table's: single-zero, or double-zero where the list says so), keeps the player's wallet itself from the chips actually laid, and writes
the host's outputs (balance curve, session records, report e-mail) into a data
folder.

The table runs in cycles: a betting window opens, closes, the wheel spins, and
its number is posted as the next window opens. The host's questions wait for
the moment they ask about (``can_I_bet`` for an open window, ``bet_time_closed``
for its close), on a virtual clock that jumps ahead at once by default, or on
the wall clock at a chosen pace.
"""

import random
import time
from collections import Counter
from dataclasses import dataclass, field
from decimal import ROUND_FLOOR, Decimal

from .readings.amounts import money
from .readings.table_text import format_duration
from .casinos import CasinoList, UnknownTable, exact
from .shared_constants import RED

#: The even chances of the wheel: 0 (and 00) win none of them.
SPOTS = {
    "red": RED,
    "black": frozenset(range(1, 37)) - RED,
    "even": frozenset(range(2, 37, 2)),
    "odd": frozenset(range(1, 37, 2)),
    "low": frozenset(range(1, 19)),
    "high": frozenset(range(19, 37)),
}

#: Share of a cycle during which bets are taken; the wheel spins for the rest.
WINDOW_SHARE = 0.5

#: A stake this close to a whole number of steps counts as whole: stakes carry
#: the floating-point error of their computation (1.15 is 1.1500000000000001).
WHOLE_TOLERANCE = Decimal("1e-9")


class VirtualClock:
    """Time, in table cycles, that passes only when someone waits: every wait
    ends at once."""

    def __init__(self):
        self._now = 0.0

    def now(self):
        return self._now

    def wait_until(self, moment):
        self._now = max(self._now, moment)


class WallClock:
    """Real time since the first look at the clock, in table cycles of
    ``seconds`` each."""

    def __init__(self, seconds, sleep=time.sleep, monotonic=time.monotonic):
        self._seconds = seconds
        self._sleep = sleep
        self._monotonic = monotonic
        self._origin = None

    def now(self):
        if self._origin is None:
            self._origin = self._monotonic()
        return (self._monotonic() - self._origin) / self._seconds

    def wait_until(self, moment):
        delay = (moment - self.now()) * self._seconds
        if delay > 0:
            self._sleep(delay)


class TableClosed(RuntimeError):
    """The table stopped dealing: the session ran past the spin limit."""

    def __init__(self, max_spins):
        super().__init__(f"the table closed after {max_spins} spins")
        self.max_spins = max_spins


@dataclass
class Spin:
    """One spin of the wheel with the chips it settled."""

    index: int
    number: int
    stakes: dict            # spot -> Decimal amount laid
    returned: Decimal       # paid back to the wallet by this spin
    wallet: Decimal         # the wallet after the spin

    @property
    def staked(self):
        return sum(self.stakes.values(), Decimal(0))


@dataclass
class Accounting:
    """What the table itself saw of the player's money."""

    start: Decimal
    wallet: Decimal
    laid: Decimal = Decimal(0)
    returned: Decimal = Decimal(0)
    spins: int = 0
    # Each way the table's play departed from the stakes asked for, with a count.
    irregularities: Counter = field(default_factory=Counter)

    def note(self, text):
        self.irregularities[text] += 1


class SimulatedTable:
    """One table of the casino list with a seated player."""

    def __init__(self, spec, wallet, *, seed=None, pace=0.0, clock=None, max_spins=None,
                 on_spin=None):
        self.spec = spec
        self.step = exact(spec.step)
        self.limit = exact(spec.even_chance_limit)
        self._chips = {exact(c): c for c in spec.chips}
        self._rng = random.Random(seed)
        self.clock = clock or (WallClock(pace) if pace > 0 else VirtualClock())
        self.max_spins = max_spins
        self.on_spin = on_spin
        self.accounts = Accounting(start=exact(wallet), wallet=exact(wallet))
        self.history = []          # Spin, oldest first
        self._spun = 0             # cycles whose wheel has spun
        self._stakes = {}          # chips laid in the open window: spot -> Decimal
        self._selected = None      # the chip the next click lays
        self._asked_past_limit = 0  # questions for a betting window past the spin limit
        self._unread = None        # the spin that settled chips, until its number is read
        self.player_balance = None  # the balance the host last saw, from click_at_base_unit

    # The clock counts cycles: window k is open on [k, k + share), the wheel
    # spins on [k + share, k + 1), and its number is posted at k + 1.
    def _catch_up(self):
        now = self.clock.now()
        while self._spun + WINDOW_SHARE <= now and not self.limit_reached:
            self._spin_wheel()

    def _window_open(self):
        self._catch_up()
        now = self.clock.now()
        return now - int(now) < WINDOW_SHARE

    def _wait(self, moment):
        self.clock.wait_until(moment)
        self._catch_up()

    def _spin_wheel(self):
        number = self._rng.randrange(self.spec.pockets)
        accounts = self.accounts
        returned = Decimal(0)
        for spot, amount in self._stakes.items():
            if number in SPOTS[spot]:
                returned += 2 * amount
            elif number == 0 and self.spec.la_partage:
                half = amount / 2
                if half % Decimal("0.01"):
                    accounts.note("a La Partage refund was not a whole cent")
                returned += half
        accounts.wallet += returned
        accounts.returned += returned
        accounts.spins += 1
        spin = Spin(self._spun + 1, number, self._stakes, returned, accounts.wallet)
        self.history.append(spin)
        if self._stakes:
            if self._unread is not None:
                accounts.note("a bet was settled by a spin whose number the host never read")
            self._unread = spin
        self._stakes = {}
        self._spun += 1
        if self.on_spin is not None:
            self.on_spin(self, spin)

    @property
    def limit_reached(self):
        """Whether the wheel has made its last spin."""
        return self.max_spins is not None and self._spun >= self.max_spins

    # The host's questions.
    def can_I_bet(self):
        """Waits for an open betting window; true once one is open.

        Past the spin limit it answers twice more: as the last number is posted,
        and for the next round, so that the player sees the balance the last
        spin left. Asked again, it closes the table.
        """
        if self.limit_reached:
            self._asked_past_limit += 1
            if self._asked_past_limit > 2:
                raise TableClosed(self.max_spins)
        if not self._window_open():
            self._wait(int(self.clock.now()) + 1)
        return True

    def bet_time_closed(self):
        """Waits for the open window to close; true once it has."""
        if self._window_open():
            self._wait(int(self.clock.now()) + WINDOW_SHARE)
        return True

    def result(self, which=1):
        """The number posted ``which`` spins ago (1: the latest).

        Asked while the wheel is still spinning, it waits for the number to be
        posted; asked before the first spin, it waits for that one.
        """
        self._catch_up()
        self._wait(max(self._spun, 1))
        back = max(1, min(which, len(self.history)))
        spin = self.history[-back]
        if self._unread is not None and spin is not self._unread:
            # The wheel moved on while the player was busy: the host reads a
            # later number than the one that settled the chips.
            self.accounts.note("a bet was settled by a spin whose number the host never read")
        self._unread = None
        return spin.number

    # Chips.
    def combination(self, amount):
        """The table's chips for an amount, largest first: {chip value: count}."""
        if isinstance(amount, bool) or not isinstance(amount, (int, float)):
            raise TypeError(f"a stake must be a number, not {type(amount).__name__}")
        value = exact(amount)
        if value <= 0:
            return {}
        steps = value / self.step
        whole = steps.to_integral_value()
        if abs(steps - whole) > WHOLE_TOLERANCE:
            whole = steps.to_integral_value(rounding=ROUND_FLOOR)
            self.accounts.note(f"a stake was not a whole number of "
                               f"{money(self.spec.step, self.spec.currency)} chips; "
                               "the remainder stayed off the table")
        mapping = {}
        remaining = int(whole)
        for chip_value in sorted(self._chips, reverse=True):
            count, remaining = divmod(remaining, int(chip_value / self.step))
            if count:
                mapping[self._chips[chip_value]] = count
        return mapping

    def select_chip(self, chip, balance):
        value = exact(chip)
        if value not in self._chips:
            raise ValueError(f"{self.spec.describe()} has no chip of {chip}")
        self._selected = value
        self.player_balance = balance

    def take_back(self):
        """The chips laid for a spin that will not come go back to the wallet."""
        back = sum(self._stakes.values(), Decimal(0))
        self.accounts.wallet += back
        self.accounts.laid -= back
        self._stakes = {}

    def lay(self, spot):
        """Lays the selected chip on an even chance, if the table takes it."""
        accounts = self.accounts
        chip = self._selected
        if chip is None:
            raise RuntimeError("no chip is selected")
        if not self._window_open():
            accounts.note("a chip came after the betting window closed and was refused")
            return
        if chip > accounts.wallet:
            accounts.note("a chip was refused: the wallet could not cover it")
            return
        if self._stakes.get(spot, 0) + chip > self.limit:
            accounts.note("a chip was refused: it would pass the table's maximum stake")
            return
        accounts.wallet -= chip
        accounts.laid += chip
        self._stakes[spot] = self._stakes.get(spot, Decimal(0)) + chip


class SimulatedCasino:
    """The host backend: the casino list, one seated table and the host's outputs.

    Planning calls (``get_base_units``) work for any table of the list; the
    operations of a live session need a seated table (``seat``).
    """

    def __init__(self, casinos=None, *, outputs=None, on_activity=None):
        self.casinos = casinos if casinos is not None else CasinoList.load()
        self.outputs = outputs
        self.table = None
        self.on_activity = on_activity
        self._base_units = {}   # (casino, table, currency) -> the chips, as answered
        self.events = []        # host notices: mute, spoken messages

    def seat(self, casino, table, currency, wallet, **options):
        spec = self.casinos.find(casino, table, currency)
        self.table = SimulatedTable(spec, wallet, **options)
        return self.table

    def _seated(self, casino, table, currency=None):
        seated = self.table
        if seated is None:
            raise RuntimeError("no table is seated: the live operations need one")
        spec = seated.spec
        if (casino, table) != (spec.casino, spec.table) or currency not in (None, spec.currency):
            asked = " / ".join(str(v) for v in (casino, table, currency) if v is not None)
            raise UnknownTable(f"the player sits at {spec.describe()}, not at {asked}")
        return seated

    def _output(self, name):
        if self.outputs is None:
            raise RuntimeError(f"{name}: no data folder is set for the host's outputs")
        return self.outputs

    @property
    def keeps_base_units(self):
        """The answer of ``get_base_units`` for a table never changes (unless
        each call is to be seen by ``on_activity``): the host stand-in may keep it."""
        return self.on_activity is None

    # Wheel_Pilot: the table.
    def get_base_units(self, casino, table, currency):
        """The table's chips: one list per table, made at its first call and
        answered again after (the strategy asks at every stake it rounds, and
        only reads the list)."""
        if self.on_activity is not None:
            self.on_activity()
        key = (casino, table, currency)
        answer = self._base_units.get(key)
        if answer is None:
            answer = self._base_units[key] = list(self.casinos.find(casino, table, currency).chips)
        return answer

    def max_bets(self, casino, table):
        if self.table is not None and (casino, table) == (self.table.spec.casino, self.table.spec.table):
            return list(self.table.spec.max_bets)
        return list(self.casinos.find_table(casino, table).max_bets)

    def is_light(self, casino, table, bet):
        self._seated(casino, table)
        return False

    def mute(self, casino, table):
        self._seated(casino, table)
        self.events.append("table muted")

    def speak_message(self):
        self.events.append("spoken notice")

    def click_on(self, spot, casino, table):
        self._seated(casino, table).lay(spot)

    def can_I_bet(self, casino, table, bet):
        return self._seated(casino, table).can_I_bet()

    def bet_time_closed(self, casino, table, bet):
        return self._seated(casino, table).bet_time_closed()

    def result_check(self, casino, table, which):
        return self._seated(casino, table).result(which)

    def find_best_combination(self, casino, table, currency, amount, version):
        return self._seated(casino, table, currency).combination(amount)

    def click_at_base_unit(self, casino, table, currency, chip, balance, initial_balance, version):
        self._seated(casino, table, currency).select_chip(chip, balance)

    def la_partage_tables(self):
        return {spec.table for spec in self.casinos if spec.la_partage}

    # Wheel_Pilot: the host's outputs.
    def format_time(self, seconds):
        return format_duration(seconds)

    def save_balance(self, values):
        self._output("save_balance").save_balance(values)

    def save_data(self, record):
        self._output("save_data").save_data(record)

    def send_email(self, casino, table, to_addr, result, currency, base_unit, initial_balance,
                   balance, goal, total_time, strategy, *, from_addr):
        self._output("send_email").send_email(
            casino, table, to_addr, result, currency, base_unit, initial_balance, balance,
            goal, total_time, strategy, from_addr=from_addr)

    # Curve_View
    def curve_view(self, title, strategy_name, icon_path, initial_balance):
        return self._output("CurveView").curve_view(title, strategy_name, icon_path,
                                                    initial_balance)
