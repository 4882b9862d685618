"""A ``graded-progression serve`` in a subprocess on a free port, and calls to
it through http.client as the page makes them."""

import csv
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

from graded_progression_sim.files.records import DETAIL_COLUMNS, SESSION_COLUMNS

URL = re.compile(r"at http://127\.0\.0\.1:(\d+)/$", re.M)

#: The form record of the stand-in page with the strategy chosen, as its form sends it.
FORM = {"base_bet": "1", "goal": "5", "max_loss": "50",
        "option_menu_strategy": "Graded Progression",
        "option_menu_graded_progression": "Graded Progression on 19-36",
        "chaseYourLuckyNumber_center": "", "graded_progression_prog": "20"}


def tool_env():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "PYTHONPATH", "APPDATA", "BROWSER"):
        env.pop(name, None)
    return env


class Server:
    """One serve process, its output files and its port."""

    def __init__(self, folder, *args, browser=False):
        self.folder = Path(folder)
        self.data = self.folder / "data"
        self.out_path, self.err_path = self.folder / "serve.out", self.folder / "serve.err"
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(
                [sys.executable, "-m", "graded_progression_sim", "serve",
                 *([] if browser else ["--no-browser"]), "--data-dir", str(self.data),
                 *map(str, args)],
                stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=tool_env(),
                cwd=self.folder)
        self.port = self._port()

    def _port(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = URL.search(self.out())
            if found:
                return int(found.group(1))
            if self.process.poll() is not None:
                raise AssertionError(f"serve ended: {self.out()} {self.err()}")
            time.sleep(0.05)
        raise AssertionError(f"serve printed no address: {self.out()} {self.err()}")

    def out(self):
        return self.out_path.read_text(encoding="utf-8")

    def err(self):
        return self.err_path.read_text(encoding="utf-8")

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.port}"

    def request(self, method, target, body=None, headers=None):
        """The status and the parsed JSON (or the bytes) of one request."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        sent = {"Host": f"127.0.0.1:{self.port}"}
        data = None
        if body is not None:
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            sent.update({"Origin": self.origin, "Content-Type": "application/json"})
        sent.update(headers or {})
        try:
            connection.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
            for name, value in sent.items():
                if value is not None:
                    connection.putheader(name, value)
            if data is not None:
                connection.putheader("Content-Length", str(len(data)))
            connection.endheaders(data)
            response = connection.getresponse()
            payload = response.read()
        finally:
            connection.close()
        if response.getheader("Content-Type") == "application/json":
            return response.status, json.loads(payload)
        return response.status, payload

    def start(self, form=FORM, **panel):
        body = {"form": form, "table": 0, "balance": "100", "pace": "0", "seed": "3"}
        body.update(panel)
        return self.request("POST", "/api/start", body)

    def stop(self):
        return self.request("POST", "/api/stop", {})

    def state(self, session=0, since=0):
        status, document = self.request("GET", f"/api/state?session={session}&from={since}")
        assert status == 200, document
        return document

    def wait(self, until, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            document = self.state()
            if until(document):
                return document
            time.sleep(0.05)
        raise AssertionError(f"the state never came: {document}")

    def wait_ended(self, session, timeout=120):
        return self.wait(lambda d: d["session"] == session
                         and d["state"] not in ("starting", "running"), timeout)

    def interrupt(self, timeout=60):
        self.process.send_signal(signal.SIGINT)
        return self.process.wait(timeout)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(30)


def rows(path, columns):
    with open(path, newline="", encoding="utf-8") as file:
        header, *found = list(csv.reader(file))
    assert tuple(header) == columns
    return [dict(zip(header, row)) for row in found]


def records(data):
    """The sessions and their details that a data folder holds, by session key."""
    sessions = rows(data / "records" / "sessions.csv", SESSION_COLUMNS)
    details = rows(data / "records" / "sessions-detail.csv", DETAIL_COLUMNS)
    return ({row["session"]: row for row in sessions}, {row["session"]: row for row in details})


def curve(path):
    with open(path, newline="", encoding="utf-8") as file:
        header, *found = list(csv.reader(file))
    return [int(spin) for spin, _ in found], [float(balance) for _, balance in found]
