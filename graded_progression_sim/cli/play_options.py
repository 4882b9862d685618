"""The options of a live session, as ``play`` takes them on the command line
and ``serve`` reads the page's values with them (``add_play_options``), and
everything about the session that can be refused before it plays (``check``)."""

import argparse
import json
import math
import os

from ..files import DEFAULT_DATA
from ..files.inputs import FORM_RECORD_LIMIT, read_input_file
from ..files.records import RecordFileError, check_layout, check_records
from ..readings.amounts import number, percent, plain
from ..shared_constants import BET_KEYS, BETS, OPTION_FIELD, PERCENTAGE_FIELD
from .arguments import (add_amounts, add_casinos_option, add_seed_option, add_table_options,
                        check_amounts, check_email_address, check_folder, choose_table)
from .errors import UsageError, one_line
from .output import shown

#: The slowest pace: an hour a spin.
PACE_LIMIT = 3600
BET_ALIASES = {"low": "1-18", "high": "19-36"}


def bet_choice(text):
    key = BET_ALIASES.get(text.strip().lower(), text.strip().lower())
    if key not in BETS:
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a bet: choose from {', '.join(BETS)} (low and high also work)")
    return key


def add_play_options(parser):
    """Adds a live session's options to ``parser``: the table, the amounts, the
    bet, how it runs, the casino list, the data folder and the seed."""
    add_table_options(parser)
    add_amounts(parser)
    bet = parser.add_argument_group("bet option (or --form-data)")
    bet.add_argument("--bet", type=bet_choice,
                     help="red, black, even, odd, 1-18 or 19-36 (default red)")
    bet.add_argument("--percentage", type=percent, metavar="P",
                     help="raise in percent after a loss (default 15)")
    bet.add_argument("--form-data", metavar="FILE",
                     help="a saved form record (JSON) to take the bet and the raise from, "
                          "as the host page saves it")
    running = parser.add_argument_group("running")
    running.add_argument("--pace", type=number, default=0.0, metavar="SECONDS",
                         help="seconds per spin, betting window included (default 0: instant)")
    running.add_argument("--rounds", action="store_true",
                         help="print one line per spin (default: a progress display on a "
                              "terminal)")
    running.add_argument("--live-stats", action="store_true",
                         help="show the live balance graph in a window (where a display "
                              "exists)")
    running.add_argument("--no-window", action="store_true",
                         help="never open a window")
    running.add_argument("--to", default="player@example.com", metavar="ADDRESS",
                         help="recipient of the report e-mail (default player@example.com)")
    running.add_argument("--max-spins", type=int, default=100000, metavar="N",
                         help="stop the session after this many spins, keeping its curve and "
                              "a record marked as cut short (default 100000)")
    add_casinos_option(parser)
    parser.add_argument("--data-dir", default=DEFAULT_DATA, metavar="DIR",
                        help=f"folder for curves, records and e-mails (default ./{DEFAULT_DATA})")
    add_seed_option(parser)


# ----------------------------------------------------------------------------
# Checks before the first spin

#: The variable that names the sender of the report e-mail, and its default.
SENDER_VARIABLE = "GRADED_PROGRESSION_SUPPORT_ADDRESS"


def check_addresses(args):
    """The recipient, and the sender the strategy takes from the environment."""
    check_email_address(args.to, "--to")
    sender = os.environ.get(SENDER_VARIABLE)
    if sender is not None:
        check_email_address(sender, SENDER_VARIABLE)


def check_percentage(value, where):
    try:
        finite = math.isfinite(float(value))
    except OverflowError:
        finite = False
    if not finite:
        raise UsageError(f"{where} is too large to be a number of percent")
    if value <= 0:
        raise UsageError(f"{where} must be a positive number of percent, not {plain(value)}")


class FormRecord:
    """A saved form record, checked as the session will read it."""

    PERCENTAGE = PERCENTAGE_FIELD
    OPTION = OPTION_FIELD

    def __init__(self, path):
        self.path = path
        try:
            self.content = read_input_file(path, FORM_RECORD_LIMIT, "a form record")
        except OSError as error:
            raise UsageError(f"--form-data: cannot read {path}: "
                             f"{error.strerror or error}") from None
        try:
            record = json.loads(self.text())
        except ValueError as error:
            raise UsageError(one_line(f"--form-data: {path} is not JSON: {error}")) from None
        if not isinstance(record, dict):
            raise UsageError(f"--form-data: {path} must hold one JSON object")
        labels = {label: choice for choice, label in BETS.items()}
        keys = {key: choice for choice, key in BET_KEYS.items()}
        option = record.get(self.OPTION)
        if option in labels:
            self.bet = labels[option]
        elif option in keys:
            self.bet = keys[option]
        else:
            raise UsageError(f"--form-data: {path}: {self.OPTION} must be one of the page's "
                             f"bet options ({', '.join(repr(v) for v in BETS.values())}), "
                             f"not {json.dumps(option, ensure_ascii=False)}")
        per = record.get(self.PERCENTAGE)
        try:
            if isinstance(per, bool) or not isinstance(per, (int, float, str)):
                raise ValueError
            self.percentage = float(per)
        except (ValueError, OverflowError):
            raise UsageError(f"--form-data: {path}: {self.PERCENTAGE} must be a number of "
                             f"percent, not {json.dumps(per, ensure_ascii=False)}") from None
        check_percentage(self.percentage, f"--form-data: {path}: {self.PERCENTAGE}")

    #: How the record files of the usual editors begin, what they are and how
    #: to save one that the strategy reads.
    UNREADABLE = (
        (b"\xef\xbb\xbf", "UTF-8 with a byte-order mark (as Notepad saves \"UTF-8 with BOM\")",
         "save it as UTF-8 without one (Notepad: \"UTF-8\")"),
        (b"\xff\xfe", "UTF-16 (as PowerShell's > and Out-File save it)",
         "save it as UTF-8 without a byte-order mark (PowerShell: Set-Content -Encoding ascii)"),
        (b"\xfe\xff", "UTF-16 (big-endian)", "save it as UTF-8 without a byte-order mark"),
    )

    def text(self):
        """The record's text as the strategy reads the form file: as a text file
        in the platform's default encoding, which takes no byte-order mark and
        no UTF-16; a record it cannot read is refused, naming how it was saved."""
        import io

        saved_as = next(((kind, how) for mark, kind, how in self.UNREADABLE
                         if self.content.startswith(mark)), None)
        if saved_as is None and b"\x00" in self.content:
            saved_as = ("UTF-16 or UTF-32 (it holds zero bytes)",
                        "save it as UTF-8 without a byte-order mark")
        reader = io.TextIOWrapper(io.BytesIO(self.content))
        try:
            text = reader.read()
            if saved_as is None:
                return text
        except UnicodeDecodeError:
            saved_as = saved_as or (
                f"other text than {reader.encoding} (the encoding the strategy reads it in)",
                "save it as UTF-8 without a byte-order mark")
        kind, how = saved_as
        raise UsageError(f"--form-data: {self.path} is saved as {kind}, which the strategy "
                         f"cannot read: {how}")


def check(args, casinos):
    """Everything about the session that can be refused before it plays."""
    check_amounts(args, wallet=True, engine_part="replays the session to tell why it ended")
    spec = choose_table(casinos, args.casino, args.table, args.currency)
    if args.form_data is not None and (args.percentage is not None or args.bet is not None):
        raise UsageError("--form-data replaces --bet and --percentage")
    form = FormRecord(args.form_data) if args.form_data is not None else None
    if args.percentage is not None:
        check_percentage(args.percentage, "--percentage")
    percentage = form.percentage if form else (args.percentage or 15)
    # Every raised stake stays a finite amount: at most the table's maximum grown once.
    if not math.isfinite((1 + percentage / 100) * float(spec.even_chance_limit) * 2):
        raise UsageError(f"the raise of {plain(percentage)}% is too large to be an amount")
    if args.max_spins < 1:
        raise UsageError(f"--max-spins must be at least 1, not {args.max_spins}")
    if not 0 <= args.pace <= PACE_LIMIT:
        raise UsageError(f"--pace must be from 0 to {PACE_LIMIT:,} seconds a spin, not "
                         f"{args.pace:g}")
    check_addresses(args)
    folder = check_folder(args.data_dir, "--data-dir")
    for what, checked in (("", check_layout), ("records: ", check_records)):
        try:
            checked(folder)
        except (RecordFileError, OSError) as error:
            text = error.strerror if isinstance(error, OSError) and error.strerror else error
            raise UsageError(f"--data-dir {shown(folder)}: {what}{text}; the session would "
                             "not be kept: move the file away or choose another --data-dir") \
                from None
    played = form.percentage if form else (
        args.percentage if args.percentage is not None else 15)
    return spec, form, folder, engine_setting(args, spec, played)


def engine_setting(args, spec, percentage):
    """The session's rules as the odds engine plays them: the table's live rules."""
    from .engine import engine

    odds = engine()
    try:
        return odds.Setting(base_unit=args.base_unit, balance=args.balance, goal=args.goal,
                            max_loss=args.max_loss, percentage=percentage, step=spec.step,
                            rounding="live", table_max=spec.even_chance_limit,
                            la_partage=spec.la_partage, zeros=spec.zeros)
    except ValueError as error:
        raise UsageError(one_line(f"the odds engine, which replays the session to tell why it "
                                  f"ended, cannot play these amounts: {error}")) from None
