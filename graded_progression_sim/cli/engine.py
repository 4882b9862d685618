"""The odds engine loaded for a command, with the command's failure when it
cannot be."""

from .errors import Failure


def engine():
    """The odds engine's Python API (imported on first use: ``--help`` needs none of it)."""
    try:
        from .. import odds
    except ImportError as error:
        raise Failure(f"the odds engine cannot be loaded ({error}); install the project "
                      "with 'pip install .'") from None
    return odds
