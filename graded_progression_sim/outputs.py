"""Where the simulated host puts what the strategy hands it: one data folder.

    <data>/records/sessions.csv        one row per session
    <data>/records/curve-<stamp>.csv   the balance curve of one session
    <data>/curves/curve-<stamp>.png    its picture
    <data>/outbox/<stamp>.eml          the report e-mail
    <data>/Tallyhouse_Roulette/        the per-user folder with form_data.txt
"""

from datetime import datetime
from pathlib import Path

from .curve import CurveView
from .outbox import Outbox
from .records import RecordStore

USER_FOLDER = "Tallyhouse_Roulette"
FORM_FILE = "form_data.txt"


def session_stamp(folder, now=None):
    """A name for one session's files that no earlier session in ``folder`` used."""
    base = (now or datetime.now()).strftime("%Y%m%d-%H%M%S")
    stamp, n = base, 1
    while (Path(folder, "records", f"curve-{stamp}.csv").exists()
           or Path(folder, "outbox", f"{stamp}.eml").exists()
           or Path(folder, "curves", f"curve-{stamp}.png").exists()):
        n += 1
        stamp = f"{base}-{n}"
    return stamp


class HostOutputs:
    def __init__(self, folder, *, stamp=None, window=False, currency=""):
        self.folder = Path(folder)
        self.stamp = stamp or session_stamp(self.folder)
        self.records = RecordStore(self.folder / "records", self.stamp)
        self.outbox = Outbox(self.folder / "outbox", self.stamp)
        self.png_path = self.folder / "curves" / f"curve-{self.stamp}.png"
        self.window = window
        self.currency = currency
        self.views = []

    @property
    def user_folder(self):
        return self.folder / USER_FOLDER

    def save_balance(self, values):
        self.records.save_balance(values)

    def save_data(self, record):
        self.records.save_data(record)

    def send_email(self, *values, from_addr):
        return self.outbox.send_email(*values, from_addr=from_addr)

    def curve_view(self, title, strategy_name, icon_path, initial_balance):
        view = CurveView(title, strategy_name, icon_path, initial_balance,
                         png_path=self.png_path, window=self.window, currency=self.currency)
        self.views.append(view)
        return view
