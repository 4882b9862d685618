"""A map's points played on this machine's processes, one point at a time
each, and what a lost worker process or a console's Ctrl-C does to them.
(multiprocessing is imported where a map uses it.)"""

import os
import signal
import threading
from contextlib import contextmanager

from ..readings.amounts import money
from . import play_point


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
