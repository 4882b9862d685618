"""The pictures explain themselves: what each names and labels, read from the
figure that was drawn (the PNG's figure is caught before it is encoded)."""

import pytest
from matplotlib.colors import to_hex

import graded_progression_sim.drawing.maps as odds_map
from graded_progression_sim.drawing.curve import plot


@pytest.fixture
def drawn(monkeypatch):
    """The figures that the drawing functions encode, in order."""
    figures = []
    encode = odds_map.png_bytes
    monkeypatch.setattr(odds_map, "png_bytes", lambda f: figures.append(f) or encode(f))
    return figures


def texts(axes):
    return [t.get_text() for t in axes.texts]


def legend(axes):
    return [t.get_text() for t in axes.get_legend().get_texts()]


@pytest.fixture
def axes():
    from matplotlib.figure import Figure

    return Figure().add_subplot()


def test_the_session_curve_names_its_lines_values(axes):
    plot(axes, [0, 1, 2], [100, 101, 99.5], title="Graded Progression at T, C: Lost, final "
         "balance $55.60", subtitle="25 December 2026 14:13; 57 spins; seed 2",
         initial_balance=100, target=110, floor=50, currency="$")
    # The line at $110 is the target (the balance plus the goal of $10), as the text says.
    assert legend(axes) == ["balance", r"start \$100.00", r"target \$110.00", r"floor \$50.00"]
    assert "final balance" in axes.get_title() and "seed 2" in " ".join(texts(axes))


@pytest.mark.parametrize("stake, reading", [
    (1.15, r"spin 2   balance \$99.50   stake \$1.15"),
    (0, r"spin 2   balance \$99.50"),
    (None, ""),                                 # the finished picture: no live reading
])
def test_the_live_window_reads_spin_balance_and_stake(axes, stake, reading):
    plot(axes, [0, 1, 2], [100, 101, 99.5], title="t", initial_balance=100, currency="$",
         stake=stake)
    assert reading in texts(axes)
    [text] = [t for t in axes.texts if t.get_text() == reading]
    assert text.get_fontsize() >= 11


def test_the_distribution_colours_each_kind_of_ending_and_keeps_a_thin_tail(drawn):
    # The goal's bar sits where a bin's middle may fall short of the target.
    final = [(50.03, 0.0004), (60.0, 0.1), (99.0, 0.05), (110.0, 0.6), (110.4, 0.2496),
             (105.0, 0.0)]
    odds_map.draw_distribution(final, start=100, target=110, floor=50, currency="$",
                               title="Final balance", comparison=[
                                   ("Graded Progression", 0.85), ("flat betting", 0.6),
                                   ("bold play", 0.9)])
    [figure] = drawn
    bars, beside = figure.axes[:2]
    colours = {to_hex(p.get_facecolor()) for p in bars.patches if p.get_x() >= 110 - 0.5}
    assert colours == {odds_map.GOAL_COLOUR}
    heights = [p.get_height() for p in bars.patches]
    assert min(heights) >= odds_map.THINNEST_BAR * max(heights) * 0.999   # the tail shows
    assert [t.get_text() for t in beside.get_yticklabels()] == [
        "Graded Progression", "flat betting", "bold play"]
    assert legend(bars) == [r"floor \$50.00", r"start \$100.00", r"target \$110.00"]
    assert "goal reached: 85.0%" in texts(bars)     # the distribution's own share


def test_the_distribution_writes_the_chance_its_title_names(drawn):
    # The engine's chance (corrected by its controls) can differ from the
    # share of the distribution drawn; the picture writes the one the title
    # and the text show.
    final = [(50.0, 0.3727), (120.0, 0.6273)]
    odds_map.draw_distribution(final, start=100, target=120, floor=50, chance=0.6291)
    [figure] = drawn
    assert texts(figure.axes[0]) == ["goal missed: 37.1%", "goal reached: 62.9%"]


@pytest.mark.parametrize("profits, cmap, span", [
    ([-5.0, -1.0, -3.0], "Reds_r", (-5.0, -1.0)),      # all losses: the whole scale used
    ([-4.0, 2.0, 0.5], "RdBu", (-4.0, 2.0)),           # both signs: white at 0
])
def test_the_profit_map_uses_its_whole_range(profits, cmap, span):
    norm, name = odds_map.profit_scale(profits)
    assert name == cmap and (norm.vmin, norm.vmax) == span


def test_the_map_axes_carry_the_currency(drawn):
    results = [{"goal": g, "max_loss": m, "success": 0.5, "expected_profit": -1.0 - g}
               for m in (20, 40) for g in (5, 10)]
    odds_map.draw_map(results, [5, 10], [20, 40], currency="£")
    [figure] = drawn
    for axes in figure.axes[:2]:            # the two heat maps; then their colour bars
        assert (axes.get_xlabel(), axes.get_ylabel()) == ("goal (£)", "max loss (£)")


@pytest.mark.parametrize("plays", [1, 3, 100])
def test_the_fan_chart_counts_sessions_in_whole_ticks(monkeypatch, plays):
    import graded_progression_sim.drawing.pictures as pictures
    from graded_progression_sim.campaign import draw_campaign

    figures = []
    encode = pictures.png_bytes
    monkeypatch.setattr(pictures, "png_bytes", lambda f: figures.append(f) or encode(f))
    fan = [(500 - 5 * t, 500 - 2 * t, 500 + t) for t in range(plays + 1)]
    draw_campaign(fan, [0.01 * t for t in range(plays)], bankroll=500, max_loss=50,
                  currency="$", title="t")
    [figure] = figures
    left, right = figure.axes
    for axes in (left, right):
        ticks = [t for t in axes.get_xticks() if axes.get_xlim()[0] <= t <= axes.get_xlim()[1]]
        assert ticks and all(t == int(t) for t in ticks), ticks
    assert legend(left) == ["5% to 95% of campaigns", "median", "start",
                            "ruin: below one session's max loss"]


def _font_with(character):
    """An installed font file that has ``character``, or None."""
    from matplotlib import font_manager
    from matplotlib.ft2font import FT2Font

    for path in font_manager.findSystemFonts():
        try:
            if "LastResort" not in path and ord(character) in FT2Font(path).get_charmap():
                return path
        except (OSError, RuntimeError, ValueError):
            continue
    return None


@pytest.mark.parametrize("name", ["東京カジノ", "Lucky 🎰 Spins"])
def test_a_name_in_a_script_the_usual_font_lacks_gets_a_font_or_one_note(name, capsys):
    import warnings

    import graded_progression_sim.drawing.pictures as pictures

    figure = pictures.new_figure((4, 2))
    axes = figure.add_subplot()
    axes.set_title(f"{name} Roulette")
    axes.set_xlabel(name)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert pictures.png_bytes(figure).startswith(b"\x89PNG")
    assert [str(w.message) for w in caught if "Glyph" in str(w.message)] == []
    lacking = [c for c in name if ord(c) > 0x7f and not c.isspace()]
    unfound = [c for c in lacking if _font_with(c) is None]
    notes = capsys.readouterr().err.splitlines()
    if unfound:
        # One line, however many texts and characters: not one for each.
        [note] = notes
        assert note.startswith("Note: no installed font has") and all(c in note for c in unfound)
    else:
        assert notes == []
        assert len(axes.title.get_fontfamily()) > 1      # a font that has them, to fall back on


def test_a_drawn_picture_lays_out_a_name_the_usual_font_lacks_without_warnings(capsys):
    """The pictures lay their texts out before they are drawn: the name's font
    must be settled by then, or the layout warns once for every character."""
    import warnings

    from graded_progression_sim.campaign import draw_campaign

    fan = [(500 - 5 * t, 500 - 2 * t, 500 + t) for t in range(4)]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        draw_campaign(fan, [0.01, 0.02, 0.03], bankroll=500, max_loss=50, currency="$",
                      title="東京カジノ 🎰 / ルーレット")
    assert [str(w.message) for w in caught if "Glyph" in str(w.message)] == []
    assert len(capsys.readouterr().err.splitlines()) <= 1
