"""The host's report e-mail, written as a message file instead of being sent."""

from email.message import EmailMessage
from email.utils import formatdate, make_msgid
from pathlib import Path

#: Lines of the message body: label, then the name of the report value.
REPORT_LINES = (
    ("Strategy", "strategy"),
    ("Casino", "casino"),
    ("Table", "table"),
    ("Currency", "currency"),
    ("Result", "result"),
    ("Base unit", "base_unit"),
    ("Initial balance", "initial_balance"),
    ("Final balance", "balance"),
    ("Goal", "goal"),
    ("Duration", "total_time"),
)


def _text(value):
    return repr(value) if isinstance(value, float) else str(value)


class Outbox:
    """Writes each report e-mail to ``<folder>/<stamp>.eml``."""

    def __init__(self, folder, stamp):
        self.folder = Path(folder)
        self.stamp = stamp
        self.sent = []

    def _next_path(self):
        suffix = f"-{len(self.sent) + 1}" if self.sent else ""
        return self.folder / f"{self.stamp}{suffix}.eml"

    def send_email(self, casino, table, to_addr, result, currency, base_unit, initial_balance,
                   balance, goal, total_time, strategy, *, from_addr):
        values = dict(casino=casino, table=table, result=result, currency=currency,
                      base_unit=base_unit, initial_balance=initial_balance, balance=balance,
                      goal=goal, total_time=total_time, strategy=strategy)
        message = EmailMessage()
        message["From"] = str(from_addr)
        message["To"] = str(to_addr)
        message["Subject"] = f"{strategy} session at {casino}: {result}"
        message["Date"] = formatdate(localtime=True)
        message["Message-ID"] = make_msgid(domain="paper-trading.invalid")
        width = max(len(label) for label, _ in REPORT_LINES) + 2
        body = [f"{label + ':':<{width}}{_text(values[name])}" for label, name in REPORT_LINES]
        body += ["", "Written by the paper-trading table; this message was not sent."]
        message.set_content("\n".join(body) + "\n")
        path = self._next_path()
        self.folder.mkdir(parents=True, exist_ok=True)
        path.write_bytes(bytes(message))
        self.sent.append(path)
        return path
