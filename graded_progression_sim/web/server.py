"""The web side of ``serve``: a small HTTP server on the loopback address that
answers a fixed table of routes and nothing else.

- It listens on 127.0.0.1 only; no other address can be asked for.
- Every answer is one of the routes below: the page's files, held in memory
  from the start (no request reaches the file system), and the session's three
  calls. Any other path, a query on a path that takes none, or a request
  target that is not a plain path is refused.
- The Host header must name the loopback address or ``localhost`` with the
  server's port, so that a page of another site whose name was pointed at
  127.0.0.1 (DNS rebinding) gets nothing.
- A POST must come from the page itself: its Origin is this server's, its
  body JSON (a cross-site form cannot send that) and small.

What a request asks is handed, as parsed JSON, to the ``app``: nothing of a
request is ever run, and nothing names a file.
"""

import http.server
import json
import sys
from urllib.parse import parse_qs, urlsplit

LOOPBACK = "127.0.0.1"
#: The names under which a browser on this machine reaches the server.
LOOPBACK_NAMES = ("127.0.0.1", "localhost")
#: The largest body a POST may have.
BODY_LIMIT = 64 * 1024

TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".css": "text/css; charset=utf-8"}

#: The page's files by path; "/" is the page.
FILE_ROUTES = {"/": "index.html", "/index.html": "index.html", "/scripts.js": "scripts.js",
               "/styles.css": "styles.css", "/serve.js": "serve.js", "/serve.css": "serve.css"}
#: The session's calls: (method, path) -> the app's method.
CALL_ROUTES = {("GET", "/api/setup"): "setup", ("GET", "/api/state"): "state", ("POST", "/api/start"): "start",
               ("POST", "/api/stop"): "stop"}
#: The query parameters each path takes (none where not named).
QUERIES = {"/api/state": {"session", "from"}}

#: Sent with every answer: nothing is cached, sniffed, framed or fetched from elsewhere.
SAFE_HEADERS = (
    ("Cache-Control", "no-store"),
    ("X-Content-Type-Options", "nosniff"),
    ("X-Frame-Options", "DENY"),
    ("Referrer-Policy", "no-referrer"),
    ("Content-Security-Policy", "default-src 'self'; object-src 'none'; base-uri 'none'; "
                                "form-action 'self'; frame-ancestors 'none'"),
)


class Refused(Exception):
    """A request the server does not answer: its status and why."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def check_address(address):
    """The one address the server listens on; any other is refused (ValueError)."""
    if address not in (LOOPBACK, "localhost"):
        raise ValueError(f"serves on {LOOPBACK} only, not on {address}: the page plays "
                         "sessions and writes files, and is for this machine alone")
    return LOOPBACK


def allowed_hosts(port):
    """The Host header values that name this server."""
    return {f"{name}:{port}" for name in LOOPBACK_NAMES}


def route(method, target, port, headers):
    """What a request asks for, or Refused: ``("file", name)`` or
    ``("call", app method, query)``. ``headers`` is a mapping with the
    request's headers (any case)."""
    host = (headers.get("Host") or "").strip().lower()
    if host not in allowed_hosts(port):
        raise Refused(421, f"this server answers only as {LOOPBACK}:{port} or "
                           f"localhost:{port}")
    if not target.startswith("/") or target.startswith("//"):
        raise Refused(400, "the request must name a path of this server")
    parts = urlsplit(target)
    path, query = parts.path, parts.query
    allowed = QUERIES.get(path, set())
    try:
        fields = parse_qs(query, keep_blank_values=True, max_num_fields=len(allowed) or 1,
                          strict_parsing=True) if query else {}
    except ValueError:
        raise Refused(400, f"{path} takes no such query") from None
    if set(fields) - allowed or any(len(values) != 1 for values in fields.values()):
        raise Refused(400, f"{path} takes no such query")
    if method == "POST":
        origin = headers.get("Origin")
        if origin is None or origin.strip().lower() != f"http://{host}":
            raise Refused(403, "a POST must come from the page of this server")
        kind = (headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if kind != "application/json":
            raise Refused(415, "a POST must send JSON")
    if (method, path) in CALL_ROUTES:
        return ("call", CALL_ROUTES[method, path], {k: v[0] for k, v in fields.items()})
    if method in ("GET", "HEAD") and path in FILE_ROUTES:
        return ("file", FILE_ROUTES[path])
    if path in FILE_ROUTES or any(path == p for _, p in CALL_ROUTES):
        raise Refused(405, f"{path} does not take {method}")
    raise Refused(404, f"{path} is not a page of this server")


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "graded-progression"
    sys_version = ""
    protocol_version = "HTTP/1.1"
    # A connection that sends nothing for this long is closed (a browser opens another).
    timeout = 60

    def log_message(self, format, *args):
        # The terminal shows the sessions, not every poll of the page.
        pass

    def do_GET(self):
        self.answer("GET")

    def do_HEAD(self):
        self.answer("HEAD")

    def do_POST(self):
        self.answer("POST")

    def answer(self, method):
        server = self.server
        try:
            what = route(method, self.path, server.port, self.headers)
            if what[0] == "file":
                name = what[1]
                self.send(200, server.files[name], TYPES[name[name.rindex("."):]],
                          body=method != "HEAD")
                return
            _, call, query = what
            body = self.read_body() if method == "POST" else None
            status, document = getattr(server.app, call)(body if method == "POST" else query)
            self.send(status, json.dumps(document).encode("utf-8"), "application/json")
        except Refused as refused:
            if method == "POST":
                self.close_connection = True
            self.refuse(refused.status, str(refused))
        except Exception as error:
            # The server's own fault: the page hears of it, and the server goes on.
            message = " ".join(f"{type(error).__name__}: {error}".split())
            print(f"graded-progression serve: {self.command} {self.path}: {message}",
                  file=sys.stderr, flush=True)
            self.close_connection = True
            self.refuse(500, message)

    def refuse(self, status, message):
        self.send(status, json.dumps({"error": message}).encode("utf-8"), "application/json")

    def read_body(self):
        length = self.headers.get("Content-Length")
        if self.headers.get("Transfer-Encoding") or length is None or not length.isdigit():
            raise Refused(411, "a POST must say its length")
        if int(length) > BODY_LIMIT:
            raise Refused(413, f"a POST's body may hold at most {BODY_LIMIT} bytes")
        data = self.rfile.read(int(length))
        try:
            return json.loads(data.decode("utf-8")) if data else {}
        except (UnicodeDecodeError, ValueError):
            raise Refused(400, "the body is not JSON") from None

    def send(self, status, data, kind, *, body=True):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        for name, value in SAFE_HEADERS:
            self.send_header(name, value)
        self.end_headers()
        if body:
            self.wfile.write(data)


class PageServer(http.server.ThreadingHTTPServer):
    """The server of one page: ``files`` by name (bytes) and the ``app`` whose
    ``setup(query)``, ``state(query)``, ``start(body)`` and ``stop(body)`` answer the calls with
    (status, JSON document)."""

    daemon_threads = True
    # A browser keeps its connections open: closing the server does not wait for them.
    block_on_close = False
    # Another program may not take the port over while the page uses it.
    allow_reuse_address = False

    def __init__(self, port, files, app):
        self.files = dict(files)
        self.app = app
        super().__init__((LOOPBACK, port), Handler)
        self.port = self.server_address[1]

    @property
    def url(self):
        return f"http://{LOOPBACK}:{self.port}/"
