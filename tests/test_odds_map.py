"""The odds map's pieces: its grid ranges, the runners that play its points on
processes or a Dask cluster, its CSV and its pictures."""

import csv
import io
import re
from types import SimpleNamespace

import pytest

from graded_progression_sim.commands.map import GridError, MapSize, parse_range, size_on_cluster
from graded_progression_sim.drawing.maps import draw_distribution, draw_map
from graded_progression_sim.map_runs import MAP_COLUMNS, grid_points, map_csv_text
from graded_progression_sim.map_runs.cluster import run_on_cluster
from graded_progression_sim.map_runs.local import run_local
from graded_progression_sim.cli.errors import UsageError
from map_support import failing_point, slow_point, standin_point
from test_papertrade_cli import tool


@pytest.mark.parametrize("text, values", [
    ("5:20:4", [5, 10, 15, 20]),              # whole steps stay integers
    ("10:20:3", [10, 15, 20]),
    ("1:2:3", [1.0, 1.5, 2.0]),               # a fractional step makes doubles
    ("1:2:11", [1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0]),
    ("0.5:1.5:3", [0.5, 1.0, 1.5]),
    ("0.01:0.03:3", [0.01, 0.02, 0.03]),
    ("1:2:4", [1.0, 1.33, 1.67, 2.0]),        # rounded to the cent
    ("7", [7]),
    ("7:7:1", [7]),
    ("0:20:3", [0, 10, 20]),                  # a goal of 0: won before the first bet
])
def test_a_range_gives_its_values_evenly_from_a_to_b(text, values):
    got = parse_range(text)
    assert got == values
    assert [type(v) for v in got] == [type(v) for v in values]


@pytest.mark.parametrize("text, message", [
    ("5:20", "is not A:B:N"),
    ("5:20:4:1", "is not A:B:N"),
    ("5:x:4", "'x' is not an amount"),
    ("5:inf:4", "not a finite amount"),
    ("5:20:2.5", "is not a whole number"),
    ("5:20:0", "from 1 to 200"),
    ("5:20:201", "from 1 to 200"),
    ("-5:20:5", "must not be negative"),
    ("20:5:4", "A must be smaller than B"),
    ("5:20:1", "one value needs A equal to B"),
    ("1:1.02:4", "less than 0.01 apart"),
])
def test_a_range_the_map_cannot_use_is_refused(text, message):
    with pytest.raises(GridError, match=message):
        parse_range(text)


def test_the_points_run_row_by_row_one_row_per_loss_limit():
    points = grid_points([5, 10], [20, 40, 60], sessions=1000, seed=3)
    assert [(p.row, p.column, p.goal, p.max_loss) for p in points] == [
        (0, 0, 5, 20), (0, 1, 10, 20), (1, 0, 5, 40), (1, 1, 10, 40),
        (2, 0, 5, 60), (2, 1, 10, 60)]
    assert {(p.sessions, p.seed) for p in points} == {(1000, 3)}


def without_pid(results):
    return [{k: v for k, v in r.items() if k != "pid"} for r in results]


@pytest.fixture(scope="module")
def points():
    return grid_points([5, 10, 15], [20, 40, 60, 80], sessions=1000, seed=3)


def test_processes_give_the_answers_in_the_points_order(points):
    done = []
    alone = run_local(points, function=standin_point, processes=1)
    pooled = run_local(points, function=standin_point, processes=4,
                       on_result=lambda n, total: done.append((n, total)))
    assert without_pid(pooled) == without_pid(alone)
    assert [(r["goal"], r["max_loss"]) for r in pooled] == [(p.goal, p.max_loss)
                                                            for p in points]
    assert done == [(n, len(points)) for n in range(1, len(points) + 1)]
    assert all(r["pid"] != alone[0]["pid"] for r in pooled)   # played elsewhere


def test_a_failing_point_ends_the_run_with_its_error(points):
    with pytest.raises(RuntimeError, match="cannot be played"):
        run_local(points, function=failing_point, processes=3)


def test_ctrl_c_ends_the_worker_processes_at_once(points):
    import multiprocessing

    def interrupt(done, total):
        raise KeyboardInterrupt

    before = set(multiprocessing.active_children())     # a test's cluster, say
    with pytest.raises(KeyboardInterrupt):
        run_local(points, function=slow_point, processes=3, on_result=interrupt)
    assert set(multiprocessing.active_children()) <= before


def test_a_dask_cluster_gives_the_answers_in_the_points_order(dask_cluster, points):
    done = []
    remote = run_on_cluster(points, dask_cluster.scheduler_address, function=standin_point,
                            on_result=lambda n, total: done.append(n))
    assert without_pid(remote) == without_pid(run_local(points, function=standin_point,
                                                        processes=1))
    assert done == list(range(1, len(points) + 1))


def test_a_failing_point_on_the_cluster_raises_its_error(dask_cluster, points):
    with pytest.raises(RuntimeError, match="cannot be played"):
        run_on_cluster(points, dask_cluster.scheduler_address, function=failing_point)


class Threads:
    """A client of a cluster whose workers have these threads."""

    def __init__(self, *threads):
        self.threads = {f"tcp://10.0.0.{i}:4000": n for i, n in enumerate(threads)}

    def nthreads(self):
        return self.threads


def sized(points, thread_seconds, max_seconds):
    size = MapSize.__new__(MapSize)
    size.args = SimpleNamespace(max_seconds=max_seconds)
    size.points, size.thread_seconds = points, thread_seconds
    return size


@pytest.mark.parametrize("points, client, refused", [
    (4, Threads(2, 2), None),                         # 100 s of one thread on 4: 25 s
    (4, Threads(1, 2), "about 33 s on the cluster's 3 threads"),
    (2, Threads(8), "about 50 s on the cluster's 8 threads"),   # a point keeps one busy
    (4, Threads(), None),                             # no workers: the run's own failure
])
def test_the_cluster_sizes_the_map_over_its_threads(points, client, refused):
    size = sized(points, thread_seconds=100, max_seconds=30)
    if refused is None:
        size_on_cluster(size, client)
        return
    with pytest.raises(UsageError) as raised:
        size_on_cluster(size, client)
    assert str(raised.value).startswith(
        f"this map of {points} points would take {refused}, if each is as fast as one of "
        "this machine's, more than --max-seconds 30: ")


# The refused map asks for far more than its cluster can play in --max-seconds
# while its pilot here still ends within them, even in a sanitized build.
@pytest.mark.parametrize("asked, refused", [
    (("--sessions", 10 ** 10, "--max-seconds", 20), True),
    (("--sessions", 500), False),
])
def test_a_map_too_long_for_the_cluster_is_refused_before_a_point_is_sent(
        dask_cluster, tmp_path, asked, refused):
    scheduler = dask_cluster.scheduler
    transitions = scheduler.transition_counter
    completed = tool("map", "--goal", "5:10:2", "--max-loss", "20:40:2", *asked,
                     "--scheduler", dask_cluster.scheduler_address, cwd=tmp_path)
    if refused:
        assert completed.returncode == 2, completed.stderr
        [line] = completed.stderr.splitlines()
        assert re.fullmatch(r"graded-progression: error: this map of 4 points would take about "
                            r"[\d.,]+ (s|minutes|hours) on the cluster's 4 threads, if each is as "
                            r"fast as one of this machine's, more than --max-seconds 20: .*", line)
        assert scheduler.transition_counter == transitions     # no point was submitted
        assert completed.stdout == "" and list(tmp_path.iterdir()) == []
    else:
        assert completed.returncode == 0, completed.stderr
        assert scheduler.transition_counter > transitions
        assert sorted(p.name for p in tmp_path.iterdir()) == ["map.csv", "map.png"]


RESULTS = [
    {"goal": 5, "max_loss": 20, "success": 0.8125, "success_low": 0.81, "success_high": 0.815,
     "exact": True, "sessions": 0, "expected_profit": -0.375, "expected_spins": 12.5,
     "flat": {"success": 0.75, "expected_profit": -0.5, "expected_spins": 90.0},
     "bold": {"success": 0.79, "expected_profit": -0.25, "expected_spins": 2.5}},
    {"goal": 7.5, "max_loss": 20, "success": 0.7, "success_low": 0.69, "success_high": 0.71,
     "exact": False, "sessions": 1000, "expected_profit": -1.25, "expected_spins": 30.0,
     "flat": {"success": 0.6, "expected_profit": -2.0, "expected_spins": 150.0},
     "bold": {"success": 0.72, "expected_profit": -0.75, "expected_spins": 3.0}},
]


def test_the_csv_has_a_row_per_point_with_amounts_to_the_cent_and_booleans_as_json():
    header, *rows = list(csv.reader(io.StringIO(map_csv_text(RESULTS))))
    assert tuple(header) == MAP_COLUMNS
    assert rows == [
        ["5", "20", "0.8125", "0.81", "0.815", "true", "0", "-0.38", "12.5", "0.75", "-0.5",
         "0.79", "-0.25"],
        ["7.5", "20", "0.7", "0.69", "0.71", "false", "1000", "-1.25", "30.0", "0.6", "-2.0",
         "0.72", "-0.75"],
    ]


def picture(data):
    from PIL import Image, ImageStat

    with Image.open(io.BytesIO(data)) as image:
        assert image.format == "PNG"
        assert ImageStat.Stat(image.convert("L")).stddev[0] > 0.05 * 255   # not a blank canvas
        return image.size


def test_the_pictures_are_drawn():
    assert picture(draw_map(RESULTS, [5, 7.5], [20], currency="$",
                            subtitle="base unit $1.00, balance $100.00")) == (1200, 500)
    distribution = [(50.3, 0.2), (51.0, 0.05), (100.0, 0.01), (110.0, 0.5), (110.5, 0.24)]
    assert picture(draw_distribution(distribution, start=100, target=110, floor=50,
                                     currency="$", title="goal $110")) == (800, 450)
