"""The progress bar and the live graph: drawn only where someone watches, and
throttled so that watching costs little."""

import io

from graded_progression_sim.drawing.curve import CurveView
from graded_progression_sim.cli.progress import Progress


class Terminal(io.StringIO):
    def isatty(self):
        return True


class Clock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


def test_on_a_terminal_the_bar_shows_the_count_of_the_total_the_rate_and_the_time_left():
    stream, clock = Terminal(), Clock()
    progress = Progress("sessions", total=1000, stream=stream, enabled=True, clock=clock)
    for _ in range(4):
        clock.now += 0.5
        progress.advance(100)
    shown = stream.getvalue().split("\r")[-1]
    assert "400/1000" in shown and "40%" in shown
    assert "200.00 sessions/s" in shown or "200 sessions/s" in shown
    assert "00:02<00:03" in shown
    progress.finish()
    assert progress.done == 400


def test_without_a_total_it_counts_and_shows_the_status():
    stream, clock = Terminal(), Clock()
    with Progress("spins", stream=stream, enabled=True, clock=clock) as progress:
        for _ in range(3):
            clock.now += 1
            progress.advance(status="wallet $105.20")
        shown = stream.getvalue().split("\r")[-1]
    assert shown.startswith("3 spins") and "wallet $105.20" in shown


def test_disabled_it_writes_nothing():
    stream = Terminal()
    with Progress("sessions", total=10, stream=stream, enabled=False) as progress:
        progress.advance(5, status="x")
    assert stream.getvalue() == "" and progress.done == 5


class Window:
    def __init__(self):
        self.drawn = []
        self.turns = 0
        self.closed_wait = False

    def draw(self, spins, balances, **labels):
        self.drawn.append((spins, balances, labels))

    def process_events(self):
        self.turns += 1

    def wait_closed(self):
        self.closed_wait = True


def session(view, clock, points, seconds_per_spin):
    """Updates the view as a session does: its own lists, growing."""
    spins, balances = [], []
    for spin in range(points):
        spins.append(spin)
        balances.append(100 + spin)
        view.update_graph("Graded Progression", spins, balances, 1)
        view.keep_alive()
        clock.now += seconds_per_spin
    spins.append(points)
    balances.append(200)
    view.update_graph("Graded Progression", spins, balances, 0)
    view.keep_alive()
    return spins, balances


def test_the_live_window_redraws_at_most_once_per_interval_and_ends_with_the_whole_curve():
    clock, window, ended = Clock(), Window(), []
    view = CurveView("Live Stats", "Graded Progression", "icon", 100, window=window,
                     target=110, floor=50, currency="$", clock=clock, interval=0.25,
                     on_run=lambda v: ended.append(len(window.drawn)))
    # 2000 spins of a millisecond each: two seconds, so at most nine drawings.
    spins, balances = session(view, clock, 2000, 0.001)
    assert 1 < len(window.drawn) <= 9 and window.turns == len(window.drawn)
    view.run()
    assert window.drawn[-1][:2] == (spins, balances)
    assert window.drawn[-1][2]["target"] == 110 and window.drawn[-1][2]["floor"] == 50
    assert window.drawn[-1][2]["currency"] == "$"
    # The tool's summary comes before the last drawing and the wait for the window.
    assert ended == [len(window.drawn) - 1] and window.closed_wait


def test_a_slow_session_is_drawn_at_every_spin_after_the_first_interval():
    clock, window = Clock(), Window()
    view = CurveView("Live Stats", "Graded Progression", "icon", 100, window=window,
                     clock=clock, interval=0.25)
    session(view, clock, 10, 1.0)
    assert [len(balances) for _, balances, _ in window.drawn] == list(range(2, 12))


def test_a_session_over_within_the_first_interval_is_drawn_once_at_its_end():
    clock, window, ended = Clock(), Window(), []
    view = CurveView("Live Stats", "Graded Progression", "icon", 100, window=window,
                     clock=clock, interval=0.5, on_run=lambda v: ended.append(window.drawn[:]))
    spins, balances = session(view, clock, 232, 0.001)
    assert window.drawn == [] and window.turns == 0
    view.run()
    assert ended == [[]] and len(window.drawn) == 1 and window.drawn[0][:2] == (spins, balances)


def test_without_a_window_the_view_only_follows_the_lists():
    view = CurveView("Live Stats", "Graded Progression", "icon", 100, window=None)
    spins, balances = session(view, Clock(), 5, 0.0)
    view.run()
    assert view.spins is spins and view.balances is balances and view.updates == 6
