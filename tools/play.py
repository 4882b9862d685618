"""Sets up .venv with the project installed, then plays one paper-trading
session of the strategy on the simulated casino table.

    python3.12 tools/play.py [options of `graded-progression play`]

With no options the session plays the tool's defaults; see
`graded-progression play --help` for the bet, amounts, seed and pace.
"""

import sys

from venv_setup import ensure_installed, run


def main():
    python = ensure_installed()
    sys.exit(run(python, "-m", "graded_progression_sim", "play", *sys.argv[1:]))


if __name__ == "__main__":
    main()
