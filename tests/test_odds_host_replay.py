"""The host's estimates replayed by the odds engine from the interpreter's
generator state: the same successes as the module's own estimates, played one
after another on the shared generator, and the generator left where they
leave it; a state of the wrong shape refused."""

import random

import pytest

import Graded_Progression as gp
from graded_progression_sim import odds
from planning_support import TABLE_UNITS

STEP = TABLE_UNITS[0]

# (base_unit, balance, goal, max_loss): long sessions of small base units, the
# loss limit reached by the first stakes, a goal of one winning bet, amounts
# with more than two decimals and ints.
SEARCHES = [
    pytest.param([(0.01, 100, 1, 50), (0.1, 100, 5, 50), (1, 100, 10, 50)], id="small-units"),
    pytest.param([(5, 20, 10, 6), (3, 50, 3, 4), (10, 100.005, 10, 12.5)],
                 id="cut-by-the-loss-limit"),
    pytest.param([(0.5, 100.0, 3, 50), (1.005, 99.999, 7.5, 20.25), (2, 37, 2, 30)],
                 id="odd-amounts"),
]


@pytest.fixture
def table(host):
    host.base_units = TABLE_UNITS
    return host


@pytest.mark.parametrize("seed", [1, 2024])
@pytest.mark.parametrize("amounts", SEARCHES)
def test_replay_equals_the_modules_estimates(table, seed, amounts, capsys):
    random.seed(seed)
    random.random()  # a state part-way through the words, not at a fresh index
    before = random.getstate()
    module = [gp.Graded_Progression_Percentage(*a) for a in amounts]
    after = random.getstate()
    settings = [odds.Setting(base_unit=b, balance=bal, goal=g, max_loss=m, step=STEP)
                for b, bal, g, m in amounts]
    replayed = odds.replay_host_estimates(settings, before)
    assert replayed.percentages == module
    assert replayed.successes == [round(p * 10) for p in module]
    assert replayed.state == after
    assert random.getstate() == after  # the replay draws nothing from random
    # One candidate on its own, from where the search left the generator.
    assert odds.replay_host_estimates(settings[1:2], after).state != after
    capsys.readouterr()


def test_replay_after_the_words_are_used_up(table):
    """An index of 624: the words are regenerated before the first draw."""
    random.seed(7)
    for _ in range(624):
        random.getrandbits(32)
    before = random.getstate()
    assert before[1][-1] == 624
    module = gp.Graded_Progression_Percentage(1, 100, 10, 50)
    replayed = odds.replay_host_estimates([odds.Setting(step=STEP)], before)
    assert replayed.percentages == [module]
    assert replayed.state == random.getstate()


@pytest.mark.parametrize("setting", [
    pytest.param(odds.Setting(base_unit=1, table_max=3), id="cut-by-the-table-maximum"),
    pytest.param(odds.Setting(base_unit=0.5, balance=40, goal=8, max_loss=30, table_max=2.5,
                              rounding="live", la_partage=True), id="live-rules"),
    pytest.param(odds.Setting(base_unit=0.01, goal=0.5, step=0.01), id="small-base-unit"),
])
def test_replay_continues_the_generator_session_after_session(setting):
    """Each session takes the pockets random.choice gives next, and no more:
    the sessions played one by one on those pockets count the same and leave
    the generator in the same state."""
    random.seed(3)
    before = random.getstate()
    draws = random.Random()
    draws.setstate(before)
    successes = 0
    endings = set()
    for _ in range(200):
        probe = random.Random()
        probe.setstate(draws.getstate())
        played = odds.replay(setting, [probe.choice(range(37)) for _ in range(3_000)],
                             max_spins=3_000)
        assert played.ending != "spin_limit"
        endings.add(played.ending)
        successes += played.ending == "goal"
        for _ in played.spins:
            draws.choice(range(37))
    replayed = odds.replay_host_estimates([setting], before, sessions=200)
    assert replayed.successes == [successes]
    assert replayed.state == draws.getstate()
    assert len(endings) > 1


def test_no_sessions_and_no_settings_leave_the_state():
    state = random.getstate()
    assert odds.replay_host_estimates([], state).state == state
    assert odds.replay_host_estimates([odds.Setting()], state, sessions=0).successes == [0]


def words(state):
    return state[1]


@pytest.mark.parametrize("change, error, message", [
    (lambda s: s[1], TypeError, "random.getstate"),
    (lambda s: (2, s[1], None), ValueError, "version 2"),
    (lambda s: (3, list(s[1]), None), TypeError, "tuple of 624 words"),
    (lambda s: (3, s[1][:-1], None), ValueError, "625 ints"),
    (lambda s: (3, s[1] + (0,), None), ValueError, "625 ints"),
    (lambda s: (3, (2**32,) + s[1][1:], None), ValueError, "a word must be from 0 to 4294967295"),
    (lambda s: (3, (-1,) + s[1][1:], None), ValueError, "a word must be from 0"),
    (lambda s: (3, ("1",) + s[1][1:], None), TypeError, "a word must be an int"),
    (lambda s: (3, (True,) + s[1][1:], None), TypeError, "a word must be an int"),
    (lambda s: (3, s[1][:-1] + (625,), None), ValueError, "the index must be from 0 to 624"),
    (lambda s: (3, s[1][:-1] + (2**70,), None), ValueError, "the index must be from 0 to 624"),
])
def test_a_state_of_the_wrong_shape_is_refused(change, error, message):
    state = change(random.getstate())
    with pytest.raises(error, match=message):
        odds.replay_host_estimates([odds.Setting()], state)


def test_settings_must_be_settings():
    with pytest.raises(TypeError, match="Settings"):
        odds.replay_host_estimates([(1, 100, 10, 50)], random.getstate())


# ----------------------------------------------------------------------------
# optimal: the search asked once, its counts shown only as the replay confirms them

OPTIMAL = ["optimal", "--seed", "5", "--goal", "0.5", "--max-loss", "2"]


def changed_word(state):
    version, internal, gauss = state
    return (version, ((internal[0] + 1) % 2**32,) + internal[1:], gauss)


def more_successes(successes):
    return [k + 1 for k in successes]


@pytest.mark.parametrize("tamper", [
    pytest.param(lambda r: odds.HostEstimates(r.successes, r.sessions, changed_word(r.state)),
                 id="generator-left-elsewhere"),
    pytest.param(lambda r: odds.HostEstimates(more_successes(r.successes), r.sessions, r.state),
                 id="other-counts"),
])
def test_optimal_shows_no_count_the_replay_does_not_confirm(monkeypatch, capsys, tamper):
    from graded_progression_sim.cli import main

    assert main(OPTIMAL) == 0
    shown = capsys.readouterr().out
    assert "Best base unit" in shown
    replay = odds.replay_host_estimates
    monkeypatch.setattr(odds, "replay_host_estimates", lambda *a, **k: tamper(replay(*a, **k)))
    assert main(OPTIMAL) == 1
    out, err = capsys.readouterr()
    assert "do not agree" in err and "Best base unit" not in out and "chance" not in out


def test_optimal_asks_the_module_for_its_search_alone(monkeypatch, capsys):
    from graded_progression_sim.cli import main
    from graded_progression_sim.host_runs.strategy import load_strategy

    module = load_strategy()
    calls = []

    def profile(frame, event, arg):
        if event == "c_call" and getattr(arg, "__module__", None) == module.__name__:
            calls.append(arg.__name__)

    import sys
    sys.setprofile(profile)
    try:
        assert main(OPTIMAL) == 0
    finally:
        sys.setprofile(None)
    assert [c for c in calls if c.startswith("Graded_Progression_")] == \
        ["Graded_Progression_Optimal_Base_Unit"]
