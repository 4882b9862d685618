"""Input files read whole (a form record, a casino list): only regular files,
and only up to a size that fits what they hold, so that a FIFO cannot keep the
tool waiting and /dev/zero cannot fill its memory."""

import errno
import os
import stat

#: A form record is a few hundred bytes.
FORM_RECORD_LIMIT = 64 * 1024
#: A casino list is a few hundred kilobytes; four megabytes leave room to spare.
CASINO_LIST_LIMIT = 4 * 1024 * 1024


class InputFileError(OSError):
    """An input file that is not read: its ``strerror`` says why."""


def _size(limit):
    return f"{limit // (1024 * 1024)} MiB" if limit >= 1024 * 1024 else f"{limit // 1024} KiB"


def read_input_file(path, limit, what):
    """The bytes of the regular file ``path``, refused beyond ``limit`` bytes;
    ``what`` names what it should hold, for the message."""
    # Opened without waiting (a FIFO would wait for a writer), then checked on
    # the open descriptor, which cannot be swapped for something else meanwhile.
    descriptor = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0)
                         | getattr(os, "O_BINARY", 0))
    try:
        status = os.fstat(descriptor)
        if not stat.S_ISREG(status.st_mode):
            kind = ("a folder" if stat.S_ISDIR(status.st_mode) else
                    "a FIFO" if stat.S_ISFIFO(status.st_mode) else
                    "a device" if stat.S_ISCHR(status.st_mode) or stat.S_ISBLK(status.st_mode)
                    else "not a file")
            raise InputFileError(errno.EINVAL, f"it is {kind}, not a regular file", str(path))
        too_big = InputFileError(errno.EFBIG, f"it is larger than {_size(limit)}, more than "
                                              f"{what} holds", str(path))
        if status.st_size > limit:
            raise too_big
        chunks, size = [], 0
        while True:
            chunk = os.read(descriptor, min(65536, limit + 1 - size))
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
            if size > limit:     # grew while being read
                raise too_big
        return b"".join(chunks)
    finally:
        os.close(descriptor)
