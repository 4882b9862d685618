"""Pure-Python twin of the live session, ``Graded_Progression_Strategy``.

The form record, the bet's numbers, the table's signals, the chips, the records
and the mail as the strategy module handles them, around the rules' model
(progression.py) with the live rounding on the table's step, so that the tests
can compare the module with it host call by host call. Like the module, it
reaches the host, the clock, the environment, the date and its own helpers
through the names bound in this module when each call is made, so a test patches
both the same way.

``trace``, when given a list, receives one dict per betting phase and one for the
end: the stake, balances, counter and last high, which the module keeps to itself.
"""

import json
import math
import os
import time
from datetime import datetime

import Curve_View
import Wheel_Pilot

from .progression import ENDINGS, Progression

STRATEGY_NAME = "Graded Progression"
SUPPORT_ADDRESS_VARIABLE = "GRADED_PROGRESSION_SUPPORT_ADDRESS"
DEFAULT_SUPPORT_ADDRESS = "support@tallyhouse-roulette.example"

RED = [1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36]

OPTION_KEYS = [
    ("Graded Progression on Red", "red"),
    ("Graded Progression on Black", "black"),
    ("Graded Progression on Even", "even"),
    ("Graded Progression on Odd", "odd"),
    ("Graded Progression on 1-18", "low"),
    ("Graded Progression on 19-36", "high"),
]


def read_data_from_file(file_path):
    if os.stat(file_path).st_size == 0:
        return None
    with open(file_path, "r") as f:
        return json.load(f)


def process_graded_progression(data):
    return data.get("graded_progression_prog"), data.get("option_menu_graded_progression")


def round_number(number, casino, table, currency, direction):
    step = Wheel_Pilot.get_base_units(casino, table, currency)[0]
    q = number / step
    if direction == "Up":
        return math.ceil(q) * step
    if direction == "Down":
        return math.floor(q) * step
    raise ValueError("Direction must be 'Up' or 'Down'.")


def _read_form_record(file_path):
    """(record or None, whether the file held a record still being written)."""
    try:
        return read_data_from_file(file_path), False
    except json.JSONDecodeError:
        return None, True


def Graded_Progression_Strategy(casino, table, currency, base_unit, initial_balance, goal,
                                max_loss, number, to_addr, version, liveStats, *, trace=None):
    if round(base_unit, 2) <= 0:
        raise ValueError(f"base_unit must round to a stake of at least 0.01, not {base_unit!r}")
    start = time.time()

    if number == 0:
        user_data_path = os.path.join(os.getenv("APPDATA"), "Tallyhouse_Roulette")
        os.makedirs(user_data_path, exist_ok=True)
        file_path = os.path.join(user_data_path, "form_data.txt")
        data, incomplete = _read_form_record(file_path)
        if not incomplete:
            open(file_path, "w").close()
        while data is None:
            data, incomplete = _read_form_record(file_path)
        percentage = float(process_graded_progression(data)[0])
        option = process_graded_progression(data)[1]
        number = [percentage, option]

    function_map = {
        "red": Wheel_Pilot.click_on_red,
        "black": Wheel_Pilot.click_on_black,
        "even": Wheel_Pilot.click_on_even,
        "odd": Wheel_Pilot.click_on_odd,
        "low": Wheel_Pilot.click_on_first_half,
        "high": Wheel_Pilot.click_on_second_half,
    }
    result_map = {
        "red": RED,
        "black": [n for n in range(1, 37) if n not in RED],
        "even": list(range(2, 37, 2)),
        "odd": list(range(1, 37, 2)),
        "low": list(range(1, 19)),
        "high": list(range(19, 37)),
    }
    for label, key in OPTION_KEYS:
        if number[1] == label:
            number[1] = key
            break

    max_bets = Wheel_Pilot.max_bets(casino, table)
    max_color = max_bets[6]
    func = function_map.get(number[1])

    initial_balance = round(initial_balance, 2)
    goal = round(goal, 2)
    max_loss = round(max_loss, 2)
    spin = 1
    spins = []
    balances = []
    session = Progression(
        base_unit, initial_balance, goal, max_loss,
        rounding=lambda number, direction: round_number(number, casino, table, currency,
                                                        direction),
        percentage=number[0], live_rounding=True, table_max=max_color,
        la_partage=lambda: table in Wheel_Pilot.la_partage_tables(),
        wins=lambda pocket: pocket in result_map[number[1]])

    mute_called = False
    message_told = False
    while Wheel_Pilot.is_light(casino, table, number[1]):
        if not mute_called:
            Wheel_Pilot.mute(casino, table)
            mute_called = True
        if not message_told:
            Wheel_Pilot.speak_message()
            time.sleep(7)
            Wheel_Pilot.speak_message()
            message_told = True

    if liveStats:
        curve_view = Curve_View.CurveView("Live Stats", STRATEGY_NAME,
                                          "assets/Wheel_Pilot_logo.ico", initial_balance)
        curve_view.update_graph(STRATEGY_NAME, [0], [initial_balance], 0)
        curve_view.keep_alive()

    def lay_chips(amount):
        combination = Wheel_Pilot.find_best_combination(casino, table, currency, amount, version)
        for chip, count in combination.items():
            Wheel_Pilot.click_at_base_unit(casino, table, currency, chip, session.balance,
                                           initial_balance, version)
            for _ in range(count):
                func(casino, table)

    while session.stop() is None:
        if Wheel_Pilot.can_I_bet(casino, table, number[1]):
            spins.append(spin - 1)
            balances.append(session.balance)
            if liveStats:
                curve_view.update_graph(STRATEGY_NAME, spins, balances, round(session.stake, 2))
                curve_view.keep_alive()
            kind = session.choose_stake()
            if kind in ENDINGS:  # the new stake breaks the floor or the table maximum
                break
            # The base stake is laid as given, the others as rounded.
            lay_chips(base_unit if kind == "base" else session.stake)
            session.place()
            if trace is not None:
                trace.append({"kind": kind, "stake": session.stake, "balance": session.balance})
        if (Wheel_Pilot.bet_time_closed(casino, table, number[1])
                and Wheel_Pilot.can_I_bet(casino, table, number[1])):
            spin += 1
            session.settle(Wheel_Pilot.result_check(casino, table, 1))
            if trace is not None and trace:
                trace[-1].update(settled=session.balance, counter=session.counter,
                                 last_balance=session.last_balance)

    balance, bet_amount = session.balance, session.stake
    spins.append(spin - 1)
    balances.append(balance)
    if liveStats:
        curve_view.update_graph(STRATEGY_NAME, spins, balances, 0)
        curve_view.keep_alive()

    if balance >= initial_balance + goal:
        result = "Won"
    elif balance - bet_amount < initial_balance - max_loss and balance != initial_balance:
        result = "Lost"
    elif balance == initial_balance:
        result = "Tied"
    else:
        result = "Table Limit"
    if trace is not None:
        trace.append({"kind": "end", "stake": bet_amount, "balance": balance, "result": result})

    end = time.time()
    total_time = Wheel_Pilot.format_time(int(end - start))
    current_date = datetime.now()
    formatted_date = current_date.strftime("%d/%m/%Y")
    Wheel_Pilot.save_balance(spins)
    Wheel_Pilot.save_balance(balances)
    Wheel_Pilot.save_data([formatted_date, casino, STRATEGY_NAME, base_unit, initial_balance,
                           goal, balance, result, total_time])
    Wheel_Pilot.send_email(casino, table, to_addr, result, currency, base_unit, initial_balance,
                           balance, goal, total_time, STRATEGY_NAME,
                           from_addr=os.getenv(SUPPORT_ADDRESS_VARIABLE,
                                               DEFAULT_SUPPORT_ADDRESS))
    if liveStats:
        curve_view.run()
