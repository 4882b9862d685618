"""A scripted host: answers every host operation from a script and records each
call, in order, with its arguments."""

from collections import deque


class Call(tuple):
    """(name, args, kwargs) of one host call."""

    __slots__ = ()

    def __new__(cls, name, args, kwargs=None):
        return super().__new__(cls, (name, tuple(args), dict(kwargs or {})))

    name = property(lambda self: self[0])
    args = property(lambda self: self[1])
    kwargs = property(lambda self: self[2])


def _answers(value):
    """A fixed answer, a callable, or a sequence of answers taken in turn."""
    if callable(value):
        return value
    if isinstance(value, (list, tuple, deque)) and not isinstance(value, str):
        queue = deque(value)

        def next_answer(*args):
            if not queue:
                raise AssertionError("the script has no answer left")
            return queue.popleft()

        return next_answer
    return lambda *args: value


class CurveViewRecorder:
    def __init__(self, host, args):
        self.host = host
        self.args = args

    def update_graph(self, strategy_name, x_values, y_values, stake):
        # Copies: the session keeps growing its own lists afterwards.
        self.host.record("update_graph", (strategy_name, list(x_values), list(y_values), stake))
        self.host.graph_lists.append((x_values, y_values))

    def keep_alive(self):
        self.host.record("keep_alive", ())

    def run(self):
        self.host.record("run", ())


class ScriptedHost:
    """Answers are scripted per operation; every call lands in ``calls``.

    base_units: mapping (casino, table, currency) -> list, or one list for all.
    Sequence answers (``is_light`` and the like) are consumed one per call.
    ``fail`` maps an operation name to an exception raised when it is called.
    ``graph_lists`` and ``saved_lists`` keep the very lists handed to
    ``update_graph`` and ``save_balance`` (``calls`` holds copies).
    """

    def __init__(self, *, base_units=None, max_bets=None, is_light=False, can_I_bet=True,
                 bet_time_closed=True, result_check=1, la_partage_tables=(),
                 find_best_combination=None, format_time=None, record_random=False):
        self.calls = []
        self.graph_lists = []
        self.saved_lists = []
        self.fail = {}
        self.base_units = base_units if base_units is not None else [0.01, 0.1, 1, 5]
        self._max_bets = max_bets if max_bets is not None else [1, 5, 10, 50, 100, 500, 1000]
        self._is_light = _answers(is_light)
        self._can_I_bet = _answers(can_I_bet)
        self._bet_time_closed = _answers(bet_time_closed)
        self._result_check = _answers(result_check)
        self._la_partage = la_partage_tables
        self._combination = find_best_combination or (lambda c, t, cur, amount, v: {amount: 1})
        self._format_time = format_time or (lambda seconds: f"{seconds}s")

    def record(self, name, args, kwargs=None):
        self.calls.append(Call(name, args, kwargs))
        if name in self.fail:
            raise self.fail[name]

    def names(self):
        return [c.name for c in self.calls]

    # Wheel_Pilot
    def get_base_units(self, casino, table, currency):
        self.record("get_base_units", (casino, table, currency))
        units = self.base_units
        if isinstance(units, dict):
            return units[(casino, table, currency)]
        return units

    def max_bets(self, casino, table):
        self.record("max_bets", (casino, table))
        return self._max_bets

    def is_light(self, casino, table, bet):
        self.record("is_light", (casino, table, bet))
        return self._is_light(casino, table, bet)

    def mute(self, casino, table):
        self.record("mute", (casino, table))

    def speak_message(self):
        self.record("speak_message", ())

    def click_on(self, spot, casino, table):
        self.record("click_on_" + spot, (casino, table))

    def can_I_bet(self, casino, table, bet):
        self.record("can_I_bet", (casino, table, bet))
        return self._can_I_bet(casino, table, bet)

    def find_best_combination(self, casino, table, currency, amount, version):
        self.record("find_best_combination", (casino, table, currency, amount, version))
        return self._combination(casino, table, currency, amount, version)

    def click_at_base_unit(self, casino, table, currency, chip, balance, initial_balance, version):
        self.record("click_at_base_unit",
                    (casino, table, currency, chip, balance, initial_balance, version))

    def bet_time_closed(self, casino, table, bet):
        self.record("bet_time_closed", (casino, table, bet))
        return self._bet_time_closed(casino, table, bet)

    def result_check(self, casino, table, which):
        self.record("result_check", (casino, table, which))
        return self._result_check(casino, table, which)

    def la_partage_tables(self):
        self.record("la_partage_tables", ())
        return self._la_partage

    def format_time(self, seconds):
        self.record("format_time", (seconds,))
        return self._format_time(seconds)

    def save_balance(self, values):
        self.record("save_balance", (list(values),))
        self.saved_lists.append(values)

    def save_data(self, record):
        self.record("save_data", (list(record),))

    def send_email(self, *values, from_addr):
        self.record("send_email", values, {"from_addr": from_addr})

    # Curve_View
    def curve_view(self, title, strategy_name, icon_path, initial_balance):
        self.record("CurveView", (title, strategy_name, icon_path, initial_balance))
        return CurveViewRecorder(self, (title, strategy_name, icon_path, initial_balance))
