"""The fast kernel against the reference loop: every path this processor can
run gives, for many settings and seeds, exactly the reference's answer (every
count, the stakes laid, the final balances, the controls and the controlled
estimate, compared as doubles). Each path is forced in turn with
``_odds.kernel(name)``; ``GP_ODDS_KERNEL`` chooses the path a process starts
with."""

import random
import os
import subprocess
import sys

import pytest

from graded_progression_sim import odds

_odds = odds._odds

PATHS = [p for p in _odds.available_kernels() if p != "reference"]


@pytest.fixture
def kernel():
    """Sets the kernel for one test and puts the process's choice back."""
    before = _odds.kernel()
    yield _odds.kernel
    _odds.kernel(before)


# Sessions are cut after this many spins: with live rounding a stake can round
# down to nothing, and a session on nothing but zero stakes never ends.
MAX_SPINS = 5000


def native(setting):
    """The setting's tuple with MAX_SPINS in its max_spins place (a double-zero
    setting's tuple goes on with its zeros)."""
    plain = setting._native()
    return plain[:9] + (MAX_SPINS,) + plain[10:]


def run(setting, sessions, seed, threads=2):
    return _odds.simulate(native(setting), sessions, 0.0, seed, threads, sessions)


# Rule sets the kernel plays: the simulator's; live rounding with La Partage;
# a table maximum that ends sessions (on a whole and on a cents amount);
# cents amounts and a third decimal that the set-up rounds; a coarse step on
# which live stakes round down to nothing; a large raise.
FIXED = [
    odds.Setting(),
    odds.Setting(rounding="live", la_partage=True),
    odds.Setting(table_max=8),
    odds.Setting(base_unit=0.37, balance=57.13, goal=12.5, max_loss=33.3, table_max=4.99),
    odds.Setting(goal=10.004, max_loss=50.006, rounding="live", la_partage=True, table_max=7.5),
    odds.Setting(base_unit=1, step=5, rounding="live", goal=20, max_loss=60),
    odds.Setting(base_unit=0.5, balance=20, goal=3, max_loss=9, step=0.1, percentage=50,
                 la_partage=True),
    odds.Setting(base_unit=2.5, balance=1000, goal=100, max_loss=400, step=0.5,
                 percentage=33.3, rounding="live"),
]

# The same on a double-zero wheel: the simulator's rules, live rounding with a
# table maximum, and live stakes that round down to nothing.
DOUBLE_ZERO = [
    odds.Setting(zeros=2),
    odds.Setting(goal=10.004, max_loss=50.006, rounding="live", table_max=7.5, zeros=2),
    odds.Setting(base_unit=1, step=5, rounding="live", goal=20, max_loss=60, zeros=2),
    odds.Setting(base_unit=0.37, balance=57.13, goal=12.5, max_loss=33.3, table_max=4.99,
                 percentage=50, zeros=2),
]


def random_settings(count, seed, zeros=1):
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        places = rng.choice([0, 2, 2, 3])
        base = round(rng.uniform(0.01, 5), places) or 1
        balance = round(rng.uniform(10, 500), places)
        goal = round(rng.uniform(0.5, 60), places)
        loss = round(rng.uniform(1, 120), places)
        step = rng.choice([0.01, 0.05, 0.1, 0.25, 1, 5])
        try:
            out.append(odds.Setting(
                base_unit=base, balance=balance, goal=goal, max_loss=loss,
                percentage=rng.choice([15, 15, 10, 50, 100, 7.5]), step=step,
                rounding=rng.choice(["up", "live"]),
                la_partage=rng.random() < 0.4 and zeros == 1,
                table_max=rng.choice([None, None, round(rng.uniform(1, 60), 2)]), zeros=zeros))
        except ValueError:
            continue
    return out


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("setting", FIXED + random_settings(16, 5) + DOUBLE_ZERO
                         + random_settings(8, 6, zeros=2),
                         ids=lambda s: f"{s.base_unit}-{s.goal}-{s.max_loss}-{s.step}"
                                       + ("-00" if s.zeros == 2 else ""))
def test_each_path_gives_the_reference_answer(kernel, path, setting):
    kernel("reference")
    expected = [run(setting, 9000, seed) for seed in (0, 1, 2**64 - 1)]
    kernel(path)
    assert [run(setting, 9000, seed) for seed in (0, 1, 2**64 - 1)] == expected


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("wheel", [{"la_partage": True}, {"zeros": 2}],
                         ids=["la-partage", "double-zero"])
def test_each_path_ranks_as_the_reference(kernel, path, wheel):
    settings = [native(odds.Setting(base_unit=b, rounding="live", table_max=40, **wheel))
                for b in (0.5, 1, 2.37, 5)]
    kernel("reference")
    expected = _odds.rank(settings, 20_000, 0.0, 9, 3, 20_000)
    expected_difference = _odds.difference(settings[3], settings[1], 20_000, 9, 3)
    kernel(path)
    assert _odds.rank(settings, 20_000, 0.0, 9, 3, 20_000) == expected
    assert _odds.difference(settings[3], settings[1], 20_000, 9, 3) == expected_difference


def test_sessions_cut_at_the_spin_limit_are_the_references(kernel):
    # Live rounding on a step of 5: the base stake of 1 shrinks to nothing
    # after a win, and many sessions only end at the limit.
    setting = odds.Setting(base_unit=1, step=5, rounding="live", goal=20, max_loss=60)
    kernel("reference")
    expected = run(setting, 4000, 1)
    assert expected["endings"]["spin_limit"] > 100
    for path in PATHS:
        kernel(path)
        assert run(setting, 4000, 1) == expected


def test_a_long_run_is_the_reference_on_the_widest_path(kernel):
    setting = odds.Setting()
    kernel("reference")
    expected = run(setting, 400_000, 3, threads=8)
    kernel(PATHS[-1])
    assert run(setting, 400_000, 3, threads=8) == expected


def test_the_environment_chooses_the_starting_path():
    code = "from graded_progression_sim import odds; print(odds._odds.kernel())"
    for name in ["reference", *PATHS]:
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             env=dict(os.environ, GP_ODDS_KERNEL=name), check=True)
        assert out.stdout.strip() == name
    widest = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env=dict(os.environ, GP_ODDS_KERNEL="no such path"), check=True)
    assert widest.stdout.strip() == PATHS[-1]


def test_bad_kernel_names_are_refused(kernel):
    with pytest.raises(ValueError, match="kernel must be"):
        kernel("fastest")
    with pytest.raises(ValueError, match="kernel must be"):
        kernel(3)
