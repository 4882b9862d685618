"""The strategy's rules in plain Python: one session of the graded progression,
spin by spin, written the straightforward way. The tests compare the modules'
simulator and live session and the odds engine with it, and the planning
benchmark times it.

A session starts at the base stake (rounded to cents) with the balance as its
high-water mark. After a loss the counter goes up and the stake rises by the
percentage; after a win the stake falls by the same factor (the percentage
becomes -100 * p / (100 + p)) and the counter goes down, back to 0 with a new
high once the balance reaches the mark. A stake that would lift the balance
past the mark plus the base stake is cut to what reaches it. Every new stake is
rounded to the table's step: up after a loss, and with the live rounding down
after a win. The balance is rounded to cents after each debit and payout; La
Partage gives half a stake lost on 0 back (the balance is not rounded again).

The session stops before a spin when the stake before it would take the
balance below the floor (balance less max loss), when the balance has reached
the goal, or when that stake is above the table maximum; and after choosing a
raised or capped stake that would break the floor or the table maximum. Its
ending is "goal" whenever the balance has reached the goal at the end.

Three things differ between the places that play a session and are given:

- the stake rounding, ``rounding(number, direction)`` with direction "Up" or
  "Down": the simulator and the live session call their module's
  ``round_number`` for the table, the odds engine rounds to a step of its own
  (``to_step``);
- the pocket source: the simulator draws from the shared generator, the odds
  engine's tests give a list (``listed``), the live session reads the table;
- which pockets win: 1 to 18 in the simulator and the engine, the chosen bet's
  numbers in the live session.

`Progression` keeps one session's state and plays its steps, for a caller
that polls a table between them; `play` plays a whole session from a pocket
source; `on_options` sets one up on the odds engine's options. Amounts are carried in the interpreter's own arithmetic, so an int stays
an int and a Fraction a Fraction, and every call (the rounding, the pocket
source, the win test) is made in the order the modules make it.
"""

import math
from typing import NamedTuple

ENDINGS = ("goal", "loss_limit", "table_limit", "spin_limit")


class Spin(NamedTuple):
    """One spin once settled: its pocket, its stake, the balance after it, the
    counter and the high-water mark."""
    pocket: object
    stake: object
    balance: object
    counter: int
    last_balance: object


def to_step(step):
    """The stake rounding to a multiple of `step`."""

    def rounding(number, direction):
        q = number / step
        return (math.ceil(q) if direction == "Up" else math.floor(q)) * step

    return rounding


def listed(pockets, then=1):
    """A pocket source giving `pockets` in turn, then `then` for ever."""
    given = iter(pockets)
    return lambda: next(given, then)


def low_half(pocket):
    """The win test of the simulator and the odds engine: 1 to 18 wins."""
    return 1 <= pocket <= 18


class Progression:
    """One session's state and its steps: `stop` before a spin, `choose_stake`,
    `place`, `settle` with the spin's pocket."""

    def __init__(self, base_unit, initial_balance, goal, max_loss, *, rounding, percentage=15,
                 live_rounding=False, table_max=None, la_partage=False, wins=low_half):
        self.base_unit = base_unit
        self.initial_balance = initial_balance
        self.goal = goal
        self.max_loss = max_loss
        self.rounding = rounding
        self.initial_percentage = percentage
        self.percentage = percentage
        self.live_rounding = live_rounding
        self.table_max = table_max
        self.la_partage = la_partage
        self.wins = wins
        self.balance = round(initial_balance, 2)
        self.counter = 0
        self.last_balance = round(initial_balance, 2)
        self.initial_base_unit = round(base_unit, 2)
        self.stake = round(base_unit, 2)
        self.direction = "Up"

    def stop(self):
        """The ending before a spin, on the stake before it; None to go on."""
        if not self.balance - self.stake >= self.initial_balance - self.max_loss:
            return "loss_limit"
        if not self.balance < self.initial_balance + self.goal:
            return "goal"
        if self.table_max is not None and not round(self.stake, 2) <= self.table_max:
            return "table_limit"
        return None

    def choose_stake(self):
        """Sets the spin's stake; answers how it was chosen ("base", "capped" or
        "scaled"), or the ending when a new stake breaks a limit."""
        if self.counter == 0:
            self.stake = round(self.base_unit, 2)
            return "base"
        raised = self.rounding((1 + self.percentage / 100) * self.stake, self.direction)
        if self.balance + raised > round(self.last_balance + self.initial_base_unit, 2):
            kind = "capped"
            self.stake = self.rounding(self.last_balance + self.initial_base_unit - self.balance,
                                       self.direction)
        else:
            kind = "scaled"
            self.stake = self.rounding((1 + self.percentage / 100) * self.stake, self.direction)
        if self.balance - self.stake < self.initial_balance - self.max_loss:
            return "loss_limit"
        if self.table_max is not None and round(self.stake, 2) > self.table_max:
            return "table_limit"
        return kind

    def place(self):
        self.balance = round(self.balance - self.stake, 2)

    def settle(self, pocket):
        if self.wins(pocket):
            self.percentage = -100 * (self.initial_percentage / (100 + self.initial_percentage))
            if self.live_rounding:
                self.direction = "Down"
            self.balance = round(self.balance + 2 * self.stake, 2)
            if self.balance >= round(self.last_balance, 2):
                self.last_balance = self.balance
                self.counter = 0
            if self.counter > 0:
                self.counter = self.counter - 1
        else:
            self.counter = self.counter + 1
            self.direction = "Up"
            self.percentage = self.initial_percentage
            if self.gives_half_back() and pocket == 0:
                self.balance += round(0.5 * self.stake, 2)

    def gives_half_back(self):
        """La Partage: a bool, or a function asked at each loss (the live
        session asks its table then)."""
        return self.la_partage() if callable(self.la_partage) else self.la_partage

    def reached_goal(self):
        return self.balance >= self.initial_balance + self.goal


def on_options(base_unit, balance, goal, max_loss, percentage=15, step=0.01, rounding="up",
               table_max=None, la_partage=False):
    """A Progression on the odds engine's options: stakes in whole steps,
    rounded "up" after every spin or "live" (down after a win), and no table
    maximum for None."""
    return Progression(base_unit, balance, goal, max_loss, rounding=to_step(step),
                       percentage=percentage, live_rounding=rounding == "live",
                       table_max=table_max, la_partage=la_partage)


def play(progression, pocket, *, max_spins=None, spins=None):
    """Plays `progression` to its end, taking each spin's pocket from
    `pocket()`; appends each settled Spin to `spins` if given. Answers the
    ending; "spin_limit" after `max_spins` spins."""
    played = 0
    while True:
        ending = progression.stop()
        if ending is None and max_spins is not None and played >= max_spins:
            ending = "spin_limit"
        ending = ending or progression.choose_stake()
        if ending in ENDINGS:
            break
        progression.place()
        drawn = pocket()
        progression.settle(drawn)
        played += 1
        if spins is not None:
            spins.append(Spin(drawn, progression.stake, progression.balance, progression.counter,
                              progression.last_balance))
    return "goal" if progression.reached_goal() else ending
