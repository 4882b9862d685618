"""Paths as the messages show them, and the checks of the names of files and
folders that the tool will write, before anything runs: a name or path longer
than the system takes, and on Windows a name that it keeps for a device or
would change. A refused name is a ``NameRefused``, whose message names the
option that gave it."""

import errno
import os


class NameRefused(ValueError):
    """A file or folder the tool cannot write under the name it was given."""


def shown(path):
    """A path as the user would type it: relative when it lies below the current folder."""
    from pathlib import Path     # pathlib is slow to import: here only when a path is shown

    path = Path(path)
    try:
        return str(path.relative_to(Path.cwd()))
    except ValueError:
        return str(path)



def _nearest_existing(path):
    while not os.path.lexists(path):
        if path.parent == path:
            break
        path = path.parent
    return path


def brief(path, limit=80):
    """A path short enough for a one-line message."""
    text = shown(path)
    return text if len(text) <= limit else f"{text[:limit // 2]}...{text[-limit // 2:]}"


#: Room left in a path for the names of the files that the tool writes below
#: the folder (records/sessions-detail.csv.part and the like).
FILE_NAME_ROOM = 96


# Windows' rules for names, where os.pathconf (and with it the system's own
# answer) does not exist.

#: The longest path Windows takes unless long paths are enabled: MAX_PATH,
#: less its terminating NUL; and the longest when they are.
WINDOWS_PATH_LIMIT, WINDOWS_LONG_PATH_LIMIT = 259, 32767
#: The longest name of one file or folder (NTFS, and FAT's long names).
WINDOWS_NAME_LIMIT = 255
#: Names Windows keeps for its devices, with or without an extension
#: (``NUL.txt`` is the null device too), in any case.
WINDOWS_DEVICE_NAMES = frozenset(
    ["CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"]
    + [f"{port}{n}" for port in ("COM", "LPT") for n in (*"123456789", "¹", "²", "³")])


def windows_names():
    """Whether names are checked by Windows' rules: where os.pathconf does not
    exist, as on Windows."""
    return not hasattr(os, "pathconf")


def long_paths_enabled():
    """Whether this Windows process takes paths beyond MAX_PATH: the system's
    answer (the LongPathsEnabled setting, with the interpreter's manifest,
    which declares it long-path aware), or the setting alone on a Windows that
    cannot answer; not enabled when neither can be read."""
    try:
        import ctypes

        ntdll = ctypes.WinDLL("ntdll")
        ntdll.RtlAreLongPathsEnabled.restype = ctypes.c_ubyte
        ntdll.RtlAreLongPathsEnabled.argtypes = ()
        return bool(ntdll.RtlAreLongPathsEnabled())
    except (ImportError, OSError, AttributeError):
        pass
    try:
        import winreg

        with winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE,
                            r"SYSTEM\CurrentControlSet\Control\FileSystem") as key:
            return winreg.QueryValueEx(key, "LongPathsEnabled")[0] == 1
    except (ImportError, OSError):
        return False


def utf16_length(text):
    """The length of ``text`` as Windows counts it: in UTF-16 code units (a
    character beyond the Basic Multilingual Plane, an emoji, counts two)."""
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def _name_limits(existing):
    """(the longest name, the longest path, how a name's length is counted)
    for names below the existing folder ``existing``."""
    if not windows_names():
        return (os.pathconf(existing, "PC_NAME_MAX"), os.pathconf(existing, "PC_PATH_MAX"),
                lambda text: len(os.fsencode(text)))
    path_max = WINDOWS_LONG_PATH_LIMIT if long_paths_enabled() else WINDOWS_PATH_LIMIT
    return WINDOWS_NAME_LIMIT, path_max, utf16_length


def _too_long(path_max):
    text = os.strerror(errno.ENAMETOOLONG)
    if windows_names() and path_max == WINDOWS_PATH_LIMIT:
        text += (f" (Windows takes paths of up to {WINDOWS_PATH_LIMIT} characters while long "
                 "paths are not enabled)")
    return OSError(errno.ENAMETOOLONG, text)


def windows_name_problem(name):
    """What makes ``name`` unfit for a file or folder on Windows, or None."""
    if name.rstrip(" .") != name:
        return "ends in a dot or a space, which Windows drops from a name"
    if name.split(".")[0].rstrip(" ").upper() in WINDOWS_DEVICE_NAMES:
        return (f"is the name of a device on Windows ({name.split('.')[0].rstrip(' ')}), not "
                "of a file or folder")
    return None


def _check_windows_names(path, option, names=None):
    """Refuses, on Windows, a name of ``path`` as given (the system's own
    full path of "data." or "CON" already hides the fault)."""
    if not windows_names():
        return
    from pathlib import Path

    typed = Path(path)
    if names is None:
        names = [part for part in typed.parts if part != typed.anchor and part not in (".", "..")]
    for name in names:
        problem = windows_name_problem(name)
        if problem is not None:
            raise NameRefused(f"{option} {brief(path)}: {name!r} {problem}: choose another name")


def _check_name_lengths(folder, existing):
    """Raises ENAMETOOLONG when a name still to be made, or the path of a file
    to be written below the folder, is longer than the system takes."""
    name_max, path_max, length = _name_limits(existing)
    too_long = length(str(folder)) + FILE_NAME_ROOM > path_max or any(
        length(part) > name_max for part in folder.relative_to(existing).parts)
    if too_long:
        raise _too_long(path_max)


#: What a file's temporary name adds to its name while it is written
#: (``.<name>.<random>.part``).
STAGED_NAME_ROOM = 16


def check_file_name(path, option):
    """Refuses a file whose name, or whose path, is longer than the system
    takes (with the room its temporary name needs while it is written), and on
    Windows a name that it keeps for a device or would change."""
    from pathlib import Path

    _check_windows_names(path, option, [Path(path).name])
    folder = _nearest_existing(Path(os.path.abspath(path)).parent)
    try:
        name_max, path_max, length = _name_limits(folder)
    except OSError:
        return
    if (length(Path(path).name) + STAGED_NAME_ROOM > name_max
            or length(os.path.abspath(path)) + STAGED_NAME_ROOM > path_max):
        raise NameRefused(f"{option} {brief(path)}: the file's name is too long for the system")


def check_folder(path, option, *, held):
    """Refuses a folder that cannot be created or written, leaving nothing behind
    (``held``: the context that holds the stop signals back while it is probed)."""
    if not str(path).strip():
        raise NameRefused(f"{option} is empty: name a folder ('.' for the current one)")
    from pathlib import Path

    _check_windows_names(path, option)
    folder = Path(os.path.abspath(path))
    try:
        existing = _nearest_existing(folder)
        if not existing.is_dir():
            what = ("is not a folder" if existing == folder
                    else f"lies inside {brief(existing)}, a file")
            raise NameRefused(f"{option} {brief(folder)} {what}")
        import tempfile

        # Ctrl-C between the two steps would leave the probe behind.
        with held():
            os.rmdir(tempfile.mkdtemp(prefix=".graded-progression-", dir=existing))
        _check_name_lengths(folder, existing)
    except OSError as error:
        doing = "write into" if existing == folder else "create"
        raise NameRefused(f"{option} {brief(folder)}: cannot {doing} the folder: "
                         f"{error.strerror or error}") from None
    return folder
