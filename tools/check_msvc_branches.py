"""Compiles the lines that only MSVC builds: every `#if defined(_MSC_VER)`
branch of the sources (the processor-feature queries __cpuid, __cpuidex and
_xgetbv, the 128-bit product _umul128, __forceinline and __declspec(noinline),
the floating-point pragmas), which no other compiler of the project's checks
takes.

    python3.12 tools/check_msvc_branches.py [--compiler CXX] [--clang CLANGXX]

No MSVC runs here, and clang's MSVC mode needs MSVC's own C and C++ headers,
which are not to be had on this machine. So the MinGW-w64 cross compiler reads
the sources as MSVC would select them: with MSVC's predefined macros for
64-bit Windows (_MSC_VER 1940, _M_X64, _M_AMD64) and -fms-extensions, against
MinGW-w64's <intrin.h>, which declares the same intrinsics. Every translation
unit that reaches a file with such a branch and not the interpreter's headers
(whose own MSVC branches need MSVC itself) is compiled, syntax only, with
-Wall -Wextra -Wpedantic -Wconversion as errors, and the per-file instruction
sets CMake gives; for a header whose branch only defines macros, a small unit
uses each of them. The check then asserts that MSVC's side of each branch was
the one read (its telling token is in the preprocessed text), and that no file
with an _MSC_VER branch is left unchecked. GCC does not know MSVC's
floating-point pragmas and ignores them (-Wno-unknown-pragmas): that their
spelling is MSVC's, `#pragma fp_contract(off)` and
`#pragma float_control(precise, on)`, is taken from MSVC's documentation.

Clang then compiles MSVC's side once more, in its Microsoft mode
(-fms-extensions with MSVC's macros, on the MinGW-w64 target): <intrin.h> is
then clang's own MSVC one, the header clang-cl builds against, which declares
__cpuid, __cpuidex, _xgetbv and _umul128 with MSVC's types; __forceinline and
__declspec(noinline) are its keywords; and clang checks the arguments of
`#pragma float_control`. Clang's target for MSVC itself cannot be used: it
needs MSVC's C and C++ headers. The branches that exclude clang
(`_MSC_VER && !__clang__`) are read in a small unit that hides __clang__
around their headers. Clang does not know MSVC's `#pragma fp_contract(off)`:
the one unknown pragma allowed is that one.

Exits 0 when every branch compiles, 1 when one does not or is not reached, 2
when a compiler is missing.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from check_windows_build import DEFAULT_COMPILER, FILE_FLAGS, ROOT

FOLDERS = ("capi", "strategy", "installer", "odds", "tests/probes", "tests/portable")
INCLUDES = [ROOT / "odds", ROOT / "strategy", ROOT]
# MSVC's predefined macros on 64-bit Windows, as MSVC 19.40 (Visual Studio 2022 17.10) sets them.
MSVC = ["-D_MSC_VER=1940", "-D_MSC_FULL_VER=194033811", "-D_M_X64=100", "-D_M_AMD64=100",
        "-fms-extensions"]
FLAGS = ["-std=c++20", "-O2", "-fsyntax-only", "-Wall", "-Wextra", "-Wpedantic", "-Wconversion",
         "-Werror", "-Wno-unknown-pragmas"]
# For each file with an _MSC_VER branch, a token that only MSVC's side of it
# leaves in the preprocessed text (macro definitions kept: -fdirectives-only).
MSVC_SIDE = {
    "odds/kernel_dispatch.cpp": "__cpuidex(info, 7, 0)",
    "odds/random_stream.hpp": "_umul128(word, pockets, &high)",
    "strategy/helpers/no_contraction.hpp": "#pragma float_control(precise, on)",
    "strategy/helpers/progression.hpp": "#define GP_PROGRESSION_STEP __forceinline",
    "strategy/frame/code_placement.hpp": "#define GP_INLINED __forceinline",
}
# The macros of code_placement.hpp, used as the strategy module uses them.
PLACEMENT_USE = """#include <cstdint>
#include "frame/code_placement.hpp"
GP_OUT_OF_LINE int rarely(int x);
GP_NOT_INLINED int shared(int x);
GP_INLINED int hot(int x) { return x + 1; }
int rarely(int x) { return hot(x); }
int shared(int x) { return rarely(x); }
"""


# Clang on the MinGW-w64 target, reading MSVC's side: clang's MSVC <intrin.h>
# declares _setjmp as MSVC's does, which MinGW-w64's <setjmp.h> contradicts,
# so the unit is freestanding (the header then leaves setjmp.h out), and
# <stddef.h> gives the size_t that MSVC's <intrin.h> has from vcruntime.h.
CLANG_TARGET = ["--target=x86_64-w64-mingw32", "-ffreestanding", "-include", "stddef.h",
                "-Wno-error=unknown-pragmas"]
# The headers whose MSVC branch excludes clang, read with __clang__ hidden,
# and a use of each of their macros; MinGW-w64's macro of __forceinline is
# removed so that the keyword is what is compiled.
CLANG_HIDDEN = """#include <cstdint>
#include <limits>
#undef __forceinline
#pragma push_macro("__clang__")
#undef __clang__
#include "helpers/no_contraction.hpp"
#include "helpers/progression.hpp"
#include "frame/code_placement.hpp"
#pragma pop_macro("__clang__")
GP_OUT_OF_LINE int rarely(int x);
GP_NOT_INLINED int shared(int x);
GP_INLINED int hot(int x) { return x + 1; }
GP_PROGRESSION_STEP int twice(int x) { return x * 2; }
int rarely(int x) { return hot(x); }
int shared(int x) { return rarely(twice(x)); }
double product_and_sum(double a, double b, double c) { return a * b + c; }
"""
# The files clang reads as they are (their branch is MSVC's for clang too).
CLANG_SOURCES = ["odds/kernel_dispatch.cpp", "odds/random_stream.hpp"]


def files_with_branches():
    found = []
    for folder in FOLDERS:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in (".cpp", ".hpp", ".h") and "_MSC_VER" in path.read_text():
                found.append(path.relative_to(ROOT).as_posix())
    return found


def run(command):
    done = subprocess.run(command, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def units(tmp):
    """The translation units: the sources of the engine and the portable
    program, and one unit for each header with a branch."""
    sources = [*sorted((ROOT / "odds").glob("*.cpp")), *sorted((ROOT / "tests/portable").glob("*.cpp"))]
    for name in files_with_branches():
        if name.endswith((".hpp", ".h")):
            unit = tmp / (name.replace("/", "_") + ".cpp")
            text = PLACEMENT_USE if name.endswith("code_placement.hpp") else \
                f'#include <cstdint>\n#include "{name}"\n'
            unit.write_text(text)
            sources.append(unit)
    return sources


def check(compiler, source):
    name = source.relative_to(ROOT).as_posix() if source.is_relative_to(ROOT) else source.name
    flags = [*FLAGS, *MSVC, *FILE_FLAGS.get(name, []), *(f"-I{folder}" for folder in INCLUDES)]
    # The interpreter's headers are not on the include path: a unit that
    # includes them is the Windows build's to compile (check_windows_build.py).
    status, text = run([compiler, *flags, "-E", "-fdirectives-only", str(source)])
    if status != 0 and "Python.h: No such file" in text:
        return name, "interpreter", ""
    if status != 0:
        return name, None, text
    status, output = run([compiler, *flags, str(source)])
    return name, (text if status == 0 else None), output


def cxx_library(compiler):
    """The C++ library folders of the MinGW-w64 compiler, for clang to read."""
    _, text = run([compiler, "-xc++", "-E", "-v", os.devnull])
    listed = text.split("#include <...> search starts here:")[-1].split("End of search list.")[0]
    return [folder for folder in listed.split() if "/c++" in folder]


def clang_units(tmp):
    units = []
    for name in CLANG_SOURCES:
        if name.endswith(".hpp"):
            unit = tmp / ("clang_" + name.replace("/", "_") + ".cpp")
            unit.write_text(f'#include <cstdint>\n#include "{name}"\n')
            units.append(unit)
        else:
            units.append(ROOT / name)
    unit = tmp / "clang_hidden_branches.cpp"
    unit.write_text(CLANG_HIDDEN)
    return [*units, unit]


def clang_check(clang, library, source):
    """(name, preprocessed text or None, output) as check() gives them; the
    only unknown pragma may be MSVC's fp_contract."""
    name = source.relative_to(ROOT).as_posix() if source.is_relative_to(ROOT) else source.name
    flags = [*[f for f in FLAGS if f not in ("-fsyntax-only", "-Wno-unknown-pragmas")], *MSVC,
             *CLANG_TARGET, "-nostdinc++", *(f"-isystem{folder}" for folder in library),
             *(f"-I{folder}" for folder in INCLUDES)]
    status, text = run([clang, *flags, "-E", "-dD", str(source)])
    if status != 0:
        return name, None, text
    status, output = run([clang, *flags, "-fsyntax-only", str(source)])
    lines = output.splitlines()
    ignored = [lines[i + 1].strip() if i + 1 < len(lines) else ""
               for i, line in enumerate(lines) if "unknown pragma ignored" in line]
    if status != 0 or any(line != "#pragma fp_contract(off)" for line in ignored):
        return name, None, output
    return name, text, output


def unread_in(branches, texts):
    """The files with a branch whose MSVC side is in none of the texts."""
    return [name for name in branches
            if name in MSVC_SIDE and not any(MSVC_SIDE[name] in text for text in texts)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--compiler", default=os.environ.get("GP_WINDOWS_CXX", DEFAULT_COMPILER))
    parser.add_argument("--clang", default=os.environ.get("GP_CLANG_CXX", "clang++"))
    options = parser.parse_args()
    compiler = shutil.which(options.compiler)
    if compiler is None:
        print(f"{options.compiler} not found (Debian: apt-get install g++-mingw-w64-x86-64)",
              file=sys.stderr)
        sys.exit(2)
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
            results = list(pool.map(lambda source: check(compiler, source), units(Path(tmp))))
    texts = []
    compiled = 0
    for name, text, output in results:
        if text is None:
            failed += 1
            print(f"FAIL {name}\n{output.rstrip()}")
        elif text != "interpreter":
            compiled += 1
            texts.append(text)
    branches = files_with_branches()
    unread = 0
    for name in branches:
        token = MSVC_SIDE.get(name)
        if token is None:
            failed += 1
            unread += 1
            print(f"FAIL {name}: an _MSC_VER branch this check does not know (add its token)")
        elif not any(token in text for text in texts):
            failed += 1
            unread += 1
            print(f"FAIL {name}: MSVC's side of its branch is compiled by no unit")
    print(f"{compiled} translation units compile as MSVC selects their branches, reading "
          f"MSVC's side in {len(branches) - unread} of the {len(branches)} files with an "
          f"_MSC_VER branch ({', '.join(branches)})")

    clang = shutil.which(options.clang)
    if clang is None:
        print(f"{options.clang} not found (Debian: apt-get install clang): MSVC's side is not "
              "compiled in clang's Microsoft mode", file=sys.stderr)
        sys.exit(1 if failed else 2)
    library = cxx_library(compiler)
    with tempfile.TemporaryDirectory() as tmp:
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
            results = list(pool.map(lambda source: clang_check(clang, library, source),
                                    clang_units(Path(tmp))))
    for name, text, output in results:
        if text is None:
            failed += 1
            print(f"FAIL clang {name}\n{output.rstrip()}")
    missed = unread_in(branches, [text for _, text, _ in results if text])
    for name in missed:
        failed += 1
        print(f"FAIL clang {name}: MSVC's side of its branch is compiled by no unit")
    print(f"clang's Microsoft mode compiles MSVC's side in {len(branches) - len(missed)} of the "
          f"{len(branches)} files, in {len(results)} units")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
