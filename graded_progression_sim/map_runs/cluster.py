"""A map's points played on a Dask cluster: the scheduler's address checked,
the client connected, and the run watched for a scheduler or workers that go
away. (distributed, socket and logging are imported where a map uses them.)"""

import time

from ..readings import one_line
from . import play_point
from .local import WorkerLost


class ClusterUnavailable(RuntimeError):
    """The Dask extra is not installed or the scheduler cannot be reached."""


class BadSchedulerAddress(ValueError):
    """A scheduler address that names no scheduler the client could reach."""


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
