"""``tables``: the casino list, one line per casino, table and currency."""

import unicodedata

from ..cli.arguments import add_casinos_option, load_casinos
from ..cli.parser import add_command
from ..readings.amounts import plain


def register(commands):
    parser = add_command(
        commands, "tables", run, json_output=True,
        help="list the casinos, tables and currencies to play at",
        description="Lists every table of the casino list with its stake step, its chips, "
                    "its maximum stake on an even chance, its wheel's zeros (1, or 2 for a "
                    "double-zero wheel with 0 and 00) and whether it is a La Partage "
                    "table. Pick one with --casino, --table and --currency.")
    add_casinos_option(parser)
    return parser


COLUMNS = ("casino", "table", "currency", "step", "chips", "maximum stake", "zeros",
           "La Partage")
NUMBERS = {3, 5, 6}  # the columns aligned to the right


def row(spec):
    return (spec.casino, spec.table, spec.currency, plain(spec.step),
            ", ".join(plain(c) for c in spec.chips), plain(spec.even_chance_limit),
            str(spec.zeros), "yes" if spec.la_partage else "no")


def shown_width(text):
    """The columns ``text`` takes on a terminal: two for a wide character (CJK,
    most emoji), none for a combining mark or an invisible format character."""
    width = 0
    for character in text:
        if unicodedata.combining(character) or unicodedata.category(character) in ("Mn", "Me",
                                                                                   "Cf"):
            continue
        width += 2 if unicodedata.east_asian_width(character) in ("W", "F") else 1
    return width


def padded(text, width, *, right=False):
    space = " " * max(width - shown_width(text), 0)
    return space + text if right else text + space


def run(args, output):
    specs = list(load_casinos(args.casinos))
    rows = [COLUMNS] + [row(spec) for spec in specs]
    widths = [max(shown_width(r[i]) for r in rows) for i in range(len(COLUMNS))]
    for r in rows:
        cells = [padded(cell, width, right=column in NUMBERS)
                 for column, (cell, width) in enumerate(zip(r, widths))]
        output.line("  ".join(cells).rstrip())
    output.emit({"tables": [
        {"casino": s.casino, "table": s.table, "currency": s.currency, "step": s.step,
         "chips": list(s.chips), "maximum_stake": s.even_chance_limit,
         "max_bets": list(s.max_bets), "la_partage": s.la_partage, "zeros": s.zeros}
        for s in specs]})
    return 0
