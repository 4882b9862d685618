"""A command's output: results on standard output (text or one JSON object),
notes and the progress bar on standard error, only on a terminal and without
``--quiet``; and the files that come with an answer, written all together."""

import json
import sys
from decimal import Decimal

from ..files import writing
from ..files.names import brief, shown  # noqa: F401 (paths as the messages show them)
from .errors import Failure, one_line
from .signals import signals_held


class Output:
    """Where a command's results, notes and progress go.

    Results go to standard output, as text lines or, with ``--json``, as one
    JSON object. Notes and the progress bar go to standard error, and only when
    it is a terminal and ``--quiet`` was not given.
    """

    def __init__(self, args=None, *, stdout=None, stderr=None):
        self.json = bool(getattr(args, "json", False))
        self.quiet = bool(getattr(args, "quiet", False))
        self.stdout = stdout if stdout is not None else sys.stdout
        self.stderr = stderr if stderr is not None else sys.stderr
        self._progress = None

    @property
    def interactive(self):
        if self.quiet:
            return False
        isatty = getattr(self.stderr, "isatty", None)
        try:
            return bool(isatty and isatty())
        except ValueError:  # a closed stream
            return False

    def line(self, text=""):
        """A line of the text results (none with --json)."""
        if not self.json:
            print(text, file=self.stdout)

    def lines(self, texts):
        for text in texts:
            self.line(text)

    def emit(self, document):
        """The JSON results (only with --json)."""
        if self.json:
            from .streams import encodable

            text = json.dumps(document, ensure_ascii=False, indent=2, default=_json_value)
            if not encodable(text, self.stdout):
                # Escapes keep every character where the output's encoding
                # (a Windows code page) lacks one.
                text = json.dumps(document, ensure_ascii=True, indent=2, default=_json_value)
            print(text, file=self.stdout)

    def note(self, text):
        """A passing remark for the person at the terminal (above the progress bar)."""
        if self.interactive:
            self.stdout.flush()
            if self._progress is not None and self._progress.enabled:
                self._progress.write(text)
            else:
                print(text, file=self.stderr, flush=True)

    def progress(self, unit, total=None):
        """The progress bar of long work, drawn only for the person at the terminal."""
        from .progress import Progress

        self.stdout.flush()
        self._progress = Progress(unit, total=total, stream=self.stderr,
                                  enabled=self.interactive)
        return self._progress


def _json_value(value):
    if isinstance(value, Decimal):
        return float(value)
    from pathlib import Path

    if isinstance(value, Path):
        return str(value)
    raise TypeError(f"{type(value).__name__} is not JSON")



def write_together(files):
    """Writes every ``(path, bytes)`` or, failing or stopped on the way, none
    (see ``files.writing.write_together``), with the stop signals held back
    while the files are moved into place."""
    writing.write_together(files, held=signals_held)


def write_beside_answer(files):
    """Writes the files that come with a command's answer (a picture, a page,
    a table of figures) all together, as ``write_together`` does; returns None,
    or where they cannot be written (a full disk, say) the Failure to raise
    once the answer is out: the answer took the work, and stands without them."""
    try:
        write_together(files)
    except OSError as error:
        names = " and ".join(shown(path) for path, _ in files)
        return Failure(one_line(f"cannot write {names}: {error.strerror or error}; the answer "
                                f"above is whole without {'them' if len(files) > 1 else 'it'}"))
    return None
