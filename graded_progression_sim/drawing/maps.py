"""The odds command's and the map's pictures: the heat maps of a map's grid and
the distribution of a session's final balance."""

import math

from ..readings.amounts import money
from .pictures import (GOAL_COLOUR, LOSS_COLOUR, MIDDLE_COLOUR, START_COLOUR,  # noqa: F401
                       escaped, new_figure, png_bytes, round_ticks)

#: Axis values are labelled in each cell when the grid is at most this wide.
ANNOTATE_UP_TO = 12


def _axis_label(value):
    return f"{value:g}" if isinstance(value, float) else str(value)


def _heat(figure, axes, grid, goals, max_losses, *, title, colour_label, cmap, norm, text,
          currency=""):
    image = axes.imshow(grid, origin="lower", aspect="auto", cmap=cmap, norm=norm,
                        interpolation="nearest")
    axes.set_title(title)
    unit = f" ({currency})" if currency else ""
    axes.set_xlabel(escaped(f"goal{unit}"))
    axes.set_ylabel(escaped(f"max loss{unit}"))
    step_x = max(1, math.ceil(len(goals) / 12))
    step_y = max(1, math.ceil(len(max_losses) / 12))
    axes.set_xticks(range(0, len(goals), step_x),
                    [_axis_label(g) for g in goals[::step_x]])
    axes.set_yticks(range(0, len(max_losses), step_y),
                    [_axis_label(m) for m in max_losses[::step_y]])
    figure.colorbar(image, ax=axes, label=escaped(colour_label))
    if len(goals) <= ANNOTATE_UP_TO and len(max_losses) <= ANNOTATE_UP_TO:
        colours = image.get_cmap()
        for r, row in enumerate(grid):
            for c, value in enumerate(row):
                red, green, blue, _ = colours(norm(value))
                light = 0.299 * red + 0.587 * green + 0.114 * blue > 0.5
                axes.text(c, r, text(value), ha="center", va="center", fontsize=7,
                          color="black" if light else "white")


def profit_scale(values):
    """The colours of the expected profit over its whole range: red for losses and
    blue for gains, white at 0 when the values have both signs, else a scale of
    one colour from the smallest value to the largest."""
    from .figure import Normalize, TwoSlopeNorm

    low, high = min(values), max(values)
    if low == high:
        low, high = low - 0.5, high + 0.5
    if low < 0 < high:
        return TwoSlopeNorm(vcenter=0, vmin=low, vmax=high), "RdBu"
    return Normalize(low, high), ("Reds_r" if high <= 0 else "Blues")


def draw_map(results, goals, max_losses, *, currency="", subtitle=""):
    """The success chance and the expected profit over the grid, side by side, as
    the bytes of one PNG file."""
    from .figure import Normalize

    success = [[None] * len(goals) for _ in max_losses]
    profit = [[None] * len(goals) for _ in max_losses]
    for point in results:
        r, c = max_losses.index(point["max_loss"]), goals.index(point["goal"])
        success[r][c] = 100 * point["success"]
        profit[r][c] = point["expected_profit"]
    figure = new_figure((12, 5))
    left, right = figure.subplots(1, 2)
    _heat(figure, left, success, goals, max_losses, title="Chance of reaching the goal",
          colour_label="chance (%)", cmap="viridis", norm=Normalize(0, 100), currency=currency,
          text=lambda v: f"{v:.1f}")
    norm, cmap = profit_scale([v for row in profit for v in row])
    unit = f" ({currency})" if currency else ""
    _heat(figure, right, profit, goals, max_losses, title="Expected profit of a session",
          colour_label=f"expected profit{unit}", cmap=cmap, norm=norm, currency=currency,
          text=lambda v: f"{v:.2f}")
    if subtitle:
        figure.suptitle(escaped(subtitle), fontsize=10)
    return png_bytes(figure)


#: A bar this small beside the tallest is drawn this tall, so that a thin tail
#: (the rare large losses) stays in sight.
THINNEST_BAR = 0.015


def _category(balance, start, target):
    return "goal" if balance >= target else "loss" if balance < start else "middle"


def draw_distribution(final_balance, *, start, target, floor, currency="", title="",
                      comparison=None, chance=None):
    """The distribution of the final balance as a bar chart, with the start, the
    goal and the floor marked, as the bytes of a PNG file; ``final_balance``
    lists (balance, probability) pairs. Each bar holds the balances of one kind
    (goal reached, below the start, between) and takes its colour; a bar too
    thin to see is drawn at THINNEST_BAR of the tallest. ``comparison`` (label,
    chance of the goal) pairs, when given, are drawn beside it: the progression,
    flat betting and bold play. ``chance``, when given, is the chance of the goal
    written over the bars (the engine's estimate, which the title and the text
    show too); without it, the share of the distribution at the goal."""
    figure = new_figure((10, 4.8) if comparison else (8, 4.5))
    if comparison:
        axes, beside = figure.subplots(1, 2, gridspec_kw={"width_ratios": [3, 1]})
    else:
        axes, beside = figure.add_subplot(), None
    balances = [b for b, p in final_balance if p > 0]
    low = min(balances + [floor])
    high = max(balances + [target])
    span = max(high - low, 0.01)
    width = span / 120
    bins = {}
    for balance, probability in final_balance:
        if probability > 0:
            key = (math.floor((balance - low) / width), _category(balance, start, target))
            bins[key] = bins.get(key, 0.0) + probability
    tallest = max(bins.values())
    colours = {"goal": GOAL_COLOUR, "loss": LOSS_COLOUR, "middle": MIDDLE_COLOUR}
    ordered = sorted(bins.items())
    # Every bar in one call: the same rectangles, made and scaled once.
    axes.bar([low + index * width for (index, _), _ in ordered],
             [100 * max(probability, THINNEST_BAR * tallest) for _, probability in ordered],
             width=width, align="edge", color=[colours[kind] for (_, kind), _ in ordered])
    reached = chance if chance is not None else \
        sum(p for b, p in final_balance if b >= target)
    # Between the start and the goal few sessions end: room for the two shares.
    axes.text(0.5, 0.95, f"goal missed: {100 * (1 - reached):.1f}%", transform=axes.transAxes,
              ha="center", va="top", fontsize=9, color=LOSS_COLOUR)
    axes.text(0.5, 0.88, f"goal reached: {100 * reached:.1f}%", transform=axes.transAxes,
              ha="center", va="top", fontsize=9, color=GOAL_COLOUR)
    unit = f" ({currency})" if currency else ""
    axes.axvline(floor, color=LOSS_COLOUR, linestyle="--", linewidth=1,
                 label=escaped(f"floor {money(floor, currency)}"))
    axes.axvline(start, color=START_COLOUR, linestyle=":", linewidth=1,
                 label=escaped(f"start {money(start, currency)}"))
    axes.axvline(target, color=GOAL_COLOUR, linestyle="--", linewidth=1,
                 label=escaped(f"target {money(target, currency)}"))
    axes.set_xlabel(escaped(f"final balance{unit}"))
    axes.set_ylabel("probability (%)")
    axes.set_xlim(low - 2 * width, high + 2 * width)
    axes.grid(True, axis="y", alpha=0.3)
    round_ticks(axes)
    axes.legend(loc="lower left", bbox_to_anchor=(0, 1.0), ncol=3, fontsize=8, frameon=False)
    if beside is not None:
        labels = [label for label, _ in comparison]
        chances = [100 * chance for _, chance in comparison]
        bars = beside.barh(range(len(labels)), chances,
                           color=[START_COLOUR] + [MIDDLE_COLOUR] * (len(labels) - 1))
        beside.set_yticks(range(len(labels)), labels, fontsize=8)
        beside.invert_yaxis()
        beside.set_xlim(0, 100)
        beside.set_xlabel("chance of the goal (%)")
        beside.set_title("beside other plays", fontsize=9)
        for bar, chance in zip(bars, chances):
            inside = chance > 30
            beside.text(chance - 2 if inside else chance + 2,
                        bar.get_y() + bar.get_height() / 2, f"{chance:.1f}%", va="center",
                        ha="right" if inside else "left", fontsize=8,
                        color="white" if inside else "black")
    if title:
        figure.suptitle(escaped(title), fontsize=10)
    return png_bytes(figure)
