"""The odds engine's side of the tool: the engine loaded, its work sized before
it runs, its options and rules as the commands take them."""

from ..cli.errors import Failure


def engine():
    """The odds engine's Python API (imported on first use: ``--help`` needs none of it)."""
    try:
        from .. import odds
    except ImportError as error:
        raise Failure(f"the odds engine cannot be loaded ({error}); install the project "
                      "with 'pip install .'") from None
    return odds
