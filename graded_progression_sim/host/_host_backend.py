"""The backend behind the stand-in host modules.

The stand-in ``Wheel_Pilot`` and ``Curve_View`` only forward every operation to
the active backend: a scripted host in the tests, a simulated casino table in the
paper-trading tool. A backend is any object with the operations' names.

A backend whose ``keeps_base_units`` is true answers ``get_base_units`` with
the same list for the same casino, table and currency for as long as it is
active: ``Wheel_Pilot`` then keeps that answer and hands it out again, without
asking, to the calls that name the same texts.
"""

import contextlib

_active = None

#: Called with no arguments whenever the active backend changes: what a stand-in
#: module keeps of the backend's answers is forgotten then.
on_change = []


def use(backend):
    """Make ``backend`` the active one; returns the previous backend."""
    global _active
    previous, _active = _active, backend
    for forget in on_change:
        forget()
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
