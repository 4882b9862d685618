"""The reason a live session ended: the odds engine's replay of the numbers the
strategy read, used only where it plays the strategy's own session."""

import subprocess
import sys

import pytest

from graded_progression_sim import odds
from graded_progression_sim.host_runs.live_session import replayed_ending

SETTING = odds.Setting(base_unit=1, balance=100, goal=3, max_loss=5, step=0.01,
                       rounding="live", table_max=2000)
# Red numbers win, 0 is a zero, black numbers lose: lost, won, zero, lost ... to the floor.
POCKETS = [2, 1, 0, 4, 6, 8, 10, 11, 13]


def session():
    """The numbers, stakes and curve of the session as the strategy plays it
    (the engine's own replay stands in for it here)."""
    engine_pockets = [1 if n == 1 else 0 if n == 0 else 19 for n in POCKETS]
    replay = odds.replay(SETTING, engine_pockets, then=19)
    pockets = POCKETS[:len(replay.spins)]
    stakes = [spin.stake for spin in replay.spins]
    balances = [100] + [spin.balance for spin in replay.spins]
    return pockets, stakes, balances


def test_the_replay_of_the_strategys_session_tells_its_ending():
    pockets, stakes, balances = session()
    replay = replayed_ending(SETTING, "red", pockets, stakes, balances)
    assert replay is not None and replay.ending == "loss_limit"
    assert len(replay.spins) == len(pockets) < len(POCKETS)


def changed_stake(p, s, b):
    return p, s[:-1] + [s[-1] + 0.01], b


def changed_balance(p, s, b):
    return p, s, b[:3] + [b[3] + 0.01] + b[4:]


def one_spin_less(p, s, b):
    return p[:-1], s[:-1], b[:-1]


def another_bet(p, s, b):
    return p, s, b


@pytest.mark.parametrize("change, bet", [
    (changed_stake, "red"),        # the strategy laid another stake than the engine's
    (changed_balance, "red"),      # its curve is not the engine's
    (one_spin_less, "red"),        # the engine's session would go on
    (another_bet, "black"),        # the wins read another way
])
def test_a_replay_that_does_not_play_the_strategys_session_is_not_used(change, bet):
    pockets, stakes, balances = change(*session())
    assert replayed_ending(SETTING, bet, pockets, stakes, balances) is None


def test_play_refuses_amounts_that_the_replay_cannot_play():
    completed = subprocess.run(
        [sys.executable, "-m", "graded_progression_sim", "play", "--balance", "1e11",
         "--max-loss", "50", "--no-window"], capture_output=True, text=True, timeout=120)
    assert completed.returncode == 2 and completed.stdout == ""
    assert "the odds engine, which replays the session to tell why it ended" in completed.stderr
    assert "68,719,476,736" in completed.stderr
