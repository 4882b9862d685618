"""The report page of a data folder: one self-contained HTML file.

``read_sessions`` joins the two record files by their session key;
``summarise`` counts, sums and sets the odds engine's prediction beside the
sessions of the most played setting; ``page`` writes the HTML, with its
pictures embedded as ``data:`` addresses and its styles inline, so that it
needs neither the data folder nor a network to be read. Every figure on the
page carries an ``id`` (``sessions-played``, ``wins``, ``win-share``, ...), so
that it can be read back from the page's text.
"""

import base64
import csv
import html
import io
import math
from collections import Counter
from dataclasses import dataclass, field
from datetime import datetime

from ..readings.amounts import counted, money
from .pictures import GOAL_COLOUR, LOSS_COLOUR, escaped, new_figure, png_bytes, round_ticks
from ..files.records import (DETAIL_COLUMNS, RECORD_ENCODING, SESSION_COLUMNS, UNFINISHED,
                             header_problem)
from ..shared_constants import wilson_interval

#: The outcomes the records hold, and how the page counts them.
WON, LOST = "Won", "Lost"

#: Bins of the profit histogram.
PROFIT_BINS = 24


@dataclass
class Session:
    """One session of the records, with both files' values."""

    key: str
    started: str
    casino: str
    table: str
    currency: str
    bet: str
    percentage: float
    base_unit: float
    balance: float
    goal: float
    max_loss: float | None
    seed: str
    spins: int
    final_balance: float
    result: str
    reason: str

    @property
    def profit(self):
        return round(self.final_balance - self.balance, 2)

    @property
    def setting(self):
        """What the odds engine needs to predict this session."""
        return (self.casino, self.table, self.currency, self.base_unit, self.balance,
                self.goal, self.max_loss, self.percentage)


class RecordsUnreadable(ValueError):
    """Record files the report cannot read."""


def _number(text, what, key):
    try:
        value = float(text)
    except ValueError:
        raise RecordsUnreadable(f"session {key}: {what} {text!r} is not a number") from None
    if not math.isfinite(value):
        raise RecordsUnreadable(f"session {key}: {what} {text!r} is not a finite number")
    return value


def _rows(path, columns, skipped):
    """The rows of the record file ``path`` as dictionaries with their row
    numbers (the header is row 1), blank lines left out; a row of another
    length is noted in ``skipped`` and left out."""
    with open(path, encoding=RECORD_ENCODING, newline="") as file:
        reader = csv.reader(file)
        header = next(filter(None, reader), None)
        if header is None:
            return []
        if tuple(header) != tuple(columns):
            raise RecordsUnreadable(header_problem(path.name, header, columns))
        rows = []
        for values in reader:
            if not values:
                continue
            if len(values) != len(columns):
                skipped.append(f"row {reader.line_num} of {path.name} has {len(values)} "
                               f"values, not {len(columns)}")
                continue
            rows.append(dict(zip(columns, values)))
        return rows


def read_records(records):
    """The sessions of a data folder's ``records`` folder, oldest first, and
    what was left out: a line for each row that cannot be read or that has no
    row of the same session in the other file (one deleted in a spreadsheet,
    say), so that the rest can still be shown."""
    skipped = []
    hosts = {row["session"]: row
             for row in _rows(records / "sessions.csv", SESSION_COLUMNS, skipped)}
    details = _rows(records / "sessions-detail.csv", DETAIL_COLUMNS, skipped)
    sessions = []
    for detail in details:
        key = detail["session"]
        host = hosts.pop(key, None)
        if host is None:
            skipped.append(f"session {key} is in sessions-detail.csv only")
            continue
        try:
            sessions.append(_session(key, host, detail))
        except RecordsUnreadable as error:
            skipped.append(str(error))
    skipped += [f"session {key} is in sessions.csv only" for key in hosts]
    # The start is kept to the second; sessions of the same second stay in the
    # order their rows were appended (the sort is stable), not in the order of
    # their keys' random parts.
    sessions.sort(key=lambda s: s.started)
    return sessions, skipped


def read_sessions(records):
    """The sessions of a data folder's ``records`` folder that can be read, oldest first."""
    return read_records(records)[0]


def _session(key, host, detail):
    return Session(
        key=key, started=detail["timestamp"], casino=detail["casino"],
        table=detail["table"], currency=detail["currency"], bet=detail["bet"],
        percentage=_number(detail["percentage"], "percentage", key),
        base_unit=_number(host["base_unit"], "base unit", key),
        balance=_number(host["initial_balance"], "initial balance", key),
        goal=_number(host["goal"], "goal", key),
        # A detail row without a max loss is read without one.
        max_loss=(_number(detail["max_loss"], "max loss", key) if detail["max_loss"]
                  else None),
        seed=detail["seed"], spins=int(_number(detail["spins"], "spins", key)),
        final_balance=_number(host["final_balance"], "final balance", key),
        result=host["result"], reason=detail["reason"])


@dataclass
class Prediction:
    """The odds engine's answer for one setting, beside the sessions played at it."""

    setting: tuple
    sessions: list
    success: float
    success_low: float
    success_high: float
    exact: bool
    engine_sessions: int
    expected_profit: float
    profits: list          # (profit, probability) of a session's final balance


@dataclass
class Summary:
    """The page's figures. The money (total profit, profit per session, the
    bankroll) counts every session; the share won, its interval and the
    comparison with the engine count only the sessions that ended by their
    own rules, for a session stopped or cut short was neither won nor lost."""

    sessions: list
    currency: str
    won: int = 0
    lost: int = 0
    other: Counter = field(default_factory=Counter)
    total_profit: float = 0.0
    prediction: Prediction | None = None
    left_out: Counter = field(default_factory=Counter)   # sessions in other currencies
    skipped: list = field(default_factory=list)          # rows that cannot be read or paired

    @property
    def played(self):
        return len(self.sessions)

    @property
    def finished(self):
        """The sessions that ended by their own rules."""
        return [s for s in self.sessions if s.result not in UNFINISHED]

    @property
    def unfinished(self):
        """How many sessions were stopped or cut short, by outcome."""
        return Counter(s.result for s in self.sessions if s.result in UNFINISHED)

    @property
    def win_share(self):
        finished = len(self.finished)
        return self.won / finished if finished else None

    @property
    def win_interval(self):
        finished = len(self.finished)
        return wilson_interval(self.won, finished) if finished else None

    @property
    def per_session(self):
        return round(self.total_profit / self.played, 2)


def summarise(sessions, predict=None, skipped=()):
    """The page's figures; ``predict(setting)`` gives the engine's answer for the
    most played setting (None leaves it out), beside the sessions at it that
    ended by their own rules. The counts and sums are over the sessions in the
    most played currency; the others are only listed."""
    currency = Counter(s.currency for s in sessions).most_common(1)[0][0]
    mine = [s for s in sessions if s.currency == currency]
    summary = Summary(sessions=mine, currency=currency, skipped=list(skipped),
                      left_out=Counter(s.currency for s in sessions if s.currency != currency))
    for s in mine:
        if s.result == WON:
            summary.won += 1
        elif s.result == LOST:
            summary.lost += 1
        else:
            summary.other[s.result] += 1
    summary.total_profit = round(sum(s.profit for s in mine), 2)
    if predict is not None:
        # A session whose max loss the records do not hold cannot be predicted.
        finished = summary.finished
        settings = Counter(s.setting for s in finished if s.max_loss is not None)
        if settings:
            setting, count = settings.most_common(1)[0]
            played = [s for s in finished if s.setting == setting]
            summary.prediction = predict(setting, played)
    return summary


def unfinished_text(summary):
    """The sessions that did not end by their own rules: "19 stopped by the
    user, 1 cut short"."""
    return ", ".join(f"{n} {result.lower()}" for result, n in sorted(summary.unfinished.items()))


def skipped_text(summary, limit=5):
    """The rows left out, the first ``limit`` of them named."""
    named = "; ".join(summary.skipped[:limit])
    more = len(summary.skipped) - limit
    return named + (f"; and {more:,} more" if more > 0 else "")


# ----------------------------------------------------------------------------
# Pictures

def _data_uri(png):
    return "data:image/png;base64," + base64.b64encode(png).decode("ascii")


def bankroll_png(summary):
    """The running total of the profit, session after session."""
    figure = new_figure((8, 3.6))
    axes = figure.add_subplot()
    totals, running = [0.0], 0.0
    for s in summary.sessions:
        running += s.profit
        totals.append(round(running, 2))
    axes.plot(range(len(totals)), totals, color="#1f6feb", marker="o" if len(totals) <= 60
              else None, markersize=3, linewidth=1.6)
    axes.axhline(0, color="#6e7781", linestyle=":", linewidth=1)
    axes.set_xlabel("sessions played")
    axes.set_ylabel(escaped(f"total profit ({summary.currency})"))
    axes.set_title(escaped(f"Bankroll across {counted(len(summary.sessions), 'session')}: "
                           f"{money(summary.total_profit, summary.currency)} in all"))
    axes.grid(True, alpha=0.3)
    round_ticks(axes, integer_x=True)
    return png_bytes(figure)


def profits_png(summary):
    """The sessions' profits as a histogram, with the engine's expected counts."""
    prediction = summary.prediction
    played = prediction.sessions
    profits = [s.profit for s in played]
    predicted = [(p, q) for p, q in prediction.profits if q > 0]
    low = min(profits + [p for p, _ in predicted])
    high = max(profits + [p for p, _ in predicted])
    width = max((high - low) / PROFIT_BINS, 0.01)
    edges = [low + i * width for i in range(PROFIT_BINS + 1)]

    def bin_of(value):
        return min(int((value - low) / width), PROFIT_BINS - 1)

    seen = [0] * PROFIT_BINS
    for p in profits:
        seen[bin_of(p)] += 1
    expected = [0.0] * PROFIT_BINS
    for p, q in predicted:
        expected[bin_of(p)] += q * len(played)
    figure = new_figure((8, 3.8))
    axes = figure.add_subplot()
    colours = [GOAL_COLOUR if edges[i] + width / 2 >= 0 else LOSS_COLOUR
               for i in range(PROFIT_BINS)]
    axes.bar(edges[:-1], seen, width=width, align="edge", color=colours, alpha=0.75)
    line, = axes.step([e + width / 2 for e in edges[:-1]], expected, where="mid",
                      color="#24292f", linewidth=1.4)
    from .figure import Patch

    # The legend names both colours of the bars: a profit and a loss.
    handles = [Patch(color=GOAL_COLOUR, alpha=0.75), Patch(color=LOSS_COLOUR, alpha=0.75), line]
    labels = ["your sessions with a profit", "your sessions with a loss",
              "the odds engine's expectation"]
    axes.set_xlabel(escaped(f"profit of a session ({summary.currency})"))
    axes.set_ylabel("sessions")
    axes.set_title(escaped("Session profits beside the odds engine, "
                           + counted(len(played), "session")))
    axes.legend(handles, labels, fontsize=8, frameon=False)
    axes.grid(True, axis="y", alpha=0.3)
    round_ticks(axes, integer_y=True)
    return png_bytes(figure)


# ----------------------------------------------------------------------------
# The page

def _percent(share):
    return f"{100 * share:.1f}%"


STYLE = """
body { font-family: system-ui, sans-serif; margin: 2em auto; max-width: 76em; color: #24292f;
       padding: 0 1em; }
h1 { font-size: 1.6em; margin-bottom: 0.2em; }
p.lead { color: #57606a; margin-top: 0; }
dl.figures { display: grid; grid-template-columns: max-content auto; gap: 0.3em 1.5em; }
dl.figures dt { color: #57606a; }
dl.figures dd { margin: 0; font-weight: 600; font-variant-numeric: tabular-nums; }
img { max-width: 100%; height: auto; display: block; margin: 1em 0; }
table { border-collapse: collapse; font-size: 0.9em; width: 100%; }
th, td { padding: 0.25em 0.6em; border-bottom: 1px solid #d0d7de; text-align: left; }
td.number, th.number { text-align: right; font-variant-numeric: tabular-nums;
                       white-space: nowrap; }
td.reason { min-width: 14em; }
div.wide { overflow-x: auto; }
td.won { color: #1a7f37; font-weight: 600; } td.lost { color: #cf222e; font-weight: 600; }
.verdict { padding: 0.6em 1em; background: #f6f8fa; border-left: 4px solid #1f6feb; }
"""


def _figure_row(label, ident, text):
    return f"<dt>{html.escape(label)}</dt><dd id=\"{ident}\">{html.escape(text)}</dd>"


def _setting_text(setting):
    casino, table, currency, base_unit, balance, goal, max_loss, percentage = setting
    return (f"{table} at {casino}: base unit {money(base_unit, currency)}, balance "
            f"{money(balance, currency)}, goal {money(goal, currency)}, max loss "
            f"{money(max_loss, currency)}, raise {percentage:g}% after a loss")


def verdict(summary):
    """Whether the sessions' share of goals reached fits the engine's chance."""
    prediction = summary.prediction
    played = prediction.sessions
    won = sum(1 for s in played if s.result == WON)
    low, high = wilson_interval(won, len(played))
    inside = low <= prediction.success <= high
    fits = ("That is ordinary luck: the engine's chance lies inside the interval."
            if inside else
            "The engine's chance lies outside the interval: luck this far from it comes "
            "about 1 time in 20 by chance alone.")
    return (f"At the most played setting you reached the goal in {won} of {len(played)} "
            f"sessions that ended by their own rules ({_percent(won / len(played))}, 95% interval {_percent(low)} to "
            f"{_percent(high)}); the odds engine gives {_percent(prediction.success)}. "
            + fits), inside


def left_out_text(summary):
    """The sessions in other currencies than the page's: "1 session in $, 2
    sessions in €"."""
    return ", ".join(counted(n, "session") + f" in {c}"
                     for c, n in sorted(summary.left_out.items()))


def page(summary, *, folder_name, made=None):
    """The report page's HTML text."""
    made = made or datetime.now().astimezone()
    currency = summary.currency
    others = ", ".join(f"{count} {result.lower()}" for result, count in
                       sorted(summary.other.items()) if result not in UNFINISHED) or "none"
    finished = len(summary.finished)
    judged = f"of the {counted(finished, 'session')} that ended by their own rules"
    if finished:
        low, high = summary.win_interval
        share, interval = (f"{_percent(summary.win_share)} {judged}",
                           f"{_percent(low)} to {_percent(high)}")
    else:
        share = interval = "none: no session ended by its own rules"
    figures = [
        _figure_row("Sessions played", "sessions-played", f"{summary.played}"),
        _figure_row("Ended by their own rules", "finished", f"{finished}"),
        _figure_row("Stopped or cut short (not judged)", "unfinished",
                    unfinished_text(summary) or "none"),
        _figure_row("Goal reached (won)", "wins", f"{summary.won}"),
        _figure_row("Lost", "losses", f"{summary.lost}"),
        _figure_row("Other endings", "others", others),
        _figure_row("Share won", "win-share", share),
        _figure_row("95% interval of the share won", "win-interval", interval),
        _figure_row("Total profit", "total-profit", money(summary.total_profit, currency)),
        _figure_row("Profit per session", "profit-per-session",
                    money(summary.per_session, currency)),
    ]
    parts = [
        "<!DOCTYPE html>", "<html lang=\"en\">", "<head>", "<meta charset=\"utf-8\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        f"<title>Graded Progression sessions: {html.escape(folder_name)}</title>",
        f"<style>{STYLE}</style>", "</head>", "<body>",
        "<h1>Graded Progression: your sessions</h1>",
        f"<p class=\"lead\">From the data folder {html.escape(folder_name)}, "
        f"{made.strftime('%d %B %Y %H:%M')}; amounts in {html.escape(currency)}.</p>",
        *([f"<p id=\"left-out\">Not counted here: {html.escape(left_out_text(summary))}, "
           "played in another currency.</p>"] if summary.left_out else []),
        *([f"<p id=\"skipped\">Left out, as the record files do not pair or hold them: "
           f"{html.escape(skipped_text(summary, limit=50))}.</p>"] if summary.skipped else []),
        "<dl class=\"figures\">", *figures, "</dl>",
        "<h2>Bankroll across sessions</h2>",
        f"<img id=\"bankroll\" alt=\"The total profit after each session\" "
        f"src=\"{_data_uri(bankroll_png(summary))}\">",
    ]
    prediction = summary.prediction
    if prediction is not None:
        text, inside = verdict(summary)
        how = ("solved exactly" if prediction.exact
               else f"{prediction.engine_sessions:,} simulated sessions")
        parts += [
            "<h2>Session profits beside the odds engine</h2>",
            f"<p id=\"setting\">The most played setting: "
            f"{html.escape(_setting_text(prediction.setting))} "
            f"({counted(len(prediction.sessions), 'session')} that ended by their own rules"
            f"{'; those stopped or cut short are not judged' if summary.unfinished else ''})."
            f" The engine plays the table's live rules ({how}).</p>",
            f"<img id=\"profits\" alt=\"A histogram of the sessions' profits beside the odds "
            f"engine's expected counts\" src=\"{_data_uri(profits_png(summary))}\">",
            "<dl class=\"figures\">",
            _figure_row("The engine's chance of the goal", "engine-chance",
                        _percent(prediction.success)),
            _figure_row("The engine's expected profit per session", "engine-profit",
                        money(prediction.expected_profit, currency)),
            "</dl>",
            f"<p class=\"verdict\" id=\"verdict\" data-ordinary=\"{str(inside).lower()}\">"
            f"{html.escape(text)}</p>",
        ]
    parts += ["<h2>The sessions</h2>", _sessions_table(summary), "</body>", "</html>"]
    return "\n".join(parts) + "\n"


def _sessions_table(summary):
    columns = [("Started", False), ("Table", False), ("Base unit", True), ("Balance", True),
               ("Goal", True), ("Max loss", True), ("Outcome", False), ("Spins", True),
               ("Final balance", True), ("Profit", True), ("Seed", True), ("Why it ended", False)]
    head = "".join(f"<th{' class=\"number\"' if number else ''}>{html.escape(name)}</th>"
                   for name, number in columns)
    rows = []
    for s in summary.sessions:
        m = lambda value: money(value, s.currency)  # noqa: E731
        cells = [(s.started.replace("T", " ")[:19], False), (f"{s.table} at {s.casino}", False),
                 (m(s.base_unit), True), (m(s.balance), True), (m(s.goal), True),
                 (m(s.max_loss) if s.max_loss is not None else "-", True), (s.result, False),
                 (f"{s.spins:,}", True),
                 (m(s.final_balance), True), (m(s.profit), True), (s.seed or "-", True),
                 (s.reason, False)]
        kinds = ["number" if number else "" for _, number in cells]
        kinds[6] = "won" if s.result == WON else "lost" if s.result == LOST else ""
        kinds[-1] = "reason"
        rows.append("<tr>" + "".join(
            f"<td{f' class=\"{kind}\"' if kind else ''}>{html.escape(text)}</td>"
            for (text, _), kind in zip(cells, kinds)) + "</tr>")
    return (f"<div class=\"wide\"><table id=\"sessions\"><thead><tr>{head}</tr></thead><tbody>"
            + "\n".join(rows) + "</tbody></table></div>")
