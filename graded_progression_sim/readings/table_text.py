"""The simulated table's words: a pocket's colour, and a duration as the host
writes it."""

from ..shared_constants import RED


#: The pocket 00 of a double-zero wheel, as the table posts it to the host: a
#: number that wins no even chance and is not the 0 of La Partage.
DOUBLE_ZERO = 37


def pocket_name(number):
    """The pocket as the wheel shows it: "00" for the double zero."""
    return "00" if number == DOUBLE_ZERO else str(number)


def colour(number):
    if number in (0, DOUBLE_ZERO):
        return "green"
    return "red" if number in RED else "black"


def format_duration(seconds):
    """H:MM:SS for a whole number of seconds."""
    seconds = int(seconds)
    hours, rest = divmod(seconds, 3600)
    minutes, seconds = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{seconds:02d}"
