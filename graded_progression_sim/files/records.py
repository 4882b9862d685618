"""The session records in the data folder, and how one session's files get there.

``records/sessions.csv`` gains one row per session: the session's key, then
the host's nine-value session record as the strategy hands it over.
``records/sessions-detail.csv`` gains a row with the same key and everything
else a player wants to look up later: when, where, the bet, the max loss, the
seed, the spins, the strategy's final balance beside the table's wallet, why
the session ended and the names of its files. Each session's balance curve is
its own ``curve-<key>.csv``, its picture ``curve-<key>.png``, its e-mail
``<key>.eml``.

Many runs may write into one data folder at once. So every session's key is
its own whatever the clock says (the second it started and a random part, and
no file of that name may exist yet); the rows are appended, under a lock on
``records/.lock`` that every run takes (``fcntl`` locks, ``msvcrt`` ones on
Windows), each in one write; and the new files are put in place under the
same lock, all together or none, with the stop signals held back.
"""

import csv
import errno
import io
import os
import secrets
import stat
import time
from contextlib import contextmanager
from datetime import datetime
from pathlib import Path

from .staged import discard, is_part_name, new_file_mode, stage

#: The host's nine values of a session record, in its order.
HOST_COLUMNS = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                "final_balance", "result", "duration")
SESSION_COLUMNS = ("session",) + HOST_COLUMNS
DETAIL_COLUMNS = ("session", "timestamp", "casino", "table", "currency", "bet", "percentage",
                  "max_loss", "seed", "spins", "final_balance", "wallet", "result", "reason",
                  "curve", "picture", "email")
CURVE_COLUMNS = ("spin", "balance")

#: The outcomes of a session that did not end by its own rules: cut at the
#: spin limit, or stopped by the player; the session so far is recorded.
CUT_SHORT = "Cut short"
STOPPED = "Stopped by the user"
UNFINISHED = (CUT_SHORT, STOPPED)

LOCK_NAME = ".lock"
#: A ``.part`` file this old is left over from a run that was killed while it
#: wrote its files (a running one writes its files in well under a second).
STALE_PART_SECONDS = 15 * 60
#: How far from its end a record file is read to see that it ends in whole rows.
TAIL_BYTES = 64 * 1024
#: How long a run waits for another to finish writing before it gives up.
LOCK_WAIT_SECONDS = 60


class RecordFileError(Exception):
    """A record file the tool cannot add a row to without harm."""


def cell(value):
    # repr keeps a float's shortest exact text (1.1500000000000001 stays so).
    if value is None:
        return ""
    if isinstance(value, bool):    # as JSON writes them, in every CSV of the tool
        return "true" if value else "false"
    return repr(value) if isinstance(value, float) else str(value)


def _csv(rows):
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\r\n")
    writer.writerows(rows)
    return text.getvalue().encode("utf-8")


def curve_csv(spins, balances):
    """The curve file: one row per point, every balance with two decimals."""
    return _csv([CURVE_COLUMNS] + [(cell(spin), f"{balance:.2f}")
                                   for spin, balance in zip(spins, balances)])


def row(values):
    return _csv([[cell(v) for v in values]])


def check_session_record(record):
    record = list(record)
    if len(record) != len(HOST_COLUMNS):
        raise ValueError(f"a session record has {len(HOST_COLUMNS)} values, not {len(record)}")
    return record


def session_key(now=None):
    """A new session's key: the second it started, then a random part of 64
    bits, so that runs started in the same second get keys of their own (two of
    them share one in about one case of 10**19; should it happen, the second
    run's files are refused as existing, never put over the first's)."""
    return f"{(now or datetime.now()).strftime('%Y%m%d-%H%M%S')}-{secrets.token_hex(8)}"


# ----------------------------------------------------------------------------
# Checking a record file before a row is added to it

#: The byte-order mark a spreadsheet's "CSV UTF-8" puts before the text;
#: every reader of the record files skips it.
UTF8_BOM = b"\xef\xbb\xbf"
#: The marks of UTF-16 text (a spreadsheet's "Unicode text").
UTF16_BOMS = (b"\xff\xfe", b"\xfe\xff")
#: The encoding every reader of the record files takes: UTF-8, a BOM skipped.
RECORD_ENCODING = "utf-8-sig"


def _rows(data):
    """The rows of CSV bytes, blank lines (a spreadsheet leaves some at the
    end) left out."""
    return [values for values in
            csv.reader(io.StringIO(data.decode(RECORD_ENCODING), newline="")) if values]


def header_problem(name, header, columns):
    """What is wrong with the header ``header`` of the record file ``name``,
    for the tool's ``columns``: a separator other than the comma, characters
    that no editor shows, or other columns."""
    wanted = ",".join(columns)
    joined = ",".join(header)
    for separator, called in ((";", "semicolons"), ("\t", "tabs")):
        if joined.split(separator) == list(columns):
            return (f"{name} is separated by {called} (as a spreadsheet saves CSV in some "
                    f"languages), not by commas: save it as CSV with the comma as separator")
    if [value.strip("\ufeff\u200b\u00a0 ") for value in header] == list(columns):
        return (f"{name} has the tool's columns with characters no editor shows "
                f"({ascii(joined)[:200]}): save it as CSV UTF-8 with plain column names")
    return f"{name} has the columns {joined[:200]}, not the tool's {wanted}"


def _encoding_problem(name, head):
    if head.startswith(UTF16_BOMS):
        return (f"{name} is saved as UTF-16 (a spreadsheet's \"Unicode text\"), not UTF-8: "
                "save it as CSV UTF-8")
    return f"{name} is not a CSV file of the tool's records"


def check_record_file(path, columns):
    """Refuses a record file that is not a regular file of the tool's rows:
    a folder, a FIFO, a device, a symbolic link, other columns, a row cut off
    or of another length, text that is not UTF-8. A file that does not exist
    yet, or is empty, is fine. The file is read at its start and its end only,
    so that a long history costs a session nothing."""
    path = Path(path)
    try:
        status = os.lstat(path)
    except FileNotFoundError:
        return
    if stat.S_ISLNK(status.st_mode):
        raise RecordFileError(f"{path.name} is a symbolic link, not the tool's record file")
    if not stat.S_ISREG(status.st_mode):
        raise RecordFileError(f"{path.name} is not a regular file (a folder, a FIFO or a "
                              "device)")
    if status.st_size == 0:
        return
    expected = len(columns)
    with open(path, "rb") as file:
        head = file.read(TAIL_BYTES)
        if len(head) < status.st_size:
            file.seek(max(status.st_size - TAIL_BYTES, len(head)))
            tail = file.read()
        else:
            tail = None
    try:
        if tail is None:
            rows = _rows(head)
            header, last = rows[0], rows[1:]
        else:
            header = _rows(head.split(b"\n", 1)[0] + b"\n")[0]
            # The tail starts inside a row: only the rows after its first line break.
            last = _rows(tail.split(b"\n", 1)[1]) if b"\n" in tail else []
    except (UnicodeDecodeError, csv.Error, IndexError):
        raise RecordFileError(_encoding_problem(path.name, head)) from None
    if tuple(header) != tuple(columns):
        raise RecordFileError(header_problem(path.name, header, columns))
    if not (tail or head).endswith(b"\n"):
        raise RecordFileError(f"{path.name} ends in the middle of a row")
    # Every row of a file up to TAIL_BYTES; of a longer one, the rows of its
    # last TAIL_BYTES, where a run that failed would have left its mark.
    for values in last:
        if len(values) != expected:
            raise RecordFileError(f"{path.name} has a row of {len(values)} values, not "
                                  f"{expected}: {','.join(values)[:120]}")


def check_layout(folder):
    """Refuses a data folder where a session's files could not be put: a
    ``curves`` or ``outbox`` that is not a folder, a lock file that is not a
    regular file. (``records`` itself and its record files are ``check_records``'s.)"""
    for name in ("curves", "outbox"):
        path = Path(folder, name)
        if os.path.lexists(path) and not path.is_dir():
            raise RecordFileError(f"{name} is not a folder")
    try:
        status = os.lstat(Path(folder, "records", LOCK_NAME))
    except (FileNotFoundError, NotADirectoryError):
        return
    if not stat.S_ISREG(status.st_mode):
        raise RecordFileError(f"records/{LOCK_NAME} is not a regular file (it is the lock "
                              "that every run takes)")


def check_records(folder):
    """Both record files of the data folder ``folder``, checked before a session."""
    records = Path(folder, "records")
    try:
        status = os.lstat(records)
    except FileNotFoundError:
        return
    if not stat.S_ISDIR(status.st_mode):
        raise RecordFileError("records is not a folder")
    check_record_file(records / "sessions.csv", SESSION_COLUMNS)
    check_record_file(records / "sessions-detail.csv", DETAIL_COLUMNS)


# ----------------------------------------------------------------------------
# Putting one session's files in place

#: How often a run that waits for the lock tries it again.
LOCK_POLL_SECONDS = 0.05


def _posix_lock():
    import fcntl

    def take(descriptor):
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as error:
            if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN, errno.EACCES):
                return False            # held by another run
            raise
        return True

    def release(descriptor):
        fcntl.flock(descriptor, fcntl.LOCK_UN)

    return take, release


def _windows_lock():
    import msvcrt

    # msvcrt locks bytes from the file's position: the first byte, always.
    def take(descriptor):
        os.lseek(descriptor, 0, os.SEEK_SET)
        try:
            msvcrt.locking(descriptor, msvcrt.LK_NBLCK, 1)
        except OSError as error:
            # Held by another run: EACCES, as Windows' C runtime reports it
            # (no errno at all under Wine's).
            if error.errno in (errno.EACCES, getattr(errno, "EDEADLOCK", errno.EDEADLK), 0):
                return False
            raise
        return True

    def release(descriptor):
        os.lseek(descriptor, 0, os.SEEK_SET)
        msvcrt.locking(descriptor, msvcrt.LK_UNLCK, 1)

    return take, release


def lock_calls():
    """``take(descriptor)`` (True when the lock is taken, False when another
    run holds it) and ``release(descriptor)``: ``msvcrt`` on Windows, ``fcntl``
    elsewhere."""
    return _windows_lock() if os.name == "nt" else _posix_lock()


@contextmanager
def locked(path, wait=LOCK_WAIT_SECONDS, *, calls=None):
    """Holds the lock file ``path`` for the block; another run waits meanwhile.

    On every platform the lock is tried at once and then every
    LOCK_POLL_SECONDS; after ``wait`` seconds of another run holding it, the
    wait ends with TimeoutError (an OSError) that says so."""
    take, release = calls or lock_calls()
    descriptor = os.open(path, os.O_RDWR | os.O_CREAT | getattr(os, "O_BINARY", 0), 0o666)
    try:
        deadline = time.monotonic() + wait
        while not take(descriptor):
            if time.monotonic() >= deadline:
                raise TimeoutError(errno.ETIMEDOUT, f"another run has held "
                                   f"{Path(path).parent.name}/{Path(path).name} for {wait:g} s; "
                                   "try again once it is done", str(path))
            time.sleep(LOCK_POLL_SECONDS)
        try:
            yield
        finally:
            release(descriptor)
    finally:
        os.close(descriptor)


def clean_stale_parts(folders, now=None):
    """Removes ``.part`` files that a killed run left behind."""
    now = time.time() if now is None else now
    for folder in folders:
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            if not is_part_name(name):
                continue
            path = Path(folder, name)
            try:
                status = os.lstat(path)
                if stat.S_ISREG(status.st_mode) and now - status.st_mtime > STALE_PART_SECONDS:
                    path.unlink()
            except OSError:
                pass


def _append(path, header, data):
    """Appends ``data`` (the header first when the file is new or empty) in one
    write; returns the file's former size, to take the row back on failure."""
    flags = (os.O_WRONLY | os.O_APPEND | os.O_CREAT | getattr(os, "O_BINARY", 0)
             | getattr(os, "O_NOFOLLOW", 0))
    descriptor = os.open(path, flags, 0o666)
    try:
        former = os.fstat(descriptor).st_size
        if former == 0:
            data = header + data
        view = memoryview(data)
        while view:
            view = view[os.write(descriptor, view):]
        return former
    finally:
        os.close(descriptor)


class NameTaken(FileExistsError):
    """A new file's name is taken already: nothing of the session was saved."""


def save_session(folder, files, rows, *, held):
    """Puts one session's new ``files`` ((path, bytes); none may exist yet) and
    its record ``rows`` ((path, columns, values)) into the data folder
    ``folder``: all of them or, failing, none. ``held`` is the context that
    holds the stop signals back."""
    folder = Path(folder)
    made = []
    staged = []
    placed = []
    appended = []
    with held():
        try:
            for path in [p for p, _ in files] + [p for p, _, _ in rows]:
                for parent in reversed(Path(path).parents):
                    try:
                        parent.mkdir()
                    except FileExistsError:
                        continue     # there already, or made by another run just now
                    made.append(parent)
            for path, data in files:
                staged.append((Path(path), stage(Path(path), data, new_file_mode())))
            with locked(folder / "records" / LOCK_NAME):
                clean_stale_parts({Path(p).parent for p, _ in files})
                for path, columns, _ in rows:
                    check_record_file(path, columns)  # as another run may have left it
                for path, temporary in staged:
                    if os.path.lexists(path):
                        raise NameTaken(f"{path.name} exists already")
                    os.replace(temporary, path)
                    placed.append(path)
                for path, columns, values in rows:
                    existed = os.path.lexists(path)
                    appended.append((path, existed,
                                     _append(path, _csv([columns]), row(values))))
        except BaseException:
            for path, existed, former in reversed(appended):
                try:
                    if existed:
                        os.truncate(path, former)
                    else:
                        path.unlink()
                except OSError:
                    pass
            for path in placed:
                try:
                    path.unlink()
                except OSError:
                    pass
            discard([temporary for _, temporary in staged], made)
            raise
