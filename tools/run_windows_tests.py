"""Runs the modules' tests (the helpers, frame, planning, session, installer
and odds test files) in the official Windows CPython 3.12.9 under Wine, with
the .pyd files tools/check_windows_build.py built, and in the Linux build
(.venv), and compares each test's outcome.

    python3.12 tools/run_windows_tests.py [--modules FOLDER] [--work FOLDER] [pytest arguments]

pytest and hypothesis (the versions of .venv, with their dependencies and
colorama, which pytest needs on Windows) and the tool's own tqdm and Pillow
are installed from their wheels (py3-none-any; Pillow's win_amd64) into the
Lib/site-packages of a copy of the runtime without python312._pth; the
wheels are kept in the runtime's cache folder.

Test files that import NumPy are kept out of the Windows run: NumPy's
Windows wheel does not load under Wine (its C runtime lacks a function), so
they cannot run there; so are the tests of KEPT_OUT (the browser test of the
page, and tests that send POSIX signals or start a cluster).
The list is printed, with each one's reason.

Exits 0 when no test fails on Windows and every test that passes on Linux
passes on Windows, or is skipped or expected to fail there with its reason
(each such test is listed); 1 otherwise; 2 when the runtime, the built
modules or Wine are missing here.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
import zipfile
from pathlib import Path

import windows_python
from venv_setup import ROOT, ensure_installed

GROUPS = ("helpers", "frame", "planning", "session", "installer", "odds")
TOOLS = ("pytest", "hypothesis", "iniconfig", "packaging", "pluggy", "pygments", "attrs",
         "sortedcontainers", "tqdm", "pillow")
# pytest's dependency on Windows alone; .venv, on Linux, does not have it.
COLORAMA = "colorama==0.4.6"
# How many test files run at once under Wine, and how long one may take.
WINDOWS_RUNS = 6
FILE_TIMEOUT = 300
# The test files that take longest under Wine (the hostile calls: about a
# minute, each row in an interpreter of its own), started first so that the
# run does not wait for them at its end.
SLOWEST_FIRST = ("test_odds_hostile.py",)


# Tests that cannot run in this Windows interpreter, with the reason; a test
# file that imports NumPy is found and kept out without being named here.
KEPT_OUT = {
    "test_installer_page_browser.py":
        "drives Chromium through selenium; no browser runs under Wine here",
    # Many runs of the engine on all of this machine's 15 threads, one after
    # another in one interpreter, end under Wine in a page fault inside Wine's
    # ntdll (a read of address -1), after 5 to 35 runs; on 8 threads or fewer
    # 600 runs end well. The builds before these commands were added fault the
    # same way. Until the fault is placed, the files that run the engine's
    # commands in many interpreters are kept out.
    "test_odds_commands.py": "runs the engine's commands in many interpreters, on all threads: "
                             "under Wine their worker threads fault inside Wine's ntdll",
    "test_odds_sweeps.py": "runs the engine's commands in many interpreters, on all threads: "
                           "under Wine their worker threads fault inside Wine's ntdll",
    "test_odds_map_failures.py": "runs the tool's map command and a Dask cluster, which import NumPy",
    # Its two worker processes, with distributed and its dependencies installed
    # from their Windows wheels, gave no answer within 150 s under Wine.
    "test_odds_map.py::test_a_dask_cluster_gives_the_answers_in_the_points_order":
        "a Dask cluster of worker processes does not start under Wine",
    "test_odds_map.py::test_a_failing_point_on_the_cluster_raises_its_error":
        "a Dask cluster of worker processes does not start under Wine",
    "test_odds_map.py::test_a_map_too_long_for_the_cluster_is_refused_before_a_point_is_sent":
        "a Dask cluster of worker processes does not start under Wine",
}


def test_files():
    return sorted(path for group in GROUPS for path in (ROOT / "tests").glob(f"test_{group}_*.py")
                  if path.name not in KEPT_OUT)


def imports_numpy(python, path):
    """True when importing the test file (as pytest would) imports NumPy."""
    probe = ("import sys; sys.path[:0] = [sys.argv[1]]; import conftest, importlib; "
             "importlib.import_module(sys.argv[2]); print('numpy' in sys.modules)")
    done = subprocess.run([str(python), "-c", probe, str(path.parent), path.stem],
                          capture_output=True, text=True, cwd=ROOT / "build",
                          env={**os.environ, "GP_TEST_PROBES": "1"})
    return done.stdout.strip().endswith("True")


def install_tools(python, windows):
    """The venv's versions of the test tools and of the tool's own dependencies
    that load there (tqdm, Pillow), from wheels, into the copy's site-packages."""
    versions = subprocess.run(
        [str(python), "-c", "import sys, importlib.metadata as m; "
         "print(' '.join(f'{n}=={m.version(n)}' for n in sys.argv[1:]))", *TOOLS],
        capture_output=True, text=True, check=True).stdout.split()
    wheels = windows_python.cache_folder() / "wheels"
    wheels.mkdir(parents=True, exist_ok=True)
    wanted = [*versions, COLORAMA]
    done = subprocess.run(
        [sys.executable, "-m", "pip", "download", "--quiet", "--no-deps", "--only-binary=:all:",
         "--platform", "win_amd64", "--python-version", "3.12", "--implementation", "cp",
         "-d", str(wheels), *wanted], capture_output=True, text=True)
    if done.returncode != 0:
        raise windows_python.Unavailable(
            f"the package registry did not give the test tools: {done.stderr.strip()[-300:]}")
    site = windows.home / "Lib" / "site-packages"
    for requirement in wanted:
        name, version = requirement.split("==")
        stem = f"{name.replace('-', '_')}-{version}-"
        found = [w for w in wheels.glob("*.whl") if w.name.lower().startswith(stem.lower())]
        if not found:
            raise windows_python.Unavailable(f"no wheel of {requirement} in {wheels}")
        with zipfile.ZipFile(found[0]) as wheel:
            wheel.extractall(site)
    return wanted


def outcomes(report):
    """Each test's outcome from pytest's JUnit XML: passed, failed, error,
    skipped or xfail, with the message of a skip."""
    found = {}
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        name = f"{case.get('classname')}::{case.get('name')}"
        outcome, message = "passed", ""
        for child in case:
            if child.tag in ("failure", "error"):
                outcome, message = child.tag.replace("failure", "failed"), child.get("message", "")
            elif child.tag == "skipped":
                xfail = child.get("type") == "pytest.xfail"
                outcome, message = ("xfail" if xfail else "skipped"), child.get("message", "")
        found[name] = (outcome, message)
    return found


def counts(found):
    tally = {}
    for outcome, _ in found.values():
        tally[outcome] = tally.get(outcome, 0) + 1
    return ", ".join(f"{n} {outcome}" for outcome, n in sorted(tally.items()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--modules", type=Path, default=ROOT / "build" / "windows" / "modules")
    parser.add_argument("--work", type=Path, default=ROOT / "build" / "windows" / "tests")
    options, pytest_args = parser.parse_known_args()
    if not (options.modules / "Graded_Progression.cp312-win_amd64.pyd").is_file():
        print(f"no Windows modules in {options.modules} (tools/check_windows_build.py builds them)",
              file=sys.stderr)
        sys.exit(2)
    python = ensure_installed(extras="test", test_probes=True)
    work = options.work.resolve()
    windows = windows_python.available(
        lambda: windows_python.WindowsPython(work, options.modules, ROOT), "the Windows test run")
    windows_python.available(lambda: install_tools(python, windows), "the Windows test run")

    files = test_files()
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        numpy = dict(zip(files, pool.map(lambda f: imports_numpy(python, f), files)))
    kept_out = [f for f in files if numpy[f]]
    files = [f for f in files if not numpy[f]]
    print("kept out of the Windows run:")
    for name in kept_out:
        print(f"  {name.name}: imports NumPy")
    for name, reason in KEPT_OUT.items():
        print(f"  {name}: {reason}")
    deselected = [arg for name in KEPT_OUT if "::" in name
                  for arg in ("--deselect", f"tests/{name}")]

    common = ["-p", "no:cacheprovider", "-q", "-rfEsx", "-o", "console_output_style=classic",
              "-o", f"faulthandler_timeout={FILE_TIMEOUT // 2}", *deselected, *pytest_args]
    reports = work / "reports"
    shutil.rmtree(reports, ignore_errors=True)
    reports.mkdir()
    (work / "linux.xml").unlink(missing_ok=True)

    def windows_file(path):
        # One interpreter per test file, a few at a time: Wine runs each on
        # one core, and a test that hangs holds up its own file only.
        report = reports / f"{path.stem}.xml"
        try:
            done = windows.run("-m", "pytest", *common, f"--junitxml={windows_python.wine_path(report)}",
                               windows_python.wine_path(path), timeout=FILE_TIMEOUT,
                               GP_TEST_PROBES="1", PYTHONFAULTHANDLER="1")
            output = done.stdout + done.stderr
        except subprocess.TimeoutExpired as expired:
            output = (expired.stdout or b"") + (expired.stderr or b"")
            output += f"\n{path.name} did not finish within {FILE_TIMEOUT} s\n".encode()
        return path, report, output.decode(errors="replace")

    started = time.monotonic()
    windows_outcomes = {}
    with concurrent.futures.ThreadPoolExecutor(WINDOWS_RUNS) as pool:
        ordered = sorted(files, key=lambda path: path.name not in SLOWEST_FIRST)
        for path, report, output in pool.map(windows_file, ordered):
            if report.is_file():
                found = outcomes(report)
                windows_outcomes.update(found)
                print(f"{path.name}: {counts(found)}")
                print("\n".join(line for line in output.splitlines()
                                if line.startswith(("FAILED", "ERROR"))))
            else:
                windows_outcomes[f"{path.name}::(the whole file)"] = ("error", "no report")
                print(f"{path.name}: no report\n{output[-3000:]}")
    windows_time = time.monotonic() - started
    started = time.monotonic()
    subprocess.run([str(python), "-m", "pytest", *common, f"--junitxml={work / 'linux.xml'}",
                    *map(str, files)], cwd=ROOT, env={**os.environ, "GP_TEST_PROBES": "1"},
                   stdout=subprocess.DEVNULL)
    linux_time = time.monotonic() - started

    linux_outcomes = outcomes(work / "linux.xml")
    print(f"{len(files)} test files; Linux: {counts(linux_outcomes)} ({linux_time:.0f} s); "
          f"Windows under Wine: {counts(windows_outcomes)} ({windows_time:.0f} s)")
    failed = [n for n, (o, _) in windows_outcomes.items() if o in ("failed", "error")]
    differing = sorted(n for n in set(linux_outcomes) | set(windows_outcomes)
                       if linux_outcomes.get(n, ("absent", ""))[0]
                       != windows_outcomes.get(n, ("absent", ""))[0])
    lost = []
    for name in differing:
        linux, _ = linux_outcomes.get(name, ("absent", ""))
        windows_outcome, message = windows_outcomes.get(name, ("absent", ""))
        print(f"  {name}: Linux {linux}, Windows {windows_outcome}"
              + (f" ({message.strip()[:200]})" if message else ""))
        if linux == "passed" and windows_outcome not in ("skipped", "xfail"):
            lost.append(name)
    if failed or lost:
        print(f"{len(set(failed) | set(lost))} tests fail on Windows or pass only on Linux",
              file=sys.stderr)
        sys.exit(1)
    print("every test that passes on Linux passes on Windows, or says why it cannot there")


if __name__ == "__main__":
    main()
