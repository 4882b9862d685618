"""What the tool's pictures share: a figure drawn off screen, its PNG bytes,
round ticks, and the colours of a session's endings. Drawing needs Pillow,
imported on first use (``figure`` holds the figures, ``canvas`` draws
them)."""

# Final balances at the goal, between, and at the floor; the start.
GOAL_COLOUR = "#1a7f37"
LOSS_COLOUR = "#cf222e"
MIDDLE_COLOUR = "#6e7781"
START_COLOUR = "#1f6feb"


def load():
    """Imports what drawing needs (Pillow's image, drawing and fonts, some
    hundredths of a second) and finds the usual font, ahead of the first
    figure: a command may load them while other work of its own runs without
    the interpreter's lock."""
    from . import canvas, fonts  # noqa: F401

    fonts.usual(28)


def new_figure(size):
    """A figure of ``size`` inches at 100 dots an inch."""
    from .figure import Figure

    return Figure(size, dpi=100)


def png_bytes(figure):
    """The figure drawn, as the bytes of a PNG file. Text in a script the usual
    font lacks (a casino's name in Japanese, an emoji) is drawn in an installed
    font that has it; where none has it, one note says so (drawn as boxes)."""
    from .canvas import png, render

    image, missing = render(figure)
    if missing:
        _note_missing(tuple(sorted(missing)))
    return png(image)


_noted = set()


def _note_missing(characters):
    """One line on standard error, once a run for each character, about the
    characters no installed font has (drawn as boxes)."""
    import sys

    new = [c for c in characters if c not in _noted]
    if not new:
        return
    _noted.update(new)
    shown = " ".join(new[:8]) + (" ..." if len(new) > 8 else "")
    which = "this character" if len(new) == 1 else "these characters"
    print(f"Note: no installed font has {which} of the pictures' text, drawn there as "
          f"boxes: {shown} (a font such as Noto Sans "
          "CJK or Noto Emoji puts them in)", file=sys.stderr, flush=True)


def escaped(text):
    """Text as it stands: the pictures draw every character as it is (a dollar
    sign included)."""
    return text


def round_ticks(axes, *, integer_x=False, integer_y=False):
    """Ticks on round values (steps of 1, 2, 2.5 or 5 times a power of ten), whole
    numbers on an axis that counts."""
    axes.round_ticks(integer_x=integer_x, integer_y=integer_y)
