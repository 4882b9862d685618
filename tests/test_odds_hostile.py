"""Hostile calls of the odds engine, each in a process of its own: a crash, an
abort at exit, a run that cannot be stopped or memory out of proportion to the
work shows there as an exit status, a timeout or a figure, never as a broken
test run. Each row states the sound answer: a clear error naming the field, a
bounded run, a stop within a second, a flag where the answer falls short."""

import math
import os
import subprocess
import time
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
SANITIZED = os.environ.get("GP_SANITIZED") == "1"

# Run before every row: the engine, a small setting and a long one, and helpers.
PRELUDE = """
import _thread, math, os, signal, sys, threading, time
from graded_progression_sim import odds
_odds = odds._odds
S = odds.Setting()._native()
SMALL = odds.Setting(goal=1, max_loss=3)
# Sessions of hundreds of millions of spins: the stake stays a cent below the
# high-water mark, and the floor and the target are 100,000 away.
LONG = odds.Setting(base_unit=0.01, balance=10**6, goal=10**5, max_loss=10**5,
                    percentage=-50)._native()

def refused(kind, words, call):
    try:
        call()
    except kind as error:
        text = str(error)
        assert all(w in text for w in words), (kind, words, text)
        return
    raise AssertionError(f"no {kind.__name__}")

def interrupted_within(seconds, call, after=0.3):
    if hasattr(signal, "setitimer"):
        signal.signal(signal.SIGALRM, lambda *a: (_ for _ in ()).throw(KeyboardInterrupt))
        signal.setitimer(signal.ITIMER_REAL, after)
    else:
        # Windows has no timer signal. Its Ctrl-C runs the interpreter's SIGINT
        # handler from a thread of the console's, which marks the signal for the
        # main thread: interrupt_main from a timer's thread does the same.
        threading.Timer(after, _thread.interrupt_main).start()
    start = time.monotonic()
    try:
        call()
    except KeyboardInterrupt:
        took = time.monotonic() - start
        assert took < after + seconds, took
        return
    raise AssertionError("not interrupted")

def room(mb):
    # An address-space limit (ulimit -v) this many MB above what the process
    # holds now: the next large allocation fails.
    import resource
    used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (used + mb * 2**20, resource.RLIM_INFINITY))

# The sanitizers' allocator keeps freed blocks a while and marks every byte:
# a peak under it is a few times the plain one.
PEAK_SLACK = 3 if os.environ.get("GP_SANITIZED") == "1" else 1

def peak_mb():
    # This process's own peak: the kernel's VmHWM, which starts afresh at exec
    # (ru_maxrss may carry the parent's peak from before the fork); on Windows
    # the peak working set.
    if sys.platform == "win32":
        return windows_memory()["PeakWorkingSetSize"] / 2**20
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    import resource
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

def system_memory():
    # (memory available, the machine's memory) in bytes.
    if sys.platform == "win32":
        status = windows_memory()
        return status["ullAvailPhys"], status["ullTotalPhys"]
    m = {l.split(':')[0]: int(l.split()[1]) * 1024 for l in open('/proc/meminfo')}
    return m['MemAvailable'], m['MemTotal']

def windows_memory():
    # This process's memory counters and the system's memory status.
    import ctypes
    from ctypes import wintypes
    size = ctypes.c_size_t
    class Counters(ctypes.Structure):
        _fields_ = [("cb", wintypes.DWORD), ("PageFaultCount", wintypes.DWORD),
                    *((n, size) for n in ("PeakWorkingSetSize", "WorkingSetSize",
                      "QuotaPeakPagedPoolUsage", "QuotaPagedPoolUsage",
                      "QuotaPeakNonPagedPoolUsage", "QuotaNonPagedPoolUsage",
                      "PagefileUsage", "PeakPagefileUsage"))]
    class Status(ctypes.Structure):
        _fields_ = [("dwLength", wintypes.DWORD), ("dwMemoryLoad", wintypes.DWORD),
                    *((n, ctypes.c_uint64) for n in ("ullTotalPhys", "ullAvailPhys",
                      "ullTotalPageFile", "ullAvailPageFile", "ullTotalVirtual",
                      "ullAvailVirtual", "ullAvailExtendedVirtual"))]
    kernel = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel.GetCurrentProcess.restype = wintypes.HANDLE
    kernel.K32GetProcessMemoryInfo.argtypes = [wintypes.HANDLE, ctypes.c_void_p, wintypes.DWORD]
    counters, status = Counters(), Status()
    counters.cb, status.dwLength = ctypes.sizeof(Counters), ctypes.sizeof(Status)
    if not (kernel.K32GetProcessMemoryInfo(kernel.GetCurrentProcess(), ctypes.byref(counters),
                                           counters.cb)
            and kernel.GlobalMemoryStatusEx(ctypes.byref(status))):
        raise ctypes.WinError(ctypes.get_last_error())
    return {name: getattr(record, name) for record in (counters, status)
            for name, _ in record._fields_}
"""

# (name, code): the code asserts the sound behaviour; the row passes when the
# process ends normally.
ROWS = [
    ("exact-budget-0",
     "refused(ValueError, ['budget'], lambda: _odds.exact(S, 0, 1e-9, 10))"),
    ("exact-budget-beyond-indices",
     "refused(ValueError, ['budget'], lambda: _odds.exact(S, 2**40, 1e-9, 10))"),
    ("setting-list", "refused(TypeError, ['setting', 'tuple'], lambda: _odds.simulate("
                     "list(S), 10, 0.0, 0, 1, 10))"),
    ("setting-none", "refused(TypeError, ['setting'], lambda: _odds.exact(None, 10, 1e-9, 1))"),
    ("setting-field-named",
     "refused(TypeError, ['goal'], lambda: _odds.chain_size_estimate("
     "S[:2] + ('10',) + S[3:]))"),
    ("setting-flag-named",
     "refused(TypeError, ['la_partage'], lambda: _odds.chain_size_estimate(S[:8] + (2,)))"),
    ("table-max-near-1e17",
     "refused(ValueError, ['table_max'], lambda: _odds.compare(S[:7] + (1e17, False), "
     "'bold', 1000))"),
    ("table-max-1e308",
     "refused(ValueError, ['table_max'], lambda: _odds.compare(S[:7] + (1e308, False), "
     "'bold', 1000))"),
    ("step-near-1e17",
     "refused(ValueError, ['step'], lambda: _odds.compare(S[:5] + (1e17,) + S[6:], "
     "'bold', 1000))"),
    ("threads-1024-one-session",
     "_odds.simulate(S, 1, 0.0, 0, 1024, 1); assert peak_mb() < 300, peak_mb()"),
    ("rank-6000-candidates",
     "settings = [odds.Setting(base_unit=1 + i / 1000)._native() for i in range(6000)]\n"
     "d = _odds.rank(settings, 64, 0.0, 0, 8, 64)\n"
     "assert len(d['successes']) == 6000 and peak_mb() < 1000, peak_mb()"),
    ("rank-4000-candidates-share-their-tables",
     # A cents table of 60,000 entries a setting, and with La Partage a table
     # of half stakes as large: 2.1 GB and 5.8 GB when each setting kept its own.
     "for partage in (False, True):\n"
     "    settings = [odds.Setting(base_unit=1 + i / 1000, balance=1000, goal=100, max_loss=500,"
     " la_partage=partage)._native() for i in range(4000)]\n"
     "    assert len(_odds.rank(settings, 64, 0.0, 0, 8, 64)['successes']) == 4000\n"
     "assert peak_mb() < 600, peak_mb()"),
    ("rank-candidates-beyond-the-limit",
     "S10 = odds.Setting()._native()\n"
     "refused(ValueError, ['at most 10,000'], lambda: _odds.rank([S10] * 10_001, 8, 0.0, 0, 1, 8))\n"
     "refused(ValueError, ['at most 10,000 candidates', '10,001'], lambda: odds.rank_base_units("
     "[1 + i / 10**5 for i in range(10_001)], sessions=8))"),
    ("rank-5000-candidates-under-ulimit",
     # Each setting's tables of a million balance: bad_alloc out of a noexcept
     # function aborted the process.
     "import resource\n"
     "resource.setrlimit(resource.RLIMIT_AS, (3_000_000 * 1024, resource.RLIM_INFINITY))\n"
     "try:\n"
     "    r = odds.rank_base_units([1 + i / 1000 for i in range(5000)], balance=1_000_000, "
     "goal=100_000, max_loss=100_000, sessions=4, max_spins=1000)\n"
     "    assert len(r.rows) == 5000\n"
     "except MemoryError:\n"
     "    pass"),
    ("rules-table-beyond-the-address-space",
     "W = odds.Setting(balance=10**6, goal=10**5, max_loss=10**5)._native()\n"
     "room(1)\n"
     "refused(MemoryError, [], lambda: _odds.simulate(W, 1, 0.0, 0, 1, 1))"),
    ("replay-rows-beyond-the-address-space",
     # Failing on the engine's worker thread, with the lock released.
     "room(100)\n"
     "refused(MemoryError, [], lambda: _odds.play_pockets(LONG, [], 1, 10**7))"),
    ("state-budget-beyond-available-memory",
     # Midway between the memory available and the machine's: an allocation
     # of that size is granted (overcommit) though it cannot be had.
     "available, total = system_memory()\n"
     "budget = (available + (total - available) // 2) // 128\n"
     "refused(ValueError, ['state_budget', 'more than the system can give'], "
     "lambda: odds.session_odds(SMALL, state_budget=budget))"),
    ("state-budget-beyond-the-address-space",
     "room(500)\n"
     "refused(ValueError, ['budget'], lambda: _odds.check_budget(1_000_000_000 // 128))\n"
     "assert _odds.check_budget(100_000_000 // 128) > 0"),
    ("raw-run-without-spin-limit-ends",
     # Live stakes that round down to nothing on a step of 5: without a limit
     # the first session of seed 2 never ends (about 12 s to the default limit).
     "NO_END = (1.0, 100.0, 20.0, 60.0, 15.0, 5.0, True, math.inf, False)\n"
     "d = _odds.simulate(NO_END, 1, 0.0, 2, 1, 1)\n"
     "assert d['cut'] == 1 and d['spins'] == [(odds.MAX_SPINS, 1)], d"),
    ("replay-ctrl-c",
     "interrupted_within(0.5, lambda: odds.replay(odds.Setting(base_unit=0.01, balance=10**6, "
     "goal=10**5, max_loss=10**5, percentage=-50), [], 1, max_spins=10**7))"),
    ("replay-cut-at-its-spin-limit",
     "r = _odds.play_pockets(LONG, [], 1, 1000)\n"
     "assert len(r[0]) == 1000 and r[1] == 'spin_limit', r[1:]\n"
     "r = odds.replay(odds.Setting(base_unit=0.01, balance=10**6, goal=10**5, max_loss=10**5, "
     "percentage=-50), [], 1)\n"
     "assert len(r.spins) == odds.REPLAY_SPINS and r.ending == 'spin_limit'\n"
     "assert peak_mb() < 600 * PEAK_SLACK, peak_mb()\n"
     "start = time.monotonic()\n"
     "refused(ValueError, ['max_spins'], lambda: _odds.play_pockets(LONG, [], 1, 10**7 + 1))\n"
     "refused(ValueError, ['max_spins'], lambda: odds.replay(odds.Setting(), [], 1, "
     "max_spins=10**7 + 1))\n"
     "assert time.monotonic() - start < 0.1"),
    ("partage-floor-above-the-target",
     # A max loss below zero, past the goal: no table of half stakes has a
     # size (its resize was a length error, a SystemError).
     "P = (0.01, 20, 5, -7145.7184, 50, 0.05, True, math.inf, True, 5000)\n"
     "assert _odds.simulate(P, 8, 0.0, 0, 1, 8)['sessions'] == 8\n"
     "assert _odds.rank([P, P], 8, 0.0, 0, 1, 8)['sessions'] == 8\n"
     "_odds.difference(P, S, 8, 0, 1)"),
    ("wilson-low-end-at-zero",
     # A loss limit below the base stake: no session plays, none succeeds.
     "r = odds.session_odds(odds.Setting(max_loss=0.5), sessions=48, state_budget=0)\n"
     "assert r.success == 0 and r.success_low == 0 and r.success_high > 0, r"),
    ("precision-out-of-reach-flagged",
     "r = odds.session_odds(odds.Setting(), precision=0.0001, max_sessions=100_000, "
     "state_budget=0)\n"
     "assert r.sessions == 100_000 and r.precision_met is False"),
    ("rank-nan-amount",
     "refused(ValueError, ['balance'], lambda: odds.rank_base_units([1, 2], "
     "balance=math.nan))"),
    ("rank-string-candidates",
     "refused(TypeError, ['candidates'], lambda: odds.rank_base_units('125'))"),
    ("rank-overflowing-sessions",
     "refused(ValueError, ['sessions'], lambda: odds.rank_base_units([1, 2], "
     "sessions=2**64 - 1))"),
    ("raw-overflowing-sessions",
     "refused(ValueError, ['sessions'], lambda: _odds.simulate(S, 2**64 - 1, 0.0, 0, 1, 1))"),
    ("state-budget-beyond-memory",
     "refused(ValueError, ['state_budget'], lambda: odds.session_odds(SMALL, "
     "state_budget=2**31))"),
    ("flat-chain-checked-before-sessions",
     "start = time.monotonic()\n"
     "refused(ValueError, ['flat'], lambda: odds.session_odds(odds.Setting("
     "base_unit=0.01, balance=10**6, goal=2 * 10**5, max_loss=2 * 10**5), sessions=1000))\n"
     "assert time.monotonic() - start < 5"),
    ("ctrl-c-inside-a-long-session",
     # One thread, one task of long sessions: only a stop inside a session is quick.
     "interrupted_within(1, lambda: _odds.simulate(LONG, 4096, 0.0, 0, 1, 4096))"),
    ("ctrl-c-inside-the-exact-chain",
     # A budget that takes seconds to fill, and whose memory check (one large
     # block asked for and given back) stays quick under the sanitizer too,
     # which marks every byte of a block it hands out.
     "interrupted_within(1, lambda: _odds.exact(odds.Setting(goal=10, max_loss=50)._native(),"
     " 5_000_000, 1e-12, 10**6))"),
    ("ctrl-c-inside-the-flat-solver",
     "interrupted_within(1, lambda: _odds.compare(odds.Setting(base_unit=0.01, "
     "balance=10**5, goal=9 * 10**4, max_loss=9 * 10**4)._native(), 'flat', 20_000_000))"),
    ("spin-limit-cuts-and-reports",
     "d = _odds.simulate(LONG, 2, 0.0, 0, 2, 2, 200_000)\n"
     "assert d['cut'] == 2 and d['spins'] == [(200_000, 2)], d\n"
     "r = odds.session_odds(odds.Setting(base_unit=0.01, balance=10**5, goal=10**4, "
     "max_loss=10**4, percentage=-50), sessions=2, max_spins=200_000, state_budget=0)\n"
     "assert r.cut == 2 and r.endings['spin_limit'] == 1 and r.success == 0\n"
     "assert r.spins_quantiles[0.5] == math.inf and r.success_high == 1"),
    ("bold-not-converged-flagged",
     # Stakes of up to 7.77 on a grid of cents: too wide a band to eliminate,
     # so the chain is iterated; one sweep does not get there.
     "d = _odds.compare(odds.Setting(base_unit=0.01, goal=50, max_loss=50, "
     "table_max=7.77)._native(), 'bold', 10**6, 1)\n"
     "assert d['fitted'] and not d['converged'], d\n"
     "assert _odds.compare(odds.Setting(base_unit=0.01, goal=50, max_loss=50, "
     "table_max=7.77)._native(), 'bold', 10**6)['converged']"),
    ("short-run-uses-every-thread",
     # 64 sessions of about 370,000 spins each: on 4 threads the process works
     # for more than twice the wall-clock time. On a machine busy with other
     # work the threads may wait for a core, so the best of three runs counts;
     # a run on one thread never gets there.
     "mid = odds.Setting(base_unit=0.01, balance=1000, goal=100, max_loss=100, "
     "percentage=-50)._native()\n"
     "runs = []\n"
     "for _ in range(3):\n"
     "    wall, cpu = time.monotonic(), time.process_time()\n"
     "    _odds.simulate(mid, 64, 0.0, 0, 4, 64)\n"
     "    runs.append((time.process_time() - cpu, time.monotonic() - wall))\n"
     "    if runs[-1][0] > 2 * runs[-1][1]:\n"
     "        break\n"
     "else:\n"
     "    raise AssertionError(runs)"),
    ("cancel-from-another-thread",
     "event = threading.Event(); out = []\n"
     "def run():\n"
     "    try:\n"
     "        odds.session_odds(odds.Setting(), sessions=10**10, state_budget=0, "
     "cancel=event)\n"
     "    except BaseException as error:\n"
     "        out.append((type(error), time.monotonic()))\n"
     "t = threading.Thread(target=run); t.start(); time.sleep(0.5)\n"
     "asked = time.monotonic(); event.set(); t.join(5)\n"
     "assert out and out[0][0] is odds.Cancelled and out[0][1] - asked < 1, out"),
    ("exit-promise-simulate-on-a-daemon-thread",
     # Many objects to free: the engine's thread asks for the lock while the
     # interpreter finalises, and the runtime ends it there.
     "junk = [[i] for i in range(3_000_000)]\n"
     "threading.Thread(target=lambda: _odds.simulate(S, 10**12, 0.0, 0, 4, 10**12), "
     "daemon=True).start()\n"
     "time.sleep(0.3)\n"
     "print('main done')"),
    ("exit-promise-replay-on-a-daemon-thread",
     # A replay that kept the lock for the whole session held up the exit by
     # seconds.
     "threading.Thread(target=lambda: odds.replay(odds.Setting(base_unit=0.01, balance=10**6, "
     "goal=10**5, max_loss=10**5, percentage=-50), [], 1, max_spins=10**7), "
     "daemon=True).start()\n"
     "time.sleep(0.3)\n"
     "print('main done')"),
    ("streams-keyed-by-both",
     # (0, 0) and (0 ^ m(0) ^ m(1), 1) shared a stream when the seed was
     # XORed with a mix of the session's number.
     "def sm(x):\n"
     "    z = (x + 0x9e3779b97f4a7c15) % 2**64\n"
     "    z = ((z ^ (z >> 30)) * 0xbf58476d1ce4e5b9) % 2**64\n"
     "    z = ((z ^ (z >> 27)) * 0x94d049bb133111eb) % 2**64\n"
     "    return z ^ (z >> 31)\n"
     "assert _odds.stream(0, 0, 64) != _odds.stream(sm(0) ^ sm(1), 1, 64)\n"
     "assert _odds.stream(5, 7, 64) == _odds.stream(5, 7, 64)"),
]

# Rows that need the plain allocator: the sanitizers' one hands out any size,
# and its shadow memory and quarantine make a process's peak size no measure
# of what the engine allocated.
PLAIN_ALLOCATOR_ONLY = {"state-budget-beyond-memory", "threads-1024-one-session",
                        "rank-6000-candidates"}
# At exit the interpreter ends a daemon thread that asks for its lock by
# unwinding it; the address sanitizer's runtime cannot follow that unwind (its
# own stack check fails and it aborts), so the row is for the plain build.
# tools/run_sanitized_tests.py runs them against the release build instead.
UNINSTRUMENTED_ONLY = {"exit-promise-simulate-on-a-daemon-thread",
                       "exit-promise-replay-on-a-daemon-thread"}
# Rows that are a matter of the release build's speed: 10**8 spins take
# minutes under the sanitizers.
RELEASE_SPEED_ONLY = {"raw-run-without-spin-limit-ends"}
PLAIN_ALLOCATOR_ONLY |= {
    # The sanitizers' runtime reserves terabytes of address space: no
    # address-space limit can be set under it.
    "rank-5000-candidates-under-ulimit", "rules-table-beyond-the-address-space",
    "replay-rows-beyond-the-address-space", "state-budget-beyond-the-address-space",
    "state-budget-beyond-available-memory", "rank-4000-candidates-share-their-tables"}
# Rows that set a limit on the process's address space (RLIMIT_AS, ulimit -v),
# which Windows does not have: its nearest, a Job Object's memory limit, is
# not seen by the engine's question of how much memory it can have, and Wine
# (where the Windows run is made) accepts one without keeping or enforcing it.
ADDRESS_SPACE_LIMIT = {"rank-5000-candidates-under-ulimit", "rules-table-beyond-the-address-space",
                       "replay-rows-beyond-the-address-space",
                       "state-budget-beyond-the-address-space"}
# The whole process, exit included, ends within this many seconds.
ENDS_WITHIN = {"exit-promise-replay-on-a-daemon-thread": 3}


def run_row(code):
    script = PRELUDE + "\n" + textwrap.dedent(code)
    return subprocess.run([sys.executable, "-c", script], cwd=ROOT, capture_output=True,
                          text=True, timeout=120 if SANITIZED else 60)


@pytest.mark.parametrize("code", [c for _, c in ROWS], ids=[n for n, _ in ROWS])
def test_hostile_call_gets_its_sound_answer(code, request):
    if SANITIZED and request.node.callspec.id in PLAIN_ALLOCATOR_ONLY:
        pytest.skip("needs the plain allocator (see PLAIN_ALLOCATOR_ONLY)")
    name = request.node.callspec.id
    if SANITIZED and name in UNINSTRUMENTED_ONLY:
        pytest.skip("the sanitizer cannot follow the unwind at exit (see UNINSTRUMENTED_ONLY)")
    if SANITIZED and name in RELEASE_SPEED_ONLY:
        pytest.skip("too slow under the sanitizers (see RELEASE_SPEED_ONLY)")
    if sys.platform == "win32" and name in ADDRESS_SPACE_LIMIT:
        pytest.skip("sets an address-space limit (RLIMIT_AS), which Windows has not "
                    "(see ADDRESS_SPACE_LIMIT)")
    start = time.monotonic()
    done = run_row(code)
    took = time.monotonic() - start
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    assert "terminate called" not in done.stderr and "Fatal Python error" not in done.stderr
    assert took < ENDS_WITHIN.get(name, math.inf), took


# Functions that read a caller's sequence, each with one item that runs the
# caller's code while it is converted: (call of ITEMS, the hooked item's index).
SEQUENCE_READERS = {
    "raw-rank-settings": ("_odds.rank(ITEMS, 8, 0.0, 0, 2, 8)",
                          "[S, (HOOKED(1),) + S[1:], S, S]", "S"),
    "raw-play-pockets": ("_odds.play_pockets(S, ITEMS, 0)", "[19, HOOKED(5), 1, 20, 3]", "7"),
    "rank-base-units": ("odds.rank_base_units(ITEMS, sessions=8)", "[1, HOOKED(2), 3, 4]", "5"),
    "replay": ("odds.replay(odds.Setting(), ITEMS, 0)", "[19, HOOKED(5), 1, 20, 3]", "7"),
}
# The hook: an int whose __float__ runs it, or an object whose __index__ does.
HOOKS = {
    "__float__": "class HOOKED(int):\n"
                 "    def __float__(self):\n"
                 "        act()\n"
                 "        return float(int(self))\n",
    "__index__": "class HOOKED:\n"
                 "    def __init__(self, v):\n"
                 "        self.v = v\n"
                 "    def __index__(self):\n"
                 "        act()\n"
                 "        return self.v\n",
}
# What the hook does to the sequence being read.
ACTIONS = {
    "clear": "ITEMS.clear()",
    "drop-current": "del ITEMS[1:2]",
    "append": "ITEMS.extend([EXTRA] * 1000)",
}


@pytest.mark.parametrize("action", ACTIONS)
@pytest.mark.parametrize("hook", HOOKS)
@pytest.mark.parametrize("reader", SEQUENCE_READERS)
def test_a_sequence_changed_while_it_is_read_gives_an_answer_or_an_exception(
        reader, hook, action):
    call, items, extra = SEQUENCE_READERS[reader]
    code = (f"def act():\n    {ACTIONS[action]}\n" + HOOKS[hook] +
            f"EXTRA = {extra}\nITEMS = {items}\n"
            "try:\n"
            f"    {call}\n"
            "except SystemError:\n"
            "    raise\n"
            "except Exception:\n"
            "    pass\n")
    done = run_row(code)
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
