"""Builds both modules, the odds engine and the test probe as .pyd files for
the official CPython 3.12.9 for 64-bit Windows, with the MinGW-w64 cross
compiler, and checks what each one imports.

    python3.12 tools/check_windows_build.py [--out FOLDER] [--compiler CXX]
                                            [--extra-flags "FLAGS"]

The runtime (its headers and python312.dll) comes verified from
tools/windows_python.py. Every source compiles against the official headers
with the flags CMakeLists.txt gives it under GCC (the kernels' per-file
instruction sets included) and -Wall -Wextra -Wpedantic -Wconversion as errors;
the odds engine links with link-time optimisation, as CMake builds it. Each
module links against an import library made from python312.dll (gendef and
dlltool) and statically against the compiler's own libraries, so that it
imports python312.dll and system DLLs only, which is then checked.

The .pyd files land in FOLDER (build/windows/modules by default) as the host
and the tests import them: Graded_Progression.cp312-win_amd64.pyd,
Add_strategy_Graded_Progression.cp312-win_amd64.pyd,
_gp_amount_probe.cp312-win_amd64.pyd at the top, and
graded_progression_sim/_odds.cp312-win_amd64.pyd. --extra-flags adds flags to
every compile (a build with contraction forced on, for one).

Exits 0 when every module builds and imports only what it may, 1 when one does
not, 2 when the compiler, gendef or the runtime is missing here.
"""

import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import windows_python

ROOT = Path(__file__).resolve().parent.parent
# The POSIX-threads flavour: its C++ library has std::thread, as MSVC's has
# (the odds engine's workers); the win32 flavour's has not.
DEFAULT_COMPILER = "x86_64-w64-mingw32-g++-posix"
WARNINGS = ["-Wall", "-Wextra", "-Wpedantic", "-Wconversion", "-Werror"]
# As the project's CMakeLists.txt builds with GCC.
FLAGS = ["-std=c++20", "-O2", "-ffp-contract=off", "-fno-fast-math", "-fvisibility=hidden"]
# The per-file options CMakeLists.txt sets on x86-64.
FILE_FLAGS = {
    "odds/kernel_avx2.cpp": ["-mavx2", "-fno-trapping-math"],
    "odds/kernel_avx512.cpp": ["-mavx512f", "-mavx512dq", "-mavx512vl",
                               "-mprefer-vector-width=512", "-fno-trapping-math"],
    "odds/kernel_scalar.cpp": ["-fno-trapping-math"],
}
SUFFIX = ".cp312-win_amd64.pyd"
# What a module may import: the interpreter and Windows' own DLLs.
ALLOWED_IMPORTS = {"python312.dll", "kernel32.dll", "msvcrt.dll"}


class Module:
    def __init__(self, name, sources, folders, target, lto=False):
        self.name, self.sources, self.folders = name, sources, folders
        self.target, self.lto = target, lto


# Each module's sources with the include folders CMakeLists.txt gives it: the
# installer reaches the C-API core (capi/) and nothing of the strategy module.
def modules():
    strategy = [ROOT / "strategy", ROOT]
    return [
        Module("Graded_Progression", sorted((ROOT / "strategy").rglob("*.cpp")), strategy,
               "Graded_Progression" + SUFFIX),
        Module("Add_strategy_Graded_Progression", sorted((ROOT / "installer").glob("*.cpp")),
               [ROOT / "installer", ROOT], "Add_strategy_Graded_Progression" + SUFFIX),
        Module("_odds", sorted((ROOT / "odds").glob("*.cpp")),
               [ROOT / "odds", ROOT / "strategy", ROOT],
               "graded_progression_sim/_odds" + SUFFIX, lto=True),
        Module("_gp_amount_probe", [ROOT / "tests/probes/amount_probe.cpp",
                                    ROOT / "strategy/helpers/amount.cpp",
                                    ROOT / "strategy/frame/traceback.cpp"],
               strategy, "_gp_amount_probe" + SUFFIX),
    ]


def run(command, cwd=None):
    done = subprocess.run(command, capture_output=True, text=True, cwd=cwd)
    return done.returncode, done.stdout + done.stderr


def import_library(runtime, into):
    """libpython312.a, made from the verified python312.dll's exports."""
    into.mkdir(parents=True, exist_ok=True)
    status, output = run(["gendef", str(runtime / "python312.dll")], cwd=into)
    if status != 0:
        sys.exit(f"gendef python312.dll failed:\n{output}")
    library = into / "libpython312.a"
    status, output = run(["x86_64-w64-mingw32-dlltool", "-d", str(into / "python312.def"),
                          "-l", str(library), "-D", "python312.dll"])
    if status != 0:
        sys.exit(f"dlltool failed:\n{output}")
    return library


def compile_one(compiler, include, module, source, objects, extra):
    relative = source.relative_to(ROOT).as_posix()
    target = objects / (relative.replace("/", "_") + ".o")
    command = [compiler, *FLAGS, *FILE_FLAGS.get(relative, []), *WARNINGS, *extra,
               *(["-flto"] if module.lto else []),
               *(f"-I{folder}" for folder in module.folders), "-I", str(include),
               "-c", str(source), "-o", str(target)]
    status, output = run(command)
    return relative, target, status, output


def imports(objdump, pyd):
    status, output = run([objdump, "-p", str(pyd)])
    return re.findall(r"DLL Name: (\S+)", output) if status == 0 else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--compiler", default=os.environ.get("GP_WINDOWS_CXX", DEFAULT_COMPILER))
    parser.add_argument("--out", type=Path, default=ROOT / "build" / "windows" / "modules")
    parser.add_argument("--extra-flags", default="")
    options = parser.parse_args()
    extra = shlex.split(options.extra_flags)
    compiler = shutil.which(options.compiler)
    objdump = shutil.which("x86_64-w64-mingw32-objdump")
    missing = [name for name, found in ((options.compiler, compiler), ("gendef", shutil.which("gendef")),
                                        ("x86_64-w64-mingw32-objdump", objdump)) if found is None]
    if missing:
        print(f"not found: {', '.join(missing)} (Debian: apt-get install g++-mingw-w64-x86-64 "
              "mingw-w64-tools)", file=sys.stderr)
        sys.exit(2)
    out = options.out.resolve()
    shutil.rmtree(out, ignore_errors=True)  # nothing of an earlier build is left to be run
    runtime = windows_python.available(windows_python.runtime, "the Windows build")

    work = out.parent / (out.name + ".work")
    shutil.rmtree(work, ignore_errors=True)
    objects = work / "objects"
    objects.mkdir(parents=True)
    library = import_library(runtime, work)
    jobs = [(module, source) for module in modules() for source in module.sources]
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
        results = list(pool.map(lambda job: compile_one(
            compiler, runtime / "include", *job, objects, extra), jobs))
    failed = 0
    compiled = {}
    for (module, _), (name, target, status, output) in zip(jobs, results):
        if status != 0:
            failed += 1
            print(f"FAIL {name}\n{output.rstrip()}")
        compiled.setdefault(module.name, []).append(target)
    print(f"{len(results) - failed} of {len(results)} sources compile for 64-bit Windows "
          f"against the official 3.12.9 headers with {' '.join(WARNINGS)}")
    if failed:
        sys.exit(1)

    for module in modules():
        pyd = out / module.target
        pyd.parent.mkdir(parents=True, exist_ok=True)
        command = [compiler, "-shared", "-static", *FLAGS, *extra,
                   *(["-flto"] if module.lto else []), "-o", str(pyd),
                   *map(str, compiled[module.name]), str(library)]
        status, output = run(command)
        if status != 0:
            failed += 1
            print(f"FAIL linking {module.target}\n{output.rstrip()}")
            continue
        names = imports(objdump, pyd)
        unexpected = sorted(n for n in names or ["(unreadable)"] if n.lower() not in ALLOWED_IMPORTS)
        if unexpected:
            failed += 1
            print(f"FAIL {module.target} imports {', '.join(unexpected)}")
        else:
            print(f"ok   {module.target} ({pyd.stat().st_size // 1024} KiB) imports "
                  f"{', '.join(names)}")
    shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
