"""The progress bar of long work, on standard error.

With a total it shows the share done, the count of the total, the rate and the
time left; without, the count and the rate, and a status text of its own. It
draws only when enabled (a terminal, no --quiet): otherwise nothing is written,
so that redirected output holds only the results.
"""

import os


def _columns(stream):
    try:
        return os.get_terminal_size(stream.fileno()).columns
    except (AttributeError, ValueError, OSError):
        return 0


class Progress:
    def __init__(self, unit, *, total=None, stream, enabled, clock=None):
        self.done = 0
        self._bar = None
        self._stream = stream
        if enabled:
            from tqdm import tqdm

            # A terminal that tells no size (0 by 0) gets the usual 80 by 24.
            width = {} if _columns(stream) else {"ncols": 80, "nrows": 24}
            self._bar = tqdm(total=total, unit=f" {unit}", file=stream, leave=False,
                             dynamic_ncols=not width, mininterval=0.1, smoothing=0.1, **width,
                             bar_format=None if total else
                             "{n_fmt}{unit} [{elapsed}, {rate_fmt}]{postfix}")
            if clock is not None:
                # tqdm reads its clock from this attribute.
                self._bar._time = clock
                self._bar.start_t = self._bar.last_print_t = clock()

    @property
    def enabled(self):
        return self._bar is not None

    def advance(self, count=1, status=None):
        self.done += count
        if self._bar is not None:
            if status is not None:
                self._bar.set_postfix_str(status, refresh=False)
            self._bar.update(count)

    def write(self, text):
        """A line above the bar."""
        if self._bar is not None:
            self._bar.write(text, file=self._stream)
        else:
            print(text, file=self._stream, flush=True)

    def finish(self):
        """Takes the bar off the terminal."""
        if self._bar is not None:
            self._bar.close()
            self._bar = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.finish()
