"""The planning estimate as a user could compile it for speed: the rules' Python
model (tests/models/progression.py) with the fixed table's stake rounding and
the shared generator's draw, compiled with Cython by planning_bench.py, this
file and the model side by side in a temporary folder, and never installed.

It keeps the interpreter's arithmetic, so it answers as the module does for any
amounts. Like the pure-Python twin, it draws with `random.choice` and asks
`Wheel_Pilot` for the base units through the names bound at every call, and
makes the same calls in the same order.
"""

import math
import random

import Wheel_Pilot
from progression import Progression, play

POCKETS = tuple(range(37))


def round_on_table(number, direction):
    """The fixed table's stake rounding, up after a loss as the simulator rounds."""
    step = Wheel_Pilot.get_base_units("BCGame", "BCGame Roulette", "$")[0]
    return math.ceil(number / step) * step


def draw():
    return random.choice(POCKETS)


def Graded_Progression_Percentage(base_unit, initial_balance, goal, max_loss):
    print("Please wait while calculating the probability ...")
    result = 0
    for _ in range(1000):
        session = Progression(base_unit, initial_balance, goal, max_loss,
                              rounding=round_on_table)
        if play(session, draw) == "goal":
            result += 1
    return result * 100 / 1000
