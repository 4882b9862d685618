"""The balance curve: its picture, and the host's live graph of a session.

``curve_png`` draws a finished curve as PNG bytes. ``CurveView`` is the host's
live balance graph: it follows the session's own growing lists and, with a
window, redraws at most once every ``REDRAW_INTERVAL`` seconds, so that
watching a quick session costs little more than not watching it; its last drawing always shows the whole curve.
"""

import base64
import math
import os
import sys
import time

from ..readings.amounts import money
from .pictures import escaped, new_figure, png_bytes, round_ticks

# Balance line, start line, limits.
LINE_COLOUR = "#1f6feb"
START_COLOUR = "#6e7781"
TARGET_COLOUR = "#1a7f37"
FLOOR_COLOUR = "#cf222e"

#: Seconds between two drawings of the live window (and between two turns of
#: its event loop); the first comes this long after the window opened.
REDRAW_INTERVAL = 0.5


def has_display():
    """Whether a window can be opened: always on Windows and macOS, with an X
    or Wayland display elsewhere."""
    if os.name == "nt" or sys.platform == "darwin":
        return True
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


def _limits(values):
    """The y range that holds every finite value with a margin, or None."""
    finite = [float(v) for v in values if math.isfinite(float(v))]
    if not finite:
        return None
    low, high = min(finite), max(finite)
    margin = (high / 2 - low / 2) / 10 or max(abs(high) / 20, 0.5)
    return low - margin, high + margin


def _stake_text(stake, currency, spins=(), balances=()):
    """The live window's reading: the spin, the balance and the next stake."""
    parts = []
    if len(spins):
        parts.append(f"spin {int(float(spins[-1])):,}")
    if len(balances):
        parts.append(f"balance {money(float(balances[-1]), currency)}")
    if stake:
        parts.append(f"stake {money(stake, currency)}")
    return escaped("   ".join(parts))


def _level_label(name, level, currency):
    return escaped(f"{name} {money(level, currency)}")


def plot(axes, spins, balances, *, title, initial_balance, target=None, floor=None,
         currency="", stake=None, subtitle=None):
    """Draws one curve with its start, target and floor lines into ``axes``, a
    fresh one; returns the curve's line and the stake's text, for later updates."""
    spins = [float(s) for s in spins]
    balances = [float(b) for b in balances]
    [line] = axes.plot(spins, balances, color=LINE_COLOUR, linewidth=1.6,
                       marker="o" if len(balances) <= 60 else None, markersize=3,
                       label="balance")
    lines = [(initial_balance, START_COLOUR, ":", "start"),
             (target, TARGET_COLOUR, "--", "target"), (floor, FLOOR_COLOUR, "--", "floor")]
    for level, colour, style, label in lines:
        if level is not None:
            # The value beside the name: the picture says where each line stands.
            axes.axhline(float(level), color=colour, linestyle=style, linewidth=1,
                         label=_level_label(label, level, currency))
    limits = _limits(balances + [level for level, *_ in lines if level is not None])
    if limits is not None:
        axes.set_ylim(*limits)
    axes.set_title(escaped(title), pad=38 if subtitle else 24)
    if subtitle:
        axes.text(0.5, 1.0, escaped(subtitle), transform=axes.transAxes, ha="center",
                  va="bottom", fontsize=9, color="#57606a")
    axes.set_xlabel("spin")
    axes.set_ylabel(escaped(f"balance ({currency})" if currency else "balance"))
    axes.grid(True, alpha=0.3)
    round_ticks(axes, integer_x=True)
    reading = _stake_text(stake, currency, spins, balances) if stake is not None else ""
    text = axes.text(0.99, 0.97, reading, transform=axes.transAxes, ha="right", va="top",
                     fontsize=12, fontweight="bold",
                     bbox={"facecolor": "white", "alpha": 0.8, "edgecolor": "none"})
    # Below the plot, where it never hides the curve.
    axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.14), ncol=4, fontsize=9,
                frameon=False)
    return line, text


def curve_png(spins, balances, **labels):
    """The PNG bytes of a finished curve; ``labels`` as for ``plot``."""
    figure = new_figure((8, 4.5))
    plot(figure.add_subplot(), spins, balances, **labels)
    return png_bytes(figure)


class Window:
    """A window for the live graph: the curve's picture, drawn anew as the
    session goes on, shown by Tk (which reads a PNG as it stands)."""

    def __init__(self, root, title):
        import tkinter

        self._tk, self._root = tkinter, root
        root.title(title)
        root.configure(background="white")
        self._label = tkinter.Label(root, background="white")
        self._label.pack(fill="both", expand=True)
        self._image = None
        self._closed = False
        root.protocol("WM_DELETE_WINDOW", self._close)
        root.update()

    @classmethod
    def open(cls, title):
        """A window, or None where Tk is missing or finds no display."""
        try:
            import tkinter
        except ImportError:
            return None
        try:
            root = tkinter.Tk()
        except tkinter.TclError:
            return None
        return cls(root, title)

    def draw(self, spins, balances, *, stake=None, **labels):
        if self._closed:
            return
        png = curve_png(spins, balances, stake=stake, **labels)
        self._image = self._tk.PhotoImage(master=self._root, data=base64.b64encode(png))
        self._label.configure(image=self._image)
        self._root.update_idletasks()

    def process_events(self):
        if not self._closed:
            self._root.update()

    def wait_closed(self):
        if not self._closed:
            self._root.mainloop()

    def _close(self):
        self._closed = True
        self._root.destroy()


class CurveView:
    """The live balance graph of one session.

    It keeps the lists that the session passes (the session's own, growing as
    it plays). With a window it draws them, throttled by ``clock``; ``run`` calls ``on_run(view)``, draws
    the last state and then keeps the window up until it is closed.
    """

    def __init__(self, title, strategy_name, icon_path, initial_balance, *, window=None,
                 target=None, floor=None, currency="", on_run=None,
                 clock=time.monotonic, interval=REDRAW_INTERVAL):
        self.title = f"{title}: {strategy_name}"
        self.icon_path = icon_path
        self.initial_balance = initial_balance
        self.labels = dict(title=self.title, initial_balance=initial_balance, target=target,
                           floor=floor, currency=currency)
        self.window = window
        self.on_run = on_run
        self.clock = clock
        self.interval = interval
        self.spins, self.balances, self.stake = [], [], 0
        self.updates = 0
        self.drawings = 0
        self._drawn = None     # the update count of the latest drawing
        # The time of the latest turn of the window's events: a session over
        # within the first interval is drawn only once, when it has ended.
        self._turn = clock() if window is not None else None

    def update_graph(self, strategy_name, x_values, y_values, stake):
        self.spins, self.balances, self.stake = x_values, y_values, stake
        self.updates += 1

    def _draw(self):
        self.window.draw(list(self.spins), list(self.balances), stake=self.stake, **self.labels)
        self.drawings += 1
        self._drawn = self.updates

    def keep_alive(self):
        if self.window is None:
            return
        now = self.clock()
        if now - self._turn < self.interval:
            return
        self._turn = now
        if self._drawn != self.updates:
            self._draw()
        self.window.process_events()

    def run(self):
        # The session's summary first: the last drawing need not hold it up.
        if self.on_run is not None:
            self.on_run(self)
        if self.window is not None:
            if self._drawn != self.updates:
                self._draw()
            print("The session is over and saved; its live graph stays open until you close "
                  "its window.", file=sys.stderr, flush=True)
            self.window.wait_closed()
