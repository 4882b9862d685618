"""The host's report e-mail, written as a message file instead of being sent."""

from email.message import EmailMessage
from email.utils import formatdate, make_msgid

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

#: The report values in the order in which the host's send_email takes them.
REPORT_VALUES = ("casino", "table", "to_addr", "result", "currency", "base_unit",
                 "initial_balance", "balance", "goal", "total_time", "strategy")


def _text(value):
    return repr(value) if isinstance(value, float) else str(value)


def report_message(values, from_addr, session=()):
    """The message file of one report: ``values`` maps the names of REPORT_VALUES;
    ``session`` adds (label, text) lines that the table knows of the session
    (its spins, why it ended, its seed) below the host's values."""
    message = EmailMessage()
    message["From"] = str(from_addr)
    message["To"] = str(values["to_addr"])
    message["Subject"] = f"{values['strategy']} session at {values['casino']}: {values['result']}"
    message["Date"] = formatdate(localtime=True)
    message["Message-ID"] = make_msgid(domain="paper-trading.invalid")
    lines = [(label, values[name]) for label, name in REPORT_LINES] + list(session)
    width = max(len(label) for label, _ in lines) + 2
    body = [f"{label + ':':<{width}}{_text(value)}" for label, value in lines]
    body += ["", "Written by the paper-trading table; this message was not sent."]
    # Plain 8-bit text, so that the file reads as it is: no line is near the
    # standard's limit of 998 characters.
    message.set_content("\n".join(body) + "\n", cte="7bit" if all(
        line.isascii() for line in body) else "8bit")
    return bytes(message)
