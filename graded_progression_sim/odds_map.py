"""The odds over a grid of goals and max losses: the grid, the points played on
this machine's processes or on a Dask cluster, the map's CSV and heat maps.

Every point of a map is played with the same seed, so neighbouring points share
their random numbers: the differences across the map are smoother and more
precise than the noise of each point alone. A point's answer depends only on
its setting, the seed and the number of sessions (never on where it ran or on
how many threads played it), so a map is the same on one machine and on a
cluster.
"""

import io
import math
import os
import signal
import threading
import time
from contextlib import contextmanager
from dataclasses import dataclass, field
from fractions import Fraction

# multiprocessing, socket, logging and csv are imported where a map uses them:
# the odds command draws its picture with this module, and needs none of them.

from .amount_text import amount, money
from .pictures import (GOAL_COLOUR, LOSS_COLOUR, MIDDLE_COLOUR, START_COLOUR,  # noqa: F401
                       escaped, new_figure, png_bytes, round_ticks)

#: The most values one axis of a map may have.
MAX_AXIS = 200

#: The columns of the map's CSV file, one row per grid point.
MAP_COLUMNS = ("goal", "max_loss", "success", "success_low", "success_high", "exact",
               "sessions", "expected_profit", "expected_spins", "flat_success",
               "flat_expected_profit", "bold_success", "bold_expected_profit")

#: Axis values are labelled in each cell when the grid is at most this wide.
ANNOTATE_UP_TO = 12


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
    from . import odds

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
# Running the points

class WorkerLost(RuntimeError):
    """A process or machine that played points is gone before it answered;
    ``point`` is the point it played, when one is known."""

    def __init__(self, message, point=None):
        super().__init__(message)
        self.point = point

    def worded(self, currency=""):
        """The message, with the lost point's amounts in ``currency``."""
        message = self.args[0]
        if self.point is None:
            return message
        return (f"{message} with goal {money(self.point.goal, currency)} and max loss "
                f"{money(self.point.max_loss, currency)}")

    def __str__(self):
        return self.worded()


def _indexed(job):
    index, function, point = job
    return index, function(point)


def _worker(connection):
    """A worker process: plays the jobs its connection brings until told to stop.

    Ctrl-C is the parent's to answer (it ends the workers); the signal stays
    blocked, as the parent started this process, until it is set to be ignored
    (on Windows the process ignores its console's Ctrl-C from its start, as
    its parent started it). Ctrl-Break, which reaches every process of a
    Windows console too, is the parent's as well.
    """
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    if hasattr(signal, "SIGBREAK"):
        signal.signal(signal.SIGBREAK, signal.SIG_IGN)
    if hasattr(signal, "pthread_sigmask"):
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    while True:
        try:
            job = connection.recv()
        except (EOFError, OSError):
            return
        if job is None:
            return
        index, function, point = job
        try:
            reply = (index, True, function(point))
        except Exception as error:      # the parent raises it
            reply = (index, False, error)
        try:
            connection.send(reply)
        except Exception as error:      # an answer or error that does not pickle
            connection.send((index, False, RuntimeError(f"{type(error).__name__}: {error}")))


def console_ctrl_c():
    """On Windows, ``ignore(flag)``: SetConsoleCtrlHandler(NULL, flag), which
    makes this process ignore its console's Ctrl-C (or heed it again), a
    setting that the processes it starts meanwhile keep for their life. None
    elsewhere, or where the call cannot be made."""
    if os.name != "nt":
        return None
    try:
        import ctypes

        call = ctypes.WinDLL("kernel32", use_last_error=True).SetConsoleCtrlHandler
    except (ImportError, OSError, AttributeError):
        return None
    call.argtypes = (ctypes.c_void_p, ctypes.c_int)
    call.restype = ctypes.c_int
    return lambda flag: bool(call(None, 1 if flag else 0))


@contextmanager
def _sigint_blocked(console=None):
    """Ctrl-C held off while worker processes start: a fresh interpreter
    interrupted before it can ignore the signal prints a traceback of its own,
    and a start cut short leaves a worker that is neither running nor gone.

    On POSIX systems the signal is blocked for the processes started here,
    and the parent's own handler only notes it meanwhile: a Ctrl-C that came
    just before the block is answered by the interpreter at its next
    instruction, which may fall inside the block, and a pending Ctrl-C reaches
    the parent when the block ends.

    On Windows, where Ctrl-C reaches every process of the console, the
    processes started here ignore it from their first instruction: the parent
    ignores its console's Ctrl-C while it starts them (``console``, as
    ``console_ctrl_c`` gives it), and heeds it again after. A Ctrl-C in that
    moment (the processes' creation, not their start-up) is not heard."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    console = console or console_ctrl_c()
    if console is not None:
        ignoring = console(True)
        try:
            yield
        finally:
            if ignoring:
                console(False)
        return
    if not hasattr(signal, "pthread_sigmask"):
        yield
        return
    # The resource tracker that spawned processes share is started first:
    # starting it unblocks SIGINT again in the starting thread.
    from multiprocessing import resource_tracker

    resource_tracker.ensure_running()
    handler = signal.getsignal(signal.SIGINT)
    heard = []
    if handler is not None:
        signal.signal(signal.SIGINT, lambda number, frame: heard.append(number))
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)
        if handler is not None:
            signal.signal(signal.SIGINT, handler)
    if heard:
        if callable(handler):
            handler(signal.SIGINT, None)      # the tool's raises KeyboardInterrupt
        elif handler == signal.SIG_DFL:
            raise KeyboardInterrupt


def _lost(process, point):
    code = process.exitcode
    how = (f"killed by signal {-code}" if code is not None and code < 0
           else f"ended with status {code}")
    return WorkerLost(f"a worker process was lost ({how}) while it played the point", point)


def run_local(points, *, function=play_point, processes=None, on_result=None):
    """Plays the points on this machine's processes; returns the answers in the
    points' order. ``on_result(done, total)`` follows the progress.

    Each worker process plays one point at a time over its own pipe, so a
    worker that dies (killed by the system, say) is seen at once, by its
    process sentinel, and the run fails with ``WorkerLost`` instead of waiting
    for a point that never comes back.
    """
    processes = max(1, min(processes or os.cpu_count() or 1, len(points)))
    results = [None] * len(points)
    jobs = [(i, function, point) for i, point in enumerate(points)]
    if processes == 1:
        for done, job in enumerate(jobs, 1):
            index, answer = _indexed(job)
            results[index] = answer
            if on_result:
                on_result(done, len(points))
        return results
    import multiprocessing
    from multiprocessing.connection import wait

    # Fresh interpreters for the workers, as on Windows: no forked copy of a
    # parent that may hold threads.
    context = multiprocessing.get_context("spawn")
    workers = []          # [process, connection, the job it plays or None]
    waiting = iter(jobs)

    def give(worker):
        worker[2] = next(waiting, None)
        if worker[2] is not None:
            worker[1].send(worker[2])

    try:
        with _sigint_blocked():
            for _ in range(processes):
                mine, theirs = context.Pipe()
                process = context.Process(target=_worker, args=(theirs,), daemon=True)
                workers.append([process, mine, None])
                process.start()
                theirs.close()
        for worker in workers:
            give(worker)
        done = 0
        while done < len(jobs):
            busy = [w for w in workers if w[2] is not None]
            ready = set(wait([w[1] for w in busy] + [w[0].sentinel for w in busy]))
            for worker in busy:
                process, connection, job = worker
                if connection in ready or connection.poll():
                    try:
                        index, fine, answer = connection.recv()
                    except (EOFError, OSError):
                        raise _lost(process, job[2]) from None
                    if not fine:
                        raise answer
                    results[index] = answer
                    done += 1
                    if on_result:
                        on_result(done, len(points))
                    give(worker)
                elif process.sentinel in ready:
                    process.join()
                    raise _lost(process, job[2])
        for _, connection, _ in workers:
            connection.send(None)
    except BaseException:
        for process, _, _ in workers:
            if process.is_alive():
                process.terminate()
        raise
    finally:
        for process, connection, _ in workers:
            if process.pid is None:       # never started
                connection.close()
                continue
            process.join(5)
            if process.is_alive():
                process.kill()
                process.join()
            connection.close()
    return results


class ClusterUnavailable(RuntimeError):
    """The Dask extra is not installed or the scheduler cannot be reached."""


class BadSchedulerAddress(ValueError):
    """A scheduler address that names no scheduler the client could reach."""


def one_line(text):
    return " ".join(str(text).split())


def check_cluster_extra():
    try:
        import distributed  # noqa: F401
    except ImportError:
        raise ClusterUnavailable(
            "--scheduler needs Dask distributed, the optional extra: "
            "pip install 'graded-progression[cluster]'") from None


#: How the scheduler's address may be written: its protocol, host and port.
SCHEDULER_PROTOCOLS = ("tcp", "tls")
EXAMPLE_ADDRESS = "tcp://10.0.0.5:8786"


def scheduler_endpoint(address):
    """The (protocol, host, port) of a scheduler address such as tcp://host:8786,
    or ``BadSchedulerAddress`` saying what is wrong with it."""
    text = address.strip()
    if not text:
        raise BadSchedulerAddress(f"--scheduler is empty: give the scheduler's address, "
                                  f"e.g. {EXAMPLE_ADDRESS}")
    protocol, separator, rest = text.partition("://")
    if not separator:
        raise BadSchedulerAddress(f"--scheduler {address!r} has no protocol: write it as "
                                  f"tcp://HOST:PORT, e.g. {EXAMPLE_ADDRESS}")
    if protocol.lower() not in SCHEDULER_PROTOCOLS:
        raise BadSchedulerAddress(f"--scheduler {address!r}: a Dask scheduler speaks "
                                  f"{' or '.join(p + '://' for p in SCHEDULER_PROTOCOLS)}, "
                                  f"not {protocol}:// (e.g. {EXAMPLE_ADDRESS})")
    host, colon, port = rest.rpartition(":")
    if host.startswith("[") and host.endswith("]"):
        host = host[1:-1]
    if not colon or not host or "/" in rest or "@" in rest or not port.isdigit() \
            or not 0 < int(port) < 65536:
        raise BadSchedulerAddress(f"--scheduler {address!r} is not {protocol}://HOST:PORT "
                                  f"with a port from 1 to 65535 (e.g. {EXAMPLE_ADDRESS})")
    return protocol.lower(), host, int(port)


#: Seconds to wait for the scheduler to answer before giving up on it.
CONNECT_TIMEOUT = 2.5
#: Seconds a cluster may go without a worker before the map gives up on it.
NO_WORKERS_GRACE = 10


#: The loggers whose lines the cluster's client writes.
CLUSTER_LOGGERS = ("distributed", "tornado", "asyncio")


def _quiet_cluster_logs():
    # The client logs its own tracebacks of a lost scheduler or worker; the
    # tool reports what went wrong in its one line instead. Dask's logging
    # settings give some of the client's loggers levels of their own
    # (distributed.client among them), which the parent's level does not reach.
    import logging

    names = [name for name in list(logging.Logger.manager.loggerDict)
             if name.split(".")[0] in CLUSTER_LOGGERS]
    for name in {*CLUSTER_LOGGERS, *names}:
        logging.getLogger(name).setLevel(logging.CRITICAL + 1)


#: The shortest time the client's keep-alive probes can take to find a
#: connection dead: ten probes a second apart after one idle second.
SHORTEST_SILENCE = 11


def _bounded_cluster_waits(grace):
    """Dask settings under which no connection to the cluster is awaited longer
    than ``grace`` seconds, and a connection gone silent is given up soon after."""
    import dask

    return dask.config.set({"distributed.comm.timeouts.connect": f"{grace}s",
                            "distributed.comm.timeouts.tcp":
                                f"{max(grace, SHORTEST_SILENCE)}s"})


def cluster_client(address, *, timeout=CONNECT_TIMEOUT):
    import socket

    check_cluster_extra()
    protocol, host, port = scheduler_endpoint(address)
    # A plain connection first: nothing listening is told in a moment, where
    # the client would retry until its timeout and then take long to close.
    try:
        socket.create_connection((host, port), timeout=timeout).close()
    except OSError as error:
        raise ClusterUnavailable(f"cannot reach the Dask scheduler at {address}: "
                                 f"{error.strerror or error}") from None
    _quiet_cluster_logs()
    _probe_scheduler(address, timeout)
    from distributed import Client

    try:
        client = Client(address, timeout=timeout, set_as_default=False)
    except Exception as error:
        raise ClusterUnavailable(one_line(
            f"cannot reach the Dask scheduler at {address}: {error}")) from None
    _quiet_cluster_logs()     # and the loggers that connecting brought
    return client


def _probe_scheduler(address, timeout):
    """Asks the scheduler who it is, within ``timeout`` seconds: a server that
    does not speak as a Dask scheduler (a web server, say) is told apart here,
    where the client would wait on it without end."""
    import asyncio

    from distributed.comm import connect

    async def identity():
        comm = await connect(address, timeout=timeout)
        try:
            await comm.write({"op": "identity", "reply": True})
            return await comm.read()
        finally:
            comm.abort()

    try:
        answer = asyncio.run(asyncio.wait_for(identity(), timeout))
    except (asyncio.TimeoutError, TimeoutError):
        answer = None
    except Exception:
        answer = None
    if not isinstance(answer, dict) or answer.get("type") != "Scheduler":
        raise ClusterUnavailable(f"no Dask scheduler answered at {address} within "
                                 f"{timeout:g} s")


#: The longest one question to the scheduler may take while the map waits.
ASK_SECONDS = 1.0
#: How long the map waits on one answer before it looks at the cluster again.
LOOK_SECONDS = 0.5


class ClusterWatch:
    """Watches the cluster while the map waits on it: a scheduler whose
    connection stays lost or that stays silent, or a cluster left without
    workers, for ``grace`` seconds ends the run with ``WorkerLost``."""

    def __init__(self, client, clock, grace):
        self.client, self.clock, self.grace = client, clock, grace
        self.connected = self.answered = self.staffed = clock()

    def scheduler_lost(self, how):
        return WorkerLost(f"the Dask scheduler was lost: {how}")

    def check(self):
        now = self.clock()
        status = self.client.status
        if status == "running":
            self.connected = now
        elif status != "connecting" or now - self.connected > self.grace:
            raise self.scheduler_lost("the connection to it closed and did not come back")
        else:
            return        # reconnecting: the workers it knows of are not current
        try:
            identity = self.client.sync(self.client.scheduler.identity, n_workers=-1,
                                        callback_timeout=ASK_SECONDS)
            workers = identity.get("workers", {})
        except Exception:
            if now - self.answered > self.grace:
                raise self.scheduler_lost(f"it has not answered for {self.grace:g} s") from None
            return
        self.answered = now
        if workers:
            self.staffed = now
        elif now - self.staffed > self.grace:
            raise WorkerLost(f"the Dask cluster has had no workers for {self.grace:g} s: "
                             "the points left to play would never be played")

    def result(self, future):
        """The future's answer, looking at the cluster while it is awaited: an
        answer kept on a worker that is gone is played again, or never comes."""
        from distributed import CancelledError
        from distributed import TimeoutError as DaskTimeout
        from distributed.comm import CommClosedError

        while True:
            try:
                if future.status == "cancelled":
                    future.result()       # raises the cancellation with its reason
                return future.result(timeout=LOOK_SECONDS)
            except (DaskTimeout, TimeoutError):
                self.check()
            except CommClosedError:
                # The connection that brought the answer closed: the watch
                # tells a scheduler that comes back from one that is gone.
                time.sleep(LOOK_SECONDS)
                self.check()
            except CancelledError as error:
                reason = str(getattr(error, "reason", "") or "")
                if not reason or "scheduler" in reason:
                    raise self.scheduler_lost("the points it held were cancelled") from None
                raise WorkerLost(f"the points were cancelled on the Dask cluster: "
                                 f"{reason}") from None


def run_on_cluster(points, address, *, function=play_point, on_result=None,
                   before=None, clock=time.monotonic, grace=NO_WORKERS_GRACE):
    """Plays the points on the workers of the Dask cluster whose scheduler is at
    ``address``; returns the answers in the points' order.

    ``before``, when given, is called with the connected client before any
    point is submitted: it may look at the cluster and raise to play nothing.

    While it waits it watches the cluster: a lost scheduler or a cluster left
    without workers ends the run with ``WorkerLost``, within ``grace`` seconds
    and a few more. No wait on the cluster lasts longer."""
    check_cluster_extra()
    with _bounded_cluster_waits(grace):
        return _run_on_cluster(points, address, function, on_result, before, clock, grace)


def _run_on_cluster(points, address, function, on_result, before, clock, grace):
    results = [None] * len(points)
    client = cluster_client(address)
    try:
        from distributed import as_completed

        if before is not None:
            before(client)
        futures = client.map(function, points, pure=False)
        where = {future.key: i for i, future in enumerate(futures)}
        arriving = as_completed(futures, loop=client.loop)
        done, watch = 0, ClusterWatch(client, clock, grace)
        while done < len(points):
            if not arriving.has_ready():
                time.sleep(0.05)
                watch.check()
                continue
            for future in arriving.next_batch(block=False):
                results[where[future.key]] = watch.result(future)
                done += 1
                if on_result:
                    on_result(done, len(points))
    finally:
        # Closing the client releases its points, so that the scheduler plays
        # no more of them; it waits on a lost scheduler no longer than this.
        try:
            client.close(timeout=2)
        except Exception:
            pass
    return results


# ----------------------------------------------------------------------------
# The map's files

def rounded_point(point):
    """A point's answer with its amounts to the cent, as the map's files carry them."""
    return {**point, "expected_profit": round(point["expected_profit"], 2),
            **{play: {**point[play], "expected_profit": round(point[play]["expected_profit"], 2)}
               for play in ("flat", "bold")}}


def map_rows(results):
    from .records import cell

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


def _axis_label(value):
    return f"{value:g}" if isinstance(value, float) else str(value)


def _heat(figure, axes, grid, goals, max_losses, *, title, colour_label, cmap, norm, text,
          currency=""):
    image = axes.imshow(grid, origin="lower", aspect="auto", cmap=cmap, norm=norm,
                        interpolation="nearest")
    axes.set_title(title)
    unit = f" ({currency})" if currency else ""
    axes.set_xlabel(escaped(f"goal{unit}"))
    axes.set_ylabel(escaped(f"max loss{unit}"))
    step_x = max(1, math.ceil(len(goals) / 12))
    step_y = max(1, math.ceil(len(max_losses) / 12))
    axes.set_xticks(range(0, len(goals), step_x),
                    [_axis_label(g) for g in goals[::step_x]])
    axes.set_yticks(range(0, len(max_losses), step_y),
                    [_axis_label(m) for m in max_losses[::step_y]])
    figure.colorbar(image, ax=axes, label=escaped(colour_label))
    if len(goals) <= ANNOTATE_UP_TO and len(max_losses) <= ANNOTATE_UP_TO:
        colours = image.get_cmap()
        for r, row in enumerate(grid):
            for c, value in enumerate(row):
                red, green, blue, _ = colours(norm(value))
                light = 0.299 * red + 0.587 * green + 0.114 * blue > 0.5
                axes.text(c, r, text(value), ha="center", va="center", fontsize=7,
                          color="black" if light else "white")


def profit_scale(values):
    """The colours of the expected profit over its whole range: red for losses and
    blue for gains, white at 0 when the values have both signs, else a scale of
    one colour from the smallest value to the largest."""
    from .drawing import Normalize, TwoSlopeNorm

    low, high = min(values), max(values)
    if low == high:
        low, high = low - 0.5, high + 0.5
    if low < 0 < high:
        return TwoSlopeNorm(vcenter=0, vmin=low, vmax=high), "RdBu"
    return Normalize(low, high), ("Reds_r" if high <= 0 else "Blues")


def draw_map(results, goals, max_losses, *, currency="", subtitle=""):
    """The success chance and the expected profit over the grid, side by side, as
    the bytes of one PNG file."""
    from .drawing import Normalize

    success = [[None] * len(goals) for _ in max_losses]
    profit = [[None] * len(goals) for _ in max_losses]
    for point in results:
        r, c = max_losses.index(point["max_loss"]), goals.index(point["goal"])
        success[r][c] = 100 * point["success"]
        profit[r][c] = point["expected_profit"]
    figure = new_figure((12, 5))
    left, right = figure.subplots(1, 2)
    _heat(figure, left, success, goals, max_losses, title="Chance of reaching the goal",
          colour_label="chance (%)", cmap="viridis", norm=Normalize(0, 100), currency=currency,
          text=lambda v: f"{v:.1f}")
    norm, cmap = profit_scale([v for row in profit for v in row])
    unit = f" ({currency})" if currency else ""
    _heat(figure, right, profit, goals, max_losses, title="Expected profit of a session",
          colour_label=f"expected profit{unit}", cmap=cmap, norm=norm, currency=currency,
          text=lambda v: f"{v:.2f}")
    if subtitle:
        figure.suptitle(escaped(subtitle), fontsize=10)
    return png_bytes(figure)


#: A bar this small beside the tallest is drawn this tall, so that a thin tail
#: (the rare large losses) stays in sight.
THINNEST_BAR = 0.015


def _category(balance, start, target):
    return "goal" if balance >= target else "loss" if balance < start else "middle"


def draw_distribution(final_balance, *, start, target, floor, currency="", title="",
                      comparison=None, chance=None):
    """The distribution of the final balance as a bar chart, with the start, the
    goal and the floor marked, as the bytes of a PNG file; ``final_balance``
    lists (balance, probability) pairs. Each bar holds the balances of one kind
    (goal reached, below the start, between) and takes its colour; a bar too
    thin to see is drawn at THINNEST_BAR of the tallest. ``comparison`` (label,
    chance of the goal) pairs, when given, are drawn beside it: the progression,
    flat betting and bold play. ``chance``, when given, is the chance of the goal
    written over the bars (the engine's estimate, which the title and the text
    show too); without it, the share of the distribution at the goal."""
    figure = new_figure((10, 4.8) if comparison else (8, 4.5))
    if comparison:
        axes, beside = figure.subplots(1, 2, gridspec_kw={"width_ratios": [3, 1]})
    else:
        axes, beside = figure.add_subplot(), None
    balances = [b for b, p in final_balance if p > 0]
    low = min(balances + [floor])
    high = max(balances + [target])
    span = max(high - low, 0.01)
    width = span / 120
    bins = {}
    for balance, probability in final_balance:
        if probability > 0:
            key = (math.floor((balance - low) / width), _category(balance, start, target))
            bins[key] = bins.get(key, 0.0) + probability
    tallest = max(bins.values())
    colours = {"goal": GOAL_COLOUR, "loss": LOSS_COLOUR, "middle": MIDDLE_COLOUR}
    ordered = sorted(bins.items())
    # Every bar in one call: the same rectangles, made and scaled once.
    axes.bar([low + index * width for (index, _), _ in ordered],
             [100 * max(probability, THINNEST_BAR * tallest) for _, probability in ordered],
             width=width, align="edge", color=[colours[kind] for (_, kind), _ in ordered])
    reached = chance if chance is not None else \
        sum(p for b, p in final_balance if b >= target)
    # Between the start and the goal few sessions end: room for the two shares.
    axes.text(0.5, 0.95, f"goal missed: {100 * (1 - reached):.1f}%", transform=axes.transAxes,
              ha="center", va="top", fontsize=9, color=LOSS_COLOUR)
    axes.text(0.5, 0.88, f"goal reached: {100 * reached:.1f}%", transform=axes.transAxes,
              ha="center", va="top", fontsize=9, color=GOAL_COLOUR)
    unit = f" ({currency})" if currency else ""
    axes.axvline(floor, color=LOSS_COLOUR, linestyle="--", linewidth=1,
                 label=escaped(f"floor {money(floor, currency)}"))
    axes.axvline(start, color=START_COLOUR, linestyle=":", linewidth=1,
                 label=escaped(f"start {money(start, currency)}"))
    axes.axvline(target, color=GOAL_COLOUR, linestyle="--", linewidth=1,
                 label=escaped(f"target {money(target, currency)}"))
    axes.set_xlabel(escaped(f"final balance{unit}"))
    axes.set_ylabel("probability (%)")
    axes.set_xlim(low - 2 * width, high + 2 * width)
    axes.grid(True, axis="y", alpha=0.3)
    round_ticks(axes)
    axes.legend(loc="lower left", bbox_to_anchor=(0, 1.0), ncol=3, fontsize=8, frameon=False)
    if beside is not None:
        labels = [label for label, _ in comparison]
        chances = [100 * chance for _, chance in comparison]
        bars = beside.barh(range(len(labels)), chances,
                           color=[START_COLOUR] + [MIDDLE_COLOUR] * (len(labels) - 1))
        beside.set_yticks(range(len(labels)), labels, fontsize=8)
        beside.invert_yaxis()
        beside.set_xlim(0, 100)
        beside.set_xlabel("chance of the goal (%)")
        beside.set_title("beside other plays", fontsize=9)
        for bar, chance in zip(bars, chances):
            inside = chance > 30
            beside.text(chance - 2 if inside else chance + 2,
                        bar.get_y() + bar.get_height() / 2, f"{chance:.1f}%", va="center",
                        ha="right" if inside else "left", fontsize=8,
                        color="white" if inside else "black")
    if title:
        figure.suptitle(escaped(title), fontsize=10)
    return png_bytes(figure)
