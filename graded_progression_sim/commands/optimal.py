"""``optimal``: every chip of a table as base unit, and the best of them."""

import random
import textwrap

from .common import (Failure, UsageError, add_amounts, add_command, add_table_options,
                     cents, check_amounts, choose_table, counted, load_casinos, plain)
from .engine import (SINGLE_BET, add_rules, candidate_profits, candidate_rows, engine,
                     engine_call, money, optimal_caveats, seed_of, simulation_step,
                     single_bet)
from .estimate import add_planning_options, amounts_document
from .planning import (SESSIONS, Estimate, alongside, beside_threads, check_estimate_table,
                       interval_note, planning_run, single_zero_note)
from .sizing import Pilot, add_max_seconds, check_max_seconds, refuse_if_too_long

#: Sessions per candidate of the engine's ranking, with and without --precise.
PRECISE_SESSIONS = 200_000
QUICK_SESSIONS = 20_000
#: Sessions for each candidate's expected profit beside the host's search.
PROFIT_SESSIONS = 200_000


def register(commands):
    parser = add_command(
        commands, "optimal", run, json_output=True,
        help="every chip of a table as base unit, and the best of them",
        description="Estimates, from 1000 simulated sessions each, every chip of a table "
                    "that fits the goal, the balance and the max loss as base unit; shows "
                    "each with its 95% Wilson interval, marks the best, and names those that "
                    "1000 sessions cannot tell apart from it; beside each, its expected "
                    "profit per session from the odds engine. With --live or --percentage "
                    "the odds engine ranks the chips on that game instead (the host's "
                    "search plays only its own simulation).")
    add_table_options(parser)
    add_amounts(parser, base_unit=False)
    parser.add_argument("--precise", action="store_true",
                        help="rank every candidate on the odds engine, with the same random "
                             f"numbers for each, {PRECISE_SESSIONS:,} sessions each, instead "
                             "of the host's 1000 sessions each")
    add_max_seconds(add_rules(parser))
    add_planning_options(parser)
    return parser


#: The engine's reason for a base unit too small to change the balance.
BALANCE_UNMOVED = "too small to change the balance"


def why_not(candidate, args):
    """Why the search does not estimate a candidate, or None when it does: the
    one decision the module's search makes, as the odds engine answers it."""
    return engine().base_unit_eligibility(candidate, args.balance, args.goal, args.max_loss)


class Candidate:
    def __init__(self, base_unit, reason):
        self.base_unit = base_unit
        self.reason = reason          # why not estimated, or None
        self.estimate = None
        self.best = False
        self.close = False            # not distinguishable from the best

    single_bet = False
    expected_profit = None

    def note(self):
        if self.estimate is None:
            return f"not estimated: {self.reason or 'the search skipped it'}"
        notes = []
        if self.best:
            notes.append("best")
        elif self.close:
            notes.append("not distinguishable from the best by 1000 sessions")
        if self.single_bet:
            notes.append(SINGLE_BET)
        return "; ".join(notes)

    def document(self):
        return {"base_unit": self.base_unit, "eligible": self.estimate is not None,
                "reason": None if self.estimate is not None else self.reason,
                "estimate": self.estimate.document() if self.estimate else None,
                "best": self.best, "distinguishable_from_best": not self.close,
                "single_bet": self.single_bet, "expected_profit": cents(self.expected_profit)}


def table_lines(candidates, currency):
    rows = []
    for c in candidates:
        if c.estimate is None:
            chance = interval = profit = "-"
        else:
            low, high = c.estimate.interval
            chance, interval = f"{c.estimate.percentage:.1f}%", f"{low:.1f}% to {high:.1f}%"
            profit = "-" if c.expected_profit is None else money(c.expected_profit, currency)
        rows.append((c.best, plain(c.base_unit), chance, interval, profit, c.note()))
    return candidate_rows(rows)


def engine_seconds(args):
    """The check a ranking on the engine makes before it runs: the candidates
    ranked together, then each played on its own, sized by a pilot of the
    slowest (the smallest base unit); it returns the seconds sized."""
    def check(odds, settings, sessions):
        if not settings:
            return 0.0
        slowest = min(settings, key=lambda s: s.base_unit)
        what = f"ranking {counted(len(settings), 'candidate')}"
        pilot = engine_call(lambda: Pilot(odds, slowest, chain=False, sessions=sessions,
                                          max_seconds=args.max_seconds, what=what,
                                          least=2 * len(settings) * sessions))
        seconds = 2 * len(settings) * pilot.seconds(sessions)
        refuse_if_too_long(args, seconds, what)
        return seconds
    return check


def with_expected_profits(args, casinos, fitting, seed, **options):
    """The engine's expected profit per session of each candidate that the
    search estimates, on the host's simulation (the game its search plays);
    ``options`` go to the engine's runs."""
    odds = engine()
    step = simulation_step(casinos)
    settings = [engine_call(lambda c=c: odds.Setting(
        base_unit=c.base_unit, balance=args.balance, goal=args.goal, max_loss=args.max_loss,
        step=step)) for c in fitting]
    profits = candidate_profits(odds, settings, PROFIT_SESSIONS, seed, **options)
    for c, result in zip(fitting, profits):
        c.expected_profit = result.expected_profit


def host_search(args, output, casinos, spec, candidates, fitting):
    """The module's search and each candidate's estimate, both asked of the
    module on the same random numbers: first the module's estimate of each
    candidate that the search takes, in the host's order, then, from the same
    state of the shared generator, its search, which draws the same numbers
    for each candidate. Answers the search's ``(chosen, percentage)``; the
    candidates get their estimates."""
    with planning_run(output, casinos, seed=args.seed, sessions=2 * SESSIONS * len(fitting),
                      what="search") as (gp, progress):
        state = random.getstate()
        for c in fitting:
            c.estimate = Estimate(gp.Graded_Progression_Percentage(
                c.base_unit, args.balance, args.goal, args.max_loss))
            progress.advance(SESSIONS)
        random.setstate(state)
        chosen, percentage = gp.Graded_Progression_Optimal_Base_Unit(
            spec.casino, spec.table, spec.currency, args.balance, args.goal, args.max_loss)
        progress.advance(SESSIONS * len(fitting))
    estimated = {c.base_unit: c.estimate.percentage for c in fitting}
    if chosen in estimated and estimated[chosen] != percentage:
        raise Failure(f"the module's search answers {plain(percentage)}% for the base unit "
                      f"{plain(chosen)}, its own estimate of it {plain(estimated[chosen])}%: "
                      "the two do not agree")
    return chosen, percentage


def run(args, output):
    check_amounts(args, base_unit=False, engine_part="gives the candidates' expected profits")
    casinos = load_casinos(args.casinos)
    check_estimate_table(casinos)
    spec = choose_table(casinos, args.casino, args.table, args.currency)
    candidates = [Candidate(chip, why_not(chip, args)) for chip in spec.chips]
    fitting = [c for c in candidates if c.reason is None]
    for c in candidates:
        if c.reason == BALANCE_UNMOVED:
            raise UsageError(f"--balance {plain(args.balance)} is too large for the chips of "
                             f"{spec.describe()}: a stake of {plain(c.base_unit)} would not "
                             "change it")
    check_max_seconds(args)
    if not args.percentage > 0:
        raise UsageError(f"--percentage must be a positive number of percent, not "
                         f"{plain(args.percentage)}")
    if args.precise or args.live or args.percentage != 15:
        from .engine import ranked_optimal

        return ranked_optimal(args, output, casinos, spec,
                              sessions=PRECISE_SESSIONS if args.precise else QUICK_SESSIONS,
                              max_seconds_check=engine_seconds(args))
    best = None
    # The engine's expected profits are played while the module searches: they
    # do not depend on each other, and the answers on neither order nor threads.
    with alongside(lambda cancel: with_expected_profits(
            args, casinos, fitting, seed_of(args), threads=beside_threads(), cancel=cancel)):
        if fitting:
            chosen, percentage = host_search(args, output, casinos, spec, candidates, fitting)
    if fitting:
        best = next((c for c in candidates if c.base_unit == chosen and c.estimate), None)
        if best is not None:
            best.best = True
            best.estimate = Estimate(percentage, best.estimate.sessions)
            for c in candidates:
                c.close = c is not best and c.estimate is not None and \
                    c.estimate.overlaps(best.estimate)
    for c in candidates:
        c.single_bet = c.estimate is not None and single_bet(c.base_unit, args.goal)

    m = lambda value: money(value, spec.currency)  # noqa: E731
    output.line(f"Candidates at {spec.describe()}: balance {m(args.balance)}, "
                f"goal {m(args.goal)}, max loss {m(args.max_loss)}")
    output.lines(table_lines(candidates, spec.currency))
    note = single_zero_note(spec)
    if note is not None:
        output.line(note)
    if best is not None:
        output.line(f"Best base unit: {plain(best.base_unit)}")
        output.lines(best.estimate.lines())
        close = [plain(c.base_unit) for c in candidates if c.close]
        if close:
            output.line(f"Not distinguishable from it by {SESSIONS} sessions: "
                        f"{', '.join(close)}")
        output.line(textwrap.fill(interval_note(), 78))
    output.line(optimal_caveats(
        "the host's own search for the best base unit (the one the strategy's page runs), as "
        "the page shows it", "the host's simulation",
        f"{SESSIONS} simulated sessions per candidate; each expected profit is the odds "
        f"engine's for the candidate on the same game ({PROFIT_SESSIONS:,} sessions)."))
    output.emit({"casino": spec.casino, "table": spec.table, "currency": spec.currency,
                 **amounts_document(args, base_unit=False), "seed": args.seed,
                 "shown": "host_search", "candidates": [c.document() for c in candidates],
                 "best": best.document() if best else None})
    if best is None:
        raise Failure("no candidate fits the goal, the balance and the max loss: "
                      "no base unit can be named")
    return 0
