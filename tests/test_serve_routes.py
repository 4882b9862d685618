"""``serve``: its fixed table of routes, the Host and Origin checks, and
sessions started and stopped through http.client as the page does it."""

import json
import os
import re
import time
from html.parser import HTMLParser
from pathlib import Path

import pytest

from graded_progression_sim import cli
from graded_progression_sim.commands import serve as serve_command
from graded_progression_sim.web.server import Refused, route
from serve_support import FORM, Server, curve, records
from test_papertrade_cli import tool

PORT = 8123
GOOD = {"Host": f"127.0.0.1:{PORT}"}
POST = {**GOOD, "Origin": f"http://127.0.0.1:{PORT}", "Content-Type": "application/json"}


def refusal(method, target, headers):
    with pytest.raises(Refused) as refused:
        route(method, target, PORT, headers)
    return refused.value.status


@pytest.mark.parametrize("target", [
    "/../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2fserver.py", "/index.html/../x",
    "/host_page/index.html", "/web/page/serve.js", "/commands/serve.py", "/form_data.txt",
    "/graded-progression-data/records/sessions.csv", "/favicon.ico", "/index.html%00.js",
    "/scripts.js/", "/INDEX.HTML", "/api", "/api/", "/api/start/..",
])
def test_a_path_outside_the_route_table_is_not_found(target):
    assert refusal("GET", target, GOOD) == 404


@pytest.mark.parametrize("target", [
    "//evil.example/index.html", "http://evil.example/", f"http://127.0.0.1:{PORT}/", "*",
    "index.html", "/index.html?file=/etc/passwd", "/api/state?from=1&from=2",
    "/api/state?cmd=ls", "/api/state?from", "/api/setup?x=1",
])
def test_a_target_that_is_not_a_plain_route_is_refused(target):
    assert refusal("GET", target, GOOD) == 400


@pytest.mark.parametrize("host", [
    None, "", "evil.example", f"evil.example:{PORT}", "127.0.0.1", f"127.0.0.1:{PORT + 1}",
    f"localhost.evil.example:{PORT}", f"127.0.0.1.nip.io:{PORT}", f"[::1]:{PORT}",
    f"0.0.0.0:{PORT}", f"127.0.0.2:{PORT}", f"127.0.0.1:{PORT}@evil.example",
])
def test_a_host_header_that_is_not_the_loopback_with_the_port_is_refused(host):
    # A page of another site whose name now points at 127.0.0.1 sends its own name.
    headers = {} if host is None else {"Host": host}
    post = {k: v for k, v in POST.items() if k != "Host"}
    assert refusal("GET", "/", headers) == 421
    assert refusal("POST", "/api/start", {**post, **headers}) == 421


@pytest.mark.parametrize("host", [f"127.0.0.1:{PORT}", f"localhost:{PORT}",
                                  f"LocalHost:{PORT}"])
def test_the_page_and_its_calls_answer_under_the_loopback_names(host):
    assert route("GET", "/", PORT, {"Host": host}) == ("file", "index.html")
    assert route("GET", "/api/state?session=2&from=10", PORT, {"Host": host}) == \
        ("call", "state", {"session": "2", "from": "10"})
    post = {"Host": host, "Origin": f"http://{host}", "Content-Type": "application/json"}
    assert route("POST", "/api/stop", PORT, post) == ("call", "stop", {})


@pytest.mark.parametrize("changed, status", [
    ({"Origin": None}, 403),                               # no Origin at all
    ({"Origin": "http://evil.example"}, 403),
    ({"Origin": "null"}, 403),                              # a sandboxed or file: page
    ({"Origin": f"https://127.0.0.1:{PORT}"}, 403),
    ({"Origin": f"http://localhost:{PORT}"}, 403),          # the other name than the Host
    ({"Content-Type": "text/plain"}, 415),                   # what a cross-site form may send
    ({"Content-Type": "application/x-www-form-urlencoded"}, 415),
    ({"Content-Type": None}, 415),
])
def test_a_post_from_elsewhere_than_the_page_is_refused(changed, status):
    headers = {k: v for k, v in {**POST, **changed}.items() if v is not None}
    assert refusal("POST", "/api/start", headers) == status


@pytest.mark.parametrize("method, target", [("POST", "/index.html"), ("GET", "/api/start"),
                                            ("GET", "/api/stop"), ("POST", "/api/state"),
                                            ("PUT", "/api/start"), ("DELETE", "/")])
def test_a_route_answers_only_its_method(method, target):
    assert refusal(method, target, POST if method != "GET" else GOOD) == 405


class Fields(HTMLParser):
    """The value attributes of the page's inputs, by name."""

    def __init__(self):
        super().__init__()
        self.values = {}

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if tag == "input" and "value" in attributes:
            self.values[attributes["name"]] = attributes["value"]


def test_the_page_starts_with_the_tools_own_amounts():
    page = Path(serve_command.__file__).resolve().parent.parent / "host_page" / "index.html"
    fields = Fields()
    fields.feed(page.read_text(encoding="utf-8"))
    play = cli.build_parser(["play"]).command_parsers["play"]
    assert {name: float(value) for name, value in fields.values.items()} == {
        "base_bet": play.get_default("base_unit"), "goal": play.get_default("goal"),
        "max_loss": play.get_default("max_loss")}


@pytest.mark.parametrize("option", ["--bind=0.0.0.0", "--bind=192.168.1.2", "--host=::",
                                    "--bind=127.0.0.2", "--host="])
def test_another_address_is_refused_in_one_line(option):
    completed = tool("serve", "--no-browser", option)
    assert completed.returncode == 2 and completed.stdout == ""
    assert len(completed.stderr.splitlines()) == 1
    assert re.match(r"graded-progression: error: --bind: serves on 127\.0\.0\.1 only, not on ",
                    completed.stderr)


# ----------------------------------------------------------------------------
# A running server

@pytest.fixture(scope="module")
def server(tmp_path_factory):
    running = Server(tmp_path_factory.mktemp("serve"))
    yield running
    running.close()


@pytest.mark.parametrize("target, status", [("/../../../etc/passwd", 404),
                                            ("/%2e%2e/%2e%2e/etc/passwd", 404),
                                            ("/web/server.py", 404),
                                            ("http://evil.example/", 400)])
def test_the_server_refuses_what_the_table_has_not(server, target, status):
    assert server.request("GET", target)[0] == status


def test_the_server_refuses_another_host_and_another_origin(server):
    before = server.state()["session"]
    assert server.request("GET", "/", headers={"Host": "rebound.example"})[0] == 421
    assert server.request("POST", "/api/start", {"form": FORM, "table": 0},
                          headers={"Origin": "http://evil.example"})[0] == 403
    assert server.request("POST", "/api/start", {"form": FORM, "table": 0},
                          headers={"Host": f"rebound.example:{server.port}",
                                   "Origin": f"http://rebound.example:{server.port}"})[0] == 421
    assert server.state()["session"] == before


def test_the_page_is_the_installed_host_page_with_the_servers_files(server):
    status, page = server.request("GET", "/")
    assert status == 200
    text = page.decode("utf-8")
    for installed in ('id="option_menu_graded_progression"', 'value="Graded Progression"',
                      '<script src="serve.js"></script>', 'href="serve.css"'):
        assert text.count(installed) == 1
    status, script = server.request("GET", "/scripts.js")
    assert status == 200 and b"function toggleGradedProgressionOptions" in script


def test_a_session_from_the_page_saves_its_form_record_and_plays_as_play_does(server):
    before = server.state()["session"]
    status, answer = server.start()
    assert status == 202 and answer == {"session": before + 1}
    ended = server.wait_ended(answer["session"])
    assert ended["state"] == "ended", ended
    result = ended["result"]
    assert (result["bet"], result["percentage"], result["seed"]) == ("19-36", 20.0, 3)
    # The record is the form as the host saves it: the page's fields by name.
    assert json.loads((server.data / "form_data.txt").read_text(encoding="ascii")) == FORM
    sessions, details = records(server.data)
    key = result["session"]
    assert sessions[key]["result"] == result["outcome"] and details[key]["seed"] == "3"
    # What the page drew is the curve that was saved.
    assert curve(server.folder / result["files"]["curve"]) == (ended["spins"],
                                                               ended["balances"])
    # play with the saved record plays the very same session.
    again = tool("play", "--form-data", server.data / "form_data.txt", "--seed", 3, "--goal",
                 5, "--data-dir", server.folder / "again", "--json")
    assert again.returncode == 0, again.stderr
    played = json.loads(again.stdout)
    assert (played["outcome"], played["spins"], played["final_balance"]) == \
        (result["outcome"], result["spins"], result["final_balance"])


def test_stop_keeps_the_session_so_far_and_the_server_goes_on(server):
    status, answer = server.start(pace="0.02", seed="5",
                                  form={**FORM, "goal": "100000", "max_loss": "99"})
    assert status == 202
    server.wait(lambda d: d["session"] == answer["session"] and len(d["spins"]) > 5)
    assert server.start()[0] == 409                     # one session at a time
    assert server.stop()[0] == 202
    ended = server.wait_ended(answer["session"])
    assert ended["state"] == "stopped", ended
    assert ended["message"] == "Stopped from the page: the session so far was saved"
    result = ended["result"]
    sessions, details = records(server.data)
    assert sessions[result["session"]]["result"] == "Stopped by the user"
    assert details[result["session"]]["reason"] == \
        "the page's Stop button stopped the session before it ended"
    spins, balances = curve(server.folder / result["files"]["curve"])
    assert balances[-1] == result["final_balance"] and len(spins) > 5
    assert server.stop()[0] == 409                      # nothing plays now
    status, answer = server.start()
    assert status == 202 and server.wait_ended(answer["session"])["state"] == "ended"


@pytest.mark.parametrize("change, message", [
    ({"form": {**FORM, "option_menu_strategy": "Squares"}},
     "choose Graded Progression in the strategy selector"),
    ({"form": {**FORM, "goal": "ten"}}, "argument --goal: "),
    ({"form": {**FORM, "goal": "--data-dir=/"}}, "argument --goal: "),
    ({"form": {**FORM, "graded_progression_prog": "0"}}, "graded_progression_prog must be a "
                                                         "positive number of percent"),
    ({"form": {**FORM, "option_menu_graded_progression": "rm -rf /"}}, "must be one of the "
                                                                       "page's bet options"),
    ({"form": {**FORM, "../x": "1"}}, "the form's fields must be names of the page"),
    ({"form": {**FORM, "goal": ["5"]}}, "the form's fields must be names of the page"),
    ({"table": 99}, "choose one of the listed tables"),
    ({"table": "0"}, "choose one of the listed tables"),
    ({"balance": "20"}, "--max-loss"),
    ({"pace": "-1"}, "--pace must be from 0"),
    ({"seed": "x"}, "argument --seed"),
])
def test_a_refused_start_says_why_and_plays_nothing(server, change, message):
    before = server.state()["session"]
    status, answer = server.start(**change)
    assert status == 400 and message in answer["error"], answer
    assert server.state()["session"] == before


def test_a_start_that_is_not_json_is_refused(server):
    assert server.request("POST", "/api/start", b"form=1")[0] == 400
    assert server.request("POST", "/api/start", b"[1]")[0] == 400


# ----------------------------------------------------------------------------
# Ctrl-C

posix_only = pytest.mark.skipif(os.name == "nt", reason="sends SIGINT, which is POSIX")


@posix_only
def test_ctrl_c_while_idle_closes_the_server(tmp_path):
    # Without a display no browser is started (a text browser would take the
    # terminal and run no script); the server serves all the same.
    server = Server(tmp_path, browser=True)
    try:
        assert server.request("GET", "/")[0] == 200
        deadline = time.monotonic() + 30
        while len(server.out().splitlines()) < 3 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert server.out().splitlines()[2] == \
            f"No display to open a browser on: open {server.origin}/ in one."
        assert server.interrupt() == 130
        assert server.err() == "Stopped by the user: the server is closed\n"
    finally:
        server.close()


@posix_only
def test_ctrl_c_during_a_session_keeps_it_so_far_and_closes_the_server(tmp_path):
    server = Server(tmp_path)
    try:
        status, answer = server.start(pace="0.02", form={**FORM, "goal": "100000",
                                                         "max_loss": "99"})
        assert status == 202
        server.wait(lambda d: len(d["spins"]) > 5)
        assert server.interrupt() == 130
        assert server.err() == ("Stopped by the user: the session so far was saved; the "
                                "server is closed\n")
        sessions, details = records(server.data)
        [(key, record)] = sessions.items()
        assert record["result"] == "Stopped by the user"
        assert details[key]["reason"] == "Ctrl-C stopped the session before it ended"
    finally:
        server.close()


def test_a_port_in_use_is_a_plain_failure(tmp_path):
    import socket

    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        completed = tool("serve", "--no-browser", "--port", port, "--data-dir", tmp_path)
    assert completed.returncode == 1 and completed.stdout == ""
    assert completed.stderr.startswith(f"graded-progression: error: cannot listen on "
                                       f"127.0.0.1:{port}: ")
    assert len(completed.stderr.splitlines()) == 1
