"""Draws a figure of ``drawing`` on a Pillow image: lays out each axes in its
column (room for its title, legend, ticks, labels and colour scale), draws what
it holds, and reduces the whole to the figure's size."""

import math
import struct
import zlib

from PIL import Image, ImageChops, ImageDraw

from . import fonts
from .figure import (AXIS_COLOUR, FONT_SIZE, GRID_COLOUR, SCALE, TEXT_COLOUR, Rect, Series,
                      on_white, rgb, round_ticks, tick_text)

DASHES = {"--": (3.7, 1.6), ":": (1.0, 1.65), "-": None}   # in line widths
TICK = 3.5                   # a tick's length, in points
GAP = 4                      # between a text and what it labels, in points


def render(figure):
    """The figure's image, and the characters no installed font has."""
    canvas = Canvas(figure)
    canvas.draw_figure()
    # Each pixel the mean of the SCALE x SCALE drawn under it.
    return canvas.image.reduce(SCALE), canvas.missing


def png(image):
    """An RGB image as the bytes of a PNG file: its rows, each filtered by the
    difference from the pixel to its left, deflated in one stream. Nothing
    but the pixels goes in (no time, no software's name): the same picture
    gives the same bytes."""
    width, height = image.size
    left = ImageChops.offset(image, 1, 0)
    left.paste((0, 0, 0), (0, 0, 1, height))
    raw = ImageChops.subtract_modulo(image, left).tobytes()
    stride = 3 * width
    rows = b"".join(b"\x01" + raw[y * stride:(y + 1) * stride] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2,
                                                             0, 0, 0))
            + _chunk(b"IDAT", zlib.compress(rows, 6)) + _chunk(b"IEND", b""))


def _chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


class Canvas:
    def __init__(self, figure):
        self.figure = figure
        self.pt = figure.dpi / 72 * SCALE           # pixels a point
        self.width, self.height = (round(s * figure.dpi) * SCALE for s in figure.size)
        self.image = Image.new("RGB", (self.width, self.height), "white")
        self.pen = ImageDraw.Draw(self.image)
        self.missing = set()

    # Text.
    def _lines(self, text, size, bold):
        px = max(1, round(size * self.pt))
        lines = []
        for line in str(text).split("\n"):
            parts, missing = fonts.runs(line, px, bold)
            self.missing |= missing
            lines.append(parts)
        usual = fonts.usual(px, bold)[0]
        ascent, descent = usual.getmetrics()
        return lines, ascent, round((ascent + descent) * 1.1)

    def measure(self, text, size=FONT_SIZE, bold=False):
        """(width, height) of ``text`` in pixels; nothing for no text."""
        if not text:
            return 0, 0
        lines, _, line_height = self._lines(text, size, bold)
        return (max(sum(font.getlength(part) for part, font in parts) for parts in lines),
                line_height * len(lines))

    def text(self, text, x, y, *, size=FONT_SIZE, colour=TEXT_COLOUR, ha="left", va="top",
             bold=False, rotate=False, box=False, pen=None):
        """Writes ``text`` anchored at (x, y) as ``ha``/``va`` say; turned a quarter
        left with ``rotate`` (then centred on the point)."""
        if not text:
            return
        lines, ascent, line_height = self._lines(text, size, bold)
        width, height = self.measure(text, size, bold)
        if rotate:
            mask = Image.new("L", (math.ceil(width) + 2, height + 2), 0)
            self._write(ImageDraw.Draw(mask), lines, 1, 1, width, ascent, line_height, 255, ha)
            mask = mask.rotate(90, expand=True)
            self.image.paste(rgb(colour), (round(x - mask.width / 2), round(y - mask.height / 2)),
                             mask)
            return
        left = x - {"left": 0, "center": width / 2, "right": width}[ha]
        left = max(0, min(left, self.width - width))          # inside the picture
        top = y - {"top": 0, "center": height / 2, "bottom": height,
                   "baseline": ascent}[va]
        if box:
            margin = 2 * self.pt
            (pen or self.pen).rectangle([left - margin, top - margin, left + width + margin,
                                         top + height + margin], fill="white")
        self._write(pen or self.pen, lines, left, top, width, ascent, line_height,
                    rgb(colour), ha)

    @staticmethod
    def _write(pen, lines, left, top, width, ascent, line_height, fill, ha):
        for i, parts in enumerate(lines):
            line_width = sum(font.getlength(part) for part, font in parts)
            x = left + {"left": 0, "center": (width - line_width) / 2,
                        "right": width - line_width}[ha]
            for part, font in parts:
                pen.text((x, top + i * line_height + ascent), part, font=font, fill=fill,
                         anchor="ls")
                x += font.getlength(part)

    # Lines.
    def line(self, pen, points, colour, width, style="-"):
        width = max(1, round(width * self.pt))
        pattern = DASHES.get(style)
        if pattern is None:
            if len(points) > 1:
                pen.line(points, fill=colour, width=width, joint="curve")
            return
        on, off = (p * width for p in pattern)
        for a, b in zip(points, points[1:]):
            length = math.dist(a, b)
            t = 0.0
            while t < length:
                end = min(t + on, length)
                pen.line([_along(a, b, t / length), _along(a, b, end / length)], fill=colour,
                         width=width)
                t = end + off

    # The figure.
    def draw_figure(self):
        figure = self.figure
        top = GAP * self.pt
        if figure.suptitle_ is not None and figure.suptitle_.text:
            title = figure.suptitle_
            self.text(title.text, self.width / 2, top, size=title.fontsize, ha="center")
            top += self.measure(title.text, title.fontsize)[1] + GAP * self.pt
        for axes in figure.axes:
            if axes.twin_of is None:
                self.draw_axes(axes, top)

    def _tick_labels(self, axes, which):
        positions, labels = axes._ticks(which)
        axis = axes.xaxis if which == "x" else axes.yaxis
        low, high = sorted(axes._limits(which))
        size = axis.ticks[2] if axis.ticks is not None else FONT_SIZE
        span = (high - low) * 1e-9
        return [(p, t) for p, t in zip(positions, labels) if low - span <= p <= high + span], size

    def _legend_size(self, legend):
        if legend is None or not legend.entries:
            return 0, 0, [], 0
        columns = max(1, legend.ncol)
        widths = [self.measure(label, legend.fontsize)[0] + 28 * self.pt
                  for _, label in legend.entries]
        column_widths = [max(widths[i::columns]) for i in range(min(columns, len(widths)))]
        row = self.measure("Ag", legend.fontsize)[1] * 1.25
        rows = math.ceil(len(widths) / columns)
        return sum(column_widths) + 10 * self.pt * (len(column_widths) - 1), row * rows, \
            column_widths, row

    def draw_axes(self, axes, top):
        pt, figure = self.pt, self.figure
        twins = [a for a in figure.axes if a.twin_of is axes]
        left_edge, right_edge = (f * self.width for f in figure._slot_span(axes.slot))
        x_ticks, x_size = self._tick_labels(axes, "x")
        y_ticks, y_size = self._tick_labels(axes, "y")
        tick_height = self.measure("0", x_size)[1] if x_ticks else 0
        y_width = max([self.measure(t, y_size)[0] for _, t in y_ticks] or [0])
        legend_width, legend_height, columns, row = self._legend_size(axes.legend_)
        place = axes.legend_.place if axes.legend_ is not None else None
        # Room above: the title, and a legend standing over the axes.
        above = GAP * pt
        if axes.title.text:
            above = max(axes.title_pad * pt, legend_height + GAP * pt if place == "above" else 0)
            above += self.measure(axes.title.text, axes.title.fontsize)[1]
        elif place == "above":
            above = legend_height + GAP * pt
        left = GAP * pt + y_width + (TICK + GAP) * pt
        if axes.yaxis.label:
            left += self.measure(axes.yaxis.label)[1] + GAP * pt
        right = 12 * pt
        for twin in twins:
            twin_ticks, twin_size = self._tick_labels(twin, "y")
            right = (TICK + GAP + GAP) * pt + max(
                [self.measure(t, twin_size)[0] for _, t in twin_ticks] or [0])
            if twin.yaxis.label:
                right += self.measure(twin.yaxis.label)[1] + GAP * pt
        if axes.colourbar is not None:
            right = self._colourbar_width(axes) + 8 * pt
        below = (TICK + GAP) * pt + tick_height + GAP * pt
        if axes.xaxis.label:
            below += self.measure(axes.xaxis.label)[1] + GAP * pt
        label_bottom = below
        if place == "below":
            below += legend_height + 2 * GAP * pt
        box = (round(left_edge + left), round(top + above), round(right_edge - right),
               round(self.height - GAP * pt - below))
        x0, y0, x1, y1 = box
        if x1 - x0 < 4 or y1 - y0 < 4:
            return
        # The ticks again, for the room the axes have (the labels' room was
        # reckoned on the ticks of a first guess).
        for one in [axes] + twins:
            one.room = ((x1 - x0) / pt, (y1 - y0) / pt)
        x_ticks, _ = self._tick_labels(axes, "x")
        y_ticks, _ = self._tick_labels(axes, "y")
        scales = [Scale(axes, box)] + [Scale(twin, box) for twin in twins]
        layer = Image.new("RGB", (x1 - x0 + 1, y1 - y0 + 1), "white")
        pen = ImageDraw.Draw(layer)
        self.draw_contents(pen, axes, scales[0], x_ticks, y_ticks, twins, scales[1:])
        self.image.paste(layer, (x0, y0))
        self.pen.rectangle(box, outline=rgb(AXIS_COLOUR), width=max(1, round(0.8 * pt)))
        # Ticks and their labels: x under the axes, y at the left (a twin's at the right).
        for value, label in x_ticks:
            x = scales[0].x(value) + x0
            self.pen.line([(x, y1), (x, y1 + TICK * pt)], fill=rgb(AXIS_COLOUR), width=round(pt))
            self.text(label, x, y1 + (TICK + GAP) * pt, size=x_size, ha="center")
        for value, label in y_ticks:
            y = scales[0].y(value) + y0
            self.pen.line([(x0 - TICK * pt, y), (x0, y)], fill=rgb(AXIS_COLOUR), width=round(pt))
            self.text(label, x0 - (TICK + GAP) * pt, y, size=y_size, ha="right", va="center")
        if axes.xaxis.label:
            self.text(axes.xaxis.label, (x0 + x1) / 2, y1 + (TICK + 2 * GAP) * pt + tick_height,
                      ha="center")
        if axes.yaxis.label:
            self.text(axes.yaxis.label, left_edge + GAP * pt + self.measure(
                axes.yaxis.label)[1] / 2, (y0 + y1) / 2, rotate=True)
        for twin, scale in zip(twins, scales[1:]):
            twin_ticks, twin_size = self._tick_labels(twin, "y")
            widest = 0
            for value, label in twin_ticks:
                y = scale.y(value) + y0
                self.pen.line([(x1, y), (x1 + TICK * pt, y)], fill=rgb(AXIS_COLOUR),
                              width=round(pt))
                self.text(label, x1 + (TICK + GAP) * pt, y, size=twin_size, va="center")
                widest = max(widest, self.measure(label, twin_size)[0])
            if twin.yaxis.label:
                height = self.measure(twin.yaxis.label)[1]
                self.text(twin.yaxis.label, x1 + (TICK + 2 * GAP) * pt + widest + height / 2,
                          (y0 + y1) / 2, rotate=True)
        for one, scale in zip([axes] + twins, scales):
            for shown in one.texts:
                if shown.where == "axes":
                    x, y = x0 + shown.x * (x1 - x0), y1 - shown.y * (y1 - y0)
                else:
                    x, y = x0 + scale.x(shown.x), y0 + scale.y(shown.y)
                self.text(shown.text, x, y, size=shown.fontsize, colour=shown.color,
                          ha=shown.ha, va=shown.va, bold=shown.bold, box=shown.box)
        if axes.title.text:
            self.text(axes.title.text, (x0 + x1) / 2, y0 - above + self.measure(
                axes.title.text, axes.title.fontsize)[1], size=axes.title.fontsize,
                ha="center", va="bottom")
        if axes.colourbar is not None:
            self.draw_colourbar(axes, box)
        if place is not None:
            if place == "below":
                where = ((x0 + x1 - legend_width) / 2, y1 + label_bottom + GAP * pt)
            elif place == "above":
                where = (x0, y0 - legend_height - GAP * pt)
            else:
                where = (x1 - legend_width - 6 * pt, y0 + 6 * pt)
                self.pen.rectangle([where[0] - 4 * pt, where[1] - 2 * pt, where[0] + legend_width
                                    + 4 * pt, where[1] + legend_height + 2 * pt], fill="white")
            self.draw_legend(axes.legend_, where, columns, row)

    def draw_contents(self, pen, axes, scale, x_ticks, y_ticks, twins, twin_scales):
        pt = self.pt
        if axes.heat is not None:
            heat = axes.heat
            for r, values in enumerate(heat.grid):
                for c, value in enumerate(values):
                    if value is None:
                        continue
                    colour = rgb(heat.cmap(heat.norm(value)))
                    pen.rectangle([scale.x(c - 0.5), scale.y(r + 0.5), scale.x(c + 0.5),
                                   scale.y(r - 0.5)], fill=colour)
        for one, one_scale in zip([axes] + twins, [scale] + twin_scales):
            for bar in one.patches:
                self.fill_rect(pen, one_scale, bar)
            for band in (s for s in one.series if s.kind == "band"):
                points = [(one_scale.x(x), one_scale.y(y)) for x, y in zip(band.x, band.y2)]
                points += [(one_scale.x(x), one_scale.y(y)) for x, y in
                           reversed(list(zip(band.x, band.y)))]
                if len(points) > 2:
                    pen.polygon(points, fill=on_white(band.color, band.alpha))
        if axes.grid_on:
            colour = on_white(GRID_COLOUR, axes.grid_alpha)
            width = max(1, round(0.8 * pt))
            if axes.grid_axis in ("both", "x"):
                for value, _ in x_ticks:
                    x = scale.x(value)
                    pen.line([(x, 0), (x, scale.height)], fill=colour, width=width)
            if axes.grid_axis in ("both", "y"):
                for value, _ in y_ticks:
                    y = scale.y(value)
                    pen.line([(0, y), (scale.width, y)], fill=colour, width=width)
        for one, one_scale in zip([axes] + twins, [scale] + twin_scales):
            for series in one.series:
                self.draw_series(pen, one_scale, series)

    def fill_rect(self, pen, scale, bar):
        x0, x1 = sorted((scale.x(bar.x), scale.x(bar.x + bar.width)))
        y0, y1 = sorted((scale.y(bar.y), scale.y(bar.y + bar.height)))
        pen.rectangle([x0, y0, max(x0, x1 - 1), max(y0, y1 - 1)],
                      fill=on_white(bar.color, bar.alpha))

    def draw_series(self, pen, scale, series):
        colour = rgb(series.color)
        if series.kind == "hline":
            y = scale.y(series.y[0])
            self.line(pen, [(0, y), (scale.width, y)], colour, series.linewidth,
                      series.linestyle)
        elif series.kind == "vline":
            x = scale.x(series.x[0])
            self.line(pen, [(x, 0), (x, scale.height)], colour, series.linewidth,
                      series.linestyle)
        elif series.kind in ("line", "step"):
            xs, ys = series.x, series.y
            if series.kind == "step":
                xs, ys = _steps(xs, ys, series.where)
            points = [(scale.x(x), scale.y(y)) for x, y in zip(xs, ys)
                      if math.isfinite(float(x)) and math.isfinite(float(y))]
            self.line(pen, points, colour, series.linewidth, series.linestyle)
            if series.marker and series.kind == "line":
                radius = series.markersize / 2 * self.pt
                for x, y in points:
                    pen.ellipse([x - radius, y - radius, x + radius, y + radius], fill=colour)

    def draw_legend(self, legend, where, columns, row):
        pt = self.pt
        left, top = where
        count = max(1, legend.ncol)
        for i, (handle, label) in enumerate(legend.entries):
            column, line = i % count, i // count
            x = left + sum(columns[:column]) + 10 * pt * column
            y = top + line * row + row / 2
            if isinstance(handle, Rect) or (isinstance(handle, Series) and handle.kind == "band"):
                alpha = handle.alpha
                self.pen.rectangle([x + 4 * pt, y - 5 * pt, x + 18 * pt, y + 4 * pt],
                                   fill=on_white(handle.color, alpha))
            else:
                self.line(self.pen, [(x, y), (x + 22 * pt, y)], rgb(handle.color),
                          handle.linewidth, handle.linestyle)
                if handle.marker:
                    radius = handle.markersize / 2 * pt
                    self.pen.ellipse([x + 11 * pt - radius, y - radius, x + 11 * pt + radius,
                                      y + radius], fill=rgb(handle.color))
            self.text(label, x + 26 * pt, y, size=legend.fontsize, va="center")

    def _colourbar_width(self, axes):
        image, label = axes.colourbar
        ticks = self._colour_ticks(image)
        width = (10 + 12 + TICK + GAP) * self.pt + max(
            [self.measure(t)[0] for _, t in ticks] or [0])
        if label:
            width += self.measure(label)[1] + GAP * self.pt
        return width

    def _colour_ticks(self, image):
        norm = image.norm
        ticks = round_ticks(norm.vmin, norm.vmax, 6)
        return [(norm(t), tick_text(t, ticks)) for t in ticks]

    def draw_colourbar(self, axes, box):
        pt = self.pt
        image, label = axes.colourbar
        x0, y0, _, y1 = box[2] + 10 * pt, box[1], None, box[3]
        x1 = x0 + 12 * pt
        for y in range(round(y0), round(y1) + 1):
            share = (y1 - y) / ((y1 - y0) or 1)
            self.pen.line([(x0, y), (x1, y)], fill=rgb(image.cmap(share)))
        self.pen.rectangle([x0, y0, x1, y1], outline=rgb(AXIS_COLOUR), width=max(1, round(0.8 * pt)))
        widest = 0
        for share, text in self._colour_ticks(image):
            y = y1 - share * (y1 - y0)
            self.pen.line([(x1, y), (x1 + TICK * pt, y)], fill=rgb(AXIS_COLOUR), width=round(pt))
            self.text(text, x1 + (TICK + GAP) * pt, y, va="center")
            widest = max(widest, self.measure(text)[0])
        if label:
            height = self.measure(label)[1]
            self.text(label, x1 + (TICK + 2 * GAP) * pt + widest + height / 2, (y0 + y1) / 2,
                      rotate=True)


class Scale:
    """Data values to pixels in an axes box (its top left corner at 0, 0)."""

    def __init__(self, axes, box):
        self.width, self.height = box[2] - box[0], box[3] - box[1]
        self.xlow, self.xhigh = axes._limits("x")
        self.ylow, self.yhigh = axes._limits("y")
        if axes.yaxis.inverted:
            self.ylow, self.yhigh = self.yhigh, self.ylow

    def x(self, value):
        return (float(value) - self.xlow) / ((self.xhigh - self.xlow) or 1) * self.width

    def y(self, value):
        return self.height - (float(value) - self.ylow) / ((self.yhigh - self.ylow) or 1) \
            * self.height


def _along(a, b, t):
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t)


def _steps(xs, ys, where):
    """A step line's corners: each value held from its x to the next ("post"),
    or from halfway before it to halfway after it ("mid")."""
    if not xs:
        return [], []
    px, py = [], []
    if where == "mid":
        edges = ([xs[0]] + [(a + b) / 2 for a, b in zip(xs, xs[1:])] + [xs[-1]])
        for i, y in enumerate(ys):
            px += [edges[i], edges[i + 1]]
            py += [y, y]
        return px, py
    for i, y in enumerate(ys):
        px += [xs[i], xs[i + 1] if i + 1 < len(xs) else xs[i]]
        py += [y, y]
    return px, py
