"""The planning functions as a user could write them for speed: the pure-Python
twin (tests/models/planning_model.py) with its locals typed in Cython's
pure-Python mode, compiled by planning_bench.py into a temporary folder and
never installed.

Amounts are C doubles. That gives the twin's answers for the benchmark's
settings (ints and doubles far inside 2**53, steps that are floats or small
ints), not in general: a huge int or another number type would lose its type.
Like the twin, it draws with `random.choice` and asks `Wheel_Pilot` for the
base units through the names bound in this module at every call, and makes the
same calls in the same order.
"""

import random

import cython
import Wheel_Pilot
from cython.cimports.libc.math import ceil

POCKETS = tuple(range(37))


@cython.cfunc
@cython.locals(number=cython.double, step=cython.double)
def round_up(number) -> cython.double:
    units = Wheel_Pilot.get_base_units("BCGame", "BCGame Roulette", "$")
    step = units[0]
    return ceil(number / step) * step


@cython.ccall
@cython.locals(base_unit=cython.double, initial_balance=cython.double, goal=cython.double,
               max_loss=cython.double, percentage=cython.double,
               initial_percentage=cython.double, balance=cython.double, counter=cython.long,
               last_balance=cython.double, initial_base_unit=cython.double,
               bet_amount=cython.double, raised=cython.double, result=cython.long)
def simulate(base_unit, initial_balance, goal, max_loss) -> cython.bint:
    percentage = 15
    initial_percentage = percentage
    balance = round(initial_balance, 2)
    counter = 0
    last_balance = round(initial_balance, 2)
    initial_base_unit = round(base_unit, 2)
    bet_amount = round(base_unit, 2)
    while balance - bet_amount >= initial_balance - max_loss and balance < initial_balance + goal:
        if counter == 0:
            bet_amount = initial_base_unit
        else:
            raised = round_up((1 + percentage / 100) * bet_amount)
            if balance + raised > round(last_balance + initial_base_unit, 2):
                bet_amount = round_up(last_balance + initial_base_unit - balance)
            else:
                bet_amount = round_up((1 + percentage / 100) * bet_amount)
            if balance - bet_amount < initial_balance - max_loss:
                break
        balance = round(balance - bet_amount, 2)
        result = random.choice(POCKETS)
        if 1 <= result <= 18:
            percentage = -100 * (initial_percentage / (100 + initial_percentage))
            balance = round(balance + 2 * bet_amount, 2)
            if balance >= last_balance:
                last_balance = balance
                counter = 0
            if counter > 0:
                counter -= 1
        else:
            counter += 1
            percentage = initial_percentage
    return balance >= initial_balance + goal


@cython.locals(result=cython.long, i=cython.long)
def Graded_Progression_Percentage(base_unit, initial_balance, goal, max_loss):
    print("Please wait while calculating the probability ...")
    result = 0
    for i in range(1000):
        if simulate(base_unit, initial_balance, goal, max_loss):
            result += 1
    return result * 100 / 1000
