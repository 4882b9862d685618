"""``map``: the odds engine over a grid of goals and max losses, played on this
machine's processes or on a Dask cluster; heat maps (PNG) and figures (CSV)."""

import argparse
import math
import os
from fractions import Fraction
from pathlib import Path

from ..drawing.maps import draw_map
from ..map_runs import grid_points, map_csv_text, rounded_point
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


def register(commands):
    parser = add_command(
        commands, "map", run, json_output=True,
        help="heat maps of the chance and the expected profit over goals and max losses",
        description="Plays every point of a grid of goals and max losses on the odds engine, "
                    "on this machine's processes or on a Dask cluster, and writes heat maps of "
                    "the chance of reaching the goal and of the expected profit (PNG) and the "
                    "figures of every point (CSV). Every point is played with the same seed, "
                    "so that neighbours share their random numbers.",
        epilog="examples:\n"
               "  graded-progression map --goal 5:50:10 --max-loss 10:100:10\n"
               "  graded-progression map --goal 5:50:10 --max-loss 10:100:10 \\\n"
               "      --scheduler tcp://10.0.0.5:8786 --output cluster-map")
    add_table_options(parser)
    amounts = parser.add_argument_group("amounts (an integer stays an integer)")
    amounts.add_argument("--base-unit", type=amount, default=1, metavar="AMOUNT",
                         help="the stake the progression starts from (default 1)")
    amounts.add_argument("--balance", type=amount, default=100, metavar="AMOUNT",
                         help="the starting balance (default 100)")
    amounts.add_argument("--goal", dest="goals", type=grid_range, required=True,
                         metavar="A:B:N", help="goals from A to B in N values")
    amounts.add_argument("--max-loss", dest="max_losses", type=grid_range, required=True,
                         metavar="C:D:M", help="max losses from C to D in M values")
    add_rules(parser)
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


def check(args):
    for goal in args.goals:
        for max_loss in args.max_losses:
            args.goal, args.max_loss = goal, max_loss
            check_amounts(args)
    check_engine_options(args)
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


def grid_lines(results, goals, max_losses, currency=""):
    """The chance over the grid as text: a row per max loss, the largest on
    top as in the picture, a column per goal; the header names the currency
    of both."""
    chance = {(p["goal"], p["max_loss"]): p["success"] for p in results}
    unit = f" ({currency})" if currency else ""
    label = f"max loss{unit} \\ goal{unit}"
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
    point (the largest goal and max loss) played on one thread; the points
    share out over the threads that play them."""

    def __init__(self, args, odds, rules, sessions):
        from ..engine_runs.sizing import PRECISION_LEAST, Pilot

        self.args = args
        setting = engine_call(lambda: odds.Setting(
            base_unit=args.base_unit, balance=args.balance, goal=max(args.goals),
            max_loss=max(args.max_losses), **rules.fields))
        self.points = len(args.goals) * len(args.max_losses)
        # The pilot may take the share of --max-seconds that its sessions are
        # of the fewest a thread of this machine plays. A cluster's threads are
        # not known yet: there it may take the whole of --max-seconds, and the
        # map is sized on the cluster's threads once they are known.
        least = (sessions or (PRECISION_LEAST if args.precision else MAP_SESSIONS))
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
    check(args)
    casinos = load_casinos(args.casinos)
    rules = Rules(args, casinos)
    if not args.output.name:
        raise UsageError(f"--output {shown(args.output)} names no file: give the files' name, "
                         f"e.g. --output {DEFAULT_OUTPUT}")
    csv_path, png_path = output_paths(args.output)
    for path in (csv_path, png_path):
        check_file(path, "--output", "the files' name")
    goals, max_losses = args.goals, args.max_losses
    odds = engine()
    for goal in goals:          # a setting the engine refuses, before any work
        for max_loss in max_losses:
            engine_call(lambda: odds.Setting(base_unit=args.base_unit, balance=args.balance,
                                             goal=goal, max_loss=max_loss, **rules.fields))
    seed = seed_of(args)
    sessions = args.sessions if args.sessions or args.precision else MAP_SESSIONS
    how = {"setting": {"base_unit": args.base_unit, "balance": args.balance, **rules.fields},
           "sessions": sessions, "precision": args.precision, "seed": seed,
           "state_budget": (MAP_STATE_BUDGET if args.state_budget is None
                            else args.state_budget),
           "max_spins": args.max_spins}
    size = MapSize(args, odds, rules, sessions)
    if args.scheduler is None:
        cores = os.cpu_count() or 1
        processes = min(args.processes or cores, len(goals) * len(max_losses))
        # The cores that the processes leave idle go to the engine's threads.
        how["threads"] = max(1, cores // processes)
        size.refuse(processes * how["threads"])
    results = play(grid_points(goals, max_losses, **how), args, output, size,
                   rules.currency)

    currency = rules.currency
    subtitle = (f"{STRATEGY}: base unit {money(args.base_unit, currency)}, balance "
                f"{money(args.balance, currency)}; seed {seed}")
    unwritten = write_beside_answer([
        (csv_path, map_csv_text(results).encode("utf-8")),
        (png_path, draw_map(results, goals, max_losses, currency=currency, subtitle=subtitle))])

    output.line(f"Map of {STRATEGY}: base unit {money(args.base_unit, currency)}, balance "
                f"{money(args.balance, currency)}; {counted(len(goals), 'goal')} x "
                f"{counted(len(max_losses), 'max loss', 'max losses')}")
    output.line(wrap("Rules: " + rules.text))
    note = below_chip_note(args, rules)
    if note is not None:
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
    output.lines(grid_lines(results, goals, max_losses, currency))
    if unwritten is None:
        output.line()
        output.line(f"Heat maps: {shown(png_path)}")
        output.line(f"Figures:   {shown(csv_path)}")
    output.emit({"base_unit": args.base_unit, "balance": args.balance, **rules.document(),
                 "seed": seed, "goals": goals, "max_losses": max_losses,
                 "points": json_ready([rounded_point(p) for p in results]),
                 "csv": str(csv_path.resolve()) if unwritten is None else None,
                 "png": str(png_path.resolve()) if unwritten is None else None})
    if unwritten is not None:
        raise unwritten
    return 0
