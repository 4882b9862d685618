"""python -m graded_progression_sim: the graded-progression command line."""

import sys

from .cli import main

sys.exit(main())
