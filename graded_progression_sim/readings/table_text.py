"""The simulated table's words: a pocket's colour, and a duration as the host
writes it."""

from ..shared_constants import RED


def colour(number):
    if number == 0:
        return "green"
    return "red" if number in RED else "black"


def format_duration(seconds):
    """H:MM:SS for a whole number of seconds."""
    seconds = int(seconds)
    hours, rest = divmod(seconds, 3600)
    minutes, seconds = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{seconds:02d}"
