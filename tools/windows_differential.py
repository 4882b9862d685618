"""Runs the same fixed cases (tools/windows/differential_cases.py: every
function of Graded_Progression, the odds engine on each of its kernels, the
installer on a copy of the host page) in the official Windows CPython 3.12.9
under Wine, with the .pyd files tools/check_windows_build.py built, and in the
Linux build (.venv), and compares every answer.

    python3.12 tools/windows_differential.py [--modules FOLDER] [--work FOLDER]

Floats are compared by float.hex, ints by value and type, errors by type and
text, host calls one by one. The installer's files are compared as text
modulo line ends, and the line ends each side wrote are shown. Prints a table
of the functions with their cases and how many answers are the same; the first
differing answers are shown in full.

Exits 0 when every answer is the same, 1 when one differs or a run fails, 2 when
the runtime, the built modules or Wine are missing here.
"""

import argparse
import collections
import json
import subprocess
import sys
import time
from pathlib import Path

import windows_python
from venv_setup import ROOT, ensure_installed

CASES = ROOT / "tools" / "windows" / "differential_cases.py"
INSTALLER = "Add_strategy_Graded_Progression"


def answers(output, side):
    found = collections.OrderedDict()
    for line in output.decode(errors="replace").splitlines():
        if line.startswith("{"):
            record = json.loads(line)
            found[(record["group"], record["case"])] = record["answer"]
    if not found:
        raise SystemExit(f"the {side} run gave no answers")
    return found


def line_ends(data):
    crlf = data.count(b"\r\n")
    lf = data.count(b"\n") - crlf
    return "CRLF" if crlf and not lf else "LF" if lf and not crlf else f"{crlf} CRLF and {lf} LF"


def page_file(answer):
    return bytes.fromhex(answer[1])


def first_difference(a, b, path=""):
    """Where two encoded answers first differ: (path, a's part, b's part); a
    dict's entries are named by their keys, a sequence's by their places."""
    if (isinstance(a, list) and isinstance(b, list) and len(a) == len(b) == 2
            and a[0] == b[0] and a[0] in ("list", "tuple", "dict")
            and len(a[1]) == len(b[1])):
        for i, (x, y) in enumerate(zip(a[1], b[1])):
            if x != y:
                if a[0] == "dict":
                    if x[0] != y[0]:
                        return f"{path} key {i}", x[0], y[0]
                    return first_difference(x[1], y[1], f"{path}[{json.dumps(x[0])}]")
                return first_difference(x, y, f"{path}[{i}]")
    return path or "(whole)", a, b


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--modules", type=Path, default=ROOT / "build" / "windows" / "modules")
    parser.add_argument("--work", type=Path, default=ROOT / "build" / "windows" / "differential")
    options = parser.parse_args()
    if not (options.modules / ("Graded_Progression.cp312-win_amd64.pyd")).is_file():
        print(f"no Windows modules in {options.modules} (tools/check_windows_build.py builds them)",
              file=sys.stderr)
        sys.exit(2)
    windows = windows_python.available(
        lambda: windows_python.WindowsPython(options.work, options.modules, ROOT),
        "the differential check")

    started = time.monotonic()
    done = windows.run(windows_python.wine_path(CASES), windows_python.wine_path(ROOT))
    if done.returncode != 0:
        sys.exit(f"the Windows run failed with status {done.returncode}:\n"
                 f"{done.stderr.decode(errors='replace')[-3000:]}")
    windows_answers = answers(done.stdout, "Windows")
    windows_time = time.monotonic() - started

    python = ensure_installed(extras="test", test_probes=True)
    started = time.monotonic()
    done = subprocess.run([str(python), str(CASES), str(ROOT)], capture_output=True,
                          cwd=options.work)
    if done.returncode != 0:
        sys.exit(f"the Linux run failed with status {done.returncode}:\n"
                 f"{done.stderr.decode(errors='replace')[-3000:]}")
    linux_answers = answers(done.stdout, "Linux")
    linux_time = time.monotonic() - started

    table = collections.OrderedDict()
    differences = []
    notes = []
    for key in list(linux_answers) + [k for k in windows_answers if k not in linux_answers]:
        group, case = key
        linux, windows_answer = linux_answers.get(key), windows_answers.get(key)
        same = linux == windows_answer
        if not same and group == INSTALLER and linux and windows_answer and linux[0] == "bytes":
            a, b = page_file(linux), page_file(windows_answer)
            same = a.replace(b"\r\n", b"\n") == b.replace(b"\r\n", b"\n")
            if same:
                notes.append(f"{case}: Linux wrote {line_ends(a)}, Windows wrote {line_ends(b)}")
        elif group == INSTALLER and linux and linux[0] == "bytes":
            a = page_file(linux)
            notes.append(f"{case}: both wrote {line_ends(a)}")
        counts = table.setdefault(group, [0, 0])
        counts[0 if same else 1] += 1
        if not same:
            differences.append((key, linux, windows_answer))

    width = max(len(group) for group in table)
    print(f"{'function':<{width}}  cases   same  different")
    for group, (same, different) in table.items():
        print(f"{group:<{width}}  {same + different:5}  {same:5}  {different:9}")
    total_same = sum(s for s, _ in table.values())
    total = sum(s + d for s, d in table.values())
    print(f"{'all':<{width}}  {total:5}  {total_same:5}  {total - total_same:9}")
    for note in notes:
        print(f"installer line ends, {note}")
    print(f"Windows run {windows_time:.1f} s under Wine, Linux run {linux_time:.1f} s")
    for (group, case), linux, windows_answer in differences[:5]:
        where, a, b = first_difference(linux, windows_answer)
        print(f"DIFFERENT {group} {case} at {where}: linux {json.dumps(a)[:300]}, "
              f"windows {json.dumps(b)[:300]}")
    if differences:
        print(f"{len(differences)} answers differ between Windows and Linux", file=sys.stderr)
        sys.exit(1)
    print("every answer is the same on Windows and on Linux")


if __name__ == "__main__":
    main()
