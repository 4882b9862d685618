"""``odds``: one setting on the odds engine, beside flat and bold play, with a
picture of the final balance."""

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
               "  graded-progression odds --goal 1 --max-loss 5 --json --no-png")
    add_table_options(parser)
    add_amounts(parser)
    add_rules(parser)
    add_max_seconds(add_engine_options(parser))
    add_picture_options(parser, DEFAULT_PNG, "the picture of the final balance")
    add_casinos_option(parser)
    return parser


def run(args, output):
    prepared = prepare_setting(args)
    rules, setting, seconds = prepared.rules, prepared.setting, prepared.seconds
    refuse_if_too_long(args, seconds, "this request")
    output.note("Playing on the odds engine (Ctrl-C stops) ...")
    answer = []
    with sized_progress(output, seconds, "odds"):
        # The engine plays on a thread of its own, without the interpreter's
        # lock, while the picture's library is loaded here.
        with alongside(lambda cancel: answer.append(
                session_odds(setting, args, threads=args.threads, cancel=cancel))):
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
    output.line(setting_line("Odds", args, rules.currency))
    output.line(wrap("Rules: " + rules.text))
    note = below_chip_note(args, rules)
    if note is not None:
        output.line(wrap(note))
    output.line()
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
