"""Stand-in for the host's main module.

Every casino-facing operation the strategy module calls, with the host's
argument order; each one forwards to the active backend (``_host_backend``).
"""

import _host_backend

# The last answer of get_base_units, kept while the active backend keeps its
# answers: the strategy asks for the base units at every stake it rounds, with
# the same three texts each time. A call that names the very same text objects
# gets the kept list back; any other asks the backend (and is kept in turn).
_NOTHING = object()
_kept_casino = _kept_table = _kept_currency = _NOTHING
_kept_answer = None


def _forget():
    global _kept_casino, _kept_table, _kept_currency, _kept_answer
    _kept_casino = _kept_table = _kept_currency = _NOTHING
    _kept_answer = None


_host_backend.on_change.append(_forget)


def get_base_units(casino, table, currency):
    global _kept_casino, _kept_table, _kept_currency, _kept_answer
    if casino is _kept_casino and table is _kept_table and currency is _kept_currency:
        return _kept_answer
    backend = _host_backend.active()
    answer = backend.get_base_units(casino, table, currency)
    if getattr(backend, "keeps_base_units", False):
        _kept_casino, _kept_table, _kept_currency, _kept_answer = casino, table, currency, answer
    return answer


def max_bets(casino, table):
    return _host_backend.active().max_bets(casino, table)


def is_light(casino, table, bet):
    return _host_backend.active().is_light(casino, table, bet)


def mute(casino, table):
    return _host_backend.active().mute(casino, table)


def speak_message():
    return _host_backend.active().speak_message()


def click_on_red(casino, table):
    return _host_backend.active().click_on("red", casino, table)


def click_on_black(casino, table):
    return _host_backend.active().click_on("black", casino, table)


def click_on_even(casino, table):
    return _host_backend.active().click_on("even", casino, table)


def click_on_odd(casino, table):
    return _host_backend.active().click_on("odd", casino, table)


def click_on_first_half(casino, table):
    return _host_backend.active().click_on("low", casino, table)


def click_on_second_half(casino, table):
    return _host_backend.active().click_on("high", casino, table)


def can_I_bet(casino, table, bet):
    return _host_backend.active().can_I_bet(casino, table, bet)


def find_best_combination(casino, table, currency, amount, version):
    return _host_backend.active().find_best_combination(casino, table, currency, amount, version)


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    return _host_backend.active().click_at_base_unit(
        casino, table, currency, chip, balance, initial_balance, version
    )


def bet_time_closed(casino, table, bet):
    return _host_backend.active().bet_time_closed(casino, table, bet)


def result_check(casino, table, which):
    return _host_backend.active().result_check(casino, table, which)


def la_partage_tables():
    return _host_backend.active().la_partage_tables()


def format_time(seconds):
    return _host_backend.active().format_time(seconds)


def save_balance(values):
    return _host_backend.active().save_balance(values)


def save_data(record):
    return _host_backend.active().save_data(record)


def send_email(casino, table, to_addr, result, currency, base_unit, initial_balance, balance,
               goal, total_time, strategy, *, from_addr):
    return _host_backend.active().send_email(
        casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal,
        total_time, strategy, from_addr=from_addr,
    )
