"""The odds engine in the tool: ``odds`` (one setting, with flat and bold play
beside it and a picture of the final balance), ``map`` (a grid of goals and loss
limits as heat maps and CSV), the engine's value beside the host's estimate in
``estimate`` and the engine's ranking in ``optimal --precise``."""

import argparse
import json
import math
import os
import sys
from pathlib import Path

from .casinos import ESTIMATE_TABLE
from .odds_map import (ClusterUnavailable, GridError, check_cluster_extra, draw_distribution, draw_map,
                       grid_points, map_rows, parse_range, run_local, run_on_cluster,
                       write_map_csv)
from .progress import Progress

STRATEGY = "Graded Progression"
DEFAULT_PNG = "odds.png"
DEFAULT_MAP = "map"
MAP_SESSIONS = 100_000   # sessions per grid point unless told otherwise
ENGINE_SEED = 0          # the engine's seed when none is given


def engine():
    """The odds engine's Python API (imported on first use: ``--help`` needs none of it)."""
    from . import odds

    return odds


def _cli():
    from . import cli

    return cli


# ----------------------------------------------------------------------------
# Figures as a player reads them

def percent(share, places=2):
    return f"{100 * share:.{places}f}%"


def signed_money(value, currency):
    text = _cli().money(abs(value), currency)
    return f"-{text}" if value < 0 and round(value, 2) != 0 else text


def count(number):
    return f"{number:,}"


def spins(value):
    return f"{value:,.1f}"


def comparison_dict(comparison):
    return {"success": comparison.success, "expected_profit": comparison.expected_profit,
            "expected_spins": comparison.expected_spins,
            "expected_laid": getattr(comparison, "expected_laid", None)}


def answer_dict(result):
    """The engine's answer as JSON: its own dict, with the keys every command
    promises taken from the answer itself."""
    answer = dict(result.as_dict()) if hasattr(result, "as_dict") else {}
    answer.update({
        "success": result.success, "success_low": result.success_low,
        "success_high": result.success_high, "exact": bool(result.exact),
        "sessions": result.sessions, "expected_profit": result.expected_profit,
        "expected_spins": result.expected_spins,
        "flat": comparison_dict(result.flat), "bold": comparison_dict(result.bold),
    })
    return answer


def json_ready(value):
    """Dict keys as JSON needs them (quantile keys are numbers in the engine)."""
    if isinstance(value, dict):
        return {(k if isinstance(k, str) else repr(k)): json_ready(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [json_ready(v) for v in value]
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def print_json(document, out):
    print(json.dumps(json_ready(document), indent=2, ensure_ascii=False), file=out)


def interval_text(result):
    return f"{percent(result.success_low)} to {percent(result.success_high)}"


def how_played(result, seed):
    if result.exact:
        return ("Solved exactly on the chain of the session's states: the bounds are "
                "guaranteed (the mass not yet absorbed counted both ways), not statistical.")
    return (f"Played {count(result.sessions)} simulated sessions with seed {seed}; "
            "the interval is a 95% Wilson interval.")


# ----------------------------------------------------------------------------
# The game a command plays

def rules_of(args, casinos):
    """The engine's setting fields besides the amounts, the currency to show,
    and a sentence that says which rules these are."""
    cli = _cli()
    if args.live:
        spec = cli.find_table(casinos, args.casino, args.table, args.currency)
        fields = {"percentage": args.percentage, "step": spec.step, "rounding": "live",
                  "table_max": spec.even_chance_limit, "la_partage": spec.la_partage}
        text = (f"the live rules of {spec.describe()}: raise {cli.plain(args.percentage)}% "
                f"after a loss, stakes in steps of {cli.money(spec.step, spec.currency)}, "
                "rounded down after a win and up after a loss, maximum stake "
                f"{cli.money(spec.even_chance_limit, spec.currency)}"
                + (", La Partage" if spec.la_partage else ""))
        return fields, spec.currency, text
    cli.check_estimate_table(casinos)
    step = casinos.find(*ESTIMATE_TABLE).step
    currency = cli.find_table(casinos, args.casino, args.table, args.currency).currency
    fields = {"percentage": args.percentage, "step": step, "rounding": "up",
              "table_max": None, "la_partage": False}
    text = (f"the host's simulation: raise {cli.plain(args.percentage)}% after a loss, "
            f"stakes rounded up to steps of {cli.money(step, currency)}, no table maximum "
            "(--live plays the table's own rules)")
    return fields, currency, text


def check_play(args):
    cli = _cli()
    if not args.percentage > 0:
        raise cli.Failure("--percentage must be positive", 2)
    if args.sessions is not None and args.sessions < 1:
        raise cli.Failure("--sessions must be at least 1", 2)
    if args.precision is not None and not 0 < args.precision < 0.5:
        raise cli.Failure("--precision must be above 0 and below 0.5 (a share: 0.0005 is "
                          "0.05 percentage points)", 2)
    if getattr(args, "threads", None) is not None and args.threads < 1:
        raise cli.Failure("--threads must be at least 1", 2)


def engine_call(what, call):
    """Runs an engine call; a setting it refuses is refused input, Ctrl-C passes on."""
    cli = _cli()
    try:
        return call()
    except KeyboardInterrupt:
        raise
    except (ValueError, TypeError) as error:
        raise cli.Failure(f"the engine cannot play this setting: {error}", 2) from None
    except MemoryError:
        raise cli.Failure(f"the {what} ran out of memory: try a smaller --state-budget") \
            from None


# ----------------------------------------------------------------------------
# odds

def odds_rows(result, currency):
    """The side-by-side table: the progression, flat betting, bold play."""
    columns = [result, result.flat, result.bold]
    rows = [
        ("Chance of the goal", [percent(c.success) for c in columns]),
        ("  95% interval" if not result.exact else "  bounds",
         [interval_text(result), "exact", "exact"]),
        ("Expected profit", [signed_money(c.expected_profit, currency) for c in columns]),
        ("Expected spins", [spins(c.expected_spins) for c in columns]),
    ]
    laid = [getattr(c, "expected_laid", None) for c in columns]
    if all(v is not None for v in laid):
        rows.append(("Expected amount laid", [_cli().money(v, currency) for v in laid]))
    header = ("", [STRATEGY, "flat betting", "bold play"])
    width = max(len(label) for label, _ in rows)
    cells = [max(len(header[1][i]), *(len(values[i]) for _, values in rows)) for i in range(3)]
    lines = []
    for label, values in [header] + rows:
        lines.append(f"{label:<{width}}  " + "  ".join(
            f"{value:>{cells[i]}}" for i, value in enumerate(values)))
    return lines


ENDINGS = (("goal", "goal"), ("loss_limit", "loss limit"), ("table_limit", "table limit"),
           ("no_stake", "no stake fits"))


def quantile_text(quantiles, show):
    labels = {0.5: "median"}
    return ", ".join(f"{labels.get(q, f'{100 * q:g}%')} {show(v)}"
                     for q, v in sorted(quantiles.items()))


def odds_lines(result, currency):
    lines = odds_rows(result, currency)
    endings = result.endings or {}
    shown = [f"{label} {percent(endings[key])}" for key, label in ENDINGS
             if endings.get(key)]
    if shown:
        lines.append("")
        lines.append(f"How {STRATEGY} ends: " + ", ".join(shown))
    if result.spins_quantiles:
        lines.append("Spins:         " + quantile_text(result.spins_quantiles, lambda v: f"{v:g}"))
    if result.max_stake_quantiles:
        lines.append("Largest stake: " + quantile_text(
            result.max_stake_quantiles, lambda v: _cli().money(v, currency)))
    return lines


SAME_GAME = ("The chance is that of the host's 1000-session estimate, the same game without "
             "its noise. ")
ODDS_NOTE = ("Flat betting stakes the base unit every spin; bold play stakes each "
             "spin what reaches the goal or what the loss limit still allows, whichever is "
             "smaller: the best possible play for reaching a goal on an even chance. Both "
             "are solved exactly on the same goal and loss limit. A negative expected profit "
             "is what a session costs on average.")


def command_odds(args, out):
    cli = _cli()
    cli.check_amounts(args)
    check_play(args)
    casinos = cli.load_casinos(args.casinos)
    fields, currency, rules = rules_of(args, casinos)
    odds = engine()
    seed = args.seed if args.seed is not None else ENGINE_SEED
    setting = engine_call("engine", lambda: odds.Setting(
        base_unit=args.base_unit, balance=args.balance, goal=args.goal,
        max_loss=args.max_loss, **fields))
    options = {} if args.state_budget is None else {"state_budget": args.state_budget}
    result = engine_call("engine", lambda: odds.session_odds(
        setting, precision=args.precision, sessions=args.sessions, seed=seed,
        threads=args.threads, **options))
    start = round(args.balance, 2)
    target, floor = start + args.goal, start - args.max_loss
    png = None
    if args.png and result.final_balance:
        png = draw_distribution(
            args.png, result.final_balance, start=start, target=target, floor=floor,
            currency=currency,
            title=f"Final balance of {STRATEGY}: goal reached in {percent(result.success, 1)}")
    if args.json:
        document = {"setting": setting_dict(args, fields), "currency": currency,
                    "rules": "live" if args.live else "simulation", "seed": seed}
        document.update(answer_dict(result))
        document["png"] = str(Path(png).resolve()) if png else None
        print_json(document, out)
        return 0
    money = cli.money
    print(f"Odds of {STRATEGY}: base unit {money(args.base_unit, currency)}, balance "
          f"{money(args.balance, currency)}, goal {money(args.goal, currency)}, max loss "
          f"{money(args.max_loss, currency)}", file=out)
    print(cli.wrap("Rules: " + rules), file=out)
    print(cli.wrap(how_played(result, seed)), file=out)
    print(file=out)
    print("\n".join(odds_lines(result, currency)), file=out)
    print(file=out)
    same_game = not args.live and args.percentage == 15
    print(cli.wrap((SAME_GAME if same_game else "") + ODDS_NOTE), file=out)
    if png:
        print(f"Final-balance distribution: {cli.shown(png)}", file=out)
    return 0


def setting_dict(args, fields):
    return {"base_unit": args.base_unit, "balance": args.balance, "goal": args.goal,
            "max_loss": args.max_loss, **fields}


# ----------------------------------------------------------------------------
# map

def grid_table(results, goals, max_losses):
    """The success chance over the grid as text: a row per loss limit, a
    column per goal, the largest loss limit on top as in the picture."""
    chance = {(p["goal"], p["max_loss"]): p["success"] for p in results}
    label = "max loss \\ goal"
    names = [_cli().plain(g) for g in goals]
    width = max(len(label), *(len(_cli().plain(m)) for m in max_losses))
    cell = max(7, *(len(n) for n in names))
    lines = [f"{label:>{width}}  " + "  ".join(f"{n:>{cell}}" for n in names)]
    for max_loss in reversed(max_losses):
        lines.append(f"{_cli().plain(max_loss):>{width}}  " + "  ".join(
            f"{percent(chance[(g, max_loss)], 1):>{cell}}" for g in goals))
    return lines


def command_map(args, out):
    cli = _cli()
    args.goal, args.max_loss = args.goals[0], args.max_losses[0]
    cli.check_amounts(args)
    check_play(args)
    if args.processes is not None and args.processes < 1:
        raise cli.Failure("--processes must be at least 1", 2)
    if args.scheduler and args.processes is not None:
        raise cli.Failure("--processes is for this machine; with --scheduler the cluster's "
                          "workers play the points", 2)
    if args.scheduler:
        try:
            check_cluster_extra()
        except ClusterUnavailable as error:
            raise cli.Failure(str(error), 2) from None
    casinos = cli.load_casinos(args.casinos)
    fields, currency, rules = rules_of(args, casinos)
    goals, max_losses = args.goals, args.max_losses
    seed = args.seed if args.seed is not None else ENGINE_SEED
    sessions = args.sessions if args.sessions is not None or args.precision else MAP_SESSIONS
    odds = engine()
    for goal in goals:          # a setting the engine refuses, before any work
        for max_loss in max_losses:
            engine_call("map", lambda: odds.Setting(
                base_unit=args.base_unit, balance=args.balance, goal=goal, max_loss=max_loss,
                **fields))
    how = {"setting": {"base_unit": args.base_unit, "balance": args.balance, **fields},
           "sessions": sessions, "precision": args.precision, "seed": seed,
           "state_budget": args.state_budget}
    if not args.scheduler:
        total = len(goals) * len(max_losses)
        processes = min(args.processes or os.cpu_count() or 1, total)
        # The cores a process leaves unused go to the engine's threads.
        how["threads"] = max(1, (os.cpu_count() or 1) // processes)
    points = grid_points(goals, max_losses, **how)
    progress = Progress("grid points", total=len(points), stream=sys.stderr)
    follow = lambda done, total: progress.advance()  # noqa: E731
    try:
        if args.scheduler:
            try:
                results = run_on_cluster(points, args.scheduler, on_result=follow)
            except ClusterUnavailable as error:
                raise cli.Failure(str(error)) from None
        else:
            results = run_local(points, processes=args.processes, on_result=follow)
    except cli.Failure:
        raise
    except KeyboardInterrupt:
        raise
    except (ValueError, TypeError) as error:
        raise cli.Failure(f"the engine cannot play a point of this grid: {error}", 2) from None
    except Exception as error:
        where = "a cluster worker" if args.scheduler else "a worker process"
        raise cli.Failure(f"the map failed in {where}: {type(error).__name__}: {error}") \
            from None
    finally:
        progress.finish()
    subtitle = (f"{STRATEGY}: base unit {cli.money(args.base_unit, currency)}, balance "
                f"{cli.money(args.balance, currency)}; seed {seed}")
    try:
        csv_path = write_map_csv(args.output.with_suffix(".csv"), results)
        png_path = draw_map(args.output.with_suffix(".png"), results, goals, max_losses,
                            currency=currency, subtitle=subtitle)
    except OSError as error:
        raise cli.Failure(f"cannot write the map: {error}") from None
    if args.json:
        print_json({"setting": {"base_unit": args.base_unit, "balance": args.balance,
                                **fields},
                    "currency": currency, "rules": "live" if args.live else "simulation",
                    "seed": seed, "goals": goals, "max_losses": max_losses,
                    "points": results, "csv": str(csv_path.resolve()),
                    "png": str(png_path.resolve())}, out)
        return 0
    print(f"Map of {STRATEGY}: base unit {cli.money(args.base_unit, currency)}, balance "
          f"{cli.money(args.balance, currency)}; {len(goals)} goals x {len(max_losses)} "
          f"loss limits", file=out)
    print(cli.wrap("Rules: " + rules), file=out)
    exact = sum(1 for p in results if p["exact"])
    if exact == len(results):
        played = "every point solved exactly"
    else:
        each = (f"{count(sessions)} sessions" if sessions else
                f"sessions until the interval's half-width is below {args.precision:g}")
        played = f"{each} per point, seed {seed}" + (
            f"; {exact} points solved exactly" if exact else "")
    where = f"on the Dask cluster at {args.scheduler}" if args.scheduler else \
        "on this machine's processes"
    print(cli.wrap(f"Played {where}: {played}."), file=out)
    print(file=out)
    print("Chance of reaching the goal:", file=out)
    print("\n".join(grid_table(results, goals, max_losses)), file=out)
    print(file=out)
    print(f"Heat maps: {cli.shown(png_path)}", file=out)
    print(f"Table:     {cli.shown(csv_path)}", file=out)
    return 0


# ----------------------------------------------------------------------------
# estimate and optimal: the engine beside the host

def engine_beside_estimate(args, percentage, casinos):
    """The engine's value for the estimate's setting, and whether the estimate's
    95% interval holds it."""
    cli = _cli()
    odds = engine()
    seed = args.seed if args.seed is not None else ENGINE_SEED
    step = casinos.find(*ESTIMATE_TABLE).step
    result = engine_call("engine", lambda: odds.session_odds(
        odds.Setting(base_unit=args.base_unit, balance=args.balance, goal=args.goal,
                     max_loss=args.max_loss, step=step), seed=seed))
    successes = round(percentage * cli.SESSIONS / 100)
    low, high = cli.wilson_interval(successes, cli.SESSIONS)
    holds = low <= result.success <= high
    return result, seed, (low, high), holds


def engine_estimate_lines(result, seed, interval, holds):
    low, high = interval
    what = ("exact" if result.exact else
            f"{count(result.sessions)} sessions, seed {seed}, 95% interval "
            f"{interval_text(result)}")
    verdict = ("holds it" if holds else
               "does NOT hold it (about 1 estimate in 20 misses the true chance this way)")
    return [f"The engine's chance: {percent(result.success)} ({what})",
            _cli().wrap(f"The estimate's interval, {percent(low, 1)} to {percent(high, 1)}, "
                        f"{verdict}.")]


def ranking_lines(ranking, chips, currency):
    cli = _cli()
    rows = [("base unit", "chance", "95% interval", "")]
    for row in ranking.rows:
        mark = "<- best" if ranking.best is not None and row is ranking.best else ""
        if row.eligible:
            rows.append((cli.plain(row.base_unit), percent(row.success),
                         f"{percent(row.success_low)} to {percent(row.success_high)}", mark))
        else:
            rows.append((cli.plain(row.base_unit), "-", "", f"not eligible: {row.reason}"))
    widths = [max(len(r[i]) for r in rows) for i in range(3)]
    return ["  " + f"{a:<{widths[0]}}  {b:>{widths[1]}}  {c:<{widths[2]}}  {d}".rstrip()
            for a, b, c, d in rows]


def precise_optimal(args, spec, casinos, out):
    """``optimal --precise``: every candidate ranked by the engine on common random
    numbers, the best one named with whether it beats the runner-up."""
    cli = _cli()
    odds = engine()
    seed = args.seed if args.seed is not None else ENGINE_SEED
    step = casinos.find(*ESTIMATE_TABLE).step
    ranking = engine_call("ranking", lambda: odds.rank_base_units(
        list(spec.chips), balance=args.balance, goal=args.goal, max_loss=args.max_loss,
        step=step, seed=seed))
    best = ranking.best
    if best is None:
        if getattr(args, "json", False):
            print_json({"best": None, "ranking": ranking.as_dict()}, out)
        raise cli.Failure("No candidate fits the goal, the balance and the max loss: "
                          "no base unit to recommend.")
    result = engine_call("engine", lambda: odds.session_odds(
        odds.Setting(base_unit=best.base_unit, balance=args.balance, goal=args.goal,
                     max_loss=args.max_loss, step=step), seed=seed))
    if getattr(args, "json", False):
        document = {"best": best.base_unit, "distinguishable": ranking.distinguishable,
                    "runner_up": ranking.runner_up.base_unit if ranking.runner_up else None,
                    "difference": ranking.difference, "difference_low": ranking.difference_low,
                    "difference_high": ranking.difference_high, "seed": seed}
        document.update(answer_dict(result))
        document["ranking"] = ranking.as_dict()
        print_json(document, out)
        return 0
    print(cli.wrap(f"Candidates at {spec.describe()}, ranked by the engine on common random "
                   f"numbers (seed {seed}):"), file=out)
    print("\n".join(ranking_lines(ranking, spec.chips, spec.currency)), file=out)
    print(f"Best base unit: {cli.plain(best.base_unit)}", file=out)
    runner = ranking.runner_up
    if runner is None:
        print("It is the only candidate that fits.", file=out)
    else:
        points = (f"{100 * ranking.difference:+.2f} points against {cli.plain(runner.base_unit)} "
                  f"(95% interval {100 * ranking.difference_low:+.2f} to "
                  f"{100 * ranking.difference_high:+.2f})")
        verdict = ("better than the runner-up with 95% confidence" if ranking.distinguishable
                   else "not distinguishable from the runner-up")
        print(cli.wrap(f"It is {verdict}: {points}."), file=out)
    print(f"Its chance: {percent(result.success)}, expected profit "
          f"{signed_money(result.expected_profit, spec.currency)}, expected spins "
          f"{spins(result.expected_spins)}", file=out)
    return 0


# ----------------------------------------------------------------------------
# The command line

def grid_range(text):
    try:
        return parse_range(text)
    except GridError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def add_engine_options(parser, *, threads=True):
    cli = _cli()
    group = parser.add_argument_group("the engine")
    how = group.add_mutually_exclusive_group()
    how.add_argument("--sessions", type=int, metavar="N",
                     help="play N simulated sessions (default: the engine's, 1,000,000)")
    how.add_argument("--precision", type=cli.amount, metavar="SHARE",
                     help="play until the 95%% interval's half-width is below SHARE "
                          "(0.0005: 0.05 percentage points)")
    group.add_argument("--state-budget", type=int, metavar="N",
                       help="solve exactly when the session's states are at most N "
                            "(default: the engine's; 0: never)")
    if threads:
        group.add_argument("--threads", type=int, metavar="N",
                           help="threads to play on (default: all cores); the answer is "
                                "the same for any number")
    group.add_argument("--seed", type=int,
                       help=f"the engine's seed (default {ENGINE_SEED})")


def add_rules(parser):
    cli = _cli()
    group = parser.add_argument_group("rules")
    group.add_argument("--percentage", type=cli.amount, default=15, metavar="P",
                       help="raise in percent after a loss (default 15, as the host's "
                            "simulation)")
    group.add_argument("--live", action="store_true",
                       help="play the table's live rules: its stake step and maximum stake, "
                            "La Partage where it has it, rounding down after a win")


def register(commands):
    """Adds ``odds`` and ``map`` to the tool's commands; returns their functions."""
    cli = _cli()
    odds = commands.add_parser(
        "odds", help="the precise chance, cost and length of a session, beside flat and "
                     "bold play",
        description="Plays the setting on the native odds engine, millions of sessions or "
                    "its exact chain, and shows the chance of reaching the goal with its "
                    "interval, the expected profit, spins and stakes, beside flat betting and "
                    "bold play on the same goal and loss limit, in the table's currency; "
                    "draws the distribution of the final balance.")
    cli.add_table(odds)
    cli.add_amounts(odds)
    add_rules(odds)
    add_engine_options(odds)
    output = odds.add_argument_group("output")
    output.add_argument("--png", type=Path, default=Path(DEFAULT_PNG), metavar="FILE",
                        help=f"the picture of the final balance (default {DEFAULT_PNG})")
    output.add_argument("--no-png", dest="png", action="store_const", const=None,
                        help="draw no picture")
    output.add_argument("--json", action="store_true", help="print one JSON object")
    odds.add_argument("--casinos", metavar="FILE",
                      help="the casino list, a JSON file (default: the one shipped)")

    grid = commands.add_parser(
        "map", help="heat maps of the chance and the expected profit over goals and loss "
                    "limits",
        description="Plays every point of a grid of goals and loss limits on the odds engine, "
                    "on this machine's processes or on a Dask cluster, and writes heat maps "
                    "of the chance of reaching the goal and of the expected profit (PNG) and "
                    "the figures of every point (CSV). Every point is played with the same "
                    "seed.")
    cli.add_table(grid)
    amounts = grid.add_argument_group("amounts (an integer stays an integer)")
    amounts.add_argument("--base-unit", type=cli.amount, default=1, metavar="AMOUNT",
                         help="the stake the progression starts from (default 1)")
    amounts.add_argument("--balance", type=cli.amount, default=100, metavar="AMOUNT",
                         help="the starting balance (default 100)")
    amounts.add_argument("--goal", dest="goals", type=grid_range, required=True,
                         metavar="A:B:N", help="goals from A to B in N values")
    amounts.add_argument("--max-loss", dest="max_losses", type=grid_range,
                         required=True, metavar="C:D:M",
                         help="loss limits from C to D in M values")
    add_rules(grid)
    add_engine_options(grid, threads=False)
    where = grid.add_argument_group("where the points are played")
    where.add_argument("--processes", type=int, metavar="N",
                       help="processes on this machine (default: one per core)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="an existing Dask cluster's scheduler, e.g. tcp://10.0.0.5:8786 "
                            "(needs pip install 'graded-progression[cluster]', and the "
                            "project installed on the workers)")
    output = grid.add_argument_group("output")
    output.add_argument("--output", type=Path, default=Path(DEFAULT_MAP), metavar="NAME",
                        help=f"writes NAME.png and NAME.csv (default {DEFAULT_MAP})")
    output.add_argument("--json", action="store_true", help="print one JSON object")
    grid.add_argument("--casinos", metavar="FILE",
                      help="the casino list, a JSON file (default: the one shipped)")
    return {"odds": command_odds, "map": command_map}


__all__ = ["register", "command_odds", "command_map", "engine_beside_estimate",
           "engine_estimate_lines", "precise_optimal", "map_rows"]
