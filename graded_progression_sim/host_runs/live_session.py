"""The live session as ``play`` and ``serve`` run it: the strategy module
played through to its end against the simulated host (``Plan``, ``Session``),
its ending explained by the odds engine's replay (``session_ending``), its
files saved into the data folder all together or not at all (``save_played``)
and summed up (``summarise``); ``Play`` runs it all, with what Ctrl-C and a
failure on the way leave of the session.

``Play.make_host`` makes the simulated host and ``Play.stop_cause`` names what
stopped a session before it ended: a caller that stops sessions on its own
(``serve``'s Stop button) puts its own in.
"""

import os
import secrets
import tempfile
from contextlib import contextmanager
from dataclasses import dataclass
from datetime import datetime
from decimal import Decimal
from pathlib import Path

from ..casinos import exact
from ..cli.errors import Failure, one_line
from ..cli.signals import signals_held, stop_cause, stopped_by
from ..files.host_outputs import HostOutputs
from ..files.names import shown
from ..files.outbox import report_message
from ..files.records import (CUT_SHORT, DETAIL_COLUMNS, SESSION_COLUMNS, STOPPED, NameTaken,
                             RecordFileError, curve_csv, save_session, session_key)
from ..readings.amounts import cents, counted, money, plain
from ..readings.table_text import colour, format_duration, pocket_name
from ..shared_constants import BET_KEYS, BETS, FORM_FILE, STRATEGY, USER_FOLDER
from ..table import SPOTS, SimulatedCasino, TableClosed
from .strategy import active_host, load_strategy

#: Keys drawn for a session's files before the save gives up on a taken name.
KEY_ATTEMPTS = 5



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


def replayed_ending(setting, bet, pockets, stakes, balances):
    """The session's ending as the odds engine replays it on the numbers the
    strategy read: the engine's ``Replay``, or None when the replay does not
    play the strategy's session (other stakes, other balances, or a session
    that would not have ended there)."""
    from ..cli.engine import engine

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
        self.output.line(f"spin {spin.index:>5}  {pocket_name(spin.number):>2} "
                         f"{colour(spin.number):<5}  "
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
        return [{"spin": spin.index, "number": shown_pocket(spin.number),
                 "colour": colour(spin.number),
                 "stake": cents(spin.staked), "on": sorted(spin.stakes),
                 "result": verdict_of(spin), "wallet": cents(spin.wallet)}
                for spin in self.rounds]


def shown_pocket(number):
    """A pocket in the JSON: its number, or the text "00" for the double zero."""
    name = pocket_name(number)
    return number if name == str(number) else name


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


# ----------------------------------------------------------------------------
# Set-up: the session as the arguments and the form set it

class Plan:
    """The session as it is set up from the checked arguments: its amounts to
    the cent, target and floor (the odds engine's, for the session's rules),
    bet, raise after a loss and seed (one drawn when none was given), and the
    lines that introduce it."""

    def __init__(self, args, spec, form, setting):
        self.args, self.spec, self.form = args, spec, form
        self.start, self.goal, self.max_loss = setting.amounts
        self.target, self.floor = setting.target, setting.floor
        self.bet = form.bet if form else (args.bet or "red")
        self.percentage = form.percentage if form else (
            args.percentage if args.percentage is not None else 15)
        self.started = datetime.now().astimezone()
        self.want_window = args.live_stats and not args.no_window
        # A session played without --seed gets one drawn here, which its header,
        # records and e-mail name: every session can be played again.
        self.seed_drawn = args.seed is None
        if self.seed_drawn:
            args.seed = secrets.randbits(64)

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
                f"{'La Partage; ' if spec.la_partage else ''}"
                f"{'double zero (0 and 00); ' if spec.zeros == 2 else ''}{seed}; {pace}",
                f"Start: balance {m(self.start)}, base unit {m(args.base_unit)}, goal "
                f"{m(self.goal)}, max loss {m(self.max_loss)} (target {m(self.target)}, "
                f"floor {m(self.floor)})", *self.notes()]

    def notes(self):
        """What the table or the stake rule makes of the chosen amounts."""
        notes, m = [], lambda value: money(value, self.spec.currency)  # noqa: E731
        smallest = self.spec.step
        if self.want_window:
            from ..drawing.curve import has_display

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


# ----------------------------------------------------------------------------
# The played session

class Session:
    """The session the strategy plays: the simulated host seated at the table,
    what the strategy hands over to it, the stakes it asked chips for and the
    numbers it read. ``make_view`` makes the live graph the strategy asks for,
    ``make_host(casinos, outputs, stakes, pockets)`` the simulated host."""

    def __init__(self, plan, output, casinos, make_view, make_host=PlayHost):
        args, spec = plan.args, plan.spec
        self.stakes = []           # the stakes the strategy asked chips for
        self.pockets = []          # the numbers it read
        self.outputs = HostOutputs(make_view=make_view)
        self.host = make_host(casinos, self.outputs, self.stakes, self.pockets)
        self.reporter = Reporter(output, spec.currency, plan.target, plan.floor,
                                 lines=args.rounds)
        self.table = self.host.seat(spec.casino, spec.table, spec.currency, args.balance,
                                    seed=args.seed, pace=args.pace, max_spins=args.max_spins,
                                    on_spin=self.reporter)

    def play(self, plan, gp):
        """The strategy's session, played through to its end on the simulated host."""
        args, spec = plan.args, plan.spec
        number = 0 if plan.form else [plan.percentage, BETS[plan.bet]]
        with active_host(self.host), form_folder(plan.form):
            gp.Graded_Progression_Strategy(spec.casino, spec.table, spec.currency,
                                           args.base_unit, args.balance, args.goal,
                                           args.max_loss, number, args.to, 1, True)

    @property
    def started_spinning(self):
        """Whether the session got as far as its live graph and a first spin."""
        return bool(self.outputs.views) and bool(self.table.accounts.spins)


# ----------------------------------------------------------------------------
# Explanation: how the session ended and why

@dataclass
class Ending:
    """What the session came to: its curve, its record, final balance and
    outcome, why it ended, and the report e-mail the strategy handed over."""

    spins: list
    balances: list
    record: list
    final_balance: object
    reason: str
    email: object

    @property
    def outcome(self):
        return self.record[7]

    @property
    def duration(self):
        return self.record[8]


def replayed_reason(plan, setting, session, final_balance, balances, output):
    """Why the session ended, as the odds engine's replay of it on the numbers
    the strategy read tells: the ending and the stake its stop test read."""
    m = lambda value: money(value, plan.spec.currency)  # noqa: E731
    replay = replayed_ending(setting, plan.bet, session.pockets, session.stakes, balances)
    if replay is None or replay.final_balance != final_balance:
        output.note("The odds engine's replay of the session does not agree with the "
                    "strategy's curve: the reason it ended is not known.")
        return "the session ended (the odds engine's replay does not agree with it)"
    stake = replay.stake_read
    if replay.ending == "goal":
        return (f"target reached: the balance {m(final_balance)} is at least the target "
                f"of {m(plan.target)}")
    if replay.ending == "loss_limit":
        limit = f"would take the balance below the floor of {m(plan.floor)}"
        if not replay.spins:
            return f"no stake fits the balance: the base unit of {m(stake)} {limit}"
        if stake == replay.spins[-1].stake:
            # The test before a round, on the stake of the last bet (or a new
            # stake just as large).
            return f"another stake as large as the last, {m(stake)}, {limit}"
        return f"the next stake of {m(stake)} {limit}"
    maximum = plan.spec.even_chance_limit
    return f"the stake {m(stake)} is above the table's maximum of {m(maximum)}"


def session_ending(plan, setting, session, output, ending, cause=stop_cause):
    """The ``Ending`` of the session: as the strategy reported it, or (``ending``
    is CUT_SHORT or STOPPED) its curve so far with a record of its own, its
    reason naming what ``cause()`` says stopped it."""
    args, spec, outputs = plan.args, plan.spec, session.outputs
    if ending is not None:
        view = outputs.views[-1]
        spins, balances = list(view.spins), list(view.balances)
        duration = format_duration((datetime.now().astimezone() - plan.started)
                                   .total_seconds())
        if ending == CUT_SHORT:
            reason = (f"the table stopped at --max-spins {args.max_spins} before the "
                      "session ended")
        else:
            # Chips laid for a spin that never came go back to the wallet, and
            # a spin whose result the strategy had not yet counted is taken
            # into the curve with the wallet it left.
            session.table.take_back()
            played = [spin for spin in session.table.history if spin.staked]
            for spin in played[len(spins) - 1:]:
                spins.append(spins[-1] + 1)
                balances.append(float(spin.wallet))
            reason = f"{cause()} stopped the session before it ended"
        final_balance = balances[-1]
        record = [datetime.now().strftime("%d/%m/%Y"), spec.casino, STRATEGY,
                  args.base_unit, plan.start, plan.goal, final_balance, ending, duration]
        return Ending(spins, balances, record, final_balance, reason, None)
    if not outputs.records or len(outputs.curve_lists) != 2:
        raise Failure("the session ended without handing over its report")
    spins, balances = outputs.spins, outputs.balances
    record = outputs.records[-1]
    final_balance = record[6]
    reason = replayed_reason(plan, setting, session, final_balance, balances, output)
    email = outputs.emails[-1] if outputs.emails else None
    return Ending(spins, balances, record, final_balance, reason, email)


# ----------------------------------------------------------------------------
# Saving: the session's files into the data folder, all together or none

def curve_picture(plan, session, ended):
    """The session's balance curve as a PNG."""
    from ..drawing.curve import curve_png

    spec = plan.spec
    return curve_png(
        ended.spins, ended.balances,
        title=f"{STRATEGY} at {spec.table}, {spec.casino}: {ended.outcome}, final balance "
              f"{money(ended.final_balance, spec.currency)}",
        subtitle=f"{plan.started.strftime('%d %B %Y %H:%M')}; "
                 f"{counted(session.table.accounts.spins, 'spin')}; "
                 + f"seed {plan.args.seed}",
        initial_balance=plan.start, target=plan.target, floor=plan.floor,
        currency=spec.currency)


def session_files(folder, key, plan, session, ended, picture):
    """The paths, new files and record rows of the session saved under ``key``."""
    args, spec, email = plan.args, plan.spec, ended.email
    records = folder / "records"
    paths = {"curve": records / f"curve-{key}.csv",
             "picture": folder / "curves" / f"curve-{key}.png",
             "sessions": records / "sessions.csv",
             "details": records / "sessions-detail.csv"}
    if email is not None:
        paths["email"] = folder / "outbox" / f"{key}.eml"
    accounts = session.table.accounts
    detail = [key, plan.started.isoformat(timespec="seconds"), spec.casino, spec.table,
              spec.currency, plan.bet, plan.percentage, plan.max_loss, args.seed,
              accounts.spins, ended.final_balance, f"{accounts.wallet:.2f}", ended.outcome,
              ended.reason, paths["curve"].name, paths["picture"].name,
              paths["email"].name if email is not None else ""]
    files = [(paths["curve"], curve_csv(ended.spins, ended.balances)),
             (paths["picture"], picture)]
    if email is not None:
        seed = args.seed
        reason = ended.reason
        files.append((paths["email"], report_message(
            *email, session=[("Spins", accounts.spins),
                             ("Reason", f"{reason[0].upper()}{reason[1:]}."),
                             ("Seed", seed)])))
    rows = [(paths["sessions"], SESSION_COLUMNS, [key] + list(ended.record)),
            (paths["details"], DETAIL_COLUMNS, detail)]
    return paths, files, rows


def save_played(folder, plan, session, ended):
    """Writes the session's files under a key of its own (one another run took
    already, its files there, is drawn again); returns the key and the paths."""
    picture = curve_picture(plan, session, ended)
    records = folder / "records"
    for attempt in range(KEY_ATTEMPTS):
        key = session_key(plan.started)
        paths, files, rows = session_files(folder, key, plan, session, ended, picture)
        try:
            save_session(folder, files, rows, held=signals_held)
            return key, paths
        except NameTaken:
            if attempt + 1 == KEY_ATTEMPTS:
                raise Failure(f"cannot find a free name for the session's files in "
                              f"{shown(folder)}: nothing was saved") from None
        except RecordFileError as error:
            raise Failure(one_line(f"cannot add the session to {shown(records)}: {error}; "
                                   "nothing was saved")) from None
        except OSError as error:
            raise Failure(one_line(f"cannot write the session's files into "
                                   f"{shown(folder)}: {error.strerror or error}; "
                                   "nothing was saved")) from None


# ----------------------------------------------------------------------------
# Summary: what the session came to, as lines or one JSON object

def summarise(output, plan, session, ended, paths, ending, key):
    args, spec = plan.args, plan.spec
    currency = spec.currency
    final_balance, reason, outcome = ended.final_balance, ended.reason, ended.outcome
    lines, books = accounting(session.table, final_balance, currency)
    spins = session.table.accounts.spins
    output.line(f"Outcome: {outcome} after {counted(spins, 'spin')} in {ended.duration}. "
                f"{reason[0].upper()}{reason[1:]}.")
    output.line(f"Balance: {money(plan.start, currency)} -> {money(final_balance, currency)}")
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
    reporter = session.reporter
    output.emit({
        "session": key, "outcome": outcome, "reason": reason,
        "cut_short": ending == CUT_SHORT, "stopped": ending == STOPPED, "spins": spins,
        "duration": ended.duration, "casino": spec.casino, "table": spec.table,
        "currency": currency, "bet": plan.bet, "percentage": plan.percentage,
        "seed": args.seed, "base_unit": args.base_unit, "initial_balance": cents(plan.start),
        "goal": cents(plan.goal), "max_loss": cents(plan.max_loss),
        "target": cents(plan.target), "floor": cents(plan.floor),
        "final_balance": cents(final_balance), "table_books": books,
        "notes": [note.removeprefix("Note: ") for note in plan.notes()],
        "files": {name: str(path) for name, path in paths.items()},
        **({"rounds": reporter.document()} if reporter.rounds is not None else {})})


# ----------------------------------------------------------------------------
# The whole: set up, played, saved once it has ended, summed up

class Play:
    """One session: set up from the checked arguments (``Plan``), played
    (``Session``), and once it has ended, explained, saved and summed up, with
    what Ctrl-C and a failure on the way leave of it."""

    def __init__(self, args, output, casinos, spec, form, folder, setting):
        self.output, self.folder, self.setting = output, folder, setting
        self.plan = Plan(args, spec, form, setting)
        self.finished = False
        self.stopped_while_saving = False
        self.session = Session(self.plan, output, casinos, self.make_view, self.make_host)

    def make_host(self, casinos, outputs, stakes, pockets):
        """The simulated host the session plays against."""
        return PlayHost(casinos, outputs, stakes, pockets)

    def stop_cause(self):
        """What stopped the session before it ended, for its reason."""
        return stop_cause()

    # The live graph, which the session always gets.
    def make_view(self, title, strategy_name, icon_path, initial_balance):
        from ..drawing.curve import CurveView, Window, has_display

        plan = self.plan
        window = None
        if plan.want_window and has_display():
            window = Window.open(f"{title}: {strategy_name}")
            if window is None:
                self.output.line("Note: the live graph (--live-stats) found no window system "
                                 "to open in: its picture is written with the curve.")
        return CurveView(title, strategy_name, icon_path, initial_balance, window=window,
                         target=plan.target, floor=plan.floor, currency=plan.spec.currency,
                         on_run=self.session_ended)

    def session_ended(self, view):
        self.finish()

    def play(self):
        session = self.session
        gp = load_strategy()
        self.output.lines(self.plan.header())
        self.output.stdout.flush()
        try:
            session.play(self.plan, gp)
        except (SpinLimit, TableClosed):
            self.finish(CUT_SHORT)
        except KeyboardInterrupt:
            session.reporter.finish()
            if self.finished:
                if self.stopped_while_saving:
                    raise Failure(f"Stopped by {stopped_by()} once the session was over "
                                  "and saved", 130) from None
                # Ctrl-C while the live window was open.
                raise Failure(f"Stopped by {stopped_by()}: the live graph was closed, the "
                              "session was saved", 130) from None
            if not session.started_spinning:
                raise Failure(f"Stopped by {stopped_by()} before the first spin: nothing "
                              "was saved", 130) from None
            # The session so far is kept, as one cut short is; a report the
            # strategy already handed over is kept as it is.
            try:
                self.finish(None if session.outputs.records else STOPPED)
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
            session.reporter.finish()
            if self.finished:
                raise Failure(one_line(f"the live graph failed after the session was saved: "
                                       f"{type(error).__name__}: {error}")) from None
            raise Failure(one_line(f"the session failed, nothing was saved: "
                                   f"{type(error).__name__}: {error}")) from None
        if not self.finished:
            self.finish()
        return 0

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
        self.session.reporter.finish()
        ended = session_ending(self.plan, self.setting, self.session, self.output, ending,
                               self.stop_cause)
        key, paths = save_played(self.folder, self.plan, self.session, ended)
        self.finished = True
        summarise(self.output, self.plan, self.session, ended, paths, ending, key)
