"""``ladder``: the stake after 1, 2, ... losses in a row on a table's live
rules, with the balance left, the chance of getting there and the time it
takes at a real table's pace; a picture of the ladder."""

import math
from pathlib import Path

from ..cli.arguments import (add_amounts, add_casinos_option, add_table_options, check_amounts,
                             load_casinos)
from ..cli.errors import UsageError
from ..cli.output import shown, write_beside_answer
from ..cli.parser import add_command
from ..cli.engine import engine
from ..readings.amounts import amount, money, number, plain
from ..shared_constants import STRATEGY
from ..engine_runs.calls import (FLOOR_ENDING, Rules, add_picture_options, below_chip_note,
                                 check_file, engine_call, in_cents, setting_line, wrap)

DEFAULT_PNG = "ladder.png"
DEFAULT_SPINS_PER_HOUR = 60

#: The engine's wheel: pockets 1 to 18 win an even-chance stake, 19 to 36 lose
#: it, and 0 is the zero (lost, or half back with La Partage), and on a
#: double-zero wheel 37 is 00 (lost).
WINNING_POCKETS, LOSING_POCKET = 18, 19


def no_win(setting):
    """The chance that a spin does not win: a loss or a zero, all of which
    raise the next stake (19/37, on a double-zero wheel 20/38)."""
    return (setting.pockets - WINNING_POCKETS) / setting.pockets


def no_win_text(spec):
    return "20/38" if spec.zeros == 2 else "19/37"

#: The most steps a ladder shows: more is no ladder a player reads, and the
#: engine's replay would hold them all.
MAX_STEPS = 1000


def register(commands):
    parser = add_command(
        commands, "ladder", run, json_output=True,
        help="the stake after each loss in a row, the balance left and the chance of getting "
             "there",
        description="Plays the setting on the table's live rules (its stake step, its "
                    "maximum stake, La Partage where it has it) through losses only, on the "
                    "odds engine, and shows the stake after 0, 1, 2, ... losses in a row as "
                    "the table lays it, the balance after that stake is lost too, the chance "
                    "of losing that many spins in a row from the start of a session, and the "
                    "time it takes at the table's pace, until the floor or the table's "
                    "maximum ends the session; draws the ladder.",
        epilog="examples:\n"
               "  graded-progression ladder\n"
               "  graded-progression ladder --table 'Auto Roulette' --base-unit 5 "
               "--max-loss 100\n"
               "  graded-progression ladder --spins-per-hour 100 --json --no-png")
    add_table_options(parser)
    add_amounts(parser)
    group = parser.add_argument_group("rules and pace")
    group.add_argument("--percentage", type=amount, default=15, metavar="P",
                       help="raise in percent after a loss (default 15)")
    group.add_argument("--spins-per-hour", type=number, default=DEFAULT_SPINS_PER_HOUR,
                       metavar="N",
                       help=f"the table's pace, spins an hour (default "
                            f"{DEFAULT_SPINS_PER_HOUR}, a live wheel's)")
    add_picture_options(parser, DEFAULT_PNG, "the picture of the ladder")
    add_casinos_option(parser)
    return parser


def check_options(args):
    if not args.percentage > 0 or not math.isfinite(args.percentage):
        raise UsageError(f"--percentage must be a positive number of percent, not "
                         f"{plain(args.percentage)}")
    if not args.spins_per_hour > 0 or not math.isfinite(args.spins_per_hour):
        raise UsageError(f"--spins-per-hour must be a positive number, not "
                         f"{args.spins_per_hour:g}")


def most_steps(setting):
    """At most how many stakes a run of losses lays before the floor or the
    table's maximum ends it, or None beyond MAX_STEPS. After a loss a stake is
    raised and rounded up to whole steps of the table, so it grows by at least
    one step and by at least the raise (less the half cent that rounding to
    cents may take); stakes that grow only that much reach the end last."""
    stake = round(setting.base_unit, 2)
    room = setting.balance - setting.floor
    limit = math.inf if setting.table_max is None else setting.table_max
    raise_by = setting.percentage / 100
    for steps in range(MAX_STEPS + 1):
        if stake > room or stake > limit:
            return steps
        room -= stake
        stake = max(stake + setting.step, stake * (1 + raise_by) - 0.005)
    return None


def ladder_steps(setting, replay, spins_per_hour):
    """The ladder's rows from the engine's replay of losses only: after k
    losses, the stake laid, the balance once it is lost too, the chance of k
    spins without a win from the start, and the hours those k spins take."""
    return [{"losses": k, "stake": spin.stake, "balance": spin.balance,
             "chance": no_win(setting) ** k, "hours": k / spins_per_hour}
            for k, spin in enumerate(replay.spins)]


def duration(hours):
    from ..readings.table_text import format_duration

    return format_duration(round(hours * 3600))


def chance_text(chance):
    return f"{100 * chance:.3g}%" if chance < 0.001 else f"{100 * chance:.2f}%"


def stop_text(setting, replay, currency, steps):
    """Why the ladder ends, in words, and the ending's name in the JSON."""
    m = lambda value: money(value, currency)  # noqa: E731
    if replay.ending == "table_limit":
        return (f"After {steps} losses in a row the next stake, {m(replay.stake_read)}, is above "
                f"the table's maximum of {m(setting.table_max)}: the session ends there "
                f"(Table Limit) with {m(replay.final_balance)}."), "table_limit"
    return (f"After {steps} losses in a row the next stake no longer fits above the floor of "
            f"{m(setting.floor)}: the session ends there (the max loss) with "
            f"{m(replay.final_balance)}."), FLOOR_ENDING["loss_limit"]


def zero_text(spec):
    if spec.la_partage:
        return ("A zero counts as a loss for the progression (the next stake is raised as "
                "after a loss), but La Partage gives half its stake back: the chance of a spin "
                "without a win is 19/37, and each zero in a run leaves the balance higher, by "
                "half that stake, than shown.")
    zero = "Either zero, 0 or 00," if spec.zeros == 2 else "A zero"
    return (f"{zero} loses the stake as any losing number does: the chance of a spin "
            f"without a win is {no_win_text(spec)}.")


def draw_ladder(rows, *, start, floor, currency, title):
    """The stakes and the balance after each loss in a row, as a PNG's bytes."""
    from ..drawing.pictures import LOSS_COLOUR, START_COLOUR, escaped, new_figure, png_bytes, round_ticks

    figure = new_figure((9, 4.8))
    axes = figure.add_subplot()
    losses = [row["losses"] for row in rows]
    axes.bar(losses, [row["stake"] for row in rows], color=START_COLOUR, label="stake")
    unit = f" ({currency})" if currency else ""
    axes.set_xlabel("losses in a row before the stake")
    axes.set_ylabel(escaped(f"stake{unit}"))
    round_ticks(axes, integer_x=True)
    balance = axes.twinx()
    balance.plot(losses, [row["balance"] for row in rows], color=LOSS_COLOUR, marker="o",
                 markersize=3, label="balance after it is lost")
    balance.axhline(floor, color=LOSS_COLOUR, linestyle="--", linewidth=1,
                    label=escaped(f"floor {money(floor, currency)}"))
    balance.axhline(start, color=START_COLOUR, linestyle=":", linewidth=1,
                    label=escaped(f"start {money(start, currency)}"))
    balance.set_ylabel(escaped(f"balance{unit}"))
    round_ticks(balance)
    handles = axes.get_legend_handles_labels()[0] + balance.get_legend_handles_labels()[0]
    axes.legend(handles, [h.get_label() for h in handles], loc="lower left",
                bbox_to_anchor=(0, 1.0), ncol=4, fontsize=8, frameon=False)
    figure.suptitle(escaped(title), fontsize=10)
    return png_bytes(figure)


def run(args, output):
    check_amounts(args)
    check_options(args)
    casinos = load_casinos(args.casinos)
    live = type(args)(**{**vars(args), "live": True})
    rules = Rules(live, casinos)
    if args.png is not None:
        check_file(args.png, "--png", "the picture's file", suffix=".png")
    odds = engine()
    setting = engine_call(lambda: odds.Setting(
        base_unit=args.base_unit, balance=args.balance, goal=args.goal, max_loss=args.max_loss,
        **rules.fields))
    if most_steps(setting) is None:
        raise UsageError(f"the ladder of a raise of {plain(args.percentage)}% from a base unit "
                         f"of {plain(args.base_unit)} may take more than {MAX_STEPS:,} losses "
                         "to reach the floor: raise --percentage or --base-unit, or lower "
                         "--max-loss")
    replay = engine_call(lambda: odds.replay(setting, [], then=LOSING_POCKET))
    rows = ladder_steps(setting, replay, args.spins_per_hour)
    currency = rules.currency
    stop, ending = stop_text(setting, replay, currency, len(rows))
    session_hours = len(rows) / args.spins_per_hour
    png = unwritten = None
    if args.png is not None:
        picture = draw_ladder(
            rows, start=round(args.balance, 2),
            floor=setting.floor, currency=currency,
            title=f"Stake ladder of {setting_line('', args, currency)[4:]}\n"
                  f"{rules.spec.describe()}, its live rules, raise "
                  f"{plain(args.percentage)}%: {len(rows)} losses in a row end the session")
        unwritten = write_beside_answer([(args.png, picture)])
        png = args.png if unwritten is None else None
    m = lambda value: money(value, currency)  # noqa: E731
    output.line(setting_line("Stake ladder", args, currency))
    output.line(wrap("Rules: " + rules.text))
    note = below_chip_note(live, rules)
    if note is not None:
        output.line(wrap(note))
    output.line()
    table = [("losses", "stake", "balance after", "chance", "time")]
    table += [(str(row["losses"]), m(row["stake"]), m(row["balance"]),
               chance_text(row["chance"]), duration(row["hours"])) for row in rows]
    widths = [max(len(r[i]) for r in table) for i in range(5)]
    output.lines(f"  {r[0]:>{widths[0]}}  {r[1]:>{widths[1]}}  {r[2]:>{widths[2]}}  "
                 f"{r[3]:>{widths[3]}}  {r[4]:>{widths[4]}}" for r in table)
    output.line()
    output.line(wrap(stop))
    output.line()
    output.line(wrap(
        f"Losses: the losses in a row before the stake; balance after: once that stake is "
        f"lost too; chance: of that many spins in a row without a win from the start of a "
        f"session, ({no_win_text(rules.spec)})^k (later in a session {STRATEGY} may climb the "
        "same steps "
        f"again); time: the spins before it at {args.spins_per_hour:g} spins an hour. "
        + zero_text(rules.spec)))
    output.line()
    output.line(wrap(f"The whole run of losses, {len(rows)} spins, takes "
                     f"{duration(session_hours)} at the table."))
    if png is not None:
        output.line(f"Stake ladder: {shown(png)}")
    output.emit(in_cents({
        "base_unit": args.base_unit, "balance": args.balance, "goal": args.goal,
        "max_loss": args.max_loss, **rules.document(), "spins_per_hour": args.spins_per_hour,
        "floor": setting.floor, "no_win_chance": no_win(setting),
        "zero": "half back, raises the stake" if rules.spec.la_partage else
                "lost, raises the stake",
        "steps": [{**row, "stake": round(row["stake"], 2), "balance": round(row["balance"], 2)}
                  for row in rows],
        "ended_by": ending, "final_balance": replay.final_balance,
        "next_stake": replay.stake_read if ending == "table_limit" else None,
        "session_spins": len(rows), "session_hours": session_hours,
        "png": str(Path(png).resolve()) if png is not None else None}))
    if unwritten is not None:
        raise unwritten
    return 0
