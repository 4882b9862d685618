"""``estimate``: the chance of reaching the goal, from 1000 simulated sessions."""

import textwrap
from contextlib import nullcontext

from ..casinos import ESTIMATE_TABLE
from ..cli.arguments import (add_amounts, add_planning_options, amounts_document, check_amounts,
                             load_casinos)
from ..cli.parser import add_command
from ..host_runs.planning import (SESSIONS, Estimate, alongside, beside_threads,
                                  check_estimate_table, interval_note, planning_run,
                                  single_zero_note)
from ..readings.amounts import money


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


def run(args, output):
    check_amounts(args, engine_part="gives the precise chance beside the estimate "
                  "(--no-engine leaves it out)" if args.engine else None)
    casinos = load_casinos(args.casinos)
    check_estimate_table(casinos)
    engine_answer = []
    beside = nullcontext()
    if args.engine:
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
        lines, precise = beside_estimate(args, casinos, estimate, *engine_answer)
        output.lines(lines)
    output.emit({**amounts_document(args), "seed": args.seed, **estimate.document(), **precise})
    return 0


# ----------------------------------------------------------------------------
# Beside the module's estimate

def estimate_setting_odds(args, casinos, **options):
    """The engine's answer for the setting of the module's estimate (the host's
    simulation); ``options`` go to its run (``threads``, ``cancel``)."""
    from ..cli.engine import engine
    from ..engine_runs.calls import engine_call, seed_of, simulation_step

    odds = engine()
    setting = engine_call(lambda: odds.Setting(
        base_unit=args.base_unit, balance=args.balance, goal=args.goal, max_loss=args.max_loss,
        step=simulation_step(casinos)))
    return engine_call(lambda: odds.session_odds(setting, seed=seed_of(args), **options))


def beside_estimate(args, casinos, estimate, result=None):
    """The engine's chance for the estimate's setting (``result``, when already
    played: ``estimate_setting_odds``), and whether the estimate's 95% interval
    holds it: text lines and JSON fields."""
    from ..engine_runs.calls import answer_document, count, interval_text, seed_of, wrap
    from ..readings.verdict import cost_sentence, percent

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
