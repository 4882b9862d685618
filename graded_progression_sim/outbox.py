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


def report_message(values, from_addr):
    """The message file of one report: ``values`` maps the names of REPORT_VALUES."""
    message = EmailMessage()
    message["From"] = str(from_addr)
    message["To"] = str(values["to_addr"])
    message["Subject"] = f"{values['strategy']} session at {values['casino']}: {values['result']}"
    message["Date"] = formatdate(localtime=True)
    message["Message-ID"] = make_msgid(domain="paper-trading.invalid")
    width = max(len(label) for label, _ in REPORT_LINES) + 2
    body = [f"{label + ':':<{width}}{_text(values[name])}" for label, name in REPORT_LINES]
    body += ["", "Written by the paper-trading table; this message was not sent."]
    message.set_content("\n".join(body) + "\n")
    return bytes(message)
