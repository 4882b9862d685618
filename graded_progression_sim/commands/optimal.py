"""``optimal``: every chip of a table as base unit, and the best of them."""

import random
import textwrap

from ..cli.arguments import (add_amounts, add_planning_options, add_table_options,
                             amounts_document, check_amounts, choose_table, load_casinos)
from ..cli.errors import Failure, UsageError
from ..cli.parser import add_command
from ..cli.engine import engine
from ..engine_runs.calls import (Rules, add_rules, answer_document, count, engine_call,
                                 expected_spins_text, in_cents, json_ready, seed_of,
                                 simulation_step, wrap)
from ..engine_runs.sizing import (Pilot, add_max_seconds, check_max_seconds, refuse_if_too_long,
                                  sized_progress)
from ..host_runs.planning import (SESSIONS, Estimate, alongside, beside_threads,
                                  check_estimate_table, interval_note, planning_run,
                                  single_zero_note)
from ..readings.amounts import cents, counted, money, plain
from ..readings.verdict import percent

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


def host_settings(odds, args, casinos, fitting):
    """The engine's setting of each candidate on the host's simulation."""
    step = simulation_step(casinos)
    return [engine_call(lambda c=c: odds.Setting(
        base_unit=c.base_unit, balance=args.balance, goal=args.goal, max_loss=args.max_loss,
        step=step)) for c in fitting]


def with_expected_profits(args, casinos, fitting, seed, **options):
    """The engine's expected profit per session of each candidate that the
    search estimates, on the host's simulation (the game its search plays);
    ``options`` go to the engine's runs."""
    odds = engine()
    settings = host_settings(odds, args, casinos, fitting)
    profits = candidate_profits(odds, settings, PROFIT_SESSIONS, seed, **options)
    for c, result in zip(fitting, profits):
        c.expected_profit = result.expected_profit


def host_search(args, output, casinos, spec, candidates, fitting):
    """The module's search and each candidate's estimate. The search plays each
    candidate's sessions on the interpreter's shared generator, one candidate
    after another, so the counts it compared follow from the generator's state
    before it: the odds engine replays them from that state, beside the search.
    The search's answer for the candidate it chose must be the replay's
    estimate of it, and the replay must leave the generator where the search
    left it; else the counts are not shown. Answers the search's ``(chosen,
    percentage)``; the candidates get their estimates."""
    odds = engine()
    settings = host_settings(odds, args, casinos, fitting)
    outcome = []

    def replay(cancel):
        try:
            outcome.append(odds.replay_host_estimates(settings, state, SESSIONS, cancel=cancel))
        except Exception as error:      # told after the search, as the engine's answer
            outcome.append(error)

    with planning_run(output, casinos, seed=args.seed, sessions=SESSIONS * len(fitting),
                      what="search") as (gp, progress):
        state = random.getstate()
        with alongside(replay):
            chosen, percentage = gp.Graded_Progression_Optimal_Base_Unit(
                spec.casino, spec.table, spec.currency, args.balance, args.goal, args.max_loss)
        after = random.getstate()
        progress.advance(SESSIONS * len(fitting))

    def replayed_estimates():
        if isinstance(outcome[0], Exception):
            raise outcome[0]
        return outcome[0]
    try:
        replayed = engine_call(replayed_estimates)
    except RuntimeError as error:
        raise Failure(f"the odds engine cannot replay the search's estimates: {error}") \
            from None
    for c, estimate in zip(fitting, replayed.percentages):
        c.estimate = Estimate(estimate)
    if replayed.state != after:
        raise Failure("the module's search drew other random numbers than its estimates "
                      "replayed on the odds engine: the two do not agree")
    estimated = {c.base_unit: c.estimate.percentage for c in fitting}
    if chosen in estimated and estimated[chosen] != percentage:
        raise Failure(f"the module's search answers {plain(percentage)}% for the base unit "
                      f"{plain(chosen)}, its estimates replayed {plain(estimated[chosen])}%: "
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
    if not rules.live:
        wheel_note = single_zero_note(spec)
        if wheel_note is not None:
            output.line(wheel_note)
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
