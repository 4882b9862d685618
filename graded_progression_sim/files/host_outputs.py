"""What the simulated host keeps of a session: the curve, the session record,
the report e-mail and the live graph, held until the tool writes them.

The strategy hands its report over at the end of a session; the tool writes it
into the data folder only once the session has ended, all files together:

    <data>/records/sessions.csv          one row per session (the host's record)
    <data>/records/sessions-detail.csv   one row per session, with its details
    <data>/records/curve-<key>.csv       the balance curve of one session
    <data>/curves/curve-<key>.png        its picture
    <data>/outbox/<key>.eml              the report e-mail
"""

from .outbox import REPORT_VALUES
from .records import check_session_record


class HostOutputs:
    """Receives the host's output operations of one session.

    ``make_view(title, strategy_name, icon_path, initial_balance)`` makes the
    live graph when the strategy asks for one.
    """

    def __init__(self, make_view=None):
        self.make_view = make_view
        self.curve_lists = []      # the x values, then the balances
        self.records = []          # nine-value session records
        self.emails = []           # (report values by name, from_addr)
        self.views = []

    @property
    def spins(self):
        return self.curve_lists[0] if self.curve_lists else []

    @property
    def balances(self):
        return self.curve_lists[1] if len(self.curve_lists) > 1 else []

    def save_balance(self, values):
        if len(self.curve_lists) == 2:
            self.curve_lists = []
        self.curve_lists.append(list(values))

    def save_data(self, record):
        self.records.append(check_session_record(record))

    def send_email(self, *values, from_addr):
        self.emails.append((dict(zip(REPORT_VALUES, values, strict=True)), from_addr))

    def curve_view(self, title, strategy_name, icon_path, initial_balance):
        if self.make_view is None:
            raise RuntimeError("CurveView: this host has no live graph")
        view = self.make_view(title, strategy_name, icon_path, initial_balance)
        self.views.append(view)
        return view
