"""``map``: the odds engine over a grid of goals and max losses, played on this
machine's processes or on a Dask cluster; heat maps (PNG) and figures (CSV)."""

import argparse
import math
import os
from fractions import Fraction
from pathlib import Path

from ..drawing.maps import draw_map
from types import SimpleNamespace

from ..map_runs import MapPoint, map_csv_text, rounded_point
from ..map_runs.cluster import (BadSchedulerAddress, ClusterUnavailable, check_cluster_extra,
                                run_on_cluster, scheduler_endpoint)
from ..map_runs.local import WorkerLost, run_local
from ..cli.arguments import add_casinos_option, add_table_options, check_amounts, load_casinos
from ..cli.errors import Failure, UsageError, one_line
from ..cli.output import shown, write_beside_answer
from ..cli.parser import add_command
from ..readings.amounts import amount, counted, money, plain
from ..shared_constants import STRATEGY
from ..engine_runs.calls import (Rules, add_engine_options, add_rules, below_chip_note,
                                 check_engine_options, check_file, count, engine, engine_call,
                                 json_ready, percent, seed_of, wrap)
from ..engine_runs.sizing import add_max_seconds, check_max_seconds

DEFAULT_OUTPUT = "map"
MAP_SESSIONS = 100_000   # sessions per grid point unless told otherwise
#: The exact chain's budget for each point of a map. A map's points are an
#: overview at a given precision: a chain that is not exact by this size is
#: rarely exact at the engine's whole default budget, and trying it there costs
#: seconds a point, more than the controlled Monte Carlo of the same point.
MAP_STATE_BUDGET = 1 << 19


# ----------------------------------------------------------------------------
# The grid

#: The most values one axis of a map may have.
MAX_AXIS = 200

class GridError(ValueError):
    """A grid range the map cannot use."""


def _grid_amount(text):
    from argparse import ArgumentTypeError

    try:
        return amount(text)
    except ArgumentTypeError as error:
        raise GridError(str(error)) from None


def parse_range(text):
    """``A:B:N``: N amounts evenly from A to B, both included.

    Whole amounts stay integers when every value of the range is whole, as the
    host passes amounts; other values are rounded to the cent. ``A:A:1`` (or
    ``A`` alone) is the one value A."""
    parts = text.split(":")
    if len(parts) == 1:
        parts = [parts[0], parts[0], "1"]
    if len(parts) != 3:
        raise GridError(f"{text!r} is not A:B:N (from A to B in N values)")
    low = _grid_amount(parts[0])
    high = _grid_amount(parts[1])
    try:
        count = int(parts[2])
    except ValueError:
        raise GridError(f"the number of values {parts[2]!r} is not a whole number") from None
    if not 1 <= count <= MAX_AXIS:
        raise GridError(f"the number of values must be from 1 to {MAX_AXIS}, not {count}")
    if low < 0 or high < 0:
        raise GridError("the amounts must not be negative")
    if count == 1:
        if low != high:
            raise GridError("one value needs A equal to B (A:A:1)")
        return [low]
    if not low < high:
        raise GridError("A must be smaller than B")
    # Exact fractions, so that 1:2:11 gives 1.1 and not 1.0999999999999999.
    first, last = Fraction(repr(low)), Fraction(repr(high))
    exact = [first + (last - first) * i / (count - 1) for i in range(count)]
    if isinstance(low, int) and isinstance(high, int) and all(v.denominator == 1 for v in exact):
        return [int(v) for v in exact]
    values = [round(float(v), 2) for v in exact]
    if len(set(values)) != count:
        raise GridError(f"{count} values from {low} to {high} would be less than 0.01 apart")
    return values


def grid_range(text):
    try:
        return parse_range(text)
    except GridError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


class Axis(list):
    """An option's values: ``ranged`` when written as a range (A:B:N), one
    value otherwise; ``chips`` stands for the chosen table's chips."""

    ranged = False
    chips = False


def axis_values(text):
    """``A:B:N``, or one amount."""
    values = Axis(grid_range(text))
    values.ranged = ":" in text
    return values


def base_units(text):
    """``A:B:N``, one amount, or ``chips``: every chip of the chosen table."""
    if text.strip().casefold() == "chips":
        values = Axis()
        values.ranged = values.chips = True
        return values
    return axis_values(text)


#: The settings a map may take as its axes, in the order their options are
#: told, with how their values are shown: (key, option, name, plural, in money).
AXES = (("goal", "--goal", "goal", "goals", True),
        ("max_loss", "--max-loss", "max loss", "max losses", True),
        ("percentage", "--percentage", "raise", "raises", False),
        ("base_unit", "--base-unit", "base unit", "base units", True))
#: The values a setting has when it is not an axis.
AXIS_DEFAULTS = {"goal": 10, "max_loss": 50, "percentage": 15, "base_unit": 1}


def choose_axes(args, chips):
    """The map's two axes (its columns', then its rows') and every setting's
    values, from the options given: exactly two written as ranges (goal and
    max loss are the axes when both are given and no raise or base unit is a
    range, as a map of one goal or one max loss); ``chips``: the table's."""
    given = {key: getattr(args, key) for key, *_ in AXES}
    if given["base_unit"] is not None and given["base_unit"].chips:
        given["base_unit"] = Axis(chips)
        given["base_unit"].ranged = True
    ranged = [key for key, *_ in AXES if given[key] is not None and given[key].ranged]
    if (given["goal"] is not None and given["max_loss"] is not None
            and not {"percentage", "base_unit"} & set(ranged)):
        ranged = ["goal", "max_loss"]
    if len(ranged) != 2:
        options = dict((key, option) for key, option, *_ in AXES)
        named = ", ".join(options[k] for k in ranged) or "none"
        raise UsageError("a map has two axes: give exactly two of --goal, --max-loss, "
                         "--percentage and --base-unit as ranges A:B:N (--base-unit also "
                         f"as 'chips'), the others as one value each (given as ranges: "
                         f"{named})")
    values = {key: list(given[key]) if given[key] is not None else [AXIS_DEFAULTS[key]]
              for key, *_ in AXES}
    return ranged, values


def register(commands):
    parser = add_command(
        commands, "map", run, json_output=True,
        help="heat maps of the chance and the expected profit over goals and max losses "
             "(or raises or base units)",
        description="Plays every point of a grid of goals and max losses (or any two of "
                    "goal, max loss, raise and base unit) on the odds engine, "
                    "on this machine's processes or on a Dask cluster, and writes heat maps of "
                    "the chance of reaching the goal and of the expected profit (PNG) and the "
                    "figures of every point (CSV). Every point is played with the same seed, "
                    "so that neighbours share their random numbers.",
        epilog="examples:\n"
               "  graded-progression map --goal 5:50:10 --max-loss 10:100:10\n"
               "  graded-progression map --percentage 5:30:6 --base-unit chips\n"
               "  graded-progression map --goal 5:50:10 --max-loss 10:100:10 \\\n"
               "      --scheduler tcp://10.0.0.5:8786 --output cluster-map")
    add_table_options(parser)
    amounts = parser.add_argument_group(
        "amounts (an integer stays an integer)",
        "Two of --goal, --max-loss, --percentage and --base-unit are the map's axes, "
        "each written as a range A:B:N (N values from A to B); the others take one value.")
    amounts.add_argument("--base-unit", type=base_units, metavar="AMOUNT",
                         help="the stake the progression starts from (default 1), A:B:N, or "
                              "'chips': every chip of the table")
    amounts.add_argument("--balance", type=amount, default=100, metavar="AMOUNT",
                         help="the starting balance (default 100)")
    amounts.add_argument("--goal", type=axis_values, metavar="A:B:N",
                         help="goals from A to B in N values (default 10)")
    amounts.add_argument("--max-loss", type=axis_values, metavar="C:D:M",
                         help="max losses from C to D in M values (default 50)")
    add_rules(parser, percentage=axis_values, default=None, metavar="P",
              help="raise in percent after a loss (default 15, as the host's simulation), "
                   "or raises from A to B in N values (A:B:N)")
    add_max_seconds(add_engine_options(parser, threads=False,
                                       default_sessions=f"{MAP_SESSIONS:,} per point",
                                       default_budget=f"{MAP_STATE_BUDGET:,} per point"))
    where = parser.add_argument_group("where the points are played")
    where.add_argument("--processes", type=int, metavar="N",
                       help="processes on this machine (default: one per core)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="an existing Dask cluster's scheduler, e.g. tcp://10.0.0.5:8786 "
                            "(needs pip install 'graded-progression[cluster]' here and the "
                            "project installed on the workers)")
    files = parser.add_argument_group("files")
    files.add_argument("--output", type=Path, default=Path(DEFAULT_OUTPUT), metavar="NAME",
                       help=f"writes NAME.png and NAME.csv (default {DEFAULT_OUTPUT})")
    add_casinos_option(parser)
    return parser


def output_paths(name):
    """NAME.csv and NAME.png; a NAME that ends in one of them stands for both."""
    if name.suffix.lower() in (".csv", ".png"):
        name = name.with_suffix("")
    return name.with_name(name.name + ".csv"), name.with_name(name.name + ".png")


def settings(axes, values):
    """Every point's goal, max loss, raise and base unit, row by row: one row
    per value of the second axis, one column per value of the first."""
    across, down = axes
    fixed = {key: values[key][0] for key in values if key not in axes}
    return [(r, c, {**fixed, across: x, down: y})
            for r, y in enumerate(values[down]) for c, x in enumerate(values[across])]


def check(args, points):
    given = (args.goal, args.max_loss, args.percentage, args.base_unit)
    for _, _, setting in points:
        for key, value in setting.items():
            setattr(args, key, value)
        check_amounts(args)
        check_engine_options(args)
    args.goal, args.max_loss, args.percentage, args.base_unit = given


def check_options(args):
    check_max_seconds(args)
    if args.processes is not None and args.processes < 1:
        raise UsageError(f"--processes must be at least 1, not {args.processes}")
    if args.scheduler is not None:
        if args.processes is not None:
            raise UsageError("--processes is for this machine; with --scheduler the "
                             "cluster's workers play the points")
        try:
            scheduler_endpoint(args.scheduler)
            check_cluster_extra()
        except (BadSchedulerAddress, ClusterUnavailable) as error:
            raise UsageError(str(error)) from None


def axis_label(key, currency=""):
    """An axis as the map names it: its setting, and the unit of its values."""
    name, in_money = next((name, shown_in_money) for k, _, name, _, shown_in_money in AXES
                          if k == key)
    unit = currency if in_money else "%"
    return f"{name} ({unit})" if unit else name


def grid_lines(results, goals, max_losses, currency="", axes=("goal", "max_loss")):
    """The chance over the grid as text: a row per value of the second axis
    (max loss), the largest on top as in the picture, a column per value of the
    first (goal); the header names the unit of both."""
    across, down = axes
    chance = {(p[across], p[down]): p["success"] for p in results}
    label = f"{axis_label(down, currency)} \\ {axis_label(across, currency)}"
    names = [plain(g) for g in goals]
    width = max(len(label), *(len(plain(m)) for m in max_losses))
    cell = max(6, *(len(n) for n in names))
    lines = [f"{label:>{width}}  " + "  ".join(f"{n:>{cell}}" for n in names)]
    for max_loss in reversed(max_losses):
        lines.append(f"{plain(max_loss):>{width}}  " + "  ".join(
            f"{percent(chance[goal, max_loss], 1):>{cell}}" for goal in goals))
    return lines


def play(points, args, output, size, currency=""):
    with output.progress("points", total=len(points)) as progress:
        follow = lambda done, total: progress.advance()  # noqa: E731
        try:
            if args.scheduler is not None:
                return run_on_cluster(points, args.scheduler, on_result=follow,
                                      before=lambda client: size_on_cluster(size, client))
            return run_local(points, processes=args.processes, on_result=follow)
        except ClusterUnavailable as error:
            # Nothing was played: the address given is the fault.
            raise UsageError(str(error)) from None
        except WorkerLost as error:
            raise Failure(error.worded(currency)) from None
        except (KeyboardInterrupt, Failure, UsageError):
            raise
        except Exception as error:
            where = "a worker of the cluster" if args.scheduler else "a worker process"
            raise Failure(one_line(f"the map failed in {where}: {type(error).__name__}: "
                                   f"{error}")) from None


class MapSize:
    """How long the map takes on one thread here, from a pilot of its longest
    point (the largest goal and max loss, the smallest raise and base unit,
    whose sessions take the most spins) played on one thread; the points
    share out over the threads that play them."""

    def __init__(self, args, odds, rules, sessions, values=None):
        from ..engine_runs.sizing import Pilot

        self.args = args
        if values is None:       # a map of goals and max losses
            values = {"goal": args.goals, "max_loss": args.max_losses,
                      "base_unit": [args.base_unit], "percentage": [args.percentage]}
        setting = engine_call(lambda: odds.Setting(
            balance=args.balance, goal=max(values["goal"]), max_loss=max(values["max_loss"]),
            **{**rules.fields, "percentage": min(values["percentage"])},
            base_unit=min(values["base_unit"])))
        self.points = math.prod(len(v) for v in values.values())
        # The pilot may take the share of --max-seconds that its sessions are
        # of the fewest a thread of this machine plays. A cluster's threads are
        # not known yet: there it may take the whole of --max-seconds, and the
        # map is sized on the cluster's threads once they are known.
        least = (sessions or (odds.PRECISION_LEAST if args.precision else MAP_SESSIONS))
        threads = min(self.points, args.processes or os.cpu_count() or 1)
        pilot = engine_call(lambda: Pilot(
            odds, setting, 1, chain=False, seed=seed_of(args), max_spins=args.max_spins,
            max_seconds=args.max_seconds, sessions=sessions or None,
            what=f"this map of {counted(self.points, 'point')}",
            least=None if args.scheduler else math.ceil(least * self.points / threads)))
        per_point = pilot.sessions_for(sessions or None, args.precision, MAP_SESSIONS)
        self.thread_seconds = self.points * per_point / (pilot.rate * 0.75)

    def refuse(self, threads, where="here"):
        """Exit 2 when the map on ``threads`` threads is sized above --max-seconds."""
        from ..engine_runs.sizing import refuse_if_too_long

        refuse_if_too_long(self.args, self.thread_seconds / threads,
                           f"this map of {counted(self.points, 'point')}", where)


def size_on_cluster(size, client):
    """Refuses a map the cluster's threads would take longer than --max-seconds
    to play, taking each to be as fast as a thread of this machine; a point
    keeps one thread busy, so threads beyond the points stay idle. A cluster
    without workers is left to the run, which waits for some a while."""
    threads = sum(client.nthreads().values())
    if threads:
        size.refuse(min(threads, size.points), f"on the cluster's {threads} threads, if each is as fast as "
                             "one of this machine's")


def run(args, output):
    check_options(args)
    casinos = load_casinos(args.casinos)
    given = args.percentage
    args.percentage = AXIS_DEFAULTS["percentage"]
    rules = Rules(args, casinos)
    args.percentage = given
    axes, values = choose_axes(args, rules.spec.chips)
    if "percentage" in axes or given is not None:
        args.percentage = next((p for p in values["percentage"] if p != 15), 15)
        rules = Rules(args, casinos, raises=values["percentage"])
    points = settings(axes, values)
    check(args, points)
    for key in ("goal", "max_loss", "base_unit", "percentage"):
        if key not in axes:
            setattr(args, key, values[key][0])
    if not args.output.name:
        raise UsageError(f"--output {shown(args.output)} names no file: give the files' name, "
                         f"e.g. --output {DEFAULT_OUTPUT}")
    csv_path, png_path = output_paths(args.output)
    for path in (csv_path, png_path):
        check_file(path, "--output", "the files' name")
    across, down = axes
    columns, rows = values[across], values[down]
    odds = engine()

    def fields(setting):
        return {**rules.fields, "percentage": setting["percentage"],
                "base_unit": setting["base_unit"], "balance": args.balance}
    for _, _, setting in points:    # a setting the engine refuses, before any work
        engine_call(lambda: odds.Setting(goal=setting["goal"], max_loss=setting["max_loss"],
                                         **fields(setting)))
    seed = seed_of(args)
    sessions = args.sessions if args.sessions or args.precision else MAP_SESSIONS
    how = {"sessions": sessions, "precision": args.precision, "seed": seed,
           "state_budget": (MAP_STATE_BUDGET if args.state_budget is None
                            else args.state_budget),
           "max_spins": args.max_spins}
    size = MapSize(args, odds, rules, sessions, values)
    if args.scheduler is None:
        cores = os.cpu_count() or 1
        processes = min(args.processes or cores, len(points))
        # The cores that the processes leave idle go to the engine's threads.
        how["threads"] = max(1, cores // processes)
        size.refuse(processes * how["threads"])
    results = play([MapPoint(row=r, column=c, goal=setting["goal"], max_loss=setting["max_loss"],
                             setting=fields(setting), **how) for r, c, setting in points],
                   args, output, size, rules.currency)
    for result, (_, _, setting) in zip(results, points):
        result.update({key: setting[key] for key in axes})

    currency = rules.currency
    # The amounts that are not axes, the base unit and the balance first.
    fixed = ", ".join(f"{name} {money(value, currency)}" for key, name, value in (
        ("base_unit", "base unit", values["base_unit"][0]), ("balance", "balance", args.balance),
        ("goal", "goal", values["goal"][0]), ("max_loss", "max loss", values["max_loss"][0]))
        if key not in axes)
    subtitle = f"{STRATEGY}: {fixed}; seed {seed}"
    labels = (axis_label(across, currency), axis_label(down, currency))
    unwritten = write_beside_answer([
        (csv_path, map_csv_text(results, axes).encode("utf-8")),
        (png_path, draw_map(results, columns, rows, currency=currency, subtitle=subtitle,
                            axes=axes, labels=labels))])

    names = {key: (name, plural) for key, _, name, plural, _ in AXES}
    output.line(f"Map of {STRATEGY}: {fixed}; {counted(len(columns), *names[across])} x "
                f"{counted(len(rows), *names[down])}")
    output.line(wrap("Rules: " + rules.text))
    below = [unit for unit in values["base_unit"]
             if below_chip_note(SimpleNamespace(base_unit=unit), rules) is not None]
    if below:
        note = below_chip_note(SimpleNamespace(base_unit=below[0]), rules)
        if len(below) > 1:
            shown_below = [money(unit, currency) for unit in below]
            note = note.replace(f"the base unit {money(below[0], currency)} is",
                                f"the base units {', '.join(shown_below[:-1])} and "
                                f"{shown_below[-1]} are")
        output.line(wrap(note))
    exact = sum(1 for p in results if p["exact"])
    if exact == len(results):
        played = "every point solved exactly"
    else:
        each = (f"{count(sessions)} sessions" if sessions else
                f"sessions until the interval's half-width is below {args.precision:g}")
        played = f"{each} per point, seed {seed}" + (
            f"; {counted(exact, 'point')} solved exactly" if exact else "")
    where = (f"on the Dask cluster at {args.scheduler}" if args.scheduler is not None
             else "on this machine's processes")
    output.line(wrap(f"Played {where}: {played}."))
    # An exact point's chance is the chain's: its cut sessions only gave quantiles.
    cut = [p for p in results if p.get("cut") and not p.get("exact")]
    if cut:
        endless = (" On these rules a stake can round down to nothing, and a session whose "
                   "stake is nothing may never end." if rules.live else "")
        output.line(wrap(f"{counted(len(cut), 'point')} had sessions still going at the spin "
                         f"limit (--max-spins), cut there, {count(sum(p['cut'] for p in cut))} "
                         f"in all.{endless} Their chances count them as not reaching the goal, "
                         "and the high ends of their intervals as reaching it."))
    short = sum(1 for p in results if p.get("precision_met") is False)
    if short:
        output.line(wrap(f"{counted(short, 'point')} did not reach the precision asked for within the "
                         "most sessions a run plays."))
    output.line()
    output.line("Chance of reaching the goal:")
    output.lines(grid_lines(results, columns, rows, currency, axes))
    if unwritten is None:
        output.line()
        output.line(f"Heat maps: {shown(png_path)}")
        output.line(f"Figures:   {shown(csv_path)}")
    # Each setting once: one value, or an axis's values under its plural.
    document = {"base_unit": values["base_unit"][0], "balance": args.balance,
                **rules.document(), "seed": seed}
    for key, *_ in AXES:
        document[key] = values[key][0]
        if key in axes:
            del document[key]
            document["max_losses" if key == "max_loss" else f"{key}s"] = values[key]
    output.emit({**document, "axes": list(axes),
                 "points": json_ready([rounded_point(p) for p in results]),
                 "csv": str(csv_path.resolve()) if unwritten is None else None,
                 "png": str(png_path.resolve()) if unwritten is None else None})
    if unwritten is not None:
        raise unwritten
    return 0
