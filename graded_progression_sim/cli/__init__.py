"""graded-progression: paper trading with the Graded Progression strategy.

The commands live in ``graded_progression_sim.commands``, one module each,
registered here by name (see ``COMMANDS``). ``main`` turns what can go wrong
into one line on standard error and an exit status:

    0    the command did its work (whatever a session's outcome)
    1    it failed: the strategy, the casino list, the disk or the folder
    2    refused input, before anything was done or written
    130  stopped with Ctrl-C; 128 + n for the other stop signals (SIGTERM 143,
         SIGHUP 129, and on Windows SIGBREAK, Ctrl-Break or a closed console, 149)
"""

# Only what answering Ctrl-C needs is imported before main() answers it (the
# signal module's own import is slow: _signal is what it wraps); the rest comes
# after, so that a Ctrl-C right at the start gets the tool's answer.
import _signal
import sys

from . import signals as stop_signals
from .signals import STOP_SIGNALS, stop_status, stopped_by

PROG = "graded-progression"

#: The commands in the order of --help: modules of graded_progression_sim.commands,
#: each with a ``register(commands)`` function.
COMMANDS = ("play", "estimate", "optimal", "odds", "ladder", "campaign", "map", "report", "tables",
            "install_ui", "serve")


def version():
    try:
        from importlib.metadata import version as installed

        return installed("graded-progression")
    except Exception:
        return "unknown"


def _version_action():
    import argparse

    class VersionAction(argparse.Action):
        """--version: the installed version, looked up only when asked for."""

        def __init__(self, option_strings, dest=argparse.SUPPRESS, default=argparse.SUPPRESS,
                     help="show the version and exit"):
            super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

        def __call__(self, parser, namespace, values, option_string=None):
            print(f"{PROG} {version()}")
            parser.exit()

    return VersionAction


def build_parser(argv=None):
    """The command line's parser. Given the arguments, it holds only the command
    that they name first, when they name one: a command's module, and what it
    imports, is loaded only when that command runs (or --help lists them all)."""
    import importlib

    from .parser import ArgumentParser

    parser = ArgumentParser(
        prog=PROG,
        description="Paper trading with the Graded Progression roulette strategy: play it on "
                    "a simulated casino table, estimate its chance, find its best base unit, "
                    "list the tables, or install its inputs into a copy of the host page.")
    parser.add_argument("--version", action=_version_action())
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    names = COMMANDS
    named = {name.replace("_", "-"): name for name in COMMANDS}   # as typed: install-ui
    if argv and argv[0] in named:
        names = (named[argv[0]],)
    for name in names:
        importlib.import_module(f"..commands.{name}", __package__).register(commands)
    parser.command_parsers = commands.choices     # name -> the command's parser
    return parser


def _error(message, status, hint=None):
    from .errors import one_line

    sys.stdout.flush()
    text = f"{PROG}: error: {one_line(message)}"
    if hint:
        text += f" (see '{hint} --help')"
    print(text, file=sys.stderr, flush=True)
    return status


def _misplaced_option(argv, parser):
    """A command's option written before the command (``--json tables``): the
    error says where it goes, where argparse would only call it unknown."""
    if not argv or not argv[0].startswith("-") or argv[0] in ("-h", "--help", "--version"):
        return None
    from .errors import UsageError

    option = argv[0].split("=", 1)[0]
    names = parser.command_parsers
    owners = [name for name, command in names.items()
              if option in command._option_string_actions]
    if not owners:
        return None          # no command's option: argparse's own error says so
    command = next((word for word in argv if word in names), None)
    if command is None:
        return UsageError(f"{option} is an option of a command: write it after the command's "
                          f"name, as in '{PROG} {owners[0]} {option}'", PROG)
    if command not in owners:
        return UsageError(f"{option} is not an option of {command}; it belongs to "
                          f"{', '.join(owners)}", names[command].prog)
    return UsageError(f"{option} goes after the command: write '{PROG} {command} {option}' "
                      f"(options follow the command they belong to)", names[command].prog)


def _run(argv):
    from .errors import UsageError

    argv = sys.argv[1:] if argv is None else list(argv)
    parser = build_parser(argv)
    misplaced = _misplaced_option(argv, parser)
    if misplaced is not None:
        return _error(misplaced, 2, misplaced.prog)
    try:
        args, extra = parser.parse_known_args(argv)
        if extra:
            raise UsageError(f"unrecognized arguments: {' '.join(extra)}",
                             args.command_parser.prog)
    except UsageError as error:
        return _error(error, 2, error.prog or PROG)
    from .output import Output

    try:
        return args.run(args, Output(args))
    except UsageError as error:
        return _error(error, 2, args.command_parser.prog)


#: Windows' console events that end the process once its handlers return: the
#: console window closed, the user logging off, the system shutting down.
CONSOLE_CLOSING = (2, 5, 6)      # CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT
#: How long a closing console waits for the tool (the system ends the process
#: after its own grace, some seconds, in any case).
CLOSE_WAIT_SECONDS = 20


def console_event(event, interrupt, finished):
    """Answers a Windows console event, in the thread the system runs it in:
    True when it was handled here, False to pass it on.

    Ctrl-C and Ctrl-Break go on to the C runtime's handler, which makes them
    SIGINT and SIGBREAK. A closing console would become SIGBREAK there too,
    but the process ends as soon as a handler returns, before the tool's
    handler has run in the main thread; so here it is raised as SIGBREAK in
    the main thread (``interrupt``), and the event waits until the tool has
    finished (``finished(timeout)``: the session so far saved)."""
    if event not in CONSOLE_CLOSING:
        return False
    interrupt()
    finished(CLOSE_WAIT_SECONDS)
    return True


_console_handlers = []


def _hold_closing_console():
    """On Windows, a closing console answered as Ctrl-Break is (see
    ``console_event``); returns what ends it, or None where it cannot be set."""
    if not hasattr(_signal, "SIGBREAK"):
        return None
    try:
        import _thread
        import ctypes
        from ctypes import wintypes

        set_handler = ctypes.WinDLL("kernel32", use_last_error=True).SetConsoleCtrlHandler
    except (ImportError, OSError, AttributeError):
        return None
    done = _thread.allocate_lock()
    done.acquire()
    routine = ctypes.WINFUNCTYPE(wintypes.BOOL, wintypes.DWORD)
    set_handler.argtypes = (routine, wintypes.BOOL)
    set_handler.restype = wintypes.BOOL

    def answer(event):
        return console_event(event, lambda: _thread.interrupt_main(_signal.SIGBREAK),
                             lambda timeout: done.acquire(timeout=timeout))

    handler = routine(answer)
    if not set_handler(handler, True):
        return None
    # Kept for the process's life: the system may still be running it when the
    # tool is done.
    _console_handlers.append(handler)

    def release():
        done.release()
        set_handler(handler, False)

    return release


def program():
    """The ``graded-progression`` program: ``main``, after which the work is
    done and its outcome reported, so that a Ctrl-C while the interpreter shuts
    down (its worker pools and libraries closing, some tenths of a second)
    changes nothing any more: it is not heard, rather than ending the process
    by the signal with the exit status of a stopped run."""
    # NumPy's maths library starts a thread per core when it loads (a tenth of
    # a second on a busy machine); the tool's arrays are one-dimensional work
    # that one thread does. A count the user set is kept.
    import os

    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    return main(exiting=True)


def main(argv=None, *, exiting=False):
    # Only the main thread answers signals (and may set their handlers); the
    # threading module is not imported for asking, as it is slow to import.
    stop_signals.heard = None
    previous = {}
    try:
        for number in STOP_SIGNALS:
            # A stop signal other than Ctrl-C that the tool was started to
            # ignore (under nohup, say) stays ignored.
            if number != _signal.SIGINT and _signal.getsignal(number) == _signal.SIG_IGN:
                continue
            previous[number] = _signal.signal(number, stop_signals.stop)
        in_charge = True
    except ValueError:
        in_charge = False
    from .streams import ReaderGone, standard_descriptors

    closing = None
    if in_charge:
        standard_descriptors()
        closing = _hold_closing_console()
    streams = sys.stdout, sys.stderr
    sys.stdout, sys.stderr = ReaderGone(sys.stdout), ReaderGone(sys.stderr)
    try:
        status = _main(argv)
        if status == 130:
            status = stop_status()
        sys.stdout.flush()
        failure = sys.stdout.failure
        stopped = stop_signals.heard is not None
        if failure is not None and (status == 0 or stopped):
            # The work is done (a session played is saved); its output is not.
            # A stopped run keeps the status of its stop (a closed terminal
            # takes the output with it).
            error = _error(f"cannot write to the standard output: "
                           f"{failure.strerror or failure}", 1)
            status = status if stopped else error
        for stream, what in ((sys.stdout, "standard output"), (sys.stderr, "standard error")):
            note = stream.unshown_note(what)
            if note is not None:
                print(f"{PROG}: note: {note}", file=sys.stderr, flush=True)
        return status
    finally:
        # After a stop signal the tool is on its way out: further ones stay unheard.
        for number, handler in previous.items():
            if _signal.getsignal(number) is stop_signals.stop:
                _signal.signal(number, _signal.SIG_IGN if exiting else handler)
        sys.stdout.flush()
        sys.stderr.flush()
        sys.stdout, sys.stderr = streams
        if closing is not None:
            closing()         # the work is done: a closing console may end the process


def _stopped():
    sys.stdout.flush()
    print(f"Stopped by {stopped_by()}", file=sys.stderr, flush=True)
    return 130


def _main(argv):
    try:
        # The commands are imported only now, with Ctrl-C already answered.
        from .errors import Failure, one_line
    except KeyboardInterrupt:
        return _stopped()
    try:
        return _run(argv)
    except Failure as failure:
        if failure.status == 130:
            sys.stdout.flush()
            print(one_line(failure), file=sys.stderr, flush=True)
            return 130
        return _error(failure, failure.status)
    except KeyboardInterrupt:
        return _stopped()
    except BrokenPipeError:
        # A reader that went away (a pager or head closed) is not the tool's
        # failure: what it did stays done.
        return 0
    except OSError as error:
        where = f" {error.filename}" if error.filename else ""
        return _error(f"cannot use{where}: {error.strerror or error}", 1)
