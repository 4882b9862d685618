"""Amounts as text: read from the command line (an integer stays an integer, as
the host passes amounts) and shown to the player (two decimals and the
currency), in JSON (rounded to the cent) and as the user wrote them. It needs
nothing else of the tool, so that the commands, the pictures and the pages
all show amounts alike."""

import argparse
import math


# ----------------------------------------------------------------------------
# Shown

def money(value, currency=""):
    """An amount with two decimals, thousands marked, and its currency."""
    sign = "-" if value < 0 else ""
    text = f"{abs(value):,.2f}"
    if not currency:
        return sign + text
    return f"{sign}{currency}{text}" if len(currency) == 1 else f"{sign}{text} {currency}"


def cents(value):
    """An amount as JSON carries it: rounded to the cent (None stays None)."""
    if value is None:
        return None
    rounded = round(float(value), 2)
    return int(rounded) if isinstance(value, int) else rounded


def counted(number, word, plural=None):
    """``1 spin``, ``2 spins``, ``1,000 simulated sessions``."""
    return f"{number:,} {word if number == 1 else plural or word + 's'}"


def about(number):
    """A large count in words a player reads at once: 29,767 as it stands,
    29,767,245 as "about 29.8 million"."""
    if number < 1_000_000:
        return f"{number:,}"
    millions = number / 1_000_000
    digits = max(0, 2 - int(math.floor(math.log10(millions))))
    return f"about {round(millions, digits):,.{digits}f} million"


#: From here up an amount as the user wrote it gets its thousands marked, as
#: every other large figure of the tool; far beyond, its digits stay as they are.
GROUPED_FROM, GROUPED_TO = 10 ** 6, 10 ** 21


def plain(value):
    """A host amount as the user wrote it: 1 stays 1, 0.5 stays 0.5, and a
    large one reads as the tool's other large figures do (100,000,000,000.0,
    not 100000000000.0)."""
    if isinstance(value, (int, float)) and GROUPED_FROM <= abs(value) < GROUPED_TO:
        return f"{value:,}"
    return repr(value) if isinstance(value, float) else str(value)


# ----------------------------------------------------------------------------
# Read (argparse types)

def _finite(text, what):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not {what}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite {what.split()[-1]}")
    return value


def _whole_or_finite(text, what):
    text = text.strip()
    try:
        return int(text)
    except ValueError:
        return _finite(text, what)


def amount(text):
    """An amount as the host would pass it: an integer when written as one."""
    return _whole_or_finite(text, "an amount")


def number(text):
    """A finite decimal number (seconds)."""
    return _finite(text.strip(), "a number")


def percent(text):
    """A number of percent: an integer when written as one, as the host would pass it."""
    return _whole_or_finite(text, "a number")
