"""The pictures explain themselves: what each names and labels, read from the
figure that was drawn (the PNG's figure is caught before it is encoded)."""

import io

import pytest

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
    from graded_progression_sim.drawing.figure import Figure

    return Figure((8, 4.5)).add_subplot()


def test_the_session_curve_names_its_lines_values(axes):
    plot(axes, [0, 1, 2], [100, 101, 99.5], title="Graded Progression at T, C: Lost, final "
         "balance $55.60", subtitle="25 December 2026 14:13; 57 spins; seed 2",
         initial_balance=100, target=110, floor=50, currency="$")
    # The line at $110 is the target (the balance plus the goal of $10), as the text says.
    assert legend(axes) == ["balance", "start $100.00", "target $110.00", "floor $50.00"]
    assert "final balance" in axes.get_title() and "seed 2" in " ".join(texts(axes))


@pytest.mark.parametrize("stake, reading", [
    (1.15, "spin 2   balance $99.50   stake $1.15"),
    (0, "spin 2   balance $99.50"),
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
    colours = {p.get_facecolor() for p in bars.patches if p.get_x() >= 110 - 0.5}
    assert colours == {odds_map.GOAL_COLOUR}
    heights = [p.get_height() for p in bars.patches]
    assert min(heights) >= odds_map.THINNEST_BAR * max(heights) * 0.999   # the tail shows
    assert [t.get_text() for t in beside.get_yticklabels()] == [
        "Graded Progression", "flat betting", "bold play"]
    assert legend(bars) == ["floor $50.00", "start $100.00", "target $110.00"]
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
    for axes in figure.axes:                # the two heat maps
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
    from graded_progression_sim.drawing import fonts

    from PIL import ImageFont

    for path in fonts.system_fonts():
        if "LastResort" not in path and fonts.has(fonts.charmap(path), character):
            try:
                ImageFont.truetype(path, 20)        # a bitmap font may refuse the size
                return path
            except OSError:
                continue
    return None


@pytest.mark.parametrize("name", ["東京カジノ", "Lucky 🎰 Spins"])
def test_a_name_in_a_script_the_usual_font_lacks_gets_a_font_or_one_note(name, capsys):
    import graded_progression_sim.drawing.pictures as pictures
    from graded_progression_sim.drawing import fonts

    pictures._noted.clear()
    figure = pictures.new_figure((4, 2))
    axes = figure.add_subplot()
    axes.set_title(f"{name} Roulette")
    axes.set_xlabel(name)
    assert pictures.png_bytes(figure).startswith(b"\x89PNG")
    lacking = [c for c in name if ord(c) > 0x7f and not c.isspace()]
    unfound = [c for c in lacking if _font_with(c) is None]
    notes = capsys.readouterr().err.splitlines()
    if unfound:
        # One line, however many texts and characters: not one for each.
        [note] = notes
        assert note.startswith("Note: no installed font has") and all(c in note for c in unfound)
    else:
        assert notes == []
    # A character that another installed font has is drawn in that font.
    usual, ranges = fonts.usual(20)
    for part, font in fonts.runs(name, 20)[0]:
        for c in part:
            if c in lacking and c not in unfound and not fonts.has(ranges, c):
                assert font is not usual, c


def test_the_usual_font_draws_the_currencies():
    from graded_progression_sim.drawing import fonts

    assert fonts.runs("$ € £ ¥ ₹", 20)[1] == set() or not fonts.system_fonts()


def test_a_drawn_picture_notes_a_name_the_fonts_lack_once(capsys):
    import graded_progression_sim.drawing.pictures as pictures
    from graded_progression_sim.campaign import draw_campaign

    pictures._noted.clear()
    fan = [(500 - 5 * t, 500 - 2 * t, 500 + t) for t in range(4)]
    for _ in range(2):
        draw_campaign(fan, [0.01, 0.02, 0.03], bankroll=500, max_loss=50, currency="$",
                      title="東京カジノ 🎰 / ルーレット")
    assert len(capsys.readouterr().err.splitlines()) <= 1


def _pictures():
    """Every kind of picture the tool draws, as (name, its size in pixels, a call
    that draws it)."""
    from graded_progression_sim.campaign import draw_campaign
    from graded_progression_sim.commands.ladder import draw_ladder
    from graded_progression_sim.drawing.curve import curve_png

    fan = [(500 - 5 * t, 500 - 2 * t, 500 + t) for t in range(11)]
    rows = [{"losses": n, "stake": 1.5 ** n, "balance": 100 - 3 * n} for n in range(6)]
    results = [{"goal": g, "max_loss": m, "success": 0.5, "expected_profit": g - m / 4}
               for m in (20, 40) for g in (5, 10)]
    final = [(50.0, 0.3), (99.0, 0.1), (110.0, 0.6)]
    return [
        ("curve", (800, 450), lambda: curve_png(
            list(range(80)), [100 + (t % 7) - t / 10 for t in range(80)], title="Lost, $92.10",
            subtitle="seed 3", initial_balance=100, target=110, floor=50, currency="$")),
        ("distribution", (1000, 480), lambda: odds_map.draw_distribution(
            final, start=100, target=110, floor=50, currency="€", title="odds\nsecond line",
            comparison=[("Graded Progression", 0.6), ("flat betting", 0.5),
                        ("bold play", 0.7)])),
        ("map", (1200, 500), lambda: odds_map.draw_map(results, [5, 10], [20, 40],
                                                     currency="£", subtitle="map")),
        ("campaign", (1200, 480), lambda: draw_campaign(
            fan, [0.01 * t for t in range(10)], bankroll=500, max_loss=50, currency="$",
            title="t")),
        ("ladder", (900, 480), lambda: draw_ladder(rows, start=100, floor=50, currency="$",
                                                   title="ladder")),
    ]


@pytest.mark.parametrize("name, size, draw", _pictures(), ids=[p[0] for p in _pictures()])
def test_each_picture_is_a_png_of_its_size_and_the_same_bytes_each_time(name, size, draw):
    from PIL import Image, ImageStat

    first = draw()
    with Image.open(io.BytesIO(first)) as image:
        assert (image.format, image.size, image.mode) == ("PNG", size, "RGB")
        image.load()                        # every row decodes
        assert ImageStat.Stat(image.convert("L")).stddev[0] > 10      # something is drawn
    assert draw() == first


@pytest.mark.parametrize("low, high, most, integer, ticks", [
    (0, 1, 4, True, [0, 1]),                        # a count of one session: no 0.5
    (0, 100, 4, False, [0, 25, 50, 75, 100]),
    (-0.5, 3.5, 9, True, [0, 1, 2, 3]),
    (47.5, 112.5, 9, False, [50, 60, 70, 80, 90, 100, 110]),
    (0.0012, 0.0031, 5, False, [0.0015, 0.002, 0.0025, 0.003]),
    (5, 5, 5, False, [5]),                          # nothing to space out
])
def test_ticks_stand_on_round_values_inside_the_range(low, high, most, integer, ticks):
    from graded_progression_sim.drawing.figure import round_ticks

    assert round_ticks(low, high, most, integer) == pytest.approx(ticks)


@pytest.mark.parametrize("ticks, texts", [
    ([0, 25, 50], ["0", "25", "50"]),
    ([0.0, 2.5, 5.0], ["0.0", "2.5", "5.0"]),
    ([-0.002, -0.0, 0.002], ["-0.002", "0.000", "0.002"]),     # no "-0.000"
])
def test_a_tick_shows_the_decimals_its_step_needs(ticks, texts):
    from graded_progression_sim.drawing.figure import tick_text

    assert [tick_text(t, ticks) for t in ticks] == texts
