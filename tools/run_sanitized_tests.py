"""Builds both modules with AddressSanitizer and UndefinedBehaviorSanitizer into
.venv-sanitize and runs the whole test suite against them with the release
interpreter. Any sanitizer report fails the run.

    python3.12 tools/run_sanitized_tests.py [pytest arguments]

Needs gcc (the sanitizer runtimes are preloaded from it). Linux only.
"""

import os
import subprocess
import sys
import venv
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
VENV = ROOT / ".venv-sanitize"


def runtime(name):
    path = subprocess.run(["gcc", f"-print-file-name={name}"], capture_output=True, text=True,
                          check=True).stdout.strip()
    if not os.path.isabs(path):
        sys.exit(f"the sanitizer runtime {name} was not found")
    return path


def run(*args, env=None):
    print("+", " ".join(str(a) for a in args), flush=True)
    return subprocess.call([str(a) for a in args], cwd=ROOT, env=env)


def main():
    if sys.version_info[:2] != (3, 12):
        sys.exit(f"run this with python3.12, not {sys.version.split()[0]}")
    python = VENV / "bin" / "python"
    if not python.exists():
        venv.EnvBuilder(with_pip=True).create(VENV)
    settings = ["--config-settings=cmake.define.GP_SANITIZE=ON",
                "--config-settings=cmake.define.GP_TEST_PROBES=ON",
                "--config-settings=cmake.build-type=RelWithDebInfo",
                "--config-settings=build-dir=build/sanitize"]
    if run(python, "-m", "pip", "install", "-q", *settings, ".[test]") != 0:
        sys.exit("could not install the sanitized build")
    env = dict(os.environ)
    env["LD_PRELOAD"] = f"{runtime('libasan.so')} {runtime('libubsan.so')}"
    # The interpreter frees its own memory at exit lazily; leaks of our objects are
    # found by reference counts in the tests, not by the leak detector.
    # An allocation that cannot be had answers NULL, as the plain allocator's
    # does: the engine turns it into MemoryError, which the tests expect.
    env["ASAN_OPTIONS"] = ("detect_leaks=0:abort_on_error=1:halt_on_error=1:"
                           "allocator_may_return_null=1")
    env["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1"
    env["PYTHONMALLOC"] = "malloc"
    env["GP_SANITIZED"] = "1"
    env["GP_TEST_PROBES"] = "1"
    status = run(python, "-m", "pytest", "-p", "no:cacheprovider", *sys.argv[1:], env=env)
    if status == 5:
        sys.exit("no tests were collected")
    if status == 0 and not sys.argv[1:]:
        status = exit_promise_on_the_release_build()
    sys.exit(status)


def exit_promise_on_the_release_build():
    """The rows of tests/test_odds_hostile.py that end the interpreter while the
    engine works on a daemon thread, against the release build.

    At exit the interpreter ends such a thread when it asks for the lock, by
    unwinding its stack; the address sanitizer's runtime cannot follow that
    unwind (its check of the thread's stack fails in asan_thread.cpp and it
    aborts), so the sanitized run skips those rows. What they promise (the
    process exits normally and at once) is a property of the build that is
    shipped, so the whole suite's sanitized step runs them there, and a
    sanitized run never passes without them."""
    return run(sys.executable, ROOT / "tools" / "run_tests.py", "-q", "-p", "no:cacheprovider",
               "tests/test_odds_hostile.py", "-k", "exit-promise")


if __name__ == "__main__":
    main()
