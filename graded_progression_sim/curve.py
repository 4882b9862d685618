"""The balance curve, drawn with matplotlib.

``CurveView`` is the host's live balance graph: a window that follows the
session where a display exists, and in every case a PNG file of the final
curve. ``draw_balance_curve`` draws a finished curve straight to a PNG file
without touching pyplot's global state.
"""

import os
import sys

# Balance line, start line, limits.
LINE_COLOUR = "#1f6feb"
START_COLOUR = "#6e7781"
TARGET_COLOUR = "#1a7f37"
FLOOR_COLOUR = "#cf222e"


def has_display():
    """Whether a window can be opened: always on Windows and macOS, with an X
    or Wayland display elsewhere."""
    if os.name == "nt" or sys.platform == "darwin":
        return True
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


def _plot(axes, spins, balances, *, title, initial_balance, stake=None, target=None,
          floor=None, currency=""):
    axes.clear()
    axes.plot(list(spins), list(balances), color=LINE_COLOUR, linewidth=1.6,
              marker="o" if len(balances) <= 60 else None, markersize=3, label="balance")
    axes.axhline(initial_balance, color=START_COLOUR, linestyle=":", linewidth=1,
                 label="start")
    if target is not None:
        axes.axhline(target, color=TARGET_COLOUR, linestyle="--", linewidth=1, label="goal")
    if floor is not None:
        axes.axhline(floor, color=FLOOR_COLOUR, linestyle="--", linewidth=1, label="loss limit")
    axes.set_title(title, pad=24)
    axes.set_xlabel("spin")
    axes.set_ylabel(f"balance ({currency})" if currency else "balance")
    axes.grid(True, alpha=0.3)
    if stake:
        axes.text(1.0, 1.0, f"stake {stake:.2f}", transform=axes.transAxes, ha="right",
                  va="bottom", fontsize=8)
    # Above the plot, where it never hides the curve.
    axes.legend(loc="lower left", bbox_to_anchor=(0, 1.0), ncol=4, fontsize=8, frameon=False)


def draw_balance_curve(path, spins, balances, *, title, initial_balance, target=None,
                       floor=None, currency=""):
    """Writes the curve to a PNG file; returns its path."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(8, 4.5), dpi=100)
    FigureCanvasAgg(figure)
    _plot(figure.add_subplot(), spins, balances, title=title, initial_balance=initial_balance,
          target=target, floor=floor, currency=currency)
    figure.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    figure.savefig(path, format="png")
    return path


class CurveView:
    """The live balance graph of one session.

    With ``window`` it draws into a matplotlib window at every update and
    ``run`` keeps the window up until the user closes it; without, updates are
    only remembered. ``run`` writes the final curve to ``png_path`` either way.
    """

    def __init__(self, title, strategy_name, icon_path, initial_balance, *, png_path,
                 window=False, currency=""):
        self.title = f"{title}: {strategy_name}"
        self.initial_balance = initial_balance
        self.png_path = png_path
        self.currency = currency
        self.spins, self.balances, self.stake = [], [], 0
        self.saved = None
        self._pyplot = self._figure = None
        if window:
            self._open_window(title)

    def _open_window(self, title):
        import matplotlib.pyplot as pyplot

        if pyplot.get_backend().lower() == "agg":
            return  # no interactive backend here: PNG only
        self._pyplot = pyplot
        self._figure = pyplot.figure(figsize=(8, 4.5))
        manager = self._figure.canvas.manager
        if manager is not None:
            manager.set_window_title(title)
        pyplot.ion()
        pyplot.show(block=False)

    @property
    def has_window(self):
        return self._figure is not None

    def _draw(self, axes):
        _plot(axes, self.spins, self.balances, title=self.title,
              initial_balance=self.initial_balance, stake=self.stake, currency=self.currency)

    def update_graph(self, strategy_name, x_values, y_values, stake):
        # The session keeps growing its own lists: draw from copies.
        self.spins, self.balances, self.stake = list(x_values), list(y_values), stake
        if self.has_window:
            self._figure.clear()
            self._draw(self._figure.add_subplot())
            self._figure.canvas.draw_idle()

    def keep_alive(self):
        if self.has_window:
            self._pyplot.pause(0.001)

    def run(self):
        self.saved = draw_balance_curve(self.png_path, self.spins, self.balances,
                                        title=self.title, initial_balance=self.initial_balance,
                                        currency=self.currency)
        if self.has_window:
            print("The live graph stays open: close its window to end the session.",
                  file=sys.stderr, flush=True)
            self._pyplot.ioff()
            self._pyplot.show()
