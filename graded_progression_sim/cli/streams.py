"""The standard streams of the command line, made safe against a reader that
goes away (``| head -1``) and against descriptors closed at start (``>&-``)."""

import errno
import io
import os
import sys

#: What writing to a stream whose reader has gone raises: a closed pipe
#: (EPIPE; EINVAL on Windows), or a file object closed under us.
_READER_GONE = (errno.EPIPE, errno.EINVAL)


class ReaderGone(io.TextIOBase):
    """A standard stream that goes on quietly when its reader has gone.

    ``play | head -1`` closes the pipe after one line; the tool still has a
    session to save and an exit status to give, so once a write or flush finds
    the reader gone, the stream's descriptor is pointed at the null device
    (nothing is left to fail at exit) and later text is dropped.
    """

    def __init__(self, stream):
        super().__init__()
        self._stream = stream
        self.gone = False
        #: The error that made the stream fail for another reason than its
        #: reader's going (a full disk behind ``> file``): the tool goes on as
        #: without a reader, so that its work is done, and reports it at the end.
        self.failure = None
        #: The characters the stream's encoding (a Windows code page, say)
        #: cannot hold: each was written as '?', and ``unshown_note`` says so.
        self.unshown = set()

    def _lost(self):
        self.gone = True
        try:
            descriptor = os.open(os.devnull, os.O_WRONLY)
            try:
                os.dup2(descriptor, self._stream.fileno())
            finally:
                os.close(descriptor)
        except (OSError, ValueError, AttributeError, io.UnsupportedOperation):
            pass

    def _guarded(self, action):
        if self.gone:
            return
        try:
            action()
        except ValueError:          # closed under us
            self._lost()
        except OSError as error:
            if not isinstance(error, BrokenPipeError) and error.errno not in _READER_GONE:
                self.failure = error
            self._lost()

    def write(self, text):
        self._guarded(lambda: self._write(text))
        return len(text)

    def _write(self, text):
        try:
            self._stream.write(text)
        except UnicodeEncodeError:
            # The text is encoded whole before any of it is written: it is
            # written again, each character the encoding lacks as '?'.
            encoding = self.encoding
            self.unshown.update(ch for ch in set(text) if not _encodable(ch, encoding))
            self._stream.write(text.encode(encoding, "replace").decode(encoding))

    def unshown_note(self, what):
        """One line saying which characters ``what`` could not show, or None."""
        if not self.unshown:
            return None
        codes = ", ".join(f"U+{ord(ch):04X}" for ch in sorted(self.unshown))
        return (f"the {what}'s encoding, {self.encoding}, has no {codes}: written as '?' "
                "(with PYTHONIOENCODING=utf-8 every character is written)")

    def flush(self):
        self._guarded(self._stream.flush)

    def writable(self):
        return True

    def isatty(self):
        try:
            return not self.gone and self._stream.isatty()
        except (ValueError, OSError):
            return False

    def fileno(self):
        return self._stream.fileno()

    @property
    def encoding(self):
        return getattr(self._stream, "encoding", "utf-8")

    @property
    def errors(self):
        return getattr(self._stream, "errors", "strict")


def _encodable(text, encoding):
    try:
        text.encode(encoding)
        return True
    except UnicodeEncodeError:
        return False


def encodable(text, stream):
    """Whether ``stream`` can write ``text`` as it is (a stream without an
    encoding writes text)."""
    encoding = getattr(stream, "encoding", None)
    return encoding is None or _encodable(text, encoding)


def standard_descriptors():
    """Standard descriptors that were closed at start (``play >&-``) are opened
    on the null device, so that no file the tool opens later takes their
    number, and a missing ``sys.stdout`` or ``sys.stderr`` is made again."""
    for descriptor in (0, 1, 2):
        try:
            os.fstat(descriptor)
        except OSError:
            opened = os.open(os.devnull, os.O_RDWR)
            if opened != descriptor:
                os.dup2(opened, descriptor)
                os.close(opened)
    for name, descriptor in (("stdout", 1), ("stderr", 2)):
        if getattr(sys, name) is None:
            setattr(sys, name, open(descriptor, "w", encoding="utf-8",
                                    errors="backslashreplace", closefd=False))
