"""``optimal``: every chip of a table as base unit, and the best of them."""

import textwrap

from .common import (Failure, UsageError, add_amounts, add_command, add_table_options,
                     check_amounts, choose_table, load_casinos, plain, stake_moves)
from .estimate import add_planning_options, amounts_document
from .planning import SESSIONS, Estimate, check_estimate_table, interval_note, planning_run


def register(commands):
    parser = add_command(
        commands, "optimal", run, json_output=True,
        help="every chip of a table as base unit, and the best of them",
        description="Estimates, from 1000 simulated sessions each, every chip of a table "
                    "that fits the goal, the balance and the max loss as base unit; shows "
                    "each with its 95% Wilson interval, marks the best, and names those that "
                    "1000 sessions cannot tell apart from it.")
    add_table_options(parser)
    add_amounts(parser, base_unit=False)
    parser.add_argument("--precise", action="store_true",
                        help="rank every candidate on the odds engine, with the same random "
                             "numbers for each, instead of 1000 sessions each")
    add_planning_options(parser)
    return parser


def why_not(candidate, args):
    """Why the search does not estimate a candidate, or None when it does."""
    for limit, what in ((args.goal, "the goal"), (args.balance, "the balance"),
                        (args.max_loss, "the max loss")):
        if candidate > limit:
            return f"above {what}"
    if round(candidate, 2) <= 0:
        return "rounds to a stake of 0.00"
    return None


class Candidate:
    def __init__(self, base_unit, reason):
        self.base_unit = base_unit
        self.reason = reason          # why not estimated, or None
        self.estimate = None
        self.best = False
        self.close = False            # not distinguishable from the best

    def note(self):
        if self.best:
            return "best"
        if self.close:
            return "not distinguishable from the best by 1000 sessions"
        if self.estimate is None:
            return f"not estimated: {self.reason or 'the search skipped it'}"
        return ""

    def document(self):
        return {"base_unit": self.base_unit, "eligible": self.estimate is not None,
                "reason": None if self.estimate is not None else self.reason,
                "estimate": self.estimate.document() if self.estimate else None,
                "best": self.best, "distinguishable_from_best": not self.close}


def table_lines(candidates):
    rows = [("", "base unit", "chance", "95% interval", "")]
    for c in candidates:
        if c.estimate is None:
            chance = interval = "-"
        else:
            low, high = c.estimate.interval
            chance, interval = f"{c.estimate.percentage:.1f}%", f"{low:.1f}% to {high:.1f}%"
        rows.append(("*" if c.best else "", plain(c.base_unit), chance, interval, c.note()))
    widths = [max(len(row[i]) for row in rows) for i in range(4)]
    return [f"  {row[0]:<{widths[0]}} {row[1]:>{widths[1]}}  {row[2]:>{widths[2]}}  "
            f"{row[3]:<{widths[3]}}  {row[4]}".rstrip() for row in rows]


def run(args, output):
    check_amounts(args, base_unit=False)
    casinos = load_casinos(args.casinos)
    check_estimate_table(casinos)
    spec = choose_table(casinos, args.casino, args.table, args.currency)
    candidates = [Candidate(chip, why_not(chip, args)) for chip in spec.chips]
    fitting = [c for c in candidates if c.reason is None]
    for c in fitting:
        if not stake_moves(args.balance, c.base_unit):
            raise UsageError(f"--balance {plain(args.balance)} is too large for the chips of "
                             f"{spec.describe()}: a stake of {plain(c.base_unit)} would not "
                             "change it")
    if args.precise:
        from .engine import precise_optimal

        return precise_optimal(args, output, casinos, spec)
    best = None
    if fitting:
        with planning_run(output, casinos, seed=args.seed, sessions=SESSIONS * len(fitting),
                          what="search") as (gp, watch):
            chosen, percentage = gp.Graded_Progression_Optimal_Base_Unit(
                spec.casino, spec.table, spec.currency, args.balance, args.goal,
                args.max_loss)
        played = {base_unit: (sessions, reached) for base_unit, sessions, reached in watch.played}
        for c in candidates:
            if c.base_unit in played:
                sessions, reached = played[c.base_unit]
                c.estimate = Estimate(100 * reached / sessions, sessions)
        best = next((c for c in candidates if c.base_unit == chosen and c.estimate), None)
        if best is not None:
            best.best = True
            best.estimate = Estimate(percentage, best.estimate.sessions)
            for c in candidates:
                c.close = c is not best and c.estimate is not None and \
                    c.estimate.overlaps(best.estimate)

    output.line(f"Candidates at {spec.describe()}: balance {plain(args.balance)}, "
                f"goal {plain(args.goal)}, max loss {plain(args.max_loss)}")
    output.lines(table_lines(candidates))
    if best is not None:
        output.line(f"Best base unit: {plain(best.base_unit)}")
        output.lines(best.estimate.lines())
        close = [plain(c.base_unit) for c in candidates if c.close]
        if close:
            output.line(f"Not distinguishable from it by {SESSIONS} sessions: "
                        f"{', '.join(close)}")
        output.line(textwrap.fill(interval_note(), 78))
    output.emit({"casino": spec.casino, "table": spec.table, "currency": spec.currency,
                 **amounts_document(args, base_unit=False), "seed": args.seed,
                 "candidates": [c.document() for c in candidates],
                 "best": best.document() if best else None})
    if best is None:
        raise Failure("no candidate fits the goal, the balance and the max loss: "
                      "no base unit can be named")
    return 0
