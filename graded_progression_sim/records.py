"""The host's session storage: CSV files in the data folder's records folder.

``sessions.csv`` gains one row per finished session (the host's nine-element
session record); each session's balance curve goes to its own
``curve-<stamp>.csv`` with one row per point.
"""

import csv
from pathlib import Path

SESSION_COLUMNS = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                   "final_balance", "result", "duration")
CURVE_COLUMNS = ("spin", "balance")


def _cell(value):
    # repr keeps a float's shortest exact text (1.1500000000000001 stays so).
    return repr(value) if isinstance(value, float) else str(value)


class RecordStore:
    """Receives ``save_balance`` and ``save_data`` for one session."""

    def __init__(self, folder, stamp):
        self.folder = Path(folder)
        self.sessions_path = self.folder / "sessions.csv"
        self.curve_path = self.folder / f"curve-{stamp}.csv"
        # The curve arrives as two lists, x values first, then the balances.
        self.curve_lists = []
        self.records = []

    @property
    def spins(self):
        return self.curve_lists[0] if self.curve_lists else []

    @property
    def balances(self):
        return self.curve_lists[1] if len(self.curve_lists) > 1 else []

    def save_balance(self, values):
        values = list(values)
        if len(self.curve_lists) == 2:
            self.curve_lists = []
        self.curve_lists.append(values)
        # Written at each call, so that a session that stops between the two
        # lists still leaves its x values behind.
        columns = CURVE_COLUMNS[:len(self.curve_lists)]
        self.folder.mkdir(parents=True, exist_ok=True)
        with open(self.curve_path, "w", newline="", encoding="utf-8") as file:
            writer = csv.writer(file)
            writer.writerow(columns)
            for row in zip(*self.curve_lists):
                writer.writerow([_cell(v) for v in row])

    def save_data(self, record):
        record = list(record)
        if len(record) != len(SESSION_COLUMNS):
            raise ValueError(f"a session record has {len(SESSION_COLUMNS)} values, "
                             f"not {len(record)}")
        self.folder.mkdir(parents=True, exist_ok=True)
        new_file = not self.sessions_path.exists() or self.sessions_path.stat().st_size == 0
        with open(self.sessions_path, "a", newline="", encoding="utf-8") as file:
            writer = csv.writer(file)
            if new_file:
                writer.writerow(SESSION_COLUMNS)
            writer.writerow([_cell(v) for v in record])
        self.records.append(record)
