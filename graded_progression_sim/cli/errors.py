"""What can go wrong on the command line: ``UsageError`` (exit 2, one line with
the hint to ``--help``) and ``Failure`` (one line, exit 1 unless told
otherwise); ``cli.main`` prints both, and "Stopped by the user" with exit 130
for Ctrl-C (128 + n for another stop signal, named in the line)."""

from ..readings import one_line  # noqa: F401 (how both are printed)


class UsageError(Exception):
    """Input the tool refuses before it does anything: exit 2."""

    def __init__(self, message, prog=None):
        super().__init__(message)
        self.prog = prog


class Failure(Exception):
    """A failure to report in one plain line, with the exit status."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status

