"""Builds the program of the interpreter-free parts (tests/portable/portable_results.cpp:
the two-place rounding, the engine's random streams, its sessions and its
estimates) twice,
for this machine with its C++ compiler and for 64-bit Windows with the MinGW-w64
cross compiler, runs the Windows program under Wine, and compares what the two
print, byte for byte.

    python3.12 tools/run_windows_program.py [--build FOLDER] [--compiler CXX]
                                            [--windows-compiler CXX] [--wine WINE]

Wine runs with WINEDEBUG=-all and a Wine prefix of its own under the build
folder (build/portable by default); its start-up messages go to standard error
and take no part in the comparison, which reads the programs' standard output.

Exits 0 when both print the same text, 1 when they differ (the first differing
lines are shown) or a build or run fails, 2 when the cross compiler or Wine is
missing (Debian: apt-get install g++-mingw-w64-x86-64 wine64 wine).
"""

import argparse
import difflib
import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PROGRAM = ROOT / "tests" / "portable" / "portable_results.cpp"
# The engine's sources the program needs besides its headers.
SOURCES = [PROGRAM, *(ROOT / "odds" / name for name in (
    "session_rules.cpp", "control_variates.cpp", "estimates.cpp"))]
INCLUDES = [ROOT / "strategy", ROOT / "odds", ROOT]
# As CMakeLists.txt builds the modules with GCC, and as strict as the
# cross-compile check.
FLAGS = ["-std=c++20", "-O2", "-ffp-contract=off", "-fno-fast-math", "-Wall", "-Wextra",
         "-Wpedantic", "-Wconversion", "-Werror"]
# The POSIX-threads flavour, as tools/check_windows_build.py uses; linked
# statically, so that Wine needs none of the compiler's libraries.
WINDOWS_COMPILER = "x86_64-w64-mingw32-g++-posix"
WINE = ("wine", "wine64", "/usr/lib/wine/wine64")
TIMEOUT = 600


def find(names):
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return None


def build(compiler, target, extra=()):
    command = [compiler, *FLAGS, *extra, *(f"-I{folder}" for folder in INCLUDES),
               *map(str, SOURCES), "-o", str(target)]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"building {target.name} failed:\n{done.stdout}{done.stderr}")
    return target


def run(command, env=None, what=""):
    try:
        done = subprocess.run(command, capture_output=True, env=env, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        sys.exit(f"{what} did not finish within {TIMEOUT} s")
    if done.returncode != 0:
        sys.exit(f"{what} failed with status {done.returncode}:\n"
                 f"{done.stderr.decode(errors='replace')[-2000:]}")
    return done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "portable")
    parser.add_argument("--compiler", default=os.environ.get("CXX", "g++"))
    parser.add_argument("--windows-compiler",
                        default=os.environ.get("GP_WINDOWS_CXX", WINDOWS_COMPILER))
    parser.add_argument("--wine", default=os.environ.get("GP_WINE"))
    options = parser.parse_args()

    native = find([options.compiler])
    windows = find([options.windows_compiler])
    wine = find([options.wine] if options.wine else WINE)
    missing = [what for what, found in ((options.compiler, native),
                                        (options.windows_compiler, windows),
                                        ("wine", wine)) if found is None]
    if missing:
        print(f"not found: {', '.join(missing)} (Debian: apt-get install g++ "
              "g++-mingw-w64-x86-64 wine64 wine)", file=sys.stderr)
        sys.exit(2)

    options.build.mkdir(parents=True, exist_ok=True)
    linux_program = build(native, options.build / "portable_results")
    windows_program = build(windows, options.build / "portable_results.exe", ["-static"])

    linux = run([str(linux_program)], what="the Linux program")
    env = {**os.environ, "WINEDEBUG": "-all",
           "WINEPREFIX": str((options.build / "wineprefix").resolve()),
           "WINEDLLOVERRIDES": "mscoree,mshtml="}  # no prompts for Mono or Gecko
    windows_output = run([wine, str(windows_program)], env=env,
                         what="the Windows program under Wine")

    lines = linux.decode().count("\n")
    if linux == windows_output:
        print(f"the Linux and the Windows program print the same {lines} lines "
              f"({len(linux)} bytes)")
        return
    diff = difflib.unified_diff(linux.decode(errors="replace").splitlines(),
                                windows_output.decode(errors="replace").splitlines(),
                                "linux", "windows", lineterm="", n=0)
    print("\n".join(list(diff)[:40]))
    print("the Linux and the Windows program print different results", file=sys.stderr)
    sys.exit(1)


if __name__ == "__main__":
    main()
