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
    canvas's own printing, without savefig's round of options and settings (the
    same bytes). Text in a script the usual font lacks (a casino's name in
    Japanese, an emoji) is drawn in an installed font that has it; where none
    has it, one note says so, in place of a warning for every character. The
    figure is laid out tight first, once its texts have their fonts (the layout
    measures the texts, and would otherwise warn for every character too)."""
    import warnings

    missing = _fonts_for(figure)
    buffer = io.BytesIO()
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message=r"Glyph \d+ .*missing from")
        figure.tight_layout()
        figure.canvas.print_png(buffer)
    if missing:
        _note_missing(missing)
    return buffer.getvalue()


#: Fonts that claim every character and draw each as a box.
_NO_FALLBACK = ("Last Resort",)
_charmaps = {}
_noted = set()
_system_fonts = []            # the fonts found on the system, once a run


def _charmap(path):
    if path not in _charmaps:
        from matplotlib.ft2font import FT2Font

        try:
            _charmaps[path] = frozenset(FT2Font(path).get_charmap())
        except (OSError, RuntimeError, ValueError):
            _charmaps[path] = frozenset()
    return _charmaps[path]


def _fonts_for(figure):
    """Gives each text of the figure that holds characters its font lacks (a
    casino's name in Japanese, say) an installed font for them to fall back
    on; returns the characters that no installed font has."""
    from matplotlib import font_manager
    from matplotlib.text import Text

    texts = [text for text in figure.findobj(Text)
             if any(ord(c) > 0x7f for c in text.get_text())]
    if not texts:
        return ()
    missing = set()
    for text in texts:
        primary = font_manager.findfont(text.get_fontproperties())
        lacking = {c for c in text.get_text()
                   if not c.isspace() and ord(c) not in _charmap(primary)}
        if not lacking:
            continue
        chosen, found = [], set()
        _add_system_fonts()
        for entry in font_manager.fontManager.ttflist:
            if entry.name.startswith(_NO_FALLBACK) or entry.name in chosen:
                continue
            held = {c for c in lacking - found if ord(c) in _charmap(entry.fname)}
            if held:
                chosen.append(entry.name)
                found |= held
            if found == lacking:
                break
        if chosen:
            text.set_fontfamily(list(text.get_fontfamily()) + chosen)
        missing |= lacking - found
    return tuple(sorted(missing))


def _add_system_fonts():
    """Makes the fonts installed since matplotlib listed them known to it (its
    list is kept from its first run), once a run."""
    from matplotlib import font_manager

    if _system_fonts:
        return
    _system_fonts.extend(font_manager.findSystemFonts() or [None])
    known = {entry.fname for entry in font_manager.fontManager.ttflist}
    for path in filter(None, _system_fonts):
        if path not in known:
            try:
                font_manager.fontManager.addfont(path)
            except (OSError, RuntimeError, ValueError):
                pass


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
    """Text for matplotlib as it stands: a dollar sign is no mathematics."""
    return text.replace("$", r"\$")


def round_ticks(axes, *, integer_x=False, integer_y=False):
    """Ticks on round values (steps of 1, 2, 2.5 or 5 times a power of ten), whole
    numbers on an axis that counts."""
    from matplotlib.ticker import MaxNLocator

    steps = [1, 2, 2.5, 5, 10]
    axes.xaxis.set_major_locator(MaxNLocator(nbins="auto", steps=steps, integer=integer_x))
    axes.yaxis.set_major_locator(MaxNLocator(nbins="auto", steps=steps, integer=integer_y))
