"""Files written all together or not at all: each is written whole beside its
place first, under a temporary ``.<name>.<random>.part`` name in the same
folder, and moved into place once every one is written; a write that fails
takes its temporary files and the folders it made away again."""

import os

PART_SUFFIX = ".part"


def is_part_name(name):
    """Whether a file name is that of a temporary file written here."""
    return name.startswith(".") and name.endswith(PART_SUFFIX)


def new_file_mode():
    """A new file's permission bits under the user's umask (a temporary file is
    made private, which the finished file must not stay)."""
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def stage(path, data, mode):
    """Writes the bytes ``data`` to a temporary file beside ``path``, with the
    permission bits ``mode``, and returns its name; nothing is left behind
    when that fails."""
    import tempfile     # slow to import, and only commands that write need it

    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.",
                                         suffix=PART_SUFFIX)
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(data)
        os.chmod(temporary, mode)
    except BaseException:
        os.unlink(temporary)
        raise
    return temporary


def discard(temporaries, folders):
    """After a failed write: removes the temporary files that are still there,
    then the folders made for the files (``folders`` parents first; removed
    deepest first, each only if empty), as far as it can."""
    for temporary in temporaries:
        try:
            os.unlink(temporary)
        except OSError:
            pass
    for folder in reversed(folders):
        try:
            folder.rmdir()
        except OSError:
            pass
