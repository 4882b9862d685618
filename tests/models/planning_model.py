"""Pure-Python twin of the planning functions and the stake rounding they use.

Written the straightforward way, line by line as the strategy module behaves, so
that the tests can compare the module with it spin by spin and the benchmarks can
time the same work done by the interpreter. Like the module, it calls the
simulator, the rounding, ``random.choice`` and the host's ``get_base_units``
through the names bound in this module when each call is made.

``trace``, when given a list, receives one dict per spin after it is settled: the
pocket, the stake, the balance, the counter and the high-water mark, which the
module keeps to itself.
"""

import math
import random

import Wheel_Pilot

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


def Graded_Progression_Simulator(base_unit, initial_balance, goal, max_loss, *, trace=None):
    for name, amount in zip(AMOUNT_NAMES, (base_unit, initial_balance, goal, max_loss)):
        if not _finite(amount):
            raise ValueError(f"{name} must be a finite amount, not {amount!r}")
    percentage = 15
    initial_percentage = percentage
    balance = round(initial_balance, 2)
    counter = 0
    last_balance = round(initial_balance, 2)
    initial_base_unit = round(base_unit, 2)
    bet_amount = round(base_unit, 2)
    if not initial_base_unit > 0:
        raise ValueError(f"base_unit must round to a stake of at least 0.01, not {base_unit!r}")
    if not _moves_balance(balance, initial_base_unit):
        raise ValueError(f"a stake of {initial_base_unit!r} is too small to change a balance "
                         f"of {balance!r}: the session could never end")

    while balance - bet_amount >= initial_balance - max_loss and balance < initial_balance + goal:
        if counter == 0:
            bet_amount = round(base_unit, 2)
        else:
            if balance + round_number((1 + percentage / 100) * bet_amount,
                                      "BCGame", "BCGame Roulette", "$", "Up") > round(
                                          last_balance + initial_base_unit, 2):
                bet_amount = round_number(last_balance + initial_base_unit - balance,
                                          "BCGame", "BCGame Roulette", "$", "Up")
            else:
                bet_amount = round_number((1 + percentage / 100) * bet_amount,
                                          "BCGame", "BCGame Roulette", "$", "Up")
            if balance - bet_amount < initial_balance - max_loss:
                break
        balance = round(balance - bet_amount, 2)
        result = random.choice(range(37))
        if 1 <= result <= 18:
            percentage = -100 * (initial_percentage / (100 + initial_percentage))
            balance = round(balance + 2 * bet_amount, 2)
            if balance >= round(last_balance, 2):
                last_balance = balance
                counter = 0
            if counter > 0:
                counter = counter - 1
        else:
            counter = counter + 1
            percentage = initial_percentage
        if trace is not None:
            trace.append(dict(pocket=result, stake=bet_amount, balance=balance, counter=counter,
                              last_balance=last_balance))
    if balance >= initial_balance + goal:
        return "yes"
    return "no"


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
