"""graded-progression: paper trading with the Graded Progression strategy.

Commands:
  play        one live session on a simulated casino table
  estimate    the chance of reaching the goal, from 1000 simulated sessions
  optimal     the base unit with the best chance among a table's chips
  install-ui  a copy of the host page with the strategy's inputs installed
"""

import argparse
import json
import math
import os
import random
import shutil
import subprocess
import sys
import textwrap
from contextlib import contextmanager
from decimal import Decimal
from pathlib import Path

from . import HOST_PATH
from .casinos import ESTIMATE_TABLE, CasinoList, CasinoListError, UnknownTable, exact
from .outputs import FORM_FILE, HostOutputs
from .progress import Progress
from .table import SimulatedCasino, TableClosed, colour

STRATEGY = "Graded Progression"
DEFAULT_DATA = "graded-progression-data"
HOST_PAGE = Path(__file__).resolve().parent / "host_page"
PAGE_FILES = ("index.html", "scripts.js")
SESSIONS = 1000  # the estimate's number of simulated sessions
Z95 = 1.959963984540054

#: Bet choices of the command line and the option labels of the host page.
BETS = {
    "red": "Graded Progression on Red",
    "black": "Graded Progression on Black",
    "even": "Graded Progression on Even",
    "odd": "Graded Progression on Odd",
    "1-18": "Graded Progression on 1-18",
    "19-36": "Graded Progression on 19-36",
}
BET_ALIASES = {"low": "1-18", "high": "19-36"}

#: The page's ids that a full installation puts into index.html exactly once.
INSTALLED_IDS = ("graded_progression_container", "graded_progression_prog_container",
                 "option_menu_graded_progression", "graded_progression_prog_input")


class Failure(Exception):
    """A failure to report in one plain line, with the exit status."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


# ----------------------------------------------------------------------------
# Values

def amount(text):
    """An amount as the host would pass it: an integer when written as one."""
    text = text.strip()
    try:
        return int(text)
    except ValueError:
        pass
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not an amount") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite amount")
    return value


def bet_choice(text):
    key = BET_ALIASES.get(text.lower(), text.lower())
    if key not in BETS:
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a bet: choose from {', '.join(BETS)} (low and high also work)")
    return key


def money(value, currency):
    text = f"{value:.2f}"
    return f"{currency}{text}" if len(currency) == 1 else f"{text} {currency}"


def shown(path):
    """A path as the user would type it: relative when it lies below the current folder."""
    path = Path(path)
    try:
        return str(path.relative_to(Path.cwd()))
    except ValueError:
        return str(path)


def plain(value):
    """A host amount as the user wrote it: 1 stays 1, 0.5 stays 0.5."""
    return repr(value) if isinstance(value, float) else str(value)


def wilson_interval(successes, trials, z=Z95):
    """The Wilson score interval for a success count, as two shares from 0 to 1."""
    share = successes / trials
    z2 = z * z
    centre = (share + z2 / (2 * trials)) / (1 + z2 / trials)
    half = z / (1 + z2 / trials) * math.sqrt(share * (1 - share) / trials
                                             + z2 / (4 * trials * trials))
    # At either end the bound is exactly 0 or 1; the formula only rounds near it.
    low = 0.0 if successes == 0 else max(0.0, centre - half)
    high = 1.0 if successes == trials else min(1.0, centre + half)
    return low, high


def estimate_lines(percentage):
    successes = round(percentage * SESSIONS / 100)
    low, high = wilson_interval(successes, SESSIONS)
    return [
        f"Chance of reaching the goal: {percentage:.1f}% "
        f"({successes} of {SESSIONS} simulated sessions)",
        f"95% Wilson interval: {100 * low:.1f}% to {100 * high:.1f}%",
    ]


def interval_note():
    casino, table, currency = ESTIMATE_TABLE
    return (
        f"The 95% interval holds the success rates that fit this count of {SESSIONS} "
        "simulated sessions: about 19 in 20 intervals made this way hold the true rate. "
        "That rate is the simulation's, which always raises stakes by 15% after a loss, "
        f"bets on 1-18 and rounds stakes as {table} at {casino} in {currency} does, "
        "whatever you choose for live play; it promises nothing for a real table.")


def wrap(text, width=78):
    return textwrap.fill(text, width)


# ----------------------------------------------------------------------------
# The strategy module and the simulated host

def load_strategy():
    """Imports the strategy module with the stand-in host modules on the path."""
    if str(HOST_PATH) not in sys.path:
        sys.path.insert(0, str(HOST_PATH))
    import _host_backend
    import Graded_Progression

    return Graded_Progression, _host_backend


def load_casinos(path):
    try:
        return CasinoList.load(path)
    except CasinoListError as error:
        raise Failure(str(error)) from None


def find_table(casinos, casino, table, currency):
    try:
        return casinos.find(casino, table, currency)
    except UnknownTable as error:
        known = "\n".join(f"  {spec.describe()}" for spec in casinos)
        raise Failure(f"{error}. The casino list holds:\n{known}") from None


@contextmanager
def active_host(backend):
    _, host = load_strategy()
    previous = host.use(backend)
    try:
        yield
    finally:
        host.use(previous)


@contextmanager
def counting_sessions(gp, progress):
    """Counts the simulated sessions that the estimate runs through the module's
    exported simulator, for the progress display."""
    simulator = gp.Graded_Progression_Simulator

    def counted(*args, **kwargs):
        answer = simulator(*args, **kwargs)
        progress.advance()
        return answer

    gp.Graded_Progression_Simulator = counted
    try:
        yield
    finally:
        gp.Graded_Progression_Simulator = simulator
        progress.finish()


def check_estimate_table(casinos):
    try:
        casinos.find(*ESTIMATE_TABLE)
    except UnknownTable:
        casino, table, currency = ESTIMATE_TABLE
        raise Failure(f"the casino list has no table {table!r} at {casino!r} in {currency!r}: "
                      "the simulation rounds its stakes as that table does") from None


def check_amounts(args, *, base_unit=True):
    if base_unit and round(args.base_unit, 2) <= 0:
        raise Failure("--base-unit must be at least 0.01: a smaller stake never moves the "
                      "balance", 2)
    if args.balance <= 0:
        raise Failure("--balance must be positive", 2)
    if args.goal < 0 or args.max_loss < 0:
        raise Failure("--goal and --max-loss must not be negative", 2)


# ----------------------------------------------------------------------------
# play

def read_form_data(path):
    """The form record's bytes, as the host would save them, and the record."""
    try:
        content = Path(path).read_bytes()
    except OSError as error:
        raise Failure(f"cannot read the form data {path}: {error.strerror}", 2) from None
    try:
        record = json.loads(content)
    except ValueError as error:
        raise Failure(f"the form data {path} is not JSON: {error}", 2) from None
    if not isinstance(record, dict):
        raise Failure(f"the form data {path} must hold one JSON object", 2)
    return content, record


class SpinReporter:
    """Prints a line per spin, or keeps a progress display, as the table spins."""

    def __init__(self, currency, *, lines, out):
        self.currency = currency
        self.lines = lines
        self.out = out
        self.progress = Progress("spin", stream=sys.stderr)

    def __call__(self, table, spin):
        wallet = money(spin.wallet, self.currency)
        if not self.lines:
            self.progress.advance(detail=f"wallet {wallet}")
            return
        staked = spin.staked
        if not staked:
            verdict = "no bet"
        elif spin.returned > staked:
            verdict = "won"
        elif spin.returned:
            verdict = "half back"
        else:
            verdict = "lost"
        spots = "+".join(spin.stakes) or "-"
        print(f"spin {spin.index:>5}  {spin.number:>2} {colour(spin.number):<5}  "
              f"stake {money(staked, self.currency):>10} on {spots:<5}  {verdict:<9}  "
              f"wallet {wallet}", file=self.out)

    def finish(self):
        self.progress.finish()


def accounting_lines(table, final_balance, currency):
    accounts = table.accounts
    wallet = accounts.wallet
    lines = [f"Table: {accounts.spins} spins, {money(accounts.laid, currency)} laid, "
             f"{money(accounts.returned, currency)} paid back; wallet {money(wallet, currency)}"]
    irregular = [f"  {count} x {text}" for text, count in accounts.irregularities.items()]
    if final_balance is None:
        return lines + irregular
    difference = exact(final_balance) - wallet
    if abs(difference) >= Decimal("0.005"):
        lines.append(
            f"The table's accounting does NOT agree with the strategy: the strategy ends at "
            f"{money(final_balance, currency)}, the table's wallet at {money(wallet, currency)} "
            f"(the strategy counts {money(difference, currency)} more).")
        return lines + (irregular or ["  The table recorded nothing irregular."])
    if irregular:
        lines.append("The final balances agree, but only by chance: the table did not lay "
                     "every stake as the strategy counted it.")
        return lines + irregular
    lines.append("The table's accounting agrees with the strategy's final balance.")
    return lines


def command_play(args, out):
    check_amounts(args)
    if args.percentage is not None and args.percentage <= 0:
        raise Failure("--percentage must be positive", 2)
    if not args.pace >= 0:
        raise Failure("--pace must not be negative", 2)
    casinos = load_casinos(args.casinos)
    spec = find_table(casinos, args.casino, args.table, args.currency)
    gp, _ = load_strategy()
    from .curve import draw_balance_curve, has_display  # matplotlib only for play

    data = Path(args.data_dir).resolve()
    outputs = HostOutputs(data, window=args.live_stats and not args.no_window and has_display(),
                          currency=spec.currency)
    reporter = SpinReporter(spec.currency, lines=args.rounds, out=out)
    host = SimulatedCasino(casinos, outputs=outputs)
    table = host.seat(spec.casino, spec.table, spec.currency, args.balance, seed=args.seed,
                      pace=args.pace, max_spins=args.max_spins, on_spin=reporter)

    if args.form_data is not None:
        content, record = read_form_data(args.form_data)
        outputs.user_folder.mkdir(parents=True, exist_ok=True)
        (outputs.user_folder / FORM_FILE).write_bytes(content)
        os.environ["APPDATA"] = str(data)
        per, option = gp.process_graded_progression(record)
        number = 0
        chosen = f"{option}, raise {per}% after a loss, from the form data in {args.form_data}"
    else:
        percentage = args.percentage if args.percentage is not None else 15
        bet = args.bet or "red"
        number = [percentage, BETS[bet]]
        chosen = f"{bet}, raise {plain(percentage)}% after a loss"

    pace = f"one spin every {args.pace:g} s" if args.pace > 0 else "instant"
    seed = f"seed {args.seed}" if args.seed is not None else "no seed"
    print(f"Paper trading {STRATEGY}: {chosen}", file=out)
    print(f"Table {spec.describe()}: chips {', '.join(plain(c) for c in spec.chips)}; "
          f"maximum stake {plain(spec.even_chance_limit)}; "
          f"{'La Partage; ' if spec.la_partage else ''}{seed}; {pace}", file=out)
    print(f"Start: balance {plain(args.balance)}, base unit {plain(args.base_unit)}, "
          f"goal {plain(args.goal)}, max loss {plain(args.max_loss)}", file=out)
    out.flush()

    try:
        with active_host(host):
            gp.Graded_Progression_Strategy(spec.casino, spec.table, spec.currency,
                                           args.base_unit, args.balance, args.goal,
                                           args.max_loss, number, args.to, 1, args.live_stats)
    except TableClosed as error:
        reporter.finish()
        print("\n".join(accounting_lines(table, None, spec.currency)), file=out)
        raise Failure(f"The session did not finish: {error}. Nothing was saved.") from None
    except KeyboardInterrupt:
        reporter.finish()
        print("\n".join(accounting_lines(table, None, spec.currency)), file=out)
        raise Failure("Stopped by the user before the session ended. Nothing was saved.",
                      130) from None
    except BrokenPipeError:
        raise
    except Exception as error:
        reporter.finish()
        raise Failure(f"The session failed: {type(error).__name__}: {error}") from None
    reporter.finish()

    records = outputs.records
    if not records.records:
        raise Failure("The session ended without handing over its record.")
    record = records.records[-1]
    final_balance, outcome, duration = record[6], record[7], record[8]
    png = next((v.saved for v in outputs.views if v.saved), None)
    if png is None and records.balances:
        png = draw_balance_curve(
            outputs.png_path, records.spins, records.balances,
            title=f"{STRATEGY} at {spec.casino}: {outcome}", initial_balance=record[4],
            target=record[4] + record[5], floor=round(args.balance, 2) - round(args.max_loss, 2),
            currency=spec.currency)
    print(f"Outcome: {outcome} after {table.accounts.spins} spins in {duration}; "
          f"balance {money(record[4], spec.currency)} -> {money(final_balance, spec.currency)}",
          file=out)
    print("\n".join(accounting_lines(table, final_balance, spec.currency)), file=out)
    print(f"Curve:   {shown(png)}", file=out)
    print(f"Records: {shown(records.sessions_path)}", file=out)
    print(f"         {shown(records.curve_path)}", file=out)
    for path in outputs.outbox.sent:
        print(f"E-mail:  {shown(path)}", file=out)
    return 0


# ----------------------------------------------------------------------------
# estimate and optimal

def seed_shared_random(seed):
    # The simulator draws from the interpreter's shared generator.
    if seed is not None:
        random.seed(seed)


def run_planning(args, casinos, sessions, what, call):
    """Runs ``call(gp)`` against the casino list with a progress display that
    counts the simulated sessions; a failure becomes one plain line."""
    gp, _ = load_strategy()
    seed_shared_random(args.seed)
    progress = Progress("sessions", total=sessions)
    sys.stdout.flush()
    try:
        with active_host(SimulatedCasino(casinos)), counting_sessions(gp, progress):
            return call(gp)
    except Exception as error:
        raise Failure(f"The {what} failed: {type(error).__name__}: {error}") from None


def command_estimate(args, out):
    check_amounts(args)
    casinos = load_casinos(args.casinos)
    check_estimate_table(casinos)
    percentage = run_planning(args, casinos, SESSIONS, "estimate",
                              lambda gp: gp.Graded_Progression_Percentage(
                                  args.base_unit, args.balance, args.goal, args.max_loss))
    print(f"Base unit {plain(args.base_unit)}, balance {plain(args.balance)}, "
          f"goal {plain(args.goal)}, max loss {plain(args.max_loss)}", file=out)
    print("\n".join(estimate_lines(percentage)), file=out)
    print(wrap(interval_note()), file=out)
    return 0


def eligible(candidate, args):
    return candidate <= args.goal and candidate <= args.balance and candidate <= args.max_loss


def command_optimal(args, out):
    check_amounts(args, base_unit=False)
    casinos = load_casinos(args.casinos)
    check_estimate_table(casinos)
    spec = find_table(casinos, args.casino, args.table, args.currency)
    candidates = list(spec.chips)
    fitting = [c for c in candidates if eligible(c, args)]
    best, percentage = run_planning(
        args, casinos, SESSIONS * len(fitting), "search",
        lambda gp: gp.Graded_Progression_Optimal_Base_Unit(
            spec.casino, spec.table, spec.currency, args.balance, args.goal, args.max_loss))
    print(f"Candidates at {spec.describe()}: {', '.join(plain(c) for c in candidates)}", file=out)
    if fitting:
        print(f"Estimated (at most the goal, the balance and the max loss): "
              f"{', '.join(plain(c) for c in fitting)}", file=out)
    else:
        print("No candidate fits the goal, the balance and the max loss.", file=out)
    print(f"Best base unit: {plain(best)}", file=out)
    print("\n".join(estimate_lines(percentage)), file=out)
    print(wrap(interval_note()), file=out)
    return 0


# ----------------------------------------------------------------------------
# install-ui

def command_install_ui(args, out):
    folder = Path(args.folder).resolve()
    if not HOST_PAGE.is_dir():
        raise Failure(f"the stand-in host page is missing from {HOST_PAGE}")
    existing = [name for name in PAGE_FILES if (folder / name).exists()]
    if existing and not args.force:
        raise Failure(f"{folder} already holds {' and '.join(existing)}; the installer "
                      "inserts its blocks again into an installed page. Use --force to "
                      "replace the files with a fresh copy.", 2)
    shutil.copytree(HOST_PAGE, folder, dirs_exist_ok=True,
                    ignore=shutil.ignore_patterns("__pycache__"))
    print(f"Copied the host page to {shown(folder)}", file=out)
    # The installer edits the web files in the folder that sys._MEIPASS names,
    # once per process: a fresh interpreter runs it.
    script = "import sys; sys._MEIPASS = sys.argv[1]; import Add_strategy_Graded_Progression"
    completed = subprocess.run([sys.executable, "-c", script, str(folder)],
                               capture_output=True, text=True)
    for line in completed.stdout.splitlines():
        print(f"installer: {line}", file=out)
    if completed.returncode != 0:
        detail = completed.stderr.strip().splitlines()
        raise Failure("The installer failed: " + (detail[-1] if detail else "no message"))
    page = (folder / "index.html").read_text(encoding="utf-8")
    script_text = (folder / "scripts.js").read_text(encoding="utf-8")
    missing = [name for name in INSTALLED_IDS if page.count(f'id="{name}"') != 1]
    if f'value="{STRATEGY}"' not in page:
        missing.append("the strategy selector entry")
    for needed in ("toggleGradedProgressionOptions();", "function setRequired"):
        if needed not in script_text:
            missing.append(needed)
    if missing:
        raise Failure("The installation is incomplete: missing " + ", ".join(missing))
    print(f"Installed {STRATEGY} into {shown(folder / 'index.html')} and "
          f"{shown(folder / 'scripts.js')}", file=out)
    print(f"Open {(folder / 'index.html').as_uri()} in a browser and pick {STRATEGY}.",
          file=out)
    return 0


# ----------------------------------------------------------------------------
# The command line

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


def add_table(parser):
    group = parser.add_argument_group("table")
    casino, table, currency = ESTIMATE_TABLE
    group.add_argument("--casino", default=casino, help=f"casino (default {casino})")
    group.add_argument("--table", default=table, help=f"table (default {table})")
    group.add_argument("--currency", default=currency, help=f"currency (default {currency})")


def add_common(parser, *, data=True):
    parser.add_argument("--casinos", metavar="FILE",
                        help="the casino list, a JSON file (default: the one shipped)")
    if data:
        parser.add_argument("--data-dir", default=DEFAULT_DATA, metavar="DIR",
                            help=f"folder for curves, records and e-mails "
                                 f"(default ./{DEFAULT_DATA})")
    parser.add_argument("--seed", type=int, help="seed for a reproducible run")


def build_parser():
    parser = argparse.ArgumentParser(
        prog="graded-progression",
        description="Paper trading with the Graded Progression roulette strategy: play it on "
                    "a simulated casino table, estimate its chance, find its best base unit, "
                    "or install its inputs into a copy of the host page.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    play = commands.add_parser(
        "play", help="play one live session on a simulated table",
        description="Plays one live session of the strategy on a simulated single-zero table "
                    "and writes its balance curve (PNG and CSV), its session record (CSV) and "
                    "its report e-mail (an .eml file) into the data folder.")
    add_table(play)
    add_amounts(play)
    bet = play.add_argument_group("bet option (or --form-data)")
    bet.add_argument("--bet", type=bet_choice,
                     help="red, black, even, odd, 1-18 or 19-36 (default red)")
    bet.add_argument("--percentage", type=amount, metavar="P",
                     help="raise in percent after a loss (default 15)")
    bet.add_argument("--form-data", metavar="FILE",
                     help="a saved form record (JSON) to take the bet and the raise from, "
                          "as the host page saves it")
    run = play.add_argument_group("running")
    run.add_argument("--pace", type=float, default=0.0, metavar="SECONDS",
                     help="seconds per spin, betting window included (default 0: instant)")
    run.add_argument("--rounds", action="store_true",
                     help="print one line per spin (default: a progress display on a terminal)")
    run.add_argument("--live-stats", action="store_true",
                     help="show the live balance graph (a window if a display exists)")
    run.add_argument("--no-window", action="store_true",
                     help="never open a window; the curve is written as a PNG file")
    run.add_argument("--to", default="player@example.com", metavar="ADDRESS",
                     help="recipient of the report e-mail (default player@example.com)")
    run.add_argument("--max-spins", type=int, default=100000, metavar="N",
                     help="close the table after this many spins (default 100000)")
    add_common(play)

    estimate = commands.add_parser(
        "estimate", help="chance of reaching the goal, from 1000 simulated sessions",
        description="Estimates from 1000 simulated sessions the chance of reaching the goal "
                    "before the loss limit, with its 95% Wilson interval.")
    add_amounts(estimate)
    add_common(estimate, data=False)

    optimal = commands.add_parser(
        "optimal", help="the best base unit among a table's chips",
        description="Estimates every chip of a table that fits the goal, the balance and the "
                    "max loss as base unit, and names the one with the best chance.")
    add_table(optimal)
    add_amounts(optimal, base_unit=False)
    add_common(optimal, data=False)

    install = commands.add_parser(
        "install-ui", help="copy the host page and install the strategy's inputs into it",
        description="Copies the stand-in host page (index.html, scripts.js) to FOLDER and runs "
                    "the strategy's installer on the copy.")
    install.add_argument("folder", metavar="FOLDER", help="where to put the page")
    install.add_argument("--force", action="store_true",
                         help="replace a page that is already there")
    return parser


COMMANDS = {"play": command_play, "estimate": command_estimate, "optimal": command_optimal,
            "install-ui": command_install_ui}


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.command == "play" and args.form_data is not None and (
            args.percentage is not None or args.bet is not None):
        parser.error("--form-data replaces --bet and --percentage")
    try:
        return COMMANDS[args.command](args, sys.stdout)
    except BrokenPipeError:
        # The reader went away (a pager or head closed): stop quietly.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except Failure as failure:
        sys.stdout.flush()
        print(failure, file=sys.stderr)
        return failure.status
