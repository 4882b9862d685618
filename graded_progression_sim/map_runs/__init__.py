"""The odds over a grid of goals and max losses: the points of the grid, each
played on its own (on this machine's processes, ``map_runs.local``, or on a Dask
cluster, ``map_runs.cluster``), and the map's figures as CSV.

Every point of a map is played with the same seed, so neighbouring points share
their random numbers: the differences across the map are smoother and more
precise than the noise of each point alone. A point's answer depends only on
its setting, the seed and the number of sessions (never on where it ran or on
how many threads played it), so a map is the same on one machine and on a
cluster.
"""

import io
from dataclasses import dataclass, field

#: The columns of the map's CSV file, one row per grid point.
MAP_COLUMNS = ("goal", "max_loss", "success", "success_low", "success_high", "exact",
               "sessions", "expected_profit", "expected_spins", "flat_success",
               "flat_expected_profit", "bold_success", "bold_expected_profit")


@dataclass(frozen=True)
class MapPoint:
    """One grid point to play: the setting's fields, its goal and max loss,
    and how to play it. Plain data, so that it travels to another process or
    machine as it is."""

    row: int
    column: int
    goal: object
    max_loss: object
    setting: dict = field(default_factory=dict)
    sessions: int | None = None
    precision: float | None = None
    seed: int = 0
    threads: int | None = 1
    state_budget: int | None = None
    max_spins: int | None = None


def comparison_dict(comparison):
    return {"success": comparison.success, "expected_profit": comparison.expected_profit,
            "expected_spins": comparison.expected_spins}


def play_point(point):
    """The engine's answer for one grid point, as a small JSON-ready dict."""
    from .. import odds

    setting = odds.Setting(goal=point.goal, max_loss=point.max_loss, **point.setting)
    options = {}
    if point.state_budget is not None:
        options["state_budget"] = point.state_budget
    if point.max_spins is not None:
        options["max_spins"] = point.max_spins
    result = odds.session_odds(setting, precision=point.precision, sessions=point.sessions,
                               seed=point.seed, threads=point.threads, **options)
    return {
        "goal": point.goal, "max_loss": point.max_loss,
        "success": result.success, "success_low": result.success_low,
        "success_high": result.success_high, "exact": bool(result.exact),
        "sessions": result.sessions, "expected_profit": result.expected_profit,
        "expected_spins": result.expected_spins, "cut": result.cut,
        "precision_met": result.precision_met,
        "flat": comparison_dict(result.flat), "bold": comparison_dict(result.bold),
    }


def grid_points(goals, max_losses, **how):
    """The map's points, row by row: one row per max loss, one column per goal."""
    return [MapPoint(row=r, column=c, goal=goal, max_loss=max_loss, **how)
            for r, max_loss in enumerate(max_losses) for c, goal in enumerate(goals)]


# ----------------------------------------------------------------------------
# The map's files

def rounded_point(point):
    """A point's answer with its amounts to the cent, as the map's files carry them."""
    return {**point, "expected_profit": round(point["expected_profit"], 2),
            **{play: {**point[play], "expected_profit": round(point[play]["expected_profit"], 2)}
               for play in ("flat", "bold")}}


def map_rows(results):
    from ..files.records import cell

    rows = []
    for point in map(rounded_point, results):
        rows.append([cell(v) for v in (
            point["goal"], point["max_loss"], point["success"], point["success_low"],
            point["success_high"], point["exact"], point["sessions"],
            point["expected_profit"], point["expected_spins"],
            point["flat"]["success"], point["flat"]["expected_profit"],
            point["bold"]["success"], point["bold"]["expected_profit"])])
    return rows


def map_csv_text(results):
    import csv

    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    writer.writerow(MAP_COLUMNS)
    writer.writerows(map_rows(results))
    return buffer.getvalue()
