"""The arguments the commands share, and their checks before anything runs.

- amounts: ``amount`` (the argparse type), ``add_amounts`` and
  ``check_amounts``; ``seed`` and ``add_seed_option``;
- e-mail addresses: ``check_email_address``;
- the table: ``add_table_options``, ``load_casinos`` and ``choose_table``;
- files: ``check_folder`` and ``check_file_name`` (the checks of
  ``files.names``, their refusal a ``UsageError``).
"""

import argparse
import math
import re

from ..casinos import ESTIMATE_TABLE, CasinoList, CasinoListError
from .engine import engine
from ..files import names
from ..readings.amounts import amount, plain
from .errors import Failure, UsageError
from .signals import signals_held

#: Currency codes that may be typed instead of the casino list's symbols.
CURRENCY_CODES = {"USD": "$", "EUR": "€", "GBP": "£"}


# ----------------------------------------------------------------------------
# Amounts

#: The seeds every command takes: those the odds engine takes, so that one
#: seed means one thing in every command.
SEED_LIMIT = 2 ** 64


def seed(text):
    """A seed: a whole number from 0 to 2**64 - 1."""
    try:
        value = int(text.strip())
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if not 0 <= value < SEED_LIMIT:
        raise argparse.ArgumentTypeError(f"{text.strip()} is not a seed: seeds are whole "
                                         f"numbers from 0 to {SEED_LIMIT - 1}")
    return value


def add_seed_option(parser, help="seed for a reproducible run"):
    parser.add_argument("--seed", type=seed, metavar="N", help=help)


#: The largest amount the tool takes: beyond it a double no longer holds every
#: cent, and the strategy's two-place rounding would lose them.
AMOUNT_LIMIT = 10 ** 13

AMOUNT_OPTIONS = (("base_unit", "--base-unit"), ("balance", "--balance"), ("goal", "--goal"),
                  ("max_loss", "--max-loss"))


def add_amounts(parser, *, base_unit=True):
    group = parser.add_argument_group("amounts (an integer stays an integer)")
    if base_unit:
        group.add_argument("--base-unit", type=amount, default=1, metavar="AMOUNT",
                           help="the stake the progression starts from (default 1)")
    group.add_argument("--balance", type=amount, default=100, metavar="AMOUNT",
                       help="the starting balance (default 100)")
    group.add_argument("--goal", type=amount, default=10, metavar="AMOUNT",
                       help="the profit at which the session stops (default 10)")
    group.add_argument("--max-loss", type=amount, default=50, metavar="AMOUNT",
                       help="the loss the session may not go beyond (default 50)")
    return group


def check_amounts(args, *, base_unit=True, wallet=True,
                  engine_part="answers this command"):
    """Refuses amounts with which no session could be played or ended.

    Every amount must be a finite number within AMOUNT_LIMIT, the balance
    positive, the goal and the max loss not negative, the target and the loss
    floor within AMOUNT_LIMIT too, the max loss not above the balance (a table
    takes only what the wallet covers, and every command plays at one), and the
    base unit a stake of at least 0.01 that changes the balance. A goal or a
    max loss of 0 is a session that ends before its first bet (won, or with no
    stake that fits), the same in every command. Every command that takes these
    amounts calls this before it does any work.

    ``engine_part`` says what the odds engine does in the command (None:
    nothing); where it takes a part, the bound is the engine's, which is smaller.
    """
    limit = AMOUNT_LIMIT
    if engine_part is not None:
        from ..odds import AMOUNT_LIMIT as limit

    def too_large(what):
        if engine_part is None:
            return UsageError(f"{what} is too large: amounts above {limit:,} lose their cents "
                              "in the strategy's arithmetic")
        return UsageError(f"{what} is too large for the odds engine, which {engine_part}: "
                          f"it plays amounts of at most {limit:,}")
    for name, option in AMOUNT_OPTIONS:
        if name == "base_unit" and not base_unit:
            continue
        value = getattr(args, name)
        try:
            finite = math.isfinite(float(value))
        except OverflowError:
            finite = False
        if not finite or abs(value) > limit:
            raise too_large(f"{option} {plain(value)}")
    if args.balance <= 0:
        raise UsageError(f"--balance must be positive, not {plain(args.balance)}")
    for name, option in AMOUNT_OPTIONS[2:]:
        if getattr(args, name) < 0:
            raise UsageError(f"{option} must not be negative, not {plain(getattr(args, name))}")
    if args.goal > 0 and round(args.goal, 2) <= 0:
        # The strategy keeps the goal to the cent: a smaller one is none at all.
        raise UsageError(f"--goal must be at least 0.01, not {plain(args.goal)}: the strategy "
                         "rounds it to 0.00, and a session is then won before its first spin "
                         "(--goal 0 asks for that)")
    for what, value in (("the target (--balance plus --goal)", args.balance + args.goal),
                        ("the floor (--balance less --max-loss)",
                         args.balance - args.max_loss)):
        if abs(value) > limit:
            raise too_large(what)
    if wallet and args.max_loss > args.balance:
        raise UsageError(f"--max-loss {plain(args.max_loss)} is more than the balance "
                         f"{plain(args.balance)}: the table takes no stake that the wallet "
                         "does not cover")
    if base_unit:
        if round(args.base_unit, 2) <= 0:
            raise UsageError(f"--base-unit must be at least 0.01, not {plain(args.base_unit)}: "
                             "a smaller stake never moves the balance")
        # The rule the module's own search and simulator apply, as the engine answers it.
        if not engine().stake_moves(args.balance, args.base_unit):
            raise UsageError(f"--base-unit {plain(args.base_unit)} is too small for the balance "
                             f"{plain(args.balance)}: placing it would not change the balance")



def add_planning_options(parser):
    """The options of the commands that run the module's own planning: the
    casino list that is its host, and the seed of its simulation."""
    add_casinos_option(parser)
    add_seed_option(parser)


def amounts_document(args, *, base_unit=True):
    """The amounts given, as a JSON document shows them."""
    names = ("base_unit", "balance", "goal", "max_loss") if base_unit else \
        ("balance", "goal", "max_loss")
    return {name: getattr(args, name) for name in names}


# ----------------------------------------------------------------------------
# E-mail addresses

#: The longest address, local part and domain label that mail transfer takes.
ADDRESS_LIMIT, LOCAL_LIMIT, LABEL_LIMIT = 254, 64, 63


def check_email_address(text, option):
    """Refuses what is not one plain e-mail address that mail could carry: one
    line of ASCII, one address, a local part of at most 64 characters and a
    domain of labels of at most 63, 254 characters in all."""
    if any(ord(ch) < 32 or ord(ch) == 127 for ch in text):
        raise UsageError(f"{option} must be one e-mail address on one line")
    if not text.isascii():
        raise UsageError(f"{option} {text!r} is not a plain ASCII e-mail address: the report "
                         "e-mail takes no other")
    from email.utils import getaddresses     # slow to import: only play reads addresses

    addresses = getaddresses([text])
    address = addresses[0][1] if len(addresses) == 1 else ""
    if not re.fullmatch(r"[^@\s,;<>]+@[^@\s,;<>]+\.[^@\s,;<>]+", address):
        raise UsageError(f"{option} {text!r} is not one e-mail address")
    local, domain = address.rsplit("@", 1)
    if len(address) > ADDRESS_LIMIT or len(local) > LOCAL_LIMIT or \
            any(not label or len(label) > LABEL_LIMIT for label in domain.split(".")):
        clipped = text if len(text) <= 60 else f"{text[:28]}...{text[-28:]}"
        raise UsageError(f"{option} {clipped!r} is longer than mail takes: at most {LOCAL_LIMIT} "
                         f"characters before the @, {LABEL_LIMIT} between two dots of the "
                         f"domain and {ADDRESS_LIMIT} in all")



# ----------------------------------------------------------------------------
# The table

def add_table_options(parser):
    casino, table, currency = ESTIMATE_TABLE
    group = parser.add_argument_group(
        "table (any of the three; 'graded-progression tables' lists them)",
        f"Name as much as picks one table of the casino list: --table alone does when "
        f"no other casino has a table of that name. Default: {table} at {casino} in "
        f"{currency}. Names are matched without regard to case; USD, EUR and GBP stand "
        f"for $, € and £.")
    group.add_argument("--casino", metavar="NAME", help="the casino")
    group.add_argument("--table", metavar="NAME", help="the table")
    group.add_argument("--currency", metavar="SYMBOL", help="the currency")
    return group


def add_casinos_option(parser):
    parser.add_argument("--casinos", metavar="FILE",
                        help="the casino list, a JSON file (default: the one shipped)")


def load_casinos(path):
    """The casino list of ``--casinos`` (refused when it cannot be used) or the shipped one."""
    try:
        return CasinoList.load(path)
    except CasinoListError as error:
        if path is None:
            raise Failure(str(error)) from None
        raise UsageError(f"--casinos: {error}") from None


def _same(wanted, value, codes=None):
    wanted = wanted.strip()
    if codes is not None:
        wanted = codes.get(wanted.upper(), wanted)
    return wanted.casefold() == value.casefold()


def table_list(specs):
    return "; ".join(spec.describe() for spec in specs)


def choose_table(casinos, casino=None, table=None, currency=None):
    """The one table that the given names pick out of the casino list."""
    given = [(option, value) for option, value in
             (("--casino", casino), ("--table", table), ("--currency", currency))
             if value is not None]
    if not given:
        if ESTIMATE_TABLE in casinos:
            return casinos.find(*ESTIMATE_TABLE)
        specs = list(casinos)
        if len(specs) == 1:
            return specs[0]
        raise UsageError("the casino list has no default table: name one with --casino, "
                         f"--table or --currency ({table_list(specs)})")
    matches = [spec for spec in casinos
               if (casino is None or _same(casino, spec.casino))
               and (table is None or _same(table, spec.table))
               and (currency is None or _same(currency, spec.currency, CURRENCY_CODES))]
    asked = " ".join(f"{option} {value!r}" for option, value in given)
    if len(matches) == 1:
        return matches[0]
    if not matches:
        raise UsageError(f"no table of the casino list matches {asked}; its tables: "
                         f"{table_list(casinos)}")
    raise UsageError(f"{asked} matches {len(matches)} tables: {table_list(matches)}; name "
                     "the casino, table or currency too")



# ----------------------------------------------------------------------------
# Files

def check_file_name(path, option):
    """``files.names.check_file_name``, refused as a ``UsageError``."""
    try:
        names.check_file_name(path, option)
    except names.NameRefused as refused:
        raise UsageError(str(refused)) from None


def check_folder(path, option):
    """``files.names.check_folder`` (the stop signals held back while it
    probes the folder), refused as a ``UsageError``; returns the folder."""
    try:
        return names.check_folder(path, option, held=signals_held)
    except names.NameRefused as refused:
        raise UsageError(str(refused)) from None
