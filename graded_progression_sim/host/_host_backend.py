"""The backend behind the stand-in host modules.

The stand-in ``Wheel_Pilot`` and ``Curve_View`` only forward every operation to
the active backend: a scripted host in the tests, a simulated casino table in the
paper-trading tool. A backend is any object with the operations' names.
"""

import contextlib

_active = None


def use(backend):
    """Make ``backend`` the active one; returns the previous backend."""
    global _active
    previous, _active = _active, backend
    return previous


def active():
    if _active is None:
        raise RuntimeError("no host backend is active: call _host_backend.use(backend) first")
    return _active


@contextlib.contextmanager
def using(backend):
    """Make ``backend`` the active one for a ``with`` block, then restore the previous."""
    previous = use(backend)
    try:
        yield backend
    finally:
        use(previous)
