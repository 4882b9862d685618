"""The odds engine as the commands show it: its options, the rules a command
plays, the engine's answers as text and JSON in the player's currency, and the
engine beside the module's estimate and search."""

import math
import textwrap
from pathlib import Path

from ..casinos import ESTIMATE_TABLE
from .common import (STRATEGY, Failure, UsageError, add_seed_option, amount, cents,
                     check_amounts, check_file_name, check_folder, counted, choose_table,
                     engine, load_casinos, money, number, plain, shown)
from .planning import check_estimate_table
from .sizing import Pilot, check_max_seconds

ENGINE_SEED = 0          # the engine's seed when none is given
WIDTH = 78


def wrap(text):
    return textwrap.fill(text, WIDTH)


def percent(share, places=2):
    return f"{100 * share:.{places}f}%"


def count(value):
    return f"{value:,}"


def spins(value):
    return f"{value:,.1f}" if math.isfinite(value) else "infinite"


def expected_spins_text(result):
    """A session's expected spins as far as they are known: infinite where
    some sessions never end, at least the mean of the spins played where
    sessions were cut at the spin limit (their spins are not known)."""
    if getattr(result, "cut", 0) and not result.exact:
        return f"more than {spins(result.expected_spins)}"
    return spins(result.expected_spins)


# ----------------------------------------------------------------------------
# Options

def add_engine_options(parser, *, threads=True, default_sessions="the engine's, 1,000,000",
                       default_budget="the engine's, 4,194,304"):
    group = parser.add_argument_group("the odds engine")
    how = group.add_mutually_exclusive_group()
    how.add_argument("--sessions", type=int, metavar="N",
                     help=f"play N simulated sessions (default: {default_sessions})")
    how.add_argument("--precision", type=number, metavar="SHARE",
                     help="play until the 95%% interval's half-width is below SHARE "
                          "(0.0005: 0.05 percentage points)")
    group.add_argument("--state-budget", type=int, metavar="N",
                       help="solve exactly when the session has at most N states "
                            f"(default: {default_budget}; 0: never)")
    group.add_argument("--max-spins", type=int, metavar="N",
                       help="cut a simulated session after N spins, reported as its own "
                            "ending (default: the engine's, 100,000,000)")
    if threads:
        group.add_argument("--threads", type=int, metavar="N",
                           help="threads to play on (default: all cores); the answer is "
                                "the same for any number")
    add_seed_option(group, help=f"the engine's seed (default {ENGINE_SEED})")
    return group


def add_rules(parser):
    group = parser.add_argument_group("rules")
    group.add_argument("--percentage", type=amount, default=15, metavar="P",
                       help="raise in percent after a loss (default 15, as the host's "
                            "simulation)")
    group.add_argument("--live", action="store_true",
                       help="play the table's live rules: its stake step and maximum stake, "
                            "La Partage where it has it, rounding down after a win")
    return group


def add_picture_options(parser, default, what):
    """``--png FILE`` (``default``: a file name; ``what``: what the picture shows)
    or ``--no-png``; ``prepare_setting`` checks the file."""
    group = parser.add_argument_group("picture")
    output = group.add_mutually_exclusive_group()
    output.add_argument("--png", type=Path, default=Path(default), metavar="FILE",
                        help=f"{what} (default {default})")
    output.add_argument("--no-png", dest="png", action="store_const", const=None,
                        help="draw no picture")
    return group


#: The finest --precision. The engine's most sessions (its MAX_SESSIONS,
#: 10**10) reach a half-width of 1.96 * sqrt(0.25 / 10**10) = 9.8e-6 for a
#: chance near one half; its control variates cut the variance a few hundred
#: times, which takes that to about 5e-7 (minutes of play). A billionth would
#: need them to cut it a hundred million times: a finer share is a wish for an
#: endless run, and sizing it only gives absurd times (or none, as its square
#: vanishes).
PRECISION_LIMIT = 1e-9


def check_engine_options(args):
    if not args.percentage > 0 or not math.isfinite(args.percentage):
        raise UsageError(f"--percentage must be a positive number of percent, not "
                         f"{plain(args.percentage)}")
    if args.sessions is not None and args.sessions < 1:
        raise UsageError(f"--sessions must be at least 1, not {args.sessions}")
    if args.precision is not None and not 0 < args.precision < 0.5:
        raise UsageError(f"--precision must be above 0 and below 0.5 (a share: 0.0005 is "
                         f"0.05 percentage points), not {args.precision:g}")
    if args.precision is not None and args.precision < PRECISION_LIMIT:
        from ..odds import MAX_SESSIONS

        raise UsageError(f"--precision must be at least {PRECISION_LIMIT:g} (a billionth), not "
                         f"{args.precision:g}: no run of the engine, at most {MAX_SESSIONS:,} "
                         "sessions, comes near a finer one")
    if args.state_budget is not None and args.state_budget < 0:
        raise UsageError(f"--state-budget must not be negative, not {args.state_budget}")
    if args.max_spins is not None and args.max_spins < 1:
        raise UsageError(f"--max-spins must be at least 1, not {args.max_spins}")
    if getattr(args, "threads", None) is not None and args.threads < 1:
        raise UsageError(f"--threads must be at least 1, not {args.threads}")


def check_file(path, option, what, *, suffix=None):
    """Refuses a file that cannot be written where it is asked for, before any work;
    with ``suffix``, one whose name does not end in it (the format it is written in)."""
    check_file_name(path, option)
    if path.is_dir():
        raise UsageError(f"{option} {shown(path)} is a folder: name {what}")
    if suffix is not None and path.suffix.lower() != suffix:
        raise UsageError(f"{option} {shown(path)}: the file is written as "
                         f"{suffix[1:].upper()}: give a name that ends in {suffix}")
    folder = path.parent
    while not folder.exists() and folder.parent != folder:
        folder = folder.parent
    if not folder.is_dir():
        raise UsageError(f"{option} {shown(path)}: {shown(folder)} is a file, not a folder")
    check_folder(path.parent, option)


def seed_of(args):
    return args.seed if args.seed is not None else ENGINE_SEED


def simulation_step(casinos):
    """The stake step of the host's simulation: its table's, as the module asks the host."""
    check_estimate_table(casinos)
    return casinos.find(*ESTIMATE_TABLE).step


class Rules:
    """The game a command plays: the engine's setting fields besides the amounts,
    the table whose currency is shown, and what to call them."""

    def __init__(self, args, casinos):
        self.spec = choose_table(casinos, args.casino, args.table, args.currency)
        self.currency = self.spec.currency
        self.live = args.live
        spec = self.spec
        if self.live:
            self.fields = {"percentage": args.percentage, "step": spec.step, "rounding": "live",
                           "table_max": spec.even_chance_limit,
                           "la_partage": spec.la_partage}
            self.text = (f"the live rules of {spec.describe()}: raise "
                         f"{plain(args.percentage)}% after a loss, stakes in steps of "
                         f"{money(spec.step, spec.currency)}, rounded down after a win and up "
                         f"after a loss, maximum stake "
                         f"{money(spec.even_chance_limit, spec.currency)}"
                         + (", La Partage" if spec.la_partage else ""))
        else:
            step = simulation_step(casinos)
            self.fields = {"percentage": args.percentage, "step": step, "rounding": "up",
                           "table_max": None, "la_partage": False}
        # The host's 1000-session estimate plays exactly this game.
        self.host_game = not self.live and args.percentage == 15
        if not self.live:
            name = ("the host's simulation" if self.host_game else
                    "the host's simulation with another raise (its own is always 15%)")
            self.text = (f"{name}: raise {plain(args.percentage)}% after a "
                         f"loss, stakes rounded up to steps of {money(step, spec.currency)}, "
                         "no table maximum (--live plays the table's own rules)")

    def document(self):
        return {"casino": self.spec.casino, "table": self.spec.table,
                "currency": self.currency, "rules": "live" if self.live else "simulation",
                **self.fields}


def engine_call(call):
    """Runs an engine call: a setting the engine refuses is refused input."""
    try:
        return call()
    except (KeyboardInterrupt, Failure, UsageError):
        raise
    except (ValueError, TypeError, OverflowError) as error:
        raise UsageError(f"the odds engine cannot play this setting: {error}") from None
    except MemoryError:
        raise Failure("the odds engine ran out of memory: try a smaller --state-budget") \
            from None


def engine_options(args):
    """The engine's options a command was given, as session_odds takes them."""
    options = {}
    if args.state_budget is not None:
        options["state_budget"] = args.state_budget
    if getattr(args, "max_spins", None) is not None:
        options["max_spins"] = args.max_spins
    return options


def session_odds(setting, args, *, threads=None, cancel=None, start=None):
    """The setting's answer for the command's options; ``start``: the run's
    first sessions, played by the pilot that sized it, to go on from."""
    options = engine_options(args)
    return engine_call(lambda: engine().session_odds(
        setting, precision=args.precision, sessions=args.sessions, seed=seed_of(args),
        threads=threads, cancel=cancel, start=start, **options))


def least_sessions(odds, args):
    """The fewest sessions a run of session_odds plays for these options."""
    if args.sessions is not None:
        return args.sessions
    if args.precision is not None:
        return odds.PRECISION_LEAST
    return odds.QUANTILE_SESSIONS   # an exact answer's quantiles


def below_chip_note(args, rules):
    """With the live rules, a base unit below the table's smallest chip: the
    figures are the strategy's bookkeeping, not the money on the table."""
    step = rules.spec.step
    if not rules.live or not round(args.base_unit, 2) < step:
        return None
    m = lambda value: money(value, rules.currency)  # noqa: E731
    return (f"Note: the base unit {m(args.base_unit)} is below the table's smallest chip, "
            f"{m(step)}: the table lays whole chips only, so a stake below {m(step)} lays "
            "nothing while the strategy counts it as laid. These figures describe the "
            "strategy's own bookkeeping of its stakes and balance, not the money on the "
            "table.")


class Prepared:
    """A setting ready to play: the engine, the rules, the engine's setting, the
    pilot that sized it and the seconds its session's run is sized at."""

    def __init__(self, odds, rules, setting, pilot, seconds):
        self.odds, self.rules, self.setting = odds, rules, setting
        self.pilot, self.seconds = pilot, seconds


def prepare_setting(args, *, check=None, what="this request"):
    """What a command that plays one setting on the engine does first: the
    amounts and the engine's options checked (then ``check(args)``, the
    command's own), the table's rules, the picture's file (``--png``), the
    engine's setting, and a pilot that sizes the session's run."""
    check_amounts(args)
    check_engine_options(args)
    check_max_seconds(args)
    if check is not None:
        check(args)
    casinos = load_casinos(args.casinos)
    rules = Rules(args, casinos)
    if args.png is not None:
        check_file(args.png, "--png", "the picture's file", suffix=".png")
    odds = engine()
    setting = engine_call(lambda: odds.Setting(
        base_unit=args.base_unit, balance=args.balance, goal=args.goal, max_loss=args.max_loss,
        **rules.fields))
    pilot = engine_call(lambda: Pilot(
        odds, setting, args.threads, seed=seed_of(args), max_spins=args.max_spins,
        max_seconds=args.max_seconds, what=what, sessions=args.sessions,
        precision=args.precision, least=least_sessions(odds, args)))
    seconds = pilot.chain_seconds + pilot.seconds(
        pilot.sessions_for(args.sessions, args.precision, odds.DEFAULT_SESSIONS))
    return Prepared(odds, rules, setting, pilot, seconds)


# ----------------------------------------------------------------------------
# The engine's answers

def comparison_document(comparison):
    return {"success": comparison.success, "expected_profit": cents(comparison.expected_profit),
            "expected_spins": comparison.expected_spins,
            "expected_laid": cents(getattr(comparison, "expected_laid", None))}


def json_ready(value):
    """JSON's kinds of values: text keys (the engine's quantiles are keyed by
    numbers), lists for tuples, null for what is not finite."""
    if isinstance(value, dict):
        return {(k if isinstance(k, str) else repr(k)): json_ready(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [json_ready(v) for v in value]
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


#: The engine's names of the endings that the tool's JSON gives otherwise.
FLOOR_ENDING = {"loss_limit": "floor"}


def answer_document(result, *, distribution=True):
    """The engine's answer as JSON: its own dict, with the keys every command
    promises taken from the answer itself; the final-balance distribution
    (a pair per balance) only when asked for."""
    document = dict(result.as_dict()) if hasattr(result, "as_dict") else {}
    if isinstance(document.get("endings"), dict):
        # The tool names the balance a session may not pass the floor, also
        # where it says how sessions ended.
        document["endings"] = {FLOOR_ENDING.get(k, k): v for k, v in document["endings"].items()}
    if not distribution:
        document.pop("final_balance", None)
    document.update({
        "success": result.success, "success_low": result.success_low,
        "success_high": result.success_high, "exact": bool(result.exact),
        "sessions": result.sessions, "expected_profit": cents(result.expected_profit),
        "expected_spins": result.expected_spins,
        "flat": comparison_document(result.flat), "bold": comparison_document(result.bold),
    })
    return json_ready(in_cents(document))


#: The keys of the engine's answers and of the verdicts' figures that hold
#: amounts of money: a number, or a dict of numbers (a cost per way of playing).
AMOUNT_KEYS = ("expected_profit", "expected_laid", "expected_bankroll",
               "expected_bankroll_low", "expected_bankroll_high",
               "expected_final_balance", "expected_loss", "session_cost", "laid_times_edge",
               "median_bankroll", "bankroll_for_risk", "cost")


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def in_cents(value, amount=False):
    """The amounts of an answer's document rounded to the cent, wherever they are."""
    if isinstance(value, dict):
        return {k: in_cents(v, amount or k in AMOUNT_KEYS) for k, v in value.items()}
    if isinstance(value, list):
        return [in_cents(v, amount) for v in value]
    return cents(value) if amount and is_number(value) else value


def interval_text(result):
    return f"{percent(result.success_low)} to {percent(result.success_high)}"


#: How the paragraph that tells the statistical method of an answer begins.
HOW_COMPUTED = "How this was computed: "


def how_played(result, seed):
    if result.exact:
        return ("Solved exactly on the chain of the session's states: the bounds are "
                "guaranteed (what is not yet decided counted both ways), not statistical.")
    if result.variance_ratio > 1:
        return (f"Played {counted(result.sessions, 'simulated session')} with seed {seed}; "
                "the chance is corrected by control variates (zero-mean sums over each "
                f"session's spins), which cut its variance {result.variance_ratio:,.0f} "
                "times; the interval is its 95% normal interval.")
    return (f"Played {counted(result.sessions, 'simulated session')} with seed {seed}; "
            "the interval is a 95% Wilson interval.")


def side_by_side(result, currency):
    """The progression, flat betting and bold play in columns."""
    columns = [result, result.flat, result.bold]
    rows = [
        ("Chance of the goal", [percent(c.success) for c in columns]),
        ("  bounds" if result.exact else "  95% interval",
         [interval_text(result)] + ["exact" if getattr(c, "converged", True) else
                                    "not converged" for c in columns[1:]]),
        ("Expected profit", [money(c.expected_profit, currency) for c in columns]),
        ("Expected spins", [expected_spins_text(result)]
                           + [spins(c.expected_spins) for c in columns[1:]]),
    ]
    laid = [getattr(c, "expected_laid", None) for c in columns]
    if all(v is not None for v in laid):
        rows.append(("Expected amount laid", [money(v, currency) for v in laid]))
    header = ("", [STRATEGY, "flat betting", "bold play"])
    width = max(len(label) for label, _ in rows)
    cells = [max(len(header[1][i]), *(len(values[i]) for _, values in rows)) for i in range(3)]
    return [(f"{label:<{width}}  " + "  ".join(
        f"{value:>{cells[i]}}" for i, value in enumerate(values))).rstrip()
        for label, values in [header] + rows]


ENDINGS = (("goal", "goal reached"), ("loss_limit", "next stake past the floor"),
           ("table_limit", "stake above the table's maximum"), ("spin_limit", "cut at the spin limit"))


def quantiles(values, show):
    labels = {0.5: "median"}
    return ", ".join(f"{labels.get(q, f'{100 * q:g}%')} {show(v)}"
                     for q, v in sorted(values.items()))


def answer_lines(result, currency):
    lines = side_by_side(result, currency)
    endings = result.endings or {}
    labels = dict(ENDINGS)
    if result.exact and getattr(result, "never_ends", None):
        labels["spin_limit"] = "never ends"   # the chain's, not a cut
    shown = [f"{labels[key]} {percent(endings[key])}" for key, _ in ENDINGS if endings.get(key)]
    if shown:
        played = "" if result.exact else f" (of the {result.sessions:,} sessions played)"
        lines += ["", wrap(f"How {STRATEGY} ends{played}: " + "; ".join(shown))]
        if not result.exact and getattr(result, "variance_ratio", 1.0) > 1:
            # Which figure is which, without the method's name: that is told
            # under "How this was computed", after the verdict and the figures.
            lines.append("(The chance above is corrected for the sessions' luck; these are "
                         "plain shares.)")
    if result.spins_quantiles:
        limit = getattr(result, "max_spins", None)
        lines.append("Spins:         " + quantiles(
            result.spins_quantiles,
            lambda v: f"{v:,g}" if math.isfinite(v) else f"more than {limit:,}"))
    if result.max_stake_quantiles:
        lines.append("Largest stake: " + quantiles(result.max_stake_quantiles,
                                                   lambda v: money(v, currency)))
    return lines + limit_lines(result, currency)


def limit_lines(result, currency):
    """What an answer falls short of: sessions cut at the spin limit, a
    precision not reached, a comparison not converged, and the bounds of an
    exact answer's expectations."""
    notes = []
    cut = getattr(result, "cut", 0)
    never = getattr(result, "never_ends", None) or 0.0
    if result.exact and never > 0:
        notes.append(f"{percent(never)} of the sessions never end: their stake has rounded "
                     "down to nothing, and a stake of nothing stays nothing until the depth "
                     "walks back to 0, which from depth k it does only with the chance "
                     "(18/19)^k. They never reach the goal, their balance no longer moves "
                     "(the expected profit counts them at it), and their spins make the "
                     "expected spins infinite."
                     + (f" The spins' quantiles are those of {count(result.sessions)} "
                        f"simulated sessions, cut at {counted(result.max_spins, 'spin')} "
                        "(--max-spins)." if cut else ""))
    elif cut:
        endless = (" On these rules a stake can round down to nothing, and a session "
                   "whose stake is nothing may never end."
                   if getattr(result.setting, "rounding", "up") == "live" else "")
        notes.append(f"{count(cut)} of {count(result.sessions)} simulated sessions "
                     f"({percent(cut / result.sessions)}) were still going after "
                     f"{counted(result.max_spins, 'spin')} (--max-spins) and were cut "
                     f"there.{endless} The chance counts them as not reaching the goal, "
                     f"and the interval's high end, {percent(result.success_high)}, as "
                     "reaching it; the expected spins count only the spins played before "
                     "the cut.")
    if getattr(result, "precision_met", None) is False:
        notes.append(f"The precision asked for was not reached within {count(result.sessions)} "
                     "sessions, the most a run plays.")
    for name, play in (("flat betting", result.flat), ("bold play", result.bold)):
        if not getattr(play, "converged", True):
            notes.append(f"The solution for {name} did not converge: its figures are an "
                         "approximation.")
    bounds = getattr(result, "expected_bounds", None)
    if (result.exact and bounds and bounds["profit"][1] - bounds["profit"][0] >= 0.005
            and not never):
        low, high = bounds["profit"]
        notes.append(f"The expected profit lies between {money(low, currency)} and "
                     f"{money(high, currency)}; the expected spins and amount laid are at "
                     "least the figures shown (what is not yet decided may play on).")
    return ["", *(wrap(n) for n in notes)] if notes else []


SAME_GAME = ("The chance is that of the host's 1000-session estimate: the same game, without "
             "its noise. ")
COMPARISON_NOTE = ("Flat betting stakes the base unit every spin; bold play stakes each spin "
                   "what reaches the goal or what the max loss still allows, whichever is "
                   "smaller: the best possible play for reaching a goal on an even chance. "
                   "Both are solved exactly on the same goal and max loss. A negative "
                   "expected profit is what a session costs on average.")


def setting_line(what, args, currency):
    return (f"{what} of {STRATEGY}: base unit {money(args.base_unit, currency)}, balance "
            f"{money(args.balance, currency)}, goal {money(args.goal, currency)}, max loss "
            f"{money(args.max_loss, currency)}")


# ----------------------------------------------------------------------------
# Beside the module's estimate

def estimate_setting_odds(args, casinos, **options):
    """The engine's answer for the setting of the module's estimate (the host's
    simulation); ``options`` go to its run (``threads``, ``cancel``)."""
    odds = engine()
    setting = engine_call(lambda: odds.Setting(
        base_unit=args.base_unit, balance=args.balance, goal=args.goal, max_loss=args.max_loss,
        step=simulation_step(casinos)))
    return engine_call(lambda: odds.session_odds(setting, seed=seed_of(args), **options))


def beside_estimate(args, casinos, estimate, result=None):
    """The engine's chance for the estimate's setting (``result``, when already
    played: ``estimate_setting_odds``), and whether the estimate's 95% interval
    holds it: text lines and JSON fields."""
    seed = seed_of(args)
    if result is None:
        result = estimate_setting_odds(args, casinos)
    low, high = estimate.interval                 # in percent
    holds = low <= 100 * result.success <= high
    what = ("exact" if result.exact else
            f"{count(result.sessions)} sessions, seed {seed}, 95% interval "
            f"{interval_text(result)}")
    verdict = ("holds it" if holds else
               "does NOT hold it (about 1 estimate in 20 misses the true chance this way)")
    from ..verdict import cost_sentence

    cost = cost_sentence(result, ESTIMATE_TABLE[2])
    lines = [wrap(f"The engine's chance: {percent(result.success)} ({what})"),
             wrap(f"The estimate's interval, {low:.1f}% to {high:.1f}%, {verdict}."),
             wrap(f"In plain words: {cost[:-1]}; graded-progression odds tells why, and how "
                  "flat betting and bold play compare.")]
    document = answer_document(result, distribution=False)
    # "sessions" and "seed" stay the module's estimate's.
    document["engine_sessions"] = document.pop("sessions")
    document.pop("seed", None)
    document.update(engine_seed=seed, estimate_holds_engine=holds, verdict=cost)
    return lines, document


# ----------------------------------------------------------------------------
# The best base unit, ranked on common random numbers

def single_bet(base_unit, goal):
    """Whether the first stake alone, once won, reaches the goal: one winning bet
    of the whole goal, not a progression."""
    return round(base_unit, 2) >= goal


SINGLE_BET = "one winning bet reaches the goal"


def optimal_caveats(shown, game, sessions_note):
    """What every ranking of base units says under its table, whichever made it."""
    return wrap(
        f"Shown: {shown}. {sessions_note} The chance is that of {game}; it promises "
        "nothing for a real table. Every candidate that lays a stake loses on average (its "
        "expected profit per session is negative: the wheel keeps its share of every amount "
        "laid), so a higher chance of the goal is paid for by rarer, larger losses. A base "
        "unit marked "
        f"'{SINGLE_BET}' is not a progression: its first win ends the session.")


def candidate_rows(rows):
    """The rows of a ranking: (best, base unit, chance, interval, expected profit, note)."""
    table = [("", "base unit", "chance", "95% interval", "expected profit", "")]
    for best, unit, chance, interval, profit, note in rows:
        table.append(("*" if best else "", unit, chance, interval, profit, note))
    widths = [max(len(r[i]) for r in table) for i in range(5)]
    return [f"  {r[0]:<{widths[0]}} {r[1]:>{widths[1]}}  {r[2]:>{widths[2]}}  "
            f"{r[3]:<{widths[3]}}  {r[4]:>{widths[4]}}  {r[5]}".rstrip() for r in table]


def candidate_profits(odds, settings, sessions, seed, **options):
    """Each setting played on its own, for its expected profit per session:
    played as the ranking is (the exact chain is not tried: where it fails,
    trying it costs far more than the sessions). ``options`` go to each run
    (``threads``, ``cancel``)."""
    return [engine_call(lambda s=s: odds.session_odds(s, sessions=sessions, seed=seed,
                                                      state_budget=0, **options))
            for s in settings]


def ranked_optimal(args, output, casinos, spec, *, sessions, max_seconds_check):
    """``optimal`` on the odds engine: every candidate ranked on the same random
    numbers on the game the rules name (the table's live rules with --live), each
    with its expected profit; the best named with whether it beats the runner-up."""
    odds = engine()
    seed = seed_of(args)
    rules = Rules(args, casinos)
    chips = list(spec.chips)
    ranking_settings = {}
    for chip in chips:
        if odds.base_unit_eligibility(chip, args.balance, args.goal, args.max_loss) is None:
            ranking_settings[chip] = engine_call(lambda chip=chip: odds.Setting(
                base_unit=chip, balance=args.balance, goal=args.goal,
                max_loss=args.max_loss, **rules.fields))
    from .sizing import sized_progress

    seconds = max_seconds_check(odds, list(ranking_settings.values()), sessions)
    output.note("Ranking on the odds engine (Ctrl-C stops) ...")
    with sized_progress(output, seconds, "ranking"):
        ranking = engine_call(lambda: odds.rank_base_units(
            chips, balance=args.balance, goal=args.goal, max_loss=args.max_loss,
            sessions=sessions, seed=seed, **rules.fields))
        alone = dict(zip(ranking_settings, candidate_profits(
            odds, ranking_settings.values(), sessions, seed)))
    best, runner = ranking.best, ranking.runner_up
    rows, candidates = [], []
    for row in ranking.rows:
        is_best = best is not None and row.base_unit == best.base_unit
        one = single_bet(row.base_unit, args.goal) if row.eligible else False
        result = alone.get(row.base_unit) if row.eligible else None
        notes = (["best"] if is_best else []) + ([SINGLE_BET] if one else [])
        if row.eligible:
            rows.append((is_best, plain(row.base_unit), percent(row.success),
                         f"{percent(row.success_low)} to {percent(row.success_high)}",
                         money(result.expected_profit, spec.currency), "; ".join(notes)))
        else:
            rows.append((False, plain(row.base_unit), "-", "-", "-",
                         f"not ranked: {row.reason}"))
        candidates.append({
            "base_unit": row.base_unit, "eligible": row.eligible, "reason": row.reason,
            "success": row.success, "success_low": row.success_low,
            "success_high": row.success_high,
            "expected_profit": result.expected_profit if result else None,
            "expected_profit_exact": bool(result.exact) if result else None,
            "single_bet": one, "best": is_best})
    game = ("the host's simulation, which always raises stakes by 15% after a loss and "
            "rounds them up" if rules.host_game else rules.text)
    shown = ("the odds engine's ranking, not the host's own search for the best base unit "
             "(which always plays the host's simulation)")
    note = (f"{count(ranking.sessions)} sessions per candidate on the same random numbers "
            f"(seed {seed}); each interval is the chance's 95% interval, narrowed by control "
            f"variates as odds does (a Wilson interval where they cannot be used), and each "
            f"expected profit is the candidate played on its own.")
    document = {"casino": spec.casino, "table": spec.table, "currency": spec.currency,
                "balance": args.balance, "goal": args.goal, "max_loss": args.max_loss,
                **rules.document(), "seed": seed, "shown": "engine",
                "candidates": candidates, "ranking": json_ready(ranking.as_dict())}
    where = "the host's simulation" if rules.host_game else rules.text
    m = lambda value: money(value, spec.currency)  # noqa: E731
    output.line(wrap(f"Candidates at {spec.describe()}: balance {m(args.balance)}, goal "
                     f"{m(args.goal)}, max loss {m(args.max_loss)}; ranked by the odds "
                     f"engine on {where}"))
    output.lines(candidate_rows(rows))
    if best is None:
        output.line(optimal_caveats(shown, game, note))
        output.emit(json_ready(in_cents({**document, "best": None})))
        raise Failure("no candidate fits the goal, the balance and the max loss: "
                      "no base unit can be named")
    result = alone[best.base_unit]
    output.line(f"Best base unit: {plain(best.base_unit)}")
    if runner is None:
        output.line("It is the only candidate that fits.")
    else:
        points = (f"{100 * ranking.difference:+.2f} percentage points against "
                  f"{plain(runner.base_unit)} (95% interval {100 * ranking.difference_low:+.2f} "
                  f"to {100 * ranking.difference_high:+.2f})")
        verdict = ("better than the runner-up with 95% confidence" if ranking.distinguishable
                   else "not distinguishable from the runner-up")
        output.line(wrap(f"It is {verdict}: {points}."))
    if single_bet(best.base_unit, args.goal):
        output.line(wrap("It reaches the goal with its first winning bet: a single bet of the "
                         "whole goal, not a progression."))
    played = "exact" if result.exact else f"{count(result.sessions)} sessions"
    output.line(wrap(f"Played on its own ({played}): chance {percent(result.success)}, "
                     f"expected profit {money(result.expected_profit, spec.currency)}, "
                     f"expected spins {expected_spins_text(result)}"))
    output.line(optimal_caveats(shown, game, note))
    output.emit(in_cents({**document, "best": best.base_unit,
                          "runner_up": runner.base_unit if runner else None,
                          "distinguishable": ranking.distinguishable,
                          "difference": ranking.difference,
                          "difference_low": ranking.difference_low,
                          "difference_high": ranking.difference_high,
                          **answer_document(result, distribution=False)}))
    return 0
