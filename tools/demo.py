"""Installs the project into .venv and runs a short demonstration through the
stand-in host: the module is imported and a stake is rounded to a table's step.

    python3.12 tools/demo.py
"""

import sys

from venv_setup import ensure_installed, run

DEMO = r'''
import sys
from graded_progression_sim import HOST_PATH
sys.path.insert(0, str(HOST_PATH))
import _host_backend

class DemoHost:
    def get_base_units(self, casino, table, currency):
        return [0.01, 0.1, 1, 5]

_host_backend.use(DemoHost())
import Graded_Progression as gp

stake = 1.33 * 100 / 115
print(f"raw stake after a win:   {stake!r}")
print(f"rounded down to 0.01:    {gp.round_number(stake, 'BCGame', 'BCGame Roulette', '$', 'Down')!r}")
print(f"raised stake 1.15 x 1.15 rounded up: "
      f"{gp.round_number(1.15 * 1.15, 'BCGame', 'BCGame Roulette', '$', 'Up')!r}")
'''


def main():
    python = ensure_installed()
    sys.exit(run(python, "-c", DEMO))


if __name__ == "__main__":
    main()
