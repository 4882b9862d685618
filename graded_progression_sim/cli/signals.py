"""The signals that stop the tool, and what the tool says of the one it heard.

Loaded before the tool answers Ctrl-C, so it imports nothing but ``_signal``
(the signal module's own import is slow).
"""

import _signal

#: The signals that ask the tool to stop, where the system has them: Ctrl-C;
#: Ctrl-Break or a closed console window (Windows); a polite kill (a service
#: manager's, say); a closed terminal. Each is answered as Ctrl-C is.
_STOP_NAMES = {getattr(_signal, name): name for name in ("SIGINT", "SIGBREAK", "SIGTERM",
                                                          "SIGHUP")
               if hasattr(_signal, name)}
STOP_SIGNALS = tuple(_STOP_NAMES)

#: The stop signal that stopped the tool, once one has.
heard = None


def stopped_by(number=None):
    """Who or what stopped the tool (``number``, or the signal it heard), for
    "Stopped by ...": the user for Ctrl-C and Ctrl-Break, else the signal."""
    number = heard if number is None else number
    if number in (None, _signal.SIGINT, getattr(_signal, "SIGBREAK", None)):
        return "the user"
    if number == getattr(_signal, "SIGHUP", None):
        return "SIGHUP (the terminal was closed)"
    return _STOP_NAMES.get(number, f"signal {number}")


def stop_cause(number=None):
    """What stopped a session, for "... stopped the session before it ended"."""
    number = heard if number is None else number
    if number == getattr(_signal, "SIGBREAK", None):
        return "Ctrl-Break or a closed console"
    if number in (None, _signal.SIGINT):
        return "Ctrl-C"
    return stopped_by(number)


def stop_status(number=None):
    """The exit status of a run stopped by ``number`` (or the signal heard):
    128 + the signal's number, as a shell gives it."""
    number = heard if number is None else number
    return 128 + (_signal.SIGINT if number is None else number)


def stop(number, frame):
    """The tool's handler of every stop signal: notes it and raises
    KeyboardInterrupt. One stop signal stops the tool; more while it cleans up
    and reports are not heard."""
    global heard
    heard = number
    for each in STOP_SIGNALS:
        _signal.signal(each, _signal.SIG_IGN)
    raise KeyboardInterrupt


class signals_held:
    """Holds back the stop signals (Ctrl-C, SIGBREAK, SIGTERM and SIGHUP, where
    the system has them) until the block is done: ``with signals_held(): ...``.

    Then each does what it would have done at once, now that the block's work
    is whole: the tool's handler raises KeyboardInterrupt (and notes the
    signal), Ctrl-C's default handler does the same, and another signal's
    default ends the process. Blocks may nest: an inner block hands what it
    held back to the enclosing one. A block that fails passes its exception on
    and nothing held back is answered. (A class rather than a generator: this
    module is loaded before Ctrl-C is answered, and imports nothing slow.)"""

    def __enter__(self):
        import threading

        self.received = []
        self.previous = {}
        if threading.current_thread() is not threading.main_thread():
            return None
        try:
            for number in STOP_SIGNALS:
                self.previous[number] = _signal.signal(
                    number, lambda n, frame: self.received.append(n))
        except BaseException:
            self._restore()
            raise
        return None

    def _restore(self):
        for number, handler in self.previous.items():
            _signal.signal(number, handler)

    def __exit__(self, kind, value, traceback):
        self._restore()
        if kind is not None:
            return False
        for number in dict.fromkeys(self.received):
            handler = self.previous[number]
            if callable(handler):
                # The handler the block held back: the tool's raises
                # KeyboardInterrupt; an enclosing block's only notes the signal.
                handler(number, None)
            elif handler == _signal.SIG_DFL:
                if number == _signal.SIGINT:
                    raise KeyboardInterrupt
                _signal.raise_signal(number)
        return False
