"""``serve``: the host page with the strategy's inputs, served on this machine,
whose Start button plays a paper session and draws its balance curve live.

The page is the one ``install-ui`` makes, held in memory, with the server's own
script and styles added. Start saves the form record as the host does (the
page's fields by name, one JSON object, into ``form_data.txt`` in the data
folder) and plays a session from it exactly as ``play --form-data`` does: the
same checks, the same table, the same files. The sessions play in the main
thread, one at a time, so that Ctrl-C stops a running one as it stops
``play`` (keeping the session so far) and then closes the server; the HTTP
side (``web.server``) answers the page from its own threads.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

from ..cli import signals
from ..cli.arguments import add_casinos_option, check_folder, load_casinos
from ..cli.errors import Failure, UsageError, one_line
from ..cli.output import Output, shown, write_together
from ..cli.parser import ArgumentParser, add_command
from ..cli.play_options import PACE_LIMIT, add_play_options, check
from ..files import DEFAULT_DATA
from ..host_runs.live_session import Play, PlayHost
from ..readings.amounts import number, plain
from ..shared_constants import STRATEGY
from ..web.server import PageServer, check_address

PAGE_FILES = ("index.html", "scripts.js", "styles.css")
OWN_FILES = ("serve.js", "serve.css")
OWN_PAGE = Path(__file__).resolve().parent.parent / "web" / "page"
#: The file the host saves the page's form into, here in the data folder.
FORM_FILE = "form_data.txt"
#: The default seconds a spin takes in the page: slow enough to watch the curve grow.
DEFAULT_PACE = 0.05

#: A form record's field names and values, as the page's form has them.
FIELD_NAME = re.compile(r"[A-Za-z0-9_]{1,64}")
FIELD_LIMIT, VALUE_LIMIT = 64, 1000
#: How often the main thread looks for a session to play (and hears Ctrl-C on Windows).
IDLE_WAIT = 0.2


def register(commands):
    parser = add_command(
        commands, "serve", run,
        help="open the host page in a browser and play sessions from it",
        description="Serves the host page with the strategy's inputs (as install-ui makes it) "
                    f"on {'127.0.0.1'} only and opens it in the browser. Its Start button saves "
                    "the form record as the host does (form_data.txt in the data folder) and "
                    "plays a paper session from it as 'play --form-data' does, drawing the "
                    "balance curve live; Stop stops the session and keeps it so far. Ctrl-C "
                    "closes the server, keeping a running session so far.")
    parser.add_argument("--port", type=int, default=0, metavar="N",
                        help="the port to listen on (default: a free one)")
    parser.add_argument("--bind", "--host", default="127.0.0.1", metavar="ADDRESS",
                        help="only 127.0.0.1 (or localhost): the page is for this machine alone")
    parser.add_argument("--no-browser", action="store_true",
                        help="print the page's address without opening a browser")
    parser.add_argument("--pace", type=number, default=DEFAULT_PACE, metavar="SECONDS",
                        help=f"the page's seconds per spin to start with (default {DEFAULT_PACE})")
    parser.add_argument("--to", default="player@example.com", metavar="ADDRESS",
                        help="recipient of the report e-mails (default player@example.com)")
    parser.add_argument("--max-spins", type=int, default=100000, metavar="N",
                        help="cut a session short after this many spins (default 100000)")
    add_casinos_option(parser)
    parser.add_argument("--data-dir", default=DEFAULT_DATA, metavar="DIR",
                        help=f"folder for the form record, curves, records and e-mails "
                             f"(default ./{DEFAULT_DATA})")
    return parser


# ----------------------------------------------------------------------------
# The page

def installed_page():
    """The host page's files with the strategy installed, as ``install-ui``
    writes them, and the server's own two files: name -> bytes."""
    with tempfile.TemporaryDirectory(prefix="graded-progression-serve-") as staging:
        folder = Path(staging) / "page"
        done = subprocess.run([sys.executable, "-m", "graded_progression_sim", "install-ui",
                               str(folder)], capture_output=True, text=True)
        if done.returncode != 0:
            detail = done.stderr.strip().splitlines()
            raise Failure(one_line("cannot make the host page: "
                                   + (detail[-1] if detail else "install-ui failed")))
        files = {name: (folder / name).read_bytes() for name in PAGE_FILES}
    for name in OWN_FILES:
        files[name] = (OWN_PAGE / name).read_bytes()
    page = files["index.html"].decode("utf-8")
    for closing, added in (("</head>", '    <link rel="stylesheet" href="serve.css">\n    '),
                           ("</body>", '    <script src="serve.js"></script>\n    ')):
        if page.count(closing) != 1:
            raise Failure(f"the host page has no single {closing} to add the server's files at")
        page = page.replace(closing, added + closing)
    files["index.html"] = page.encode("utf-8")
    return files


# ----------------------------------------------------------------------------
# The sessions

class StopAsked(KeyboardInterrupt):
    """The page's Stop button: the session stops as with Ctrl-C, and keeps what it played."""


class StoppableHost(PlayHost):
    """The simulated casino that stops the session, before its next round, once asked to."""

    def __init__(self, stop_asked, *args):
        super().__init__(*args)
        self.stop_asked = stop_asked

    def can_I_bet(self, casino, table, bet):
        if self.stop_asked.is_set():
            raise StopAsked
        return super().can_I_bet(casino, table, bet)


class SessionOutput(Output):
    """The session's lines go to the server's standard output, as play prints
    them; its JSON document is kept for the page."""

    def __init__(self):
        super().__init__(None)
        self.quiet = True          # no progress bar among the server's lines
        self.document = None

    def emit(self, document):
        self.document = document


def served_play(stop_asked):
    """A ``Play`` that the page can stop and whose stop names the page's Stop button."""

    class ServedPlay(Play):
        def make_host(self, casinos, outputs, stakes, pockets):
            return StoppableHost(stop_asked, casinos, outputs, stakes, pockets)

        def stop_cause(self):
            if stop_asked.is_set() and signals.heard is None:
                return "the page's Stop button"
            return super().stop_cause()

    return ServedPlay


def play_parser():
    """A parser of play's options alone: a session from the page is read as
    play's options, with play's defaults."""
    parser = ArgumentParser(prog="graded-progression play")
    add_play_options(parser)
    return parser


def _text(body, key, what):
    value = body.get(key, "")
    if isinstance(value, bool) or not isinstance(value, (str, int, float)):
        raise UsageError(f"{what} must be a number, not {json.dumps(value)}")
    return str(value).strip()


class Sessions:
    """The page's calls, answered from the HTTP threads, and the sessions they
    start, played in the main thread (``serve_forever``)."""

    def __init__(self, args, casinos, folder):
        self.args, self.casinos, self.folder = args, casinos, folder
        self.tables = list(casinos)
        self.lock = threading.Lock()
        self.wake = threading.Event()
        self.stop_asked = threading.Event()
        self.count = 0            # sessions started, the current one's number
        self.pending = None       # the checked session waiting for the main thread
        self.busy = False         # a session is waiting or playing
        self.play = None          # the session playing or played last, for its curve
        self.phase = "idle"
        self.message = None
        self.result = None
        self.setup_document = self._setup()

    def _setup(self):
        from ..casinos import ESTIMATE_TABLE

        keys = [spec.key for spec in self.tables]
        defaults = play_parser()
        return {"strategy": STRATEGY,
                "tables": [spec.describe() for spec in self.tables],
                "table": keys.index(ESTIMATE_TABLE) if ESTIMATE_TABLE in keys else 0,
                "balance": plain(defaults.get_default("balance")),
                "pace": plain(self.args.pace),
                "pace_limit": PACE_LIMIT}

    # The page's calls: (status, JSON document).
    def setup(self, query):
        return 200, self.setup_document

    def state(self, query):
        try:
            session = int(query.get("session", "0"))
            since = max(0, int(query.get("from", "0")))
        except ValueError:
            return 400, {"error": "session and from are whole numbers"}
        with self.lock:
            document = {"session": self.count, "state": self.phase, "message": self.message,
                        "result": self.result}
            play = self.play
        if session != document["session"]:
            since = 0
        spins, balances = [], []
        if play is not None:
            plan = play.plan
            document.update(start=plan.start, target=plan.target, floor=plan.floor,
                            currency=plan.spec.currency, table=plan.spec.describe(),
                            bet=plan.bet, percentage=plan.percentage, seed=plan.args.seed)
            views = play.session.outputs.views
            if views:
                view = views[-1]
                # The strategy's own lists, growing as it plays: the new part
                # copied as it stands, the spins and their balances alike.
                spins = view.spins[since:]
                balances = view.balances[since:since + len(spins)]
                spins = spins[:len(balances)]
        document.update(since=since, spins=spins, balances=balances)
        return 200, document

    def start(self, body):
        if not isinstance(body, dict):
            return 400, {"error": "the start call sends one JSON object"}
        with self.lock:
            if self.busy:
                return 409, {"error": "a session is playing: stop it first"}
            try:
                checked = self.check(body)
            except UsageError as error:
                return 400, {"error": one_line(error)}
            except Failure as failure:
                return 500, {"error": one_line(failure)}
            self.count += 1
            self.pending, self.busy, self.play = checked, True, None
            self.phase, self.message, self.result = "starting", None, None
            self.stop_asked.clear()
        self.wake.set()
        return 202, {"session": self.count}

    def stop(self, body):
        with self.lock:
            if not self.busy:
                return 409, {"error": "no session is playing"}
            self.stop_asked.set()
        return 202, {"session": self.count}

    # Checks, in the HTTP thread, before a session is handed over.
    def check(self, body):
        form = body.get("form")
        if not isinstance(form, dict) or not form:
            raise UsageError("the page sent no form")
        if len(form) > FIELD_LIMIT:
            raise UsageError(f"the form has more than {FIELD_LIMIT} fields")
        for name, value in form.items():
            if not FIELD_NAME.fullmatch(name) or not isinstance(value, str) \
                    or len(value) > VALUE_LIMIT:
                raise UsageError("the form's fields must be names of the page with their "
                                 "texts")
        if form.get("option_menu_strategy") != STRATEGY:
            raise UsageError(f"choose {STRATEGY} in the strategy selector: the page plays "
                             "only it")
        table = body.get("table")
        if isinstance(table, bool) or not isinstance(table, int) \
                or not 0 <= table < len(self.tables):
            raise UsageError("choose one of the listed tables")
        spec = self.tables[table]
        options = [("--base-unit", _text(form, "base_bet", "the base bet")),
                   ("--goal", _text(form, "goal", "the goal")),
                   ("--max-loss", _text(form, "max_loss", "the loss limit")),
                   ("--balance", _text(body, "balance", "the balance")),
                   ("--pace", _text(body, "pace", "the pace"))]
        seed = _text(body, "seed", "the seed")
        if seed:
            options.append(("--seed", seed))
        options += [("--casino", spec.casino), ("--table", spec.table),
                    ("--currency", spec.currency), ("--to", self.args.to),
                    ("--max-spins", str(self.args.max_spins)),
                    ("--data-dir", str(self.folder))]
        if self.args.casinos is not None:
            options.append(("--casinos", self.args.casinos))
        record = self.folder / FORM_FILE
        options.append(("--form-data", shown(record)))
        # Each value is joined to its option: a value is never read as an option.
        argv = ["--no-window"] + [f"{option}={value}" for option, value in options]
        args = play_parser().parse_args(argv)
        # The host saves the page's form as it is, keyed by the fields' names.
        try:
            write_together([(record, json.dumps(form).encode("ascii"))])
        except OSError as error:
            raise Failure(f"cannot save the form record {shown(record)}: "
                          f"{error.strerror or error}") from None
        return args, check(args, self.casinos)

    # The main thread.
    def serve_forever(self):
        while True:
            self.wake.wait(IDLE_WAIT)
            with self.lock:
                self.wake.clear()
                job, self.pending = self.pending, None
            if job is not None:
                self.run_session(*job)

    def run_session(self, args, checked):
        if self.stop_asked.is_set():
            self.ended("stopped", "Stopped from the page before the first spin: nothing was "
                                  "saved")
            return
        output = SessionOutput()
        try:
            play = served_play(self.stop_asked)(args, output, self.casinos, *checked)
        except (UsageError, Failure) as error:
            self.ended("failed", one_line(error))
            return
        with self.lock:
            self.play, self.phase = play, "running"
        try:
            play.play()
        except Failure as failure:
            message = one_line(failure)
            if failure.status == 130 and signals.heard is not None:
                # Ctrl-C: the session so far is kept, and the server closes.
                self.ended("stopped", message, output.document)
                raise
            if failure.status == 130:
                # The page's Stop button: the session so far is kept, the server goes on.
                message = message.replace("Stopped by the user", "Stopped from the page")
            print(message, file=sys.stdout if failure.status == 130 else sys.stderr, flush=True)
            self.ended("stopped" if failure.status == 130 else "failed", message,
                       output.document)
            return
        except BaseException:
            self.ended("failed", "the server was stopped", output.document)
            raise
        self.ended("ended", None, output.document)

    def ended(self, state, message, document=None):
        result = None
        if document is not None:
            result = {key: document[key] for key in ("session", "outcome", "reason", "spins",
                                                     "final_balance", "currency", "bet",
                                                     "percentage", "seed", "cut_short",
                                                     "stopped")}
            result["files"] = {name: shown(path) for name, path in document["files"].items()}
        sys.stdout.flush()
        with self.lock:
            self.phase, self.message, self.result = state, message, result
            self.busy = False


def has_display():
    """Whether a browser can show a window here: on Windows and macOS, and
    elsewhere where an X or Wayland display is named."""
    return os.name == "nt" or sys.platform == "darwin" or any(
        os.environ.get(name) for name in ("DISPLAY", "WAYLAND_DISPLAY"))


def open_browser(url, output):
    """Opens the page in the user's browser, from a thread of its own: a
    browser that the system starts in the terminal and waits for would hold
    up the sessions. Without a display none is opened (a text browser runs no
    script)."""
    if not has_display():
        output.line(f"No display to open a browser on: open {url} in one.")
        output.stdout.flush()
        return

    def opening():
        import webbrowser

        try:
            opened = webbrowser.open(url)
        except Exception:
            opened = False
        if not opened:
            print(f"No browser could be opened: open {url} in one.", flush=True)

    threading.Thread(target=opening, name="serve-browser", daemon=True).start()


def run(args, output):
    try:
        check_address(args.bind.strip())
    except ValueError as error:
        raise UsageError(f"--bind: {error}") from None
    if not 0 <= args.port <= 65535:
        raise UsageError(f"--port must be from 0 (a free port) to 65535, not {args.port}")
    if not 0 <= args.pace <= PACE_LIMIT:
        raise UsageError(f"--pace must be from 0 to {PACE_LIMIT:,} seconds a spin, not "
                         f"{args.pace:g}")
    if args.max_spins < 1:
        raise UsageError(f"--max-spins must be at least 1, not {args.max_spins}")
    casinos = load_casinos(args.casinos)
    folder = check_folder(args.data_dir, "--data-dir")
    files = installed_page()
    sessions = Sessions(args, casinos, folder)
    try:
        server = PageServer(args.port, files, sessions)
    except OSError as error:
        raise Failure(f"cannot listen on 127.0.0.1:{args.port}: "
                      f"{error.strerror or error}") from None
    thread = threading.Thread(target=server.serve_forever, name="serve-http", daemon=True)
    thread.start()
    try:
        output.line(f"Serving the host page with {STRATEGY} at {server.url}")
        output.line(f"Sessions are saved in {shown(folder)}; Ctrl-C closes the server.")
        output.stdout.flush()
        if not args.no_browser:
            open_browser(server.url, output)
        sessions.serve_forever()
    except KeyboardInterrupt:
        raise Failure(f"Stopped by {signals.stopped_by()}: the server is closed",
                      130) from None
    except Failure as failure:
        if failure.status == 130:
            raise Failure(f"{one_line(failure)}; the server is closed", 130) from None
        raise
    finally:
        server.shutdown()
        server.server_close()
