"""Pure-Python twin of the planning functions: the checks of the amounts, the
estimate and the search for the best base stake as the strategy module makes
them, around the sessions of the rules' model (progression.py) on the fixed
table, so that the tests can compare the module with it spin by spin and the
benchmarks can time the same work done by the interpreter. Like the module, it
calls the simulator, the rounding, ``random.choice`` and the host's
``get_base_units`` through the names bound in this module when each call is made.

``trace``, when given a list, receives each spin once settled (a Spin: the
pocket, the stake, the balance, the counter and the high-water mark, which the
module keeps to itself).
"""

import math
import random

import Wheel_Pilot

from .progression import Progression, play
from .session_model import round_number  # the stake rounding's twin

AMOUNT_NAMES = ("base_unit", "initial_balance", "goal", "max_loss")


def _finite(amount):
    return not isinstance(amount, float) or math.isfinite(amount)


def _moves_balance(balance, stake):
    placed = round(balance - stake, 2)
    return placed != balance and round(placed + 2 * stake, 2) != placed


def can_end_with(base_unit, initial_balance):
    if not (_finite(base_unit) and round(base_unit, 2) > 0):
        return False
    return not _finite(initial_balance) or _moves_balance(round(initial_balance, 2),
                                                          round(base_unit, 2))


def _table_rounding(number, direction):
    return round_number(number, "BCGame", "BCGame Roulette", "$", direction)


def _draw():
    return random.choice(range(37))


def Graded_Progression_Simulator(base_unit, initial_balance, goal, max_loss, *, trace=None):
    for name, amount in zip(AMOUNT_NAMES, (base_unit, initial_balance, goal, max_loss)):
        if not _finite(amount):
            raise ValueError(f"{name} must be a finite amount, not {amount!r}")
    session = Progression(base_unit, initial_balance, goal, max_loss, rounding=_table_rounding)
    if not session.initial_base_unit > 0:
        raise ValueError(f"base_unit must round to a stake of at least 0.01, not {base_unit!r}")
    if not _moves_balance(session.balance, session.initial_base_unit):
        raise ValueError(f"a stake of {session.initial_base_unit!r} is too small to change a "
                         f"balance of {session.balance!r}: the session could never end")
    return "yes" if play(session, _draw, spins=trace) == "goal" else "no"


def estimate_success(base_unit, initial_balance, goal, max_loss):
    result = 0
    repetition = 1000
    for _ in range(repetition):
        if Graded_Progression_Simulator(base_unit, initial_balance, goal, max_loss) == "yes":
            result += 1
    return result * 100 / repetition


def Graded_Progression_Percentage(base_unit, initial_balance, goal, max_loss):
    print("Please wait while calculating the probability ...")
    return estimate_success(base_unit, initial_balance, goal, max_loss)


def Graded_Progression_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss):
    print("Please wait while calculating the optimal base unit ...")
    estimates = []
    base_units = Wheel_Pilot.get_base_units(casino, table, currency)
    for base_unit in base_units:
        if (base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss
                and can_end_with(base_unit, initial_balance)):
            estimates.append(estimate_success(base_unit, initial_balance, goal, max_loss))
        else:
            estimates.append(0.0)
    max_percentage = max(estimates)
    index = estimates.index(max_percentage)
    return (base_units[index], max_percentage)
