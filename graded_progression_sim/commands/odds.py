"""``odds``: one setting on the odds engine, beside flat and bold play, with a
picture of the final balance."""

import argparse
import math
from pathlib import Path

from ..cli.arguments import add_amounts, add_casinos_option, add_table_options
from ..cli.output import shown, write_beside_answer
from ..cli.parser import add_command
from ..shared_constants import STRATEGY
from ..engine_runs.calls import (COMPARISON_NOTE, HOW_COMPUTED, SAME_GAME, add_engine_options,
                                 add_picture_options, add_rules, answer_document, answer_lines,
                                 below_chip_note, how_played, in_cents, percent, prepare_setting,
                                 seed_of, session_odds, setting_line, wrap)
from ..host_runs.planning import alongside
from ..engine_runs.sizing import add_max_seconds, refuse_if_too_long, sized_progress
from ..readings.amounts import amount, money, plain
from ..stats import Z95

DEFAULT_PNG = "odds.png"


def register(commands):
    parser = add_command(
        commands, "odds", run, json_output=True,
        help="the precise chance, cost and length of a session, beside flat and bold play",
        description="Plays the setting on the native odds engine (millions of sessions, or "
                    "its exact chain when that is small) and shows the chance of reaching "
                    "the goal with its interval, the expected profit, spins and stakes, "
                    "beside flat betting and bold play on the same goal and max loss, in "
                    "the table's currency; draws the distribution of the final balance.",
        epilog="examples:\n"
               "  graded-progression odds --precision 0.0005\n"
               "  graded-progression odds --table 'Auto Roulette' --live --goal 20\n"
               "  graded-progression odds --goal 1 --max-loss 5 --json --no-png\n"
               "  graded-progression odds --percentage 5,10,15,30 --precision 0.001")
    add_table_options(parser)
    add_amounts(parser)
    add_rules(parser, percentage=raises, metavar="P[,P...]",
              help="raise in percent after a loss (default 15, as the host's simulation); "
                   "several, separated by commas, are played side by side")
    add_max_seconds(add_engine_options(parser))
    add_picture_options(parser, DEFAULT_PNG, "the picture of the final balance")
    add_casinos_option(parser)
    return parser


def raises(text):
    """One raise, or several separated by commas (each at most once)."""
    values = [amount(part) for part in text.split(",")]
    if len(set(values)) != len(values):
        raise argparse.ArgumentTypeError(f"{text!r} names a raise twice")
    return values


def heading(output, args, rules):
    """The lines every answer of odds opens with: the setting, its rules and a
    note on a base unit below the table's chip."""
    output.line(setting_line("Odds", args, rules.currency))
    output.line(wrap("Rules: " + rules.text))
    note = below_chip_note(args, rules)
    if note is not None:
        output.line(wrap(note))
    output.line()


def run(args, output):
    if isinstance(args.percentage, list):
        if len(args.percentage) > 1:
            return run_sweep(args, output)
        args.percentage = args.percentage[0]
    prepared = prepare_setting(args)
    rules, setting, seconds = prepared.rules, prepared.setting, prepared.seconds
    refuse_if_too_long(args, seconds, "this request")
    output.note("Playing on the odds engine (Ctrl-C stops) ...")
    answer = []
    with sized_progress(output, seconds, "odds"):
        # The engine plays on a thread of its own, without the interpreter's
        # lock, while the picture's library is loaded here.
        with alongside(lambda cancel: answer.append(
                session_odds(setting, args, threads=args.threads, cancel=cancel,
                             start=prepared.pilot.start))):
            if args.png is not None:
                from ..drawing.pictures import load

                load()
    result = answer[0]
    from ..readings.verdict import session_verdict

    verdict, figures = session_verdict(result, rules.currency)
    png = unwritten = None
    if args.png is not None and result.final_balance:
        from ..drawing.maps import draw_distribution

        start = round(args.balance, 2)
        picture = draw_distribution(
            result.final_balance, start=start, target=start + args.goal,
            floor=start - args.max_loss, currency=rules.currency,
            title=f"Final balance of {setting_line('', args, rules.currency)[4:]}\n"
                  f"{rules.spec.describe()}, "
                  f"{'its live rules' if rules.live else 'the simulation rules'}, raise "
                  f"{args.percentage:g}%: goal reached in {percent(result.success, 1)}",
            comparison=[(STRATEGY, result.success), ("flat betting", result.flat.success),
                        ("bold play", result.bold.success)], chance=result.success)
        unwritten = write_beside_answer([(args.png, picture)])
        png = args.png if unwritten is None else None
    seed = seed_of(args)
    heading(output, args, rules)
    # The answer in words first; the figures, then how they were computed, after it.
    output.line(wrap(verdict))
    output.line()
    output.lines(answer_lines(result, rules.currency))
    output.line()
    output.line(wrap((SAME_GAME if rules.host_game else "") + COMPARISON_NOTE))
    output.line()
    output.line(wrap(HOW_COMPUTED + how_played(result, seed)))
    if png is not None:
        output.line(f"Final-balance distribution: {shown(png)}")
    output.emit({"base_unit": args.base_unit, "balance": args.balance, "goal": args.goal,
                 "max_loss": args.max_loss, **rules.document(), "seed": seed,
                 **answer_document(result), "verdict": verdict, "verdict_figures": in_cents(figures),
                 "png": str(Path(png).resolve()) if png is not None else None})
    if unwritten is not None:
        raise unwritten
    return 0


# ----------------------------------------------------------------------------
# Several raises side by side

def profit_interval(result):
    """The expected profit's bounds (an exact answer) or its 95% normal
    interval from the spread of the sessions' final balances."""
    bounds = getattr(result, "expected_bounds", None)
    if result.exact and bounds:
        return tuple(bounds["profit"])
    pairs = result.final_balance or []
    mean = result.expected_final_balance
    spread = math.sqrt(max(sum(p * (b - mean) ** 2 for b, p in pairs), 0.0))
    half = Z95 * spread / math.sqrt(max(result.sessions, 1))
    return result.expected_profit - half, result.expected_profit + half


def overlaps(low, high, best):
    return low <= best[1] and best[0] <= high


def sweep_verdict(answers, currency):
    """Which raise reaches the goal most often and which costs least, and
    which others cannot be told from each: their intervals overlap the best's.
    ``answers``: (raise, result) pairs; returns the verdict, the best raises
    on chance and on cost, and the raises that are not distinguishable."""
    often = max(answers, key=lambda a: a[1].success)
    cheap = max(answers, key=lambda a: a[1].expected_profit)
    best_chance = (often[1].success_low, often[1].success_high)
    best_cost = profit_interval(cheap[1])
    like_often = [p for p, r in answers if p != often[0]
                  and overlaps(r.success_low, r.success_high, best_chance)]
    like_cheap = [p for p, r in answers if p != cheap[0]
                  and overlaps(*profit_interval(r), best_cost)]

    def alike(values):
        if not values:
            return ""
        named = " and ".join(", ".join(f"{plain(p)}%" for p in values).rsplit(", ", 1))
        return (f"; {named} cannot be told from it (the 95% intervals overlap"
                f" its)")
    loss = -cheap[1].expected_profit
    verdict = (f"Best on chance: a raise of {plain(often[0])}% reaches the goal in "
               f"{percent(often[1].success)} of sessions{alike(like_often)}. Best on cost: a "
               f"raise of {plain(cheap[0])}% "
               + (f"loses {money(loss, currency)} a session on average"
                  if loss >= 0.005 else
                  f"has an expected profit of {money(-loss, currency)} a session")
               + f"{alike(like_cheap)}.")
    return verdict, often[0], cheap[0], set(like_often), set(like_cheap)


def sweep_lines(answers, currency, best_chance, best_cost, like_chance, like_cost):
    """A row per raise: its chance with its interval, expected profit and
    spins; the best marked in its column, and ~ where a raise cannot be told
    from it."""
    from ..engine_runs.calls import expected_spins_text, interval_text

    def mark(value, best, alike):
        return "best" if value == best else "~" if value in alike else ""
    header = ["raise", "chance", "", "95% interval", "expected profit", "", "expected spins"]
    rows = [[f"{plain(p)}%", percent(r.success), mark(p, best_chance, like_chance),
             ("bounds " if r.exact else "") + interval_text(r),
             money(r.expected_profit, currency), mark(p, best_cost, like_cost),
             expected_spins_text(r)] for p, r in answers]
    widths = [max(len(row[i]) for row in [header] + rows) for i in range(len(header))]
    left = {2, 3, 5}         # the marks and the intervals read from the left
    return [("  ".join(cell.ljust(w) if i in left else cell.rjust(w)
                       for i, (cell, w) in enumerate(zip(row, widths)))).rstrip()
            for row in [header] + rows]


def listed(words):
    """``a``, ``a and b``, ``a, b and c``."""
    return words[0] if len(words) == 1 else f"{', '.join(words[:-1])} and {words[-1]}"


def sweep_how(answers, seed):
    """How each raise of a sweep was played, in one paragraph: the raises
    solved exactly, those played with control variates, and the others."""
    exact = [(p, r) for p, r in answers if r.exact]
    controlled = [(p, r) for p, r in answers if not r.exact and r.variance_ratio > 1]
    plain_runs = [(p, r) for p, r in answers if not r.exact and not r.variance_ratio > 1]
    raised = lambda group: listed([f"{plain(p)}%" for p, _ in group])  # noqa: E731
    played = lambda group: listed([f"{r.sessions:,}" for _, r in group])  # noqa: E731
    parts = []
    if exact:
        parts.append(f"{raised(exact)} solved exactly on the chain of the session's states "
                     "(guaranteed bounds)")
    if controlled:
        parts.append(f"{raised(controlled)} from {played(controlled)} simulated sessions, "
                     "the chance corrected by control variates that cut its variance "
                     + listed([f"{r.variance_ratio:,.0f}" for _, r in controlled])
                     + " times (a 95% normal interval)")
    if plain_runs:
        parts.append(f"{raised(plain_runs)} from {played(plain_runs)} simulated sessions "
                     "(a 95% Wilson interval)")
    return (f"each raise was played on its own with seed {seed}, as --percentage with that "
            "raise alone plays it: " + "; ".join(parts) + ". The expected profit's interval "
            "is the 95% normal interval of the sessions' mean final balance (an exact "
            "answer's: its bounds).")


def run_sweep(args, output):
    """Each raise played on its own, as --percentage with it alone plays it,
    and the raises side by side; the whole sized before any is played."""
    from ..engine_runs.calls import Rules, answer_document, session_odds
    from ..cli.arguments import load_casinos

    values = args.percentage
    args.png = None          # one picture per raise would be a sweep of pictures
    prepared = []
    for value in values:
        args.percentage = value
        prepared.append(prepare_setting(args, what=f"this sweep of {len(values)} raises"))
    refuse_if_too_long(args, sum(p.seconds for p in prepared),
                       f"this sweep of {len(values)} raises")
    args.percentage = next((p for p in values if p != 15), 15)
    rules = Rules(args, load_casinos(args.casinos), raises=values)
    output.note("Playing on the odds engine (Ctrl-C stops) ...")
    answers = []
    with sized_progress(output, sum(p.seconds for p in prepared), "odds"):
        for value, each in zip(values, prepared):
            answers.append((value, session_odds(each.setting, args, threads=args.threads)))
    verdict, often, cheap, like_often, like_cheap = sweep_verdict(answers, rules.currency)
    seed = seed_of(args)
    heading(output, args, rules)
    output.line(wrap(verdict))
    output.line()
    output.lines(sweep_lines(answers, rules.currency, often, cheap, like_often, like_cheap))
    output.line()
    output.line(wrap("~: its 95% interval (of the chance, or of the expected profit) overlaps "
                     "the best's in that column, so the two cannot be told apart. A negative "
                     "expected profit is what a session costs on average."))
    output.line()
    output.line(wrap(HOW_COMPUTED + sweep_how(answers, seed)))
    document = {"base_unit": args.base_unit, "balance": args.balance, "goal": args.goal,
                "max_loss": args.max_loss, **rules.document(), "seed": seed}
    del document["percentage"]
    raises_document = []
    for value, result in answers:
        low, high = profit_interval(result)
        raises_document.append({
            "percentage": value, **answer_document(result, distribution=False),
            "expected_profit_low": round(low, 2), "expected_profit_high": round(high, 2),
            "alike_on_chance": value in like_often, "alike_on_cost": value in like_cheap})
    output.emit({**document, "percentages": values, "raises": raises_document,
                 "best_on_chance": often, "best_on_cost": cheap, "verdict": verdict,
                 "png": None})
    return 0
