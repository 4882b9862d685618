"""``estimate``: the chance of reaching the goal, from 1000 simulated sessions."""

import textwrap
from contextlib import nullcontext

from ..casinos import ESTIMATE_TABLE
from .common import (add_amounts, add_casinos_option, add_command, add_seed_option,
                     check_amounts, load_casinos, money)
from .planning import (SESSIONS, Estimate, alongside, beside_threads, check_estimate_table,
                       interval_note, planning_run, single_zero_note)


def register(commands):
    parser = add_command(
        commands, "estimate", run, json_output=True,
        help="chance of reaching the goal, from 1000 simulated sessions",
        description="Estimates from 1000 simulated sessions the chance of reaching the goal "
                    "before the floor (the balance less the max loss), with its 95% Wilson interval.")
    add_amounts(parser)
    parser.add_argument("--no-engine", dest="engine", action="store_false",
                        help="leave out the odds engine's precise chance beside the estimate")
    add_planning_options(parser)
    return parser


def add_planning_options(parser):
    add_casinos_option(parser)
    add_seed_option(parser)


def amounts_document(args, *, base_unit=True):
    names = ("base_unit", "balance", "goal", "max_loss") if base_unit else \
        ("balance", "goal", "max_loss")
    return {name: getattr(args, name) for name in names}


def run(args, output):
    check_amounts(args, engine_part="gives the precise chance beside the estimate "
                  "(--no-engine leaves it out)" if args.engine else None)
    casinos = load_casinos(args.casinos)
    check_estimate_table(casinos)
    engine_answer = []
    beside = nullcontext()
    if args.engine:
        from .engine import estimate_setting_odds

        # The engine plays its chance while the module estimates: neither
        # depends on the other.
        beside = alongside(lambda cancel: engine_answer.append(estimate_setting_odds(
            args, casinos, threads=beside_threads(), cancel=cancel)))
    with beside, planning_run(output, casinos, seed=args.seed, sessions=SESSIONS,
                              what="estimate") as (gp, progress):
        percentage = gp.Graded_Progression_Percentage(args.base_unit, args.balance, args.goal,
                                                      args.max_loss)
        progress.advance(SESSIONS)
    estimate = Estimate(percentage)
    m = lambda value: money(value, ESTIMATE_TABLE[2])  # noqa: E731
    output.line(f"Base unit {m(args.base_unit)}, balance {m(args.balance)}, "
                f"goal {m(args.goal)}, max loss {m(args.max_loss)}")
    output.lines(estimate.lines())
    output.line(textwrap.fill(interval_note(), 78))
    note = single_zero_note(casinos.find(*ESTIMATE_TABLE))
    if note is not None:
        output.line(note)
    precise = {}
    if args.engine:
        from .engine import beside_estimate

        lines, precise = beside_estimate(args, casinos, estimate, *engine_answer)
        output.lines(lines)
    output.emit({**amounts_document(args), "seed": args.seed, **estimate.document(), **precise})
    return 0
