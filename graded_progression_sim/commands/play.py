"""``play``: one live session of the strategy on a simulated casino table.

Everything the user gives is checked before the first spin. The session then
runs through the strategy module against the simulated host, which follows it
through the host's live graph (the strategy hands its curve to the graph as it
grows; ``--live-stats`` only decides whether a window shows it). When the
session has ended, its curve, picture, records and report e-mail are written
into the data folder together, or, if anything fails, not at all.
"""

import argparse
import json
import math
import os
import secrets
import tempfile
from contextlib import contextmanager
from datetime import datetime
from decimal import Decimal
from pathlib import Path

from ..casinos import exact
from ..input_files import FORM_RECORD_LIMIT, read_input_file
from ..outbox import report_message
from ..outputs import HostOutputs
from ..records import (CUT_SHORT, DETAIL_COLUMNS, SESSION_COLUMNS, STOPPED, NameTaken,
                       RecordFileError, check_layout, check_records, curve_csv, save_session,
                       session_key)
from ..shared_constants import (BET_LABELS, FORM_FILE, OPTION_FIELD, PERCENTAGE_FIELD,
                                USER_FOLDER)
from ..table import SPOTS, SimulatedCasino, TableClosed, colour, format_duration
from .common import (STRATEGY, Failure, UsageError, add_amounts, add_casinos_option,
                     add_command, add_seed_option, add_table_options, cents, check_email_address,
                     counted, check_amounts, check_folder,
                     choose_table, load_casinos, money, number, one_line, percent, plain,
                     shown, signals_held, stop_cause, stopped_by)
from .strategy import active_host, load_strategy

DEFAULT_DATA = "graded-progression-data"
#: Keys drawn for a session's files before the save gives up on a taken name.
KEY_ATTEMPTS = 5
#: The slowest pace: an hour a spin.
PACE_LIMIT = 3600

#: Bet choices of the command line and the option labels of the host page.
#: The strategy's bet keys for the page's labels and the tool's choices.
BET_KEYS = {"red": "red", "black": "black", "even": "even", "odd": "odd", "1-18": "low",
            "19-36": "high"}
BETS = {choice: BET_LABELS[key] for choice, key in BET_KEYS.items()}
BET_ALIASES = {"low": "1-18", "high": "19-36"}


def bet_choice(text):
    key = BET_ALIASES.get(text.strip().lower(), text.strip().lower())
    if key not in BETS:
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a bet: choose from {', '.join(BETS)} (low and high also work)")
    return key


def register(commands):
    parser = add_command(
        commands, "play", run, json_output=True,
        help="play one live session on a simulated table",
        description="Plays one live session of the strategy on a simulated single-zero table "
                    "and writes its balance curve (PNG and CSV), its session records (CSV) and "
                    "its report e-mail (an .eml file) into the data folder, all together once "
                    "the session has ended.")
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
    return parser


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


# ----------------------------------------------------------------------------
# The session

class SpinLimit(Exception):
    """The table made its last spin before the session ended."""


class PlayHost(SimulatedCasino):
    """The simulated casino, noting every stake the strategy asks chips for and
    every number it reads: the pockets on which the session was played."""

    def __init__(self, casinos, outputs, stakes, pockets):
        super().__init__(casinos, outputs=outputs)
        self.stakes = stakes
        self.pockets = pockets

    def find_best_combination(self, casino, table, currency, amount, version):
        # A bet after the wheel's last spin: the session goes on no further.
        if self.table is not None and self.table.limit_reached:
            raise SpinLimit
        self.stakes.append(amount)
        return super().find_best_combination(casino, table, currency, amount, version)

    def result_check(self, casino, table, which):
        number = super().result_check(casino, table, which)
        self.pockets.append(number)
        return number


#: The engine's pockets for a win, a zero and any other loss (its bet wins on 1 to 18).
ENGINE_WIN, ENGINE_ZERO, ENGINE_LOSS = 1, 0, 19


def engine_setting(args, spec, percentage):
    """The session's rules as the odds engine plays them: the table's live rules."""
    from .engine import engine

    odds = engine()
    try:
        return odds.Setting(base_unit=args.base_unit, balance=args.balance, goal=args.goal,
                            max_loss=args.max_loss, percentage=percentage, step=spec.step,
                            rounding="live", table_max=spec.even_chance_limit,
                            la_partage=spec.la_partage)
    except ValueError as error:
        raise UsageError(one_line(f"the odds engine, which replays the session to tell why it "
                                  f"ended, cannot play these amounts: {error}")) from None


def replayed_ending(setting, bet, pockets, stakes, balances):
    """The session's ending as the odds engine replays it on the numbers the
    strategy read: the engine's ``Replay``, or None when the replay does not
    play the strategy's session (other stakes, other balances, or a session
    that would not have ended there)."""
    from .engine import engine

    winning = SPOTS[BET_KEYS[bet]]
    played = [ENGINE_WIN if n in winning else ENGINE_ZERO if n == 0 else ENGINE_LOSS
              for n in pockets]
    # The pocket after the last the strategy read decides nothing: the session
    # ended before it, or the replay does not agree and is not used.
    replay = engine().replay(setting, played, then=ENGINE_LOSS)
    if len(replay.spins) != len(played) or len(stakes) != len(played):
        return None
    # A round at depth 0 lays the chips of the base unit as given and debits it
    # rounded to two places; every other stake is laid as it is debited.
    if any(spin.stake != asked and spin.stake != round(asked, 2)
           for spin, asked in zip(replay.spins, stakes, strict=True)):
        return None
    if [spin.balance for spin in replay.spins] != list(balances[1:len(played) + 1]):
        return None
    return replay


@contextmanager
def form_folder(form):
    """The per-user folder with the form record, in a temporary folder named by
    APPDATA for the session."""
    if form is None:
        yield
        return
    saved = os.environ.get("APPDATA")
    with tempfile.TemporaryDirectory(prefix="graded-progression-appdata-") as appdata:
        user = Path(appdata, USER_FOLDER)
        user.mkdir()
        (user / FORM_FILE).write_bytes(form.content)
        os.environ["APPDATA"] = appdata
        try:
            yield
        finally:
            if saved is None:
                os.environ.pop("APPDATA", None)
            else:
                os.environ["APPDATA"] = saved


class Reporter:
    """A line per spin with --rounds, else a progress bar on a terminal."""

    def __init__(self, output, currency, target, floor, *, lines):
        self.output = output
        self.currency = currency
        self.target = exact(target)
        self.floor = exact(floor)
        self.lines = lines and not output.json
        self.rounds = [] if lines else None     # every spin, for --rounds --json
        self.progress = None       # made at the first spin, below the header

    def __call__(self, table, spin):
        wallet = spin.wallet
        if self.rounds is not None:
            self.rounds.append(spin)
        if not self.lines:
            if self.progress is None:
                self.progress = self.output.progress("spins")
            if self.progress.enabled:
                m = self.currency
                self.progress.advance(status=f"wallet {money(wallet, m)} | to goal "
                                             f"{money(self.target - wallet, m)} | to floor "
                                             f"{money(wallet - self.floor, m)}")
            return
        staked, verdict = spin.staked, verdict_of(spin)
        spots = "+".join(spin.stakes) or "-"
        self.output.line(f"spin {spin.index:>5}  {spin.number:>2} {colour(spin.number):<5}  "
                         f"stake {money(staked, self.currency):>10} on {spots:<5}  "
                         f"{verdict:<9}  wallet {money(wallet, self.currency)}")
        # Each spin's line goes out as it is played, whatever the output is (a
        # pipe or a file is block-buffered: `| tee log` would see the spins
        # only a hundred at a time, and at a slow pace minutes late).
        self.output.stdout.flush()

    def finish(self):
        if self.progress is not None:
            self.progress.finish()

    def document(self):
        """The spins as JSON, with --rounds."""
        return [{"spin": spin.index, "number": spin.number, "colour": colour(spin.number),
                 "stake": cents(spin.staked), "on": sorted(spin.stakes),
                 "result": verdict_of(spin), "wallet": cents(spin.wallet)}
                for spin in self.rounds]


def verdict_of(spin):
    staked = spin.staked
    if not staked:
        return "no bet"
    if spin.returned > staked:
        return "won"
    return "half back" if spin.returned else "lost"


def accounting(table, final_balance, currency):
    """The table's books against the strategy's final balance: lines and facts."""
    accounts = table.accounts
    wallet = accounts.wallet
    lines = [f"Table: {counted(accounts.spins, 'spin')}, {money(accounts.laid, currency)} laid, "
             f"{money(accounts.returned, currency)} paid back; wallet {money(wallet, currency)}"]
    irregular = [f"  {count} x {text}" for text, count in accounts.irregularities.items()]
    difference = exact(final_balance) - wallet
    agrees = abs(difference) < Decimal("0.005")
    if not agrees:
        lines.append(
            f"The table's accounting does NOT agree with the strategy: the strategy ends at "
            f"{money(final_balance, currency)}, the table's wallet at {money(wallet, currency)} "
            f"(the strategy counts {money(abs(difference), currency)} "
            f"{'more' if difference > 0 else 'less'}).")
        lines += irregular or ["  The table recorded nothing irregular."]
    elif irregular:
        lines.append("The final balances agree, but only by chance: the table did not lay "
                     "every stake as the strategy counted it.")
        lines += irregular
    else:
        lines.append("The table's accounting agrees with the strategy's final balance.")
    facts = {"spins": accounts.spins, "laid": cents(accounts.laid),
             "paid_back": cents(accounts.returned), "wallet": cents(wallet), "agrees": agrees and not irregular,
             "irregularities": dict(accounts.irregularities)}
    return lines, facts


class Play:
    """One session: set up from the checked arguments, played, and finished."""

    def __init__(self, args, output, casinos, spec, form, folder, setting):
        self.args, self.output, self.spec, self.form, self.folder = \
            args, output, spec, form, folder
        self.setting = setting
        self.start = round(args.balance, 2)
        self.goal = round(args.goal, 2)
        self.max_loss = round(args.max_loss, 2)
        self.target = self.start + self.goal
        self.floor = self.start - self.max_loss
        self.bet = form.bet if form else (args.bet or "red")
        self.percentage = form.percentage if form else (
            args.percentage if args.percentage is not None else 15)
        self.stakes = []           # the stakes the strategy asked chips for
        self.pockets = []          # the numbers it read
        self.finished = False
        self.stopped_while_saving = False
        self.started = datetime.now().astimezone()
        self.want_window = args.live_stats and not args.no_window
        # A session played without --seed gets one drawn here, which its header,
        # records and e-mail name: every session can be played again.
        self.seed_drawn = args.seed is None
        if self.seed_drawn:
            args.seed = secrets.randbits(64)
        self.outputs = HostOutputs(make_view=self.make_view)
        self.host = self.make_host(casinos)
        self.reporter = Reporter(output, spec.currency, self.target, self.floor,
                                 lines=args.rounds)
        self.table = self.host.seat(spec.casino, spec.table, spec.currency, args.balance,
                                    seed=args.seed, pace=args.pace, max_spins=args.max_spins,
                                    on_spin=self.reporter)

    def make_host(self, casinos):
        return PlayHost(casinos, self.outputs, self.stakes, self.pockets)

    def stop_cause(self):
        """What stopped the session before it ended, for its reason."""
        return stop_cause()

    # The live graph, which the session always gets.
    def make_view(self, title, strategy_name, icon_path, initial_balance):
        from ..curve import CurveView, Window, has_display

        window = None
        if self.want_window and has_display():
            window = Window.open(f"{title}: {strategy_name}")
            if window is None:
                self.output.line("Note: the live graph (--live-stats) found no window system "
                                 "to open in: its picture is written with the curve.")
        return CurveView(title, strategy_name, icon_path, initial_balance, window=window,
                         target=self.target, floor=self.floor, currency=self.spec.currency,
                         on_run=self.session_ended)

    def session_ended(self, view):
        self.finish()

    # Playing.
    def header(self):
        args, spec = self.args, self.spec
        m = lambda value: money(value, spec.currency)  # noqa: E731
        if self.form:
            chosen = (f"{self.bet}, raise {plain(self.percentage)}% after a loss, from the form "
                      f"data in {args.form_data}")
        else:
            chosen = f"{self.bet}, raise {plain(self.percentage)}% after a loss"
        pace = f"one spin every {args.pace:g} s" if args.pace > 0 else "instant"
        seed = f"seed {args.seed}"
        if self.seed_drawn:
            seed += f" (drawn: --seed {args.seed} plays this session again)"
        return [f"Paper trading {STRATEGY}: {chosen}",
                f"Table {spec.describe()}: chips {', '.join(m(c) for c in spec.chips)}; "
                f"maximum stake {m(spec.even_chance_limit)}; "
                f"{'La Partage; ' if spec.la_partage else ''}{seed}; {pace}",
                f"Start: balance {m(self.start)}, base unit {m(args.base_unit)}, goal "
                f"{m(self.goal)}, max loss {m(self.max_loss)} (target {m(self.target)}, "
                f"floor {m(self.floor)})", *self.notes()]

    def notes(self):
        """What the table or the stake rule makes of the chosen amounts."""
        notes, m = [], lambda value: money(value, self.spec.currency)  # noqa: E731
        smallest = self.spec.step
        if self.want_window:
            from ..curve import has_display

            if not has_display():
                notes.append("Note: there is no display for the live graph (--live-stats): no "
                             "window opens, and its picture is written with the curve.")
        if round(self.args.base_unit, 2) < smallest:
            notes.append(f"Note: the base unit {m(self.args.base_unit)} is below the table's "
                         f"smallest chip, {m(smallest)}: the table lays whole chips only, so "
                         f"a stake below {m(smallest)} lays nothing and its spin passes "
                         "without a bet, while the strategy counts it as laid; the table's "
                         "wallet and the strategy's balance then part.")
        if self.percentage > 100:
            notes.append(f"Note: the stake rule caps a raise of {plain(self.percentage)}%: after "
                         "a loss the stake is at most what a win needs to end one base unit "
                         "above the session's best balance, so any raise above 100% plays as "
                         "a doubling.")
        return notes

    def play(self):
        args, spec = self.args, self.spec
        gp = load_strategy()
        self.output.lines(self.header())
        self.output.stdout.flush()
        number = 0 if self.form else [self.percentage, BETS[self.bet]]
        try:
            with active_host(self.host), form_folder(self.form):
                gp.Graded_Progression_Strategy(spec.casino, spec.table, spec.currency,
                                               args.base_unit, args.balance, args.goal,
                                               args.max_loss, number, args.to, 1, True)
        except (SpinLimit, TableClosed):
            self.finish(CUT_SHORT)
        except KeyboardInterrupt:
            self.reporter.finish()
            if self.finished:
                if self.stopped_while_saving:
                    raise Failure(f"Stopped by {stopped_by()} once the session was over "
                                  "and saved", 130) from None
                # Ctrl-C while the live window was open.
                raise Failure(f"Stopped by {stopped_by()}: the live graph was closed, the "
                              "session was saved", 130) from None
            if not self.outputs.views or not self.table.accounts.spins:
                raise Failure(f"Stopped by {stopped_by()} before the first spin: nothing "
                              "was saved", 130) from None
            # The session so far is kept, as one cut short is; a report the
            # strategy already handed over is kept as it is.
            try:
                self.finish(None if self.outputs.records else STOPPED)
            except Failure:
                raise
            except Exception as error:
                raise Failure(one_line(f"Stopped by {stopped_by()}; the session so far could not "
                                       f"be saved: {type(error).__name__}: {error}"),
                              130) from None
            raise Failure(f"Stopped by {stopped_by()}: the session so far was saved",
                          130) from None
        except (Failure, BrokenPipeError):
            raise
        except Exception as error:
            self.reporter.finish()
            if self.finished:
                raise Failure(one_line(f"the live graph failed after the session was saved: "
                                       f"{type(error).__name__}: {error}")) from None
            raise Failure(one_line(f"the session failed, nothing was saved: "
                                   f"{type(error).__name__}: {error}")) from None
        if not self.finished:
            self.finish()
        return 0

    # The end.
    def reason(self, final_balance, balances):
        """Why the session ended, as the odds engine's replay of it on the numbers
        the strategy read tells: the ending and the stake its stop test read."""
        m = lambda value: money(value, self.spec.currency)  # noqa: E731
        replay = replayed_ending(self.setting, self.bet, self.pockets, self.stakes, balances)
        if replay is None or replay.final_balance != final_balance:
            self.output.note("The odds engine's replay of the session does not agree with the "
                             "strategy's curve: the reason it ended is not known.")
            return "the session ended (the odds engine's replay does not agree with it)"
        stake = replay.stake_read
        if replay.ending == "goal":
            return (f"target reached: the balance {m(final_balance)} is at least the target "
                    f"of {m(self.target)}")
        if replay.ending == "loss_limit":
            limit = f"would take the balance below the floor of {m(self.floor)}"
            if not replay.spins:
                return f"no stake fits the balance: the base unit of {m(stake)} {limit}"
            if stake == replay.spins[-1].stake:
                # The test before a round, on the stake of the last bet (or a new
                # stake just as large).
                return f"another stake as large as the last, {m(stake)}, {limit}"
            return f"the next stake of {m(stake)} {limit}"
        maximum = self.spec.even_chance_limit
        return f"the stake {m(stake)} is above the table's maximum of {m(maximum)}"

    def finish(self, ending=None):
        """Saves the session: as the strategy reported it, or (``ending`` is
        CUT_SHORT or STOPPED) its curve so far with a record of its own.

        The stop signals wait until the session is saved and summed up: a
        Ctrl-C that came meanwhile (while its picture was drawn, say) stops the
        tool only then, so that it neither loses the session nor leaves a
        library half imported for the next attempt."""
        try:
            with signals_held():
                self.save(ending)
        except KeyboardInterrupt:
            self.stopped_while_saving = True
            raise

    def save(self, ending):
        self.reporter.finish()
        args, spec, outputs = self.args, self.spec, self.outputs
        if ending is not None:
            view = outputs.views[-1]
            spins, balances = list(view.spins), list(view.balances)
            duration = format_duration((datetime.now().astimezone() - self.started)
                                       .total_seconds())
            if ending == CUT_SHORT:
                reason = (f"the table stopped at --max-spins {args.max_spins} before the "
                          "session ended")
            else:
                # Chips laid for a spin that never came go back to the wallet, and
                # a spin whose result the strategy had not yet counted is taken
                # into the curve with the wallet it left.
                self.table.take_back()
                played = [spin for spin in self.table.history if spin.staked]
                for spin in played[len(spins) - 1:]:
                    spins.append(spins[-1] + 1)
                    balances.append(float(spin.wallet))
                reason = f"{self.stop_cause()} stopped the session before it ended"
            final_balance = balances[-1]
            record = [datetime.now().strftime("%d/%m/%Y"), spec.casino, STRATEGY,
                      args.base_unit, self.start, self.goal, final_balance, ending, duration]
            email = None
        else:
            if not outputs.records or len(outputs.curve_lists) != 2:
                raise Failure("the session ended without handing over its report")
            spins, balances = outputs.spins, outputs.balances
            record = outputs.records[-1]
            final_balance = record[6]
            reason = self.reason(final_balance, balances)
            email = outputs.emails[-1] if outputs.emails else None
        outcome, duration = record[7], record[8]

        from ..curve import curve_png

        picture = curve_png(
            spins, balances,
            title=f"{STRATEGY} at {spec.table}, {spec.casino}: {outcome}, final balance "
                  f"{money(final_balance, spec.currency)}",
            subtitle=f"{self.started.strftime('%d %B %Y %H:%M')}; "
                     f"{counted(self.table.accounts.spins, 'spin')}; "
                     + f"seed {args.seed}",
            initial_balance=self.start, target=self.target, floor=self.floor,
            currency=spec.currency)
        records = self.folder / "records"
        # A key another run took already (its files are there) is drawn again.
        for attempt in range(KEY_ATTEMPTS):
            key = session_key(self.started)
            paths, files, rows = self.session_files(key, record, email, picture, spins,
                                                    balances, final_balance, outcome, reason)
            try:
                save_session(self.folder, files, rows, held=signals_held)
                break
            except NameTaken:
                if attempt + 1 == KEY_ATTEMPTS:
                    raise Failure(f"cannot find a free name for the session's files in "
                                  f"{shown(self.folder)}: nothing was saved") from None
            except RecordFileError as error:
                raise Failure(one_line(f"cannot add the session to {shown(records)}: {error}; "
                                       "nothing was saved")) from None
            except OSError as error:
                raise Failure(one_line(f"cannot write the session's files into "
                                       f"{shown(self.folder)}: {error.strerror or error}; "
                                       "nothing was saved")) from None
        self.finished = True
        self.summary(outcome, reason, final_balance, duration, paths, ending, key)

    def session_files(self, key, record, email, picture, spins, balances, final_balance,
                      outcome, reason):
        """The paths, new files and record rows of the session saved under ``key``."""
        args, spec = self.args, self.spec
        records = self.folder / "records"
        paths = {"curve": records / f"curve-{key}.csv",
                 "picture": self.folder / "curves" / f"curve-{key}.png",
                 "sessions": records / "sessions.csv",
                 "details": records / "sessions-detail.csv"}
        if email is not None:
            paths["email"] = self.folder / "outbox" / f"{key}.eml"
        accounts = self.table.accounts
        detail = [key, self.started.isoformat(timespec="seconds"), spec.casino, spec.table,
                  spec.currency, self.bet, self.percentage, self.max_loss, args.seed,
                  accounts.spins, final_balance, f"{accounts.wallet:.2f}", outcome, reason,
                  paths["curve"].name, paths["picture"].name,
                  paths["email"].name if email is not None else ""]
        files = [(paths["curve"], curve_csv(spins, balances)), (paths["picture"], picture)]
        if email is not None:
            seed = args.seed
            files.append((paths["email"], report_message(
                *email, session=[("Spins", accounts.spins),
                                 ("Reason", f"{reason[0].upper()}{reason[1:]}."),
                                 ("Seed", seed)])))
        rows = [(paths["sessions"], SESSION_COLUMNS, [key] + list(record)),
                (paths["details"], DETAIL_COLUMNS, detail)]
        return paths, files, rows

    def summary(self, outcome, reason, final_balance, duration, paths, ending, key):
        args, spec, output = self.args, self.spec, self.output
        currency = spec.currency
        lines, books = accounting(self.table, final_balance, currency)
        spins = self.table.accounts.spins
        output.line(f"Outcome: {outcome} after {counted(spins, 'spin')} in {duration}. "
                    f"{reason[0].upper()}{reason[1:]}.")
        output.line(f"Balance: {money(self.start, currency)} -> {money(final_balance, currency)}")
        output.lines(lines)
        if ending is not None:
            output.line(f"The curve and a record marked \"{ending}\" were kept; no report "
                        "e-mail was written.")
        if ending == CUT_SHORT:
            output.line("Raise --max-spins to let a session end by itself.")
        output.line(f"Curve:   {shown(paths['picture'])}")
        output.line(f"         {shown(paths['curve'])}")
        output.line(f"Records: {shown(paths['sessions'])}")
        output.line(f"         {shown(paths['details'])}")
        if "email" in paths:
            output.line(f"E-mail:  {shown(paths['email'])}")
        output.stdout.flush()
        output.emit({
            "session": key, "outcome": outcome, "reason": reason,
            "cut_short": ending == CUT_SHORT, "stopped": ending == STOPPED, "spins": spins,
            "duration": duration, "casino": spec.casino, "table": spec.table,
            "currency": currency, "bet": self.bet, "percentage": self.percentage,
            "seed": args.seed, "base_unit": args.base_unit, "initial_balance": cents(self.start),
            "goal": cents(self.goal), "max_loss": cents(self.max_loss),
            "target": cents(self.target), "floor": cents(self.floor),
            "final_balance": cents(final_balance), "table_books": books,
            "notes": [note.removeprefix("Note: ") for note in self.notes()],
            "files": {name: str(path) for name, path in paths.items()},
            **({"rounds": self.reporter.document()} if self.reporter.rounds is not None
               else {})})


def run(args, output):
    casinos = load_casinos(args.casinos)
    spec, form, folder, setting = check(args, casinos)
    return Play(args, output, casinos, spec, form, folder, setting).play()
