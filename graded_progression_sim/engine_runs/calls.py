"""The odds engine as the commands show it: its options, the rules a command
plays, the engine's answers as text and JSON in the player's currency, and the
engine beside the module's estimate and search."""

import math
import textwrap
from pathlib import Path

from ..casinos import ESTIMATE_TABLE
from ..cli.engine import engine
from ..cli.arguments import (add_seed_option, check_amounts, check_file_name, check_folder,
                             choose_table, load_casinos)
from ..cli.errors import Failure, UsageError
from ..cli.output import shown
from ..readings.amounts import amount, cents, counted, money, number, plain
from ..readings.verdict import percent
from ..shared_constants import STRATEGY
from ..host_runs.planning import check_estimate_table
from .sizing import Pilot, check_max_seconds

ENGINE_SEED = 0          # the engine's seed when none is given
WIDTH = 78


def wrap(text):
    return textwrap.fill(text, WIDTH)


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


def add_rules(parser, *, percentage=amount, default=15, metavar="P",
              help="raise in percent after a loss (default 15, as the host's simulation)"):
    """The rules' options; ``percentage`` is the argparse type of --percentage
    (a command that sweeps raises takes several)."""
    group = parser.add_argument_group("rules")
    group.add_argument("--percentage", type=percentage, default=default, metavar=metavar,
                       help=help)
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
    the table whose currency is shown, and what to call them. ``raises``: the
    raises a sweep plays, each in a setting of its own (the fields then hold
    ``args.percentage``, the text names them all)."""

    def __init__(self, args, casinos, raises=None):
        self.spec = choose_table(casinos, args.casino, args.table, args.currency)
        self.currency = self.spec.currency
        self.live = args.live
        spec = self.spec
        named = [f"{plain(p)}%" for p in (raises or [args.percentage])]
        if len(named) > 4 and list(raises) == sorted(raises):
            raised = f"{named[0]} to {named[-1]} ({len(named)} raises)"
        else:
            raised = named[-1] if len(named) == 1 else f"{', '.join(named[:-1])} or {named[-1]}"
        if self.live:
            self.fields = {"percentage": args.percentage, "step": spec.step, "rounding": "live",
                           "table_max": spec.even_chance_limit,
                           "la_partage": spec.la_partage, "zeros": spec.zeros}
            self.text = (f"the live rules of {spec.describe()}: raise "
                         f"{raised} after a loss, stakes in steps of "
                         f"{money(spec.step, spec.currency)}, rounded down after a win and up "
                         f"after a loss, maximum stake "
                         f"{money(spec.even_chance_limit, spec.currency)}"
                         + (", La Partage" if spec.la_partage else "")
                         + (", a double-zero wheel (0 and 00)" if spec.zeros == 2 else ""))
        else:
            step = simulation_step(casinos)
            self.fields = {"percentage": args.percentage, "step": step, "rounding": "up",
                           "table_max": None, "la_partage": False, "zeros": 1}
        # The host's 1000-session estimate plays exactly this game.
        self.host_game = not self.live and all(p == 15 for p in raises or [args.percentage])
        if not self.live:
            name = ("the host's simulation" if self.host_game else
                    "the host's simulation with another raise (its own is always 15%)")
            wheel = (", a single-zero wheel (--live plays the table's own rules, its "
                     "double-zero wheel too)" if spec.zeros == 2 else
                     " (--live plays the table's own rules)")
            self.text = (f"{name}: raise {raised} after a "
                         f"loss, stakes rounded up to steps of {money(step, spec.currency)}, "
                         f"no table maximum{wheel}")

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


def back_chance(setting):
    """The chance that a walk on stakes of nothing comes back from depth k:
    (wins / losses)^k on the setting's wheel."""
    return "(9/10)^k" if getattr(setting, "zeros", 1) == 2 else "(18/19)^k"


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
                     f"{back_chance(result.setting)}. They never reach the goal, their balance "
                     "no longer moves "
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
