"""What the tool's pictures share: a figure drawn off screen, its PNG bytes,
text that matplotlib shows as it stands, round ticks, and the colours of a
session's endings. Drawing needs matplotlib, imported on first use."""

import io

# Final balances at the goal, between, and at the floor; the start.
GOAL_COLOUR = "#1a7f37"
LOSS_COLOUR = "#cf222e"
MIDDLE_COLOUR = "#6e7781"
START_COLOUR = "#1f6feb"


def load():
    """Imports what drawing needs, matplotlib's figure and its Agg canvas (about
    a third of a second), ahead of the first figure: a command may load them
    while other work of its own runs without the interpreter's lock."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: F401
    from matplotlib.figure import Figure  # noqa: F401


def new_figure(size):
    """A figure of ``size`` inches at 100 dots an inch, drawn without pyplot's
    global state."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=size, dpi=100)
    FigureCanvasAgg(figure)
    return figure


def png_bytes(figure):
    """The figure drawn once on its Agg canvas, as the bytes of a PNG file: the
    canvas's own printing, without savefig's round of options and settings
    (the same bytes)."""
    buffer = io.BytesIO()
    figure.canvas.print_png(buffer)
    return buffer.getvalue()


def escaped(text):
    """Text for matplotlib as it stands: a dollar sign is no mathematics."""
    return text.replace("$", r"\$")


def round_ticks(axes, *, integer_x=False, integer_y=False):
    """Ticks on round values (steps of 1, 2, 2.5 or 5 times a power of ten), whole
    numbers on an axis that counts."""
    from matplotlib.ticker import MaxNLocator

    steps = [1, 2, 2.5, 5, 10]
    axes.xaxis.set_major_locator(MaxNLocator(nbins="auto", steps=steps, integer=integer_x))
    axes.yaxis.set_major_locator(MaxNLocator(nbins="auto", steps=steps, integer=integer_y))
