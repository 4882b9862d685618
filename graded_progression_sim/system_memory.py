"""How much memory this process can still be given, as the system tells it.

An allocation asked for and given back says nothing where the system grants
memory it does not have (Linux's overcommit): the odds engine asks here before
it takes a state budget. The answer is the smaller of the memory the system
has available and the room left under this process's address-space limit;
None when neither can be told.
"""

import os
import sys


def _linux_available():
    # MemAvailable: what can be given without swapping, page cache counted.
    try:
        with open("/proc/meminfo", "rb") as meminfo:
            for line in meminfo:
                if line.startswith(b"MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def _sysconf_available():
    try:
        return os.sysconf("SC_AVPHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (AttributeError, OSError, ValueError):
        return None


def _address_space_room():
    """The room left under RLIMIT_AS (ulimit -v), or None without a limit."""
    try:
        import resource
    except ImportError:
        return None
    try:
        soft, _ = resource.getrlimit(resource.RLIMIT_AS)
    except (AttributeError, OSError, ValueError):
        return None
    if soft == resource.RLIM_INFINITY or soft < 0:
        return None
    used = 0
    try:
        with open("/proc/self/statm", "rb") as statm:
            used = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError, IndexError, AttributeError):
        pass
    return max(soft - used, 0)


def _windows_memory():
    """(available physical memory, available address space) on Windows."""
    import ctypes
    from ctypes import wintypes

    class MemoryStatusEx(ctypes.Structure):
        _fields_ = [("dwLength", wintypes.DWORD), ("dwMemoryLoad", wintypes.DWORD),
                    ("ullTotalPhys", ctypes.c_uint64), ("ullAvailPhys", ctypes.c_uint64),
                    ("ullTotalPageFile", ctypes.c_uint64), ("ullAvailPageFile", ctypes.c_uint64),
                    ("ullTotalVirtual", ctypes.c_uint64), ("ullAvailVirtual", ctypes.c_uint64),
                    ("ullAvailExtendedVirtual", ctypes.c_uint64)]

    status = MemoryStatusEx()
    status.dwLength = ctypes.sizeof(MemoryStatusEx)
    if not ctypes.windll.kernel32.GlobalMemoryStatusEx(ctypes.byref(status)):
        return None, None
    return status.ullAvailPhys, status.ullAvailVirtual


def obtainable_bytes():
    """The bytes this process can still be given now, or None when the system
    does not tell."""
    if sys.platform == "win32":
        try:
            facts = _windows_memory()
        except (OSError, AttributeError, ImportError):
            facts = (None, None)
    else:
        available = _linux_available()
        if available is None:
            available = _sysconf_available()
        facts = (available, _address_space_room())
    known = [f for f in facts if f is not None]
    return min(known) if known else None
