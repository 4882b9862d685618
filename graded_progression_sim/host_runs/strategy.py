"""The strategy module and the simulated host behind the stand-in host modules."""

import sys
from contextlib import contextmanager

from .. import HOST_PATH
from ..cli.errors import Failure


def _with_host_path():
    if str(HOST_PATH) not in sys.path:
        sys.path.insert(0, str(HOST_PATH))


def load_strategy():
    """Imports the strategy module with the stand-in host modules on the path."""
    _with_host_path()
    try:
        import Graded_Progression
    except ImportError as error:
        raise Failure(f"the strategy module cannot be loaded ({error}); install the project "
                      "with 'pip install .' or run tools/play.py") from None
    return Graded_Progression


@contextmanager
def active_host(backend):
    """Makes ``backend`` (a simulated casino) the host for the block."""
    _with_host_path()
    import _host_backend

    with _host_backend.using(backend):
        yield backend
