"""The odds engine's side of the tool: the engine loaded (``engine``), its calls as
the commands make them (``calls``) and its work sized before it runs (``sizing``)."""

from ..cli.errors import Failure


def engine():
    """The odds engine's Python API (imported on first use: ``--help`` needs none of it)."""
    try:
        from .. import odds
    except ImportError as error:
        raise Failure(f"the odds engine cannot be loaded ({error}); install the project "
                      "with 'pip install .'") from None
    return odds
