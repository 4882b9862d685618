"""The progress display: only on a terminal, only after a second, one line."""

import io

import pytest

from graded_progression_sim.progress import Progress


class Terminal(io.StringIO):
    def __init__(self, tty):
        super().__init__()
        self.tty = tty

    def isatty(self):
        return self.tty


@pytest.fixture
def clock():
    now = [0.0]
    tick = lambda: now[0]  # noqa: E731
    tick.now = now
    return tick


def test_a_terminal_sees_one_redrawn_line_once_the_work_passes_a_second(clock):
    stream = Terminal(tty=True)
    progress = Progress("sessions", total=1000, stream=stream, clock=clock)
    progress.advance(100)
    clock.now[0] = 0.9
    progress.advance(100)
    assert stream.getvalue() == ""                     # quick work shows nothing
    clock.now[0] = 1.2
    progress.advance(300)
    clock.now[0] = 1.25
    progress.advance(1)                                # redrawn at most ten times a second
    clock.now[0] = 1.4
    progress.advance(99, detail="wallet $5")
    lines = stream.getvalue().split("\r")[1:]
    assert lines == ["sessions  500/1000 (50%)  1s",
                     "sessions  600/1000 (60%)  wallet $5  1s"]
    progress.finish()
    assert stream.getvalue().endswith("\r" + " " * len(lines[-1]) + "\r")


def test_off_a_terminal_it_stays_silent(clock):
    stream = Terminal(tty=False)
    progress = Progress("spin", stream=stream, clock=clock)
    for second in range(1, 5):
        clock.now[0] = second
        progress.advance()
    progress.finish()
    assert stream.getvalue() == ""
