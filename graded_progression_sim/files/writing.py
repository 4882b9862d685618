"""Files written all together or not at all."""

import os

from .staged import discard, new_file_mode, stage


def _file_mode(former_path):
    """The permission bits a file written in place would have: those of the
    file it replaces, or a new file's."""
    try:
        return former_path.stat().st_mode & 0o7777
    except FileNotFoundError:
        return new_file_mode()


def write_together(files, *, held):
    """Writes every ``(path, bytes)`` or, failing or stopped on the way, none.

    Each file is written beside its place under a temporary name first; then
    all are moved into place inside ``held`` (the context that holds the stop
    signals back). A failure puts back what
    was there before and removes the folders made for the files.
    """
    from pathlib import Path

    made = []          # folders created here, parents first
    staged = []        # (path, temporary name, the former content or None)
    placed = []
    try:
        for path, data in files:
            path = Path(path)
            for folder in reversed(path.parents):
                if not folder.exists():
                    folder.mkdir()
                    made.append(folder)
            former = path.read_bytes() if path.exists() else None
            staged.append((path, stage(path, data, _file_mode(path)), former))
        with held():
            for path, temporary, former in staged:
                os.replace(temporary, path)
                placed.append((path, former))
    except BaseException:
        for path, former in reversed(placed):
            try:
                if former is None:
                    path.unlink()
                else:
                    path.write_bytes(former)
            except OSError:
                pass
        discard([temporary for _, temporary, _ in staged], made)
        raise
