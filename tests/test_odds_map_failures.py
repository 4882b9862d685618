"""How the map ends when the place it plays on cannot serve it: an address that
names no scheduler, nothing listening, a worker killed by the system, a cluster
left without workers and a lost scheduler. Each ends soon, with one line."""

import os
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from map_support import dying_point, slow_point
from test_papertrade_cli import tool
from graded_progression_sim.map_runs import grid_points
from graded_progression_sim.map_runs.cluster import run_on_cluster
from graded_progression_sim.map_runs.local import WorkerLost, run_local

MAP = ("map", "--goal", "5:10:2", "--max-loss", "20:40:2", "--sessions", 1000)
TESTS = Path(__file__).resolve().parent


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture
def listener():
    """Opens, when called, a port where something that is no scheduler accepts
    and stays silent, and answers the port. A test that does not call it waits
    for no acceptor at its end."""
    opened = []

    def open_port():
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen()
        accepted = []
        thread = threading.Thread(target=lambda: accepted.append(server.accept()), daemon=True)
        thread.start()
        opened.append((server, thread, accepted))
        return server.getsockname()[1]

    yield open_port
    for server, thread, accepted in opened:
        server.close()
        thread.join(1)
        for connection, _ in accepted:
            connection.close()


@pytest.mark.parametrize("address, message", [
    ("notanaddress", "--scheduler 'notanaddress' has no protocol"),
    ("127.0.0.1", "--scheduler '127.0.0.1' has no protocol"),
    ("tcp://", "--scheduler 'tcp://' is not tcp://HOST:PORT"),
    ("tcp://host", "--scheduler 'tcp://host' is not tcp://HOST:PORT"),
    ("tcp://host:99999", "with a port from 1 to 65535"),
    ("http://127.0.0.1:8786", "speaks tcp:// or tls://, not http://"),
    ("", "--scheduler is empty"),
    ("tcp://127.0.0.1:{closed}", "cannot reach the Dask scheduler at tcp://127.0.0.1:"),
    ("tcp://127.0.0.1:{silent}", "no Dask scheduler answered at tcp://127.0.0.1:"),
])
def test_an_address_without_a_scheduler_ends_at_once_with_one_line(tmp_path, listener,
                                                                   address, message):
    silent = listener() if "{silent}" in address else None
    address = address.format(closed=free_port(), silent=silent)
    began = time.monotonic()
    completed = tool(*MAP, "--scheduler", address, cwd=tmp_path)
    assert time.monotonic() - began < 5
    assert completed.returncode == 2, completed.stderr
    [line] = completed.stderr.splitlines()
    assert line.startswith("graded-progression: error: ") and message in line
    assert completed.stdout == "" and list(tmp_path.iterdir()) == []


def test_a_worker_process_killed_by_the_system_ends_the_run():
    points = grid_points([5, 10, 15], [20, 40, 60], sessions=1000, seed=3)
    began = time.monotonic()
    with pytest.raises(WorkerLost, match=r"a worker process was lost \(killed by signal 9\) "
                                         r"while it played the point with goal 10.00 and "
                                         r"max loss 40.00"):
        run_local(points, function=dying_point, processes=3)
    assert time.monotonic() - began < 30


def start(*args):
    env = dict(os.environ, PYTHONPATH=str(TESTS))
    return subprocess.Popen([sys.executable, "-m", *args], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def start_cluster(workers):
    """A scheduler and `workers` workers of one thread, each in a process of its
    own (no nanny to bring one back), once they are all connected."""
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    scheduler = start("distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port",
                      str(port), "--dashboard-address", ":0")
    started = [start("distributed.cli.dask_worker", address, "--nworkers", "1",
                     "--nthreads", "1", "--no-nanny", "--dashboard-address", ":0")
               for _ in range(workers)]
    import distributed

    deadline = time.monotonic() + 60
    while True:
        try:
            with distributed.Client(address, timeout=5, set_as_default=False) as client:
                client.wait_for_workers(workers, timeout=60)
            break
        except (OSError, TimeoutError):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.5)
    return address, scheduler, started


def stop_cluster(*processes):
    for process in processes:
        if process.poll() is None:
            process.kill()
        process.wait()


@pytest.fixture
def cluster():
    """A scheduler and one worker in processes of their own, to be killed."""
    address, scheduler, [worker] = start_cluster(1)
    yield address, {"scheduler": scheduler, "worker": worker}
    stop_cluster(worker, scheduler)


@pytest.mark.parametrize("killed, message", [
    ("worker", "the Dask cluster has had no workers for 2 s"),
    ("scheduler", "the Dask scheduler was lost"),
])
def test_a_cluster_that_loses_its_workers_or_scheduler_ends_the_run(cluster, killed, message):
    address, processes = cluster
    points = grid_points([5, 10, 15], [20, 40], sessions=1000, seed=3)

    def kill(done, total):
        if done == 1:
            processes[killed].kill()

    began = time.monotonic()
    with pytest.raises(WorkerLost, match=message):
        run_on_cluster(points, address, function=slow_point, on_result=kill, grace=2)
    assert time.monotonic() - began < 25


def test_the_map_names_a_cluster_without_workers_in_one_line(cluster, tmp_path):
    address, processes = cluster
    processes["worker"].kill()
    processes["worker"].wait()
    import distributed

    with distributed.Client(address, timeout=5, set_as_default=False) as client:
        deadline = time.monotonic() + 30
        while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.workers)):
            assert time.monotonic() < deadline
            time.sleep(0.2)
    began = time.monotonic()
    completed = tool(*MAP, "--scheduler", address, cwd=tmp_path)
    assert completed.returncode == 1, completed.stderr
    # The client's own log of the lost worker stays out: one line, no traceback.
    [line] = completed.stderr.splitlines()
    assert line == ("graded-progression: error: the Dask cluster has had no workers for 10 s: "
                    "the points left to play would never be played")
    assert time.monotonic() - began < 30
    assert completed.stdout == "" and list(tmp_path.iterdir()) == []


def points_in_memory(address):
    import distributed

    with distributed.Client(address, timeout=5, set_as_default=False) as client:
        return client.run_on_scheduler(lambda dask_scheduler: sum(
            task.state == "memory" for task in dask_scheduler.tasks.values()))


@pytest.mark.parametrize("lost, signal_number, message", [
    ("workers", signal.SIGKILL, "the Dask cluster has had no workers for 10 s: the points "
                                "left to play would never be played"),
    ("scheduler", signal.SIGKILL, "the Dask scheduler was lost"),
    ("scheduler", signal.SIGTERM, "the Dask scheduler was lost"),
], ids=["workers-killed", "scheduler-killed", "scheduler-terminated"])
def test_a_map_that_loses_its_cluster_midway_ends_in_one_line(tmp_path, lost, signal_number,
                                                              message):
    address, scheduler, workers = start_cluster(2)
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "PYTHONPATH", "APPDATA"):
        env.pop(name, None)
    tool = subprocess.Popen(
        [sys.executable, "-m", "graded_progression_sim", "map", "--goal", "5:30:5",
         "--max-loss", "20:90:10", "--balance", "1000", "--sessions", "20000",
         "--scheduler", address], cwd=tmp_path, env=env, text=True,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        while points_in_memory(address) < 2:
            assert tool.poll() is None, tool.communicate()
            assert time.monotonic() < deadline
            time.sleep(0.05)
        for process in (workers if lost == "workers" else [scheduler]):
            process.send_signal(signal_number)
        lost_at = time.monotonic()
        try:
            out, err = tool.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            pytest.fail("the map was still running 60 s after its cluster was lost")
        took = time.monotonic() - lost_at
    finally:
        if tool.poll() is None:
            tool.kill()
            tool.wait()
        stop_cluster(*workers, scheduler)
    assert tool.returncode == 1, err
    # The client's own log lines stay out: one line, naming what was lost.
    assert len(err.splitlines()) == 1, err
    [line] = err.splitlines()
    assert line.startswith(f"graded-progression: error: {message}")
    assert took < 10 + 5
    assert out == "" and list(tmp_path.iterdir()) == []
