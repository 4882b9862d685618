"""python -m graded_progression_sim: the graded-progression command line."""

import sys

try:
    from .cli import program
except KeyboardInterrupt:
    # Ctrl-C while the command line was still being loaded, before it could
    # answer it: the same answer it gives.
    print("Stopped by the user", file=sys.stderr, flush=True)
    sys.exit(130)

sys.exit(program())
