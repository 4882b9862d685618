"""What every command of the tool shares.

- ``UsageError`` (exit 2, one line with the hint to ``--help``) and ``Failure``
  (one line, exit 1 unless told otherwise); ``cli.main`` prints both, and
  "Stopped by the user" with exit 130 for Ctrl-C (128 + n for another stop
  signal, named in the line).
- ``ArgumentParser``: argparse's parser whose own errors are a ``UsageError``.
- ``add_command``: a subparser with the function it runs and the shared
  ``--json`` and ``--quiet`` options.
- ``Output``: results on standard output (text or one JSON object), notes and
  the progress bar on standard error, only on a terminal and without ``--quiet``.
- amounts: ``amount`` (the argparse type), ``add_amounts`` and
  ``check_amounts``; ``money`` and ``plain`` to show them.
- the table: ``add_table_options``, ``load_casinos`` and ``choose_table``.
- files: ``check_folder`` before anything runs, ``write_together`` at the end.
"""

import argparse
import errno
import json
import math
import os
import re
import signal
import sys
import threading
from contextlib import contextmanager
from decimal import Decimal

from ..casinos import ESTIMATE_TABLE, CasinoList, CasinoListError
# The amounts' texts, for the commands: as read from the command line and as shown.
from ..readings.amounts import amount, cents, counted, money, number, percent, plain  # noqa: F401
# The stop signals and the words for what stopped the tool.
from .signals import STOP_SIGNALS, stop_cause, stopped_by  # noqa: F401
from ..shared_constants import STRATEGY  # noqa: F401 (for the commands)
from ..files.staged import discard, new_file_mode, stage

PROG = "graded-progression"

#: Currency codes that may be typed instead of the casino list's symbols.
CURRENCY_CODES = {"USD": "$", "EUR": "€", "GBP": "£"}


# ----------------------------------------------------------------------------
# Errors

class UsageError(Exception):
    """Input the tool refuses before it does anything: exit 2."""

    def __init__(self, message, prog=None):
        super().__init__(message)
        self.prog = prog


class Failure(Exception):
    """A failure to report in one plain line, with the exit status."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


def engine():
    """The odds engine's Python API (imported on first use: ``--help`` needs none of it)."""
    try:
        from .. import odds
    except ImportError as error:
        raise Failure(f"the odds engine cannot be loaded ({error}); install the project "
                      "with 'pip install .'") from None
    return odds


def one_line(text):
    """A message folded onto one line, whatever its parts held."""
    return " ".join(str(text).split())


class ArgumentParser(argparse.ArgumentParser):
    """argparse's parser, with its errors raised as ``UsageError``."""

    def error(self, message):
        raise UsageError(message, self.prog)


def add_command(commands, name, run, *, help, description, json_output=False, epilog=None):
    """Adds the subparser of one command; ``run(args, output)`` does its work."""
    parser = commands.add_parser(name, help=help, description=description, epilog=epilog,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.set_defaults(run=run, command_parser=parser)
    if json_output:
        parser.add_argument("--json", action="store_true",
                            help="print the results as one JSON object")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress display or notes on standard error")
    return parser


# ----------------------------------------------------------------------------
# Output

class Output:
    """Where a command's results, notes and progress go.

    Results go to standard output, as text lines or, with ``--json``, as one
    JSON object. Notes and the progress bar go to standard error, and only when
    it is a terminal and ``--quiet`` was not given.
    """

    def __init__(self, args=None, *, stdout=None, stderr=None):
        self.json = bool(getattr(args, "json", False))
        self.quiet = bool(getattr(args, "quiet", False))
        self.stdout = stdout if stdout is not None else sys.stdout
        self.stderr = stderr if stderr is not None else sys.stderr
        self._progress = None

    @property
    def interactive(self):
        if self.quiet:
            return False
        isatty = getattr(self.stderr, "isatty", None)
        try:
            return bool(isatty and isatty())
        except ValueError:  # a closed stream
            return False

    def line(self, text=""):
        """A line of the text results (none with --json)."""
        if not self.json:
            print(text, file=self.stdout)

    def lines(self, texts):
        for text in texts:
            self.line(text)

    def emit(self, document):
        """The JSON results (only with --json)."""
        if self.json:
            from .streams import encodable

            text = json.dumps(document, ensure_ascii=False, indent=2, default=_json_value)
            if not encodable(text, self.stdout):
                # Escapes keep every character where the output's encoding
                # (a Windows code page) lacks one.
                text = json.dumps(document, ensure_ascii=True, indent=2, default=_json_value)
            print(text, file=self.stdout)

    def note(self, text):
        """A passing remark for the person at the terminal (above the progress bar)."""
        if self.interactive:
            self.stdout.flush()
            if self._progress is not None and self._progress.enabled:
                self._progress.write(text)
            else:
                print(text, file=self.stderr, flush=True)

    def progress(self, unit, total=None):
        """The progress bar of long work, drawn only for the person at the terminal."""
        from .progress import Progress

        self.stdout.flush()
        self._progress = Progress(unit, total=total, stream=self.stderr,
                                  enabled=self.interactive)
        return self._progress


def _json_value(value):
    if isinstance(value, Decimal):
        return float(value)
    from pathlib import Path

    if isinstance(value, Path):
        return str(value)
    raise TypeError(f"{type(value).__name__} is not JSON")


def shown(path):
    """A path as the user would type it: relative when it lies below the current folder."""
    from pathlib import Path     # pathlib is slow to import: here only when a path is shown

    path = Path(path)
    try:
        return str(path.relative_to(Path.cwd()))
    except ValueError:
        return str(path)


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

def _nearest_existing(path):
    while not os.path.lexists(path):
        if path.parent == path:
            break
        path = path.parent
    return path


def brief(path, limit=80):
    """A path short enough for a one-line message."""
    text = shown(path)
    return text if len(text) <= limit else f"{text[:limit // 2]}...{text[-limit // 2:]}"


#: Room left in a path for the names of the files that the tool writes below
#: the folder (records/sessions-detail.csv.part and the like).
FILE_NAME_ROOM = 96


# Windows' rules for names, where os.pathconf (and with it the system's own
# answer) does not exist.

#: The longest path Windows takes unless long paths are enabled: MAX_PATH,
#: less its terminating NUL; and the longest when they are.
WINDOWS_PATH_LIMIT, WINDOWS_LONG_PATH_LIMIT = 259, 32767
#: The longest name of one file or folder (NTFS, and FAT's long names).
WINDOWS_NAME_LIMIT = 255
#: Names Windows keeps for its devices, with or without an extension
#: (``NUL.txt`` is the null device too), in any case.
WINDOWS_DEVICE_NAMES = frozenset(
    ["CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"]
    + [f"{port}{n}" for port in ("COM", "LPT") for n in (*"123456789", "¹", "²", "³")])


def windows_names():
    """Whether names are checked by Windows' rules: where os.pathconf does not
    exist, as on Windows."""
    return not hasattr(os, "pathconf")


def long_paths_enabled():
    """Whether this Windows process takes paths beyond MAX_PATH: the system's
    answer (the LongPathsEnabled setting, with the interpreter's manifest,
    which declares it long-path aware), or the setting alone on a Windows that
    cannot answer; not enabled when neither can be read."""
    try:
        import ctypes

        ntdll = ctypes.WinDLL("ntdll")
        ntdll.RtlAreLongPathsEnabled.restype = ctypes.c_ubyte
        ntdll.RtlAreLongPathsEnabled.argtypes = ()
        return bool(ntdll.RtlAreLongPathsEnabled())
    except (ImportError, OSError, AttributeError):
        pass
    try:
        import winreg

        with winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE,
                            r"SYSTEM\CurrentControlSet\Control\FileSystem") as key:
            return winreg.QueryValueEx(key, "LongPathsEnabled")[0] == 1
    except (ImportError, OSError):
        return False


def utf16_length(text):
    """The length of ``text`` as Windows counts it: in UTF-16 code units (a
    character beyond the Basic Multilingual Plane, an emoji, counts two)."""
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def _name_limits(existing):
    """(the longest name, the longest path, how a name's length is counted)
    for names below the existing folder ``existing``."""
    if not windows_names():
        return (os.pathconf(existing, "PC_NAME_MAX"), os.pathconf(existing, "PC_PATH_MAX"),
                lambda text: len(os.fsencode(text)))
    path_max = WINDOWS_LONG_PATH_LIMIT if long_paths_enabled() else WINDOWS_PATH_LIMIT
    return WINDOWS_NAME_LIMIT, path_max, utf16_length


def _too_long(path_max):
    text = os.strerror(errno.ENAMETOOLONG)
    if windows_names() and path_max == WINDOWS_PATH_LIMIT:
        text += (f" (Windows takes paths of up to {WINDOWS_PATH_LIMIT} characters while long "
                 "paths are not enabled)")
    return OSError(errno.ENAMETOOLONG, text)


def windows_name_problem(name):
    """What makes ``name`` unfit for a file or folder on Windows, or None."""
    if name.rstrip(" .") != name:
        return "ends in a dot or a space, which Windows drops from a name"
    if name.split(".")[0].rstrip(" ").upper() in WINDOWS_DEVICE_NAMES:
        return (f"is the name of a device on Windows ({name.split('.')[0].rstrip(' ')}), not "
                "of a file or folder")
    return None


def _check_windows_names(path, option, names=None):
    """Refuses, on Windows, a name of ``path`` as given (the system's own
    full path of "data." or "CON" already hides the fault)."""
    if not windows_names():
        return
    from pathlib import Path

    typed = Path(path)
    if names is None:
        names = [part for part in typed.parts if part != typed.anchor and part not in (".", "..")]
    for name in names:
        problem = windows_name_problem(name)
        if problem is not None:
            raise UsageError(f"{option} {brief(path)}: {name!r} {problem}: choose another name")


def _check_name_lengths(folder, existing):
    """Raises ENAMETOOLONG when a name still to be made, or the path of a file
    to be written below the folder, is longer than the system takes."""
    name_max, path_max, length = _name_limits(existing)
    too_long = length(str(folder)) + FILE_NAME_ROOM > path_max or any(
        length(part) > name_max for part in folder.relative_to(existing).parts)
    if too_long:
        raise _too_long(path_max)


#: What a file's temporary name adds to its name while it is written
#: (``.<name>.<random>.part``).
STAGED_NAME_ROOM = 16


def check_file_name(path, option):
    """Refuses a file whose name, or whose path, is longer than the system
    takes (with the room its temporary name needs while it is written), and on
    Windows a name that it keeps for a device or would change."""
    from pathlib import Path

    _check_windows_names(path, option, [Path(path).name])
    folder = _nearest_existing(Path(os.path.abspath(path)).parent)
    try:
        name_max, path_max, length = _name_limits(folder)
    except OSError:
        return
    if (length(Path(path).name) + STAGED_NAME_ROOM > name_max
            or length(os.path.abspath(path)) + STAGED_NAME_ROOM > path_max):
        raise UsageError(f"{option} {brief(path)}: the file's name is too long for the system")


def check_folder(path, option):
    """Refuses a folder that cannot be created or written, leaving nothing behind."""
    if not str(path).strip():
        raise UsageError(f"{option} is empty: name a folder ('.' for the current one)")
    from pathlib import Path

    _check_windows_names(path, option)
    folder = Path(os.path.abspath(path))
    try:
        existing = _nearest_existing(folder)
        if not existing.is_dir():
            what = ("is not a folder" if existing == folder
                    else f"lies inside {brief(existing)}, a file")
            raise UsageError(f"{option} {brief(folder)} {what}")
        import tempfile

        # Ctrl-C between the two steps would leave the probe behind.
        with ctrl_c_held():
            os.rmdir(tempfile.mkdtemp(prefix=".graded-progression-", dir=existing))
        _check_name_lengths(folder, existing)
    except OSError as error:
        doing = "write into" if existing == folder else "create"
        raise UsageError(f"{option} {brief(folder)}: cannot {doing} the folder: "
                         f"{error.strerror or error}") from None
    return folder


@contextmanager
def signals_held():
    """Holds back the stop signals (Ctrl-C, SIGBREAK, SIGTERM and SIGHUP, where
    the system has them) until the block is done.

    Then each does what it would have done at once, now that the block's work
    is whole: the tool's handler raises KeyboardInterrupt (and notes the
    signal), Ctrl-C's default handler does the same, and another signal's
    default ends the process. Blocks may nest: an inner block hands what it
    held back to the enclosing one."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    received = []
    previous = {}
    try:
        for number in STOP_SIGNALS:
            previous[number] = signal.signal(number, lambda n, frame: received.append(n))
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
    for number in dict.fromkeys(received):
        handler = previous[number]
        if callable(handler):
            # The handler the block held back: the tool's raises
            # KeyboardInterrupt; an enclosing block's only notes the signal.
            handler(number, None)
        elif handler == signal.SIG_DFL:
            if number == signal.SIGINT:
                raise KeyboardInterrupt
            signal.raise_signal(number)


#: Ctrl-C held back as the other stop signals are.
ctrl_c_held = signals_held


def _file_mode(former_path):
    """The permission bits a file written in place would have: those of the
    file it replaces, or a new file's."""
    try:
        return former_path.stat().st_mode & 0o7777
    except FileNotFoundError:
        return new_file_mode()


def write_beside_answer(files):
    """Writes the files that come with a command's answer (a picture, a page,
    a table of figures) all together, as ``write_together`` does; returns None,
    or where they cannot be written (a full disk, say) the Failure to raise
    once the answer is out: the answer took the work, and stands without them."""
    try:
        write_together(files)
    except OSError as error:
        names = " and ".join(shown(path) for path, _ in files)
        return Failure(one_line(f"cannot write {names}: {error.strerror or error}; the answer "
                                f"above is whole without {'them' if len(files) > 1 else 'it'}"))
    return None


def write_together(files):
    """Writes every ``(path, bytes)`` or, failing or stopped on the way, none.

    Each file is written beside its place under a temporary name first; then
    all are moved into place, with Ctrl-C held back. A failure puts back what
    was there before and removes the folders made for the files.
    """
    from pathlib import Path

    made = []          # folders created here, parents first
    staged = []        # (path, temporary name, the former content or None)
    placed = []
    try:
        for path, data in files:
            path = Path(path)
            for folder in reversed(path.parents):
                if not folder.exists():
                    folder.mkdir()
                    made.append(folder)
            former = path.read_bytes() if path.exists() else None
            staged.append((path, stage(path, data, _file_mode(path)), former))
        with signals_held():
            for path, temporary, former in staged:
                os.replace(temporary, path)
                placed.append((path, former))
    except BaseException:
        for path, former in reversed(placed):
            try:
                if former is None:
                    path.unlink()
                else:
                    path.write_bytes(former)
            except OSError:
                pass
        discard([temporary for _, temporary, _ in staged], made)
        raise
