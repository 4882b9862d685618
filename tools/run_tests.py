"""Sets up a virtual environment in .venv, installs the project with its test
dependencies, and runs the whole test suite.

    python3.12 tools/run_tests.py [pytest arguments]

Exits with pytest's status; "no tests collected" counts as a failure.
"""

import os
import sys

from venv_setup import ROOT, ensure_installed, run


def main():
    python = ensure_installed(extras="test", test_probes=True)
    os.environ["GP_TEST_PROBES"] = "1"  # built with the probes: their tests must run
    status = run(python, "-m", "pytest", *sys.argv[1:], cwd=ROOT)
    if status == 5:
        print("no tests were collected", file=sys.stderr)
        sys.exit(1)
    sys.exit(status)


if __name__ == "__main__":
    main()
