"""Tools around the Graded Progression strategy module that run without the host."""

from pathlib import Path

#: Folder of the stand-in host modules (Wheel_Pilot, Curve_View, Chance_Sheet).
#: It is put on sys.path only by the tests and the paper-trading tool, never
#: installed at top level, where it would shadow the real host.
HOST_PATH = Path(__file__).resolve().parent / "host"
