"""The tool's own small plotting: a figure of one or more axes holding lines,
steps, bands, bars and heat grids, with titles, labels, round ticks, legends
and colour scales, drawn with Pillow and saved as PNG bytes.

Its calls follow the familiar plotting vocabulary (``plot``, ``bar``,
``axhline``, ``set_xlabel`` ...), so that the drawing code reads as it always
did; what a figure holds stays readable after it is drawn (its series, texts,
ticks and limits), for the tests. ``canvas`` draws a figure (at
twice its size, then reduced, which smooths the edges of lines and shapes)
and writes its PNG: the same figure gives the same bytes.
"""

import math

DPI = 100
SCALE = 2                 # drawn this many times larger, then reduced
TICK_STEPS = (1, 2, 2.5, 5, 10)
FONT_SIZE = 10            # points: labels, ticks and legends unless told
TITLE_SIZE = 12
TEXT_COLOUR = "#24292f"
AXIS_COLOUR = "#57606a"
GRID_COLOUR = "#b0b0b0"


# ----------------------------------------------------------------------------
# Colours

def rgb(colour):
    """(red, green, blue) of 0..255 from "#rrggbb", a name of a few, or floats."""
    if isinstance(colour, tuple):
        return tuple(round(255 * c) if isinstance(c, float) else c for c in colour[:3])
    colour = {"white": "#ffffff", "black": "#000000"}.get(colour, colour)
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def hex_colour(colour):
    return "#%02x%02x%02x" % rgb(colour)


def on_white(colour, alpha=1.0):
    """``colour`` at ``alpha`` over the white ground, as an opaque colour."""
    return tuple(round(alpha * c + (1 - alpha) * 255) for c in rgb(colour))


class ColourMap:
    """A colour scale through evenly spaced colours; called with 0..1, gives
    (red, green, blue, alpha) floats."""

    def __init__(self, name, colours):
        self.name = name
        self.colours = [rgb(c) for c in colours]

    def __call__(self, share):
        share = min(max(share, 0.0), 1.0) * (len(self.colours) - 1)
        i = min(int(share), len(self.colours) - 2)
        t = share - i
        low, high = self.colours[i], self.colours[i + 1]
        return tuple((a + (b - a) * t) / 255 for a, b in zip(low, high)) + (1.0,)


_BLUES = ["#f7fbff", "#deebf7", "#c6dbef", "#9ecae1", "#6baed6", "#4292c6", "#2171b5",
          "#08519c", "#08306b"]
_REDS = ["#fff5f0", "#fee0d2", "#fcbba1", "#fc9272", "#fb6a4a", "#ef3b2c", "#cb181d",
         "#a50f15", "#67000d"]
COLOUR_MAPS = {
    "viridis": ["#440154", "#482878", "#3e4989", "#31688e", "#26828e", "#1f9e89", "#35b779",
                "#6ece58", "#b5de2b", "#fde725"],
    "RdBu": ["#67001f", "#b2182b", "#d6604d", "#f4a582", "#fddbc7", "#f7f7f7", "#d1e5f0",
             "#92c5de", "#4393c3", "#2166ac", "#053061"],
    "Blues": _BLUES, "Reds_r": _REDS[::-1],
}


def colour_map(name):
    return ColourMap(name, COLOUR_MAPS[name])


class Normalize:
    """Values from ``vmin`` to ``vmax`` onto 0..1, in a straight line."""

    def __init__(self, vmin, vmax):
        self.vmin, self.vmax = vmin, vmax

    def __call__(self, value):
        return (value - self.vmin) / ((self.vmax - self.vmin) or 1)


class TwoSlopeNorm(Normalize):
    """Values onto 0..1 with ``vcenter`` at the middle, each side in a straight line."""

    def __init__(self, vcenter, vmin, vmax):
        super().__init__(vmin, vmax)
        self.vcenter = vcenter

    def __call__(self, value):
        if value < self.vcenter:
            return 0.5 * (value - self.vmin) / ((self.vcenter - self.vmin) or 1)
        return 0.5 + 0.5 * (value - self.vcenter) / ((self.vmax - self.vcenter) or 1)


# ----------------------------------------------------------------------------
# Ticks

def round_ticks(low, high, most, integer=False):
    """Ticks on round values (1, 2, 2.5 or 5 times a power of ten, whole numbers
    for ``integer``) inside low..high: the smallest step for which at most
    ``most`` steps span from a round value at or below low to one at or above
    high."""
    span = high - low
    if not span > 0 or not math.isfinite(span):
        return [low]
    raw = span / max(most, 1)
    power = 10.0 ** math.floor(math.log10(raw))
    for factor in TICK_STEPS + (20,):
        step = factor * power
        if integer and step < 1:
            continue
        if integer and step != int(step):
            continue
        # The steps counted from the round value at or below low to the one at
        # or above high.
        if math.ceil(high / step - 1e-9) - math.floor(low / step + 1e-9) <= most:
            break
    first = math.ceil(low / step - 1e-9)
    ticks = []
    k = first
    while k * step <= high + step * 1e-9:
        ticks.append(0.0 if k == 0 else k * step)
        k += 1
    return ticks


def tick_text(value, ticks):
    """A tick's label, with as many decimals as the ticks' step needs."""
    step = abs(ticks[1] - ticks[0]) if len(ticks) > 1 else 1
    decimals = 0
    while decimals < 8 and abs(step * 10 ** decimals - round(step * 10 ** decimals)) > 1e-6:
        decimals += 1
    text = f"{value:.{decimals}f}"
    return text.lstrip("-") if float(text) == 0 else text       # no "-0.0"


# ----------------------------------------------------------------------------
# What a figure holds

class Text:
    def __init__(self, text, x=0.0, y=0.0, *, where="data", ha="left", va="baseline",
                 fontsize=FONT_SIZE, color=TEXT_COLOUR, bold=False, box=False):
        self.text, self.x, self.y, self.where = str(text), x, y, where
        self.ha, self.va, self.fontsize, self.color = ha, va, fontsize, color
        self.bold, self.box = bold, box

    def get_text(self):
        return self.text

    def set_text(self, text):
        self.text = str(text)

    def get_fontsize(self):
        return self.fontsize


class Series:
    """One thing drawn in the axes: a line, a step line, a band between two
    lines, a level line across them (``hline``, ``vline``)."""

    def __init__(self, kind, x, y, *, color, label=None, linewidth=1.5, linestyle="-",
                 marker=None, markersize=6, alpha=1.0, y2=None, where=None):
        self.kind, self.x, self.y, self.y2 = kind, list(x), list(y), y2
        self.color, self.label, self.alpha = color, label, alpha
        self.linewidth, self.linestyle, self.where = linewidth, linestyle, where
        self.marker, self.markersize = marker, markersize

    def get_label(self):
        return self.label or ""


class Rect:
    """A bar: from (x, y), ``width`` wide and ``height`` high, in data values."""

    def __init__(self, x, y, width, height, color, alpha=1.0, label=None):
        self.x, self.y, self.width, self.height = x, y, width, height
        self.color, self.alpha, self.label = color, alpha, label

    def get_x(self):
        return self.x

    def get_y(self):
        return self.y

    def get_width(self):
        return self.width

    def get_height(self):
        return self.height

    def get_facecolor(self):
        return hex_colour(self.color)

    def get_label(self):
        return self.label or ""


class Patch(Rect):
    """A legend's swatch of colour."""

    def __init__(self, color, alpha=1.0, label=None):
        super().__init__(0, 0, 0, 0, color, alpha, label)


class Heat:
    """A grid of values drawn as coloured cells: ``grid[row][column]``, row 0 at
    the bottom, cell (c, r) centred on the data point (c, r)."""

    def __init__(self, grid, cmap, norm):
        self.grid, self.cmap, self.norm = grid, cmap, norm

    def get_cmap(self):
        return self.cmap


class Legend:
    def __init__(self, entries, *, place, ncol, fontsize):
        self.entries, self.place, self.ncol, self.fontsize = entries, place, ncol, fontsize

    def get_texts(self):
        return [Text(label) for _, label in self.entries]


class Axis:
    def __init__(self):
        self.label = ""
        self.limits = None            # set by hand, else from the data
        self.ticks = None             # (positions, labels, fontsize) set by hand
        self.integer = False
        self.inverted = False


class Axes:
    transAxes = "axes"                # texts placed in the axes' own 0..1 square

    def __init__(self, figure, slot, twin_of=None):
        self.figure, self.slot, self.twin_of = figure, slot, twin_of
        self.xaxis = twin_of.xaxis if twin_of is not None else Axis()
        self.yaxis = Axis()
        self.series, self.patches, self.texts = [], [], []
        self.title = Text("", fontsize=TITLE_SIZE)
        self.title_pad = 6
        self.heat = self.colourbar = self.legend_ = None
        self.grid_on, self.grid_axis, self.grid_alpha = False, "both", 1.0
        self.room = None                  # (width, height) in points, once laid out

    # What is drawn.
    def plot(self, x, y, color="#1f6feb", linewidth=1.5, linestyle="-", marker=None,
             markersize=6, label=None):
        line = Series("line", x, y, color=color, linewidth=linewidth, linestyle=linestyle,
                      marker=marker, markersize=markersize, label=label)
        self.series.append(line)
        return [line]

    def step(self, x, y, where="post", color="#1f6feb", linewidth=1.5, label=None):
        line = Series("step", x, y, color=color, linewidth=linewidth, where=where, label=label)
        self.series.append(line)
        return [line]

    def fill_between(self, x, y1, y2, color="#1f6feb", alpha=1.0, linewidth=0, label=None):
        band = Series("band", x, y1, y2=list(y2), color=color, alpha=alpha, label=label)
        self.series.append(band)
        return band

    def axhline(self, y, color="#000000", linestyle="-", linewidth=1, label=None):
        self.series.append(Series("hline", [], [y], color=color, linestyle=linestyle,
                                  linewidth=linewidth, label=label))

    def axvline(self, x, color="#000000", linestyle="-", linewidth=1, label=None):
        self.series.append(Series("vline", [x], [], color=color, linestyle=linestyle,
                                  linewidth=linewidth, label=label))

    def bar(self, x, height, width=0.8, align="center", color="#1f6feb", alpha=1.0,
            label=None):
        colours = color if isinstance(color, list) else [color] * len(height)
        shift = 0 if align == "edge" else width / 2
        bars = [Rect(left - shift, 0, width, h, c, alpha) for left, h, c in
                zip(x, height, colours)]
        if bars:
            bars[0].label = label
        self.patches.extend(bars)
        return bars

    def barh(self, y, width, height=0.8, color="#1f6feb"):
        colours = color if isinstance(color, list) else [color] * len(width)
        bars = [Rect(0, middle - height / 2, w, height, c) for middle, w, c in
                zip(y, width, colours)]
        self.patches.extend(bars)
        self.horizontal = True
        return bars

    def imshow(self, grid, cmap, norm, **_):
        self.heat = Heat(grid, colour_map(cmap) if isinstance(cmap, str) else cmap, norm)
        return self.heat

    def text(self, x, y, text, transform=None, ha="left", va="baseline", fontsize=FONT_SIZE,
             color=TEXT_COLOUR, fontweight=None, bbox=None):
        shown = Text(text, x, y, where="axes" if transform == "axes" else "data", ha=ha,
                     va=va, fontsize=fontsize, color=color, bold=fontweight == "bold",
                     box=bbox is not None)
        self.texts.append(shown)
        return shown

    def legend(self, handles=None, labels=None, loc="best", bbox_to_anchor=None, ncol=1,
               fontsize=FONT_SIZE, frameon=True):
        if handles is None:
            handles, labels = self.get_legend_handles_labels()
        place = "inside"
        if bbox_to_anchor is not None:
            place = "below" if bbox_to_anchor[1] < 0 else "above" if bbox_to_anchor[1] >= 1 \
                else "inside"
        self.legend_ = Legend(list(zip(handles, labels)), place=place, ncol=ncol,
                              fontsize=fontsize)
        return self.legend_

    def get_legend(self):
        return self.legend_

    def get_legend_handles_labels(self):
        handles = [s for s in self.series + self.patches if s.label]
        return handles, [h.label for h in handles]

    # Words and scales.
    def set_title(self, text, pad=6, fontsize=TITLE_SIZE):
        self.title = Text(text, fontsize=fontsize)
        self.title_pad = pad

    def get_title(self):
        return self.title.text

    def set_xlabel(self, text):
        self.xaxis.label = text

    def set_ylabel(self, text):
        self.yaxis.label = text

    def get_xlabel(self):
        return self.xaxis.label

    def get_ylabel(self):
        return self.yaxis.label

    def set_xlim(self, low, high):
        self.xaxis.limits = (low, high)

    def set_ylim(self, low, high):
        self.yaxis.limits = (low, high)

    def set_xticks(self, positions, labels=None, fontsize=FONT_SIZE):
        self.xaxis.ticks = (list(positions), labels, fontsize)

    def set_yticks(self, positions, labels=None, fontsize=FONT_SIZE):
        self.yaxis.ticks = (list(positions), labels, fontsize)

    def invert_yaxis(self):
        self.yaxis.inverted = True

    def grid(self, on=True, axis="both", alpha=1.0):
        self.grid_on, self.grid_axis, self.grid_alpha = on, axis, alpha

    def round_ticks(self, integer_x=False, integer_y=False):
        """Ticks on round values, whole numbers on an axis that counts."""
        self.xaxis.integer = self.xaxis.integer or integer_x
        self.yaxis.integer = integer_y

    def twinx(self):
        """Axes over these, with their own y scale on the right, the same x."""
        twin = Axes(self.figure, self.slot, twin_of=self)
        self.figure.axes.append(twin)
        return twin

    # What the scales come to.
    def _data_range(self, which):
        values, sticky = [], []
        for s in self.series:
            if which == "x":
                values += s.x
            else:
                values += s.y + (s.y2 or [])
        for r in self.patches:
            if which == "x":
                values += [r.x, r.x + r.width]
                sticky += [r.x] if getattr(self, "horizontal", False) else []
            else:
                values += [r.y, r.y + r.height]
                sticky += [] if getattr(self, "horizontal", False) else [r.y]
        values = [float(v) for v in values if v is not None and math.isfinite(float(v))]
        return values, sticky

    def get_xlim(self):
        return self._limits("x")

    def get_ylim(self):
        return self._limits("y")

    def _limits(self, which):
        axis = self.xaxis if which == "x" else self.yaxis
        if axis.limits is not None:
            return axis.limits
        if self.heat is not None:
            count = len(self.heat.grid[0]) if which == "x" else len(self.heat.grid)
            return (-0.5, count - 0.5)
        if which == "x" and self.twin_of is not None:
            return self.twin_of._limits("x")
        values, sticky = self._data_range(which)
        if which == "x" and self.twin_of is None:
            for twin in self.figure.axes:
                if twin.twin_of is self:
                    values += twin._data_range("x")[0]
        if not values:
            return (0.0, 1.0)
        low, high = min(values), max(values)
        if low == high:
            pad = abs(low) * 0.05 or 0.5
            return (low - pad, high + pad)
        margin = (high - low) * 0.05
        low = low if low in sticky else low - margin
        high = high if high in sticky else high + margin
        return (low, high)

    def _most_ticks(self, which):
        """How many ticks the axis's length holds, as a plotting library counts
        room for them: a label's width three times the font for x, twice for y."""
        if self.room is not None:          # the axes' own length, once laid out
            points = self.room[0 if which == "x" else 1]
        else:
            left, right = self.figure._slot_span(self.slot)
            inches = (right - left) * self.figure.size[0] if which == "x" else self.figure.size[1]
            points = 0.75 * inches * 72
        return max(2, min(9, int(points / (FONT_SIZE * (3 if which == "x" else 2)))))

    def get_xticks(self):
        return self._ticks("x")[0]

    def get_yticks(self):
        return self._ticks("y")[0]

    def get_yticklabels(self):
        return [Text(t) for t in self._ticks("y")[1]]

    def _ticks(self, which):
        axis = self.xaxis if which == "x" else self.yaxis
        if axis.ticks is not None:
            positions, labels, _ = axis.ticks
            return positions, labels if labels is not None else \
                [tick_text(p, positions) for p in positions]
        low, high = sorted(self._limits(which))
        ticks = round_ticks(low, high, self._most_ticks(which), integer=axis.integer)
        return ticks, [tick_text(t, ticks) for t in ticks]


class Figure:
    """A figure of ``size`` inches at 100 dots an inch."""

    def __init__(self, size, dpi=DPI):
        self.size, self.dpi = size, dpi
        self.axes = []
        self.suptitle_ = None
        self.ratios = [1]

    def add_subplot(self):
        axes = Axes(self, 0)
        self.axes.append(axes)
        return axes

    def subplots(self, rows, columns, gridspec_kw=None):
        """``columns`` axes side by side (one row)."""
        assert rows == 1
        self.ratios = list((gridspec_kw or {}).get("width_ratios", [1] * columns))
        made = [Axes(self, i) for i in range(columns)]
        self.axes.extend(made)
        return made

    def suptitle(self, text, fontsize=TITLE_SIZE):
        self.suptitle_ = Text(text, fontsize=fontsize)

    def colorbar(self, image, ax, label=""):
        ax.colourbar = (image, label)

    def _slot_span(self, slot):
        total = sum(self.ratios)
        left = sum(self.ratios[:slot]) / total
        return left, left + self.ratios[slot] / total
