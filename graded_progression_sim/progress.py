"""A one-line progress display for work that runs longer than a second.

It draws only on a terminal, waits a second before its first line and redraws
at most ten times a second; off a terminal it stays silent, so that piped
output holds only the results.
"""

import sys
import time

DELAY = 1.0
INTERVAL = 0.1


class Progress:
    def __init__(self, label, *, total=None, stream=None, clock=time.monotonic):
        self.label = label
        self.total = total
        self.stream = stream if stream is not None else sys.stderr
        self.clock = clock
        self.enabled = bool(getattr(self.stream, "isatty", lambda: False)())
        self.done = 0
        self._start = clock()
        self._last = None
        self._width = 0

    def advance(self, count=1, detail=""):
        self.done += count
        self.show(detail)

    def show(self, detail=""):
        if not self.enabled:
            return
        now = self.clock()
        if now - self._start < DELAY or (self._last is not None and now - self._last < INTERVAL):
            return
        self._last = now
        parts = [self.label]
        if self.total:
            parts.append(f"{self.done}/{self.total} ({100 * self.done / self.total:.0f}%)")
        elif self.done:
            parts.append(str(self.done))
        if detail:
            parts.append(detail)
        parts.append(f"{now - self._start:.0f}s")
        line = "  ".join(parts)
        self.stream.write("\r" + line.ljust(self._width))
        self.stream.flush()
        self._width = len(line)

    def finish(self):
        """Clears the line, if one was drawn."""
        if self._width:
            self.stream.write("\r" + " " * self._width + "\r")
            self.stream.flush()
            self._width = 0
