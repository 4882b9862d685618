"""What the engine estimates from its sessions, and runs that go on from their
first sessions: the sizing pilot's sessions are the run's own, and the run
that goes on from them answers exactly as the run played at once."""

import dataclasses
import math

import pytest

from graded_progression_sim import odds, stats

_odds = odds._odds

SETTING = odds.Setting(goal=10, max_loss=50)
LIVE = odds.Setting(base_unit=0.37, balance=57.13, goal=12.5, max_loss=33.3, rounding="live",
                    la_partage=True, table_max=6)


# (setting, run, the sessions its start plays: at most PILOT_SESSIONS, where
# the run's blocks allow)
RUNS = [
    (SETTING, dict(precision=0.002), 16384),
    (SETTING, dict(sessions=100_000), 16384),
    (SETTING, dict(sessions=20_000), 12288),      # a whole block must follow the start
    (SETTING, dict(sessions=5000), 5000),         # the whole run
    (LIVE, dict(sessions=70_000), 16384),
    (LIVE, dict(precision=0.001), 16384),
]


@pytest.mark.parametrize("setting, run, played", RUNS,
                         ids=[f"{i}-{next(iter(r))}" for i, (_, r, _) in enumerate(RUNS)])
def test_a_run_that_goes_on_from_its_start_answers_as_the_run_played_at_once(setting, run,
                                                                             played):
    start = odds.start_run(setting, seed=7, threads=3, **run)
    assert start.sessions == played
    assert start.finished == (played == run.get("sessions"))
    at_once = odds.session_odds(setting, seed=7, threads=5, state_budget=0, **run)
    went_on = odds.session_odds(setting, seed=7, threads=2, state_budget=0, start=start, **run)
    assert went_on.as_dict() == at_once.as_dict()
    # The start is left as it was: it goes on again to the same answer.
    again = odds.session_odds(setting, seed=7, threads=4, state_budget=0, start=start, **run)
    assert again.as_dict() == at_once.as_dict()


def test_a_start_goes_on_into_the_run_the_exact_chain_leaves_to_play():
    # The chain answers; the quantiles' run is played, and goes on from the
    # start of the run by precision as well (the same pilot, the same blocks).
    small = odds.Setting(goal=1, max_loss=5)
    start = odds.start_run(small, precision=0.0005, seed=3)
    at_once = odds.session_odds(small, precision=0.0005, seed=3)
    assert at_once.exact
    went_on = odds.session_odds(small, precision=0.0005, seed=3, start=start)
    assert went_on.as_dict() == at_once.as_dict()


# A start that is not the beginning of the run is played again, never used.
OTHER_RUNS = [
    dict(seed=8),                              # other pockets
    dict(max_spins=1000),                      # another spin limit
    dict(sessions=30_000, precision=None),     # another pilot: 7,500 sessions
    dict(setting=odds.Setting(goal=11, max_loss=50)),
    dict(setting=dataclasses.replace(SETTING, zeros=2)),   # the same amounts, 38 pockets
]


@pytest.mark.parametrize("other", OTHER_RUNS,
                         ids=["seed", "max_spins", "pilot", "setting", "wheel"])
def test_a_start_of_another_run_is_not_gone_on_from(other):
    start = odds.start_run(SETTING, precision=0.002, seed=7)
    run = dict(setting=SETTING, precision=0.002, seed=7, threads=4, state_budget=0)
    run.update(other)
    setting = run.pop("setting")
    at_once = odds.session_odds(setting, **run)
    assert odds.session_odds(setting, start=start, **run).as_dict() == at_once.as_dict()
    native = setting._native()
    sessions = run.get("sessions") or 0
    precision = run.get("precision") or 0.0
    args = (native, sessions, precision, run["seed"], 4, odds.MAX_SESSIONS,
            run.get("max_spins", odds.MAX_SPINS))
    paused = start._answer["run"]
    assert _odds.goes_on(paused, *args) is False
    with pytest.raises(ValueError, match="cannot go on into this run"):
        _odds.simulate(*args, None, paused)


def test_a_start_past_the_first_round_of_a_run_by_precision_is_not_gone_on_from():
    # 40,960 sessions of a long run by count: a run by precision decides after
    # its first 20,480 whether to go on, so those sessions cannot be its own.
    native = SETTING._native()
    long = _odds.simulate(native, 1_000_000, 0.0, 7, 4, odds.MAX_SESSIONS, odds.MAX_SPINS,
                          None, None, 40960)
    assert long["paused"] and long["sessions"] == 40960
    run = (native, 0, 0.002, 7, 4, odds.MAX_SESSIONS, odds.MAX_SPINS)
    assert _odds.goes_on(long["run"], *run) is False
    # Into another long run by count it goes on, to that run's answer.
    other = (native, 200_000, 0.0, 7, 4, odds.MAX_SESSIONS, odds.MAX_SPINS)
    assert _odds.goes_on(long["run"], *other) is True
    went_on = _odds.simulate(*other, None, long["run"])
    at_once = _odds.simulate(*other)
    assert went_on == at_once


@pytest.mark.parametrize("resume, error", [("a run", TypeError), (object(), TypeError)])
def test_simulate_refuses_a_resume_that_is_no_paused_run(resume, error):
    with pytest.raises(error, match="paused run"):
        _odds.simulate(SETTING._native(), 1000, 0.0, 1, 1, 1000, 100, None, resume)


def test_the_planned_sessions_are_about_what_a_run_by_precision_plays():
    for setting, precision in ((SETTING, 0.0005), (LIVE, 0.0003)):
        start = odds.start_run(setting, precision=precision, seed=11)
        planned = odds.plan_sessions(start, precision)
        played = odds.session_odds(setting, precision=precision, seed=11, state_budget=0,
                                   start=start).sessions
        assert planned % odds.BLOCK_SESSIONS == 0
        assert 0.7 * planned <= played <= 1.4 * planned, (planned, played)


# (variance, precision, limit, sessions planned)
PLANS = [
    (0.0, 0.01, 10**10, 20480),          # the first round: the pilot and a block
    (0.25, 0.0001, 100_000, 100_000),    # the limit
    (0.25, 0.1, 10_000, 2500 + 4096),    # a short run's pilot is a quarter of it
    (0.0031, 0.0005, 10**10, 69632),     # pilot + 1.05 z^2 variance / precision^2, in blocks
]


@pytest.mark.parametrize("variance, precision, limit, planned", PLANS)
def test_the_stopping_rule_plans_whole_blocks_past_the_pilot(variance, precision, limit,
                                                             planned):
    assert _odds.plan_sessions(variance, precision, limit) == planned


def test_more_variance_or_more_precision_plans_no_fewer_sessions():
    plans = [_odds.plan_sessions(v, p, 10**10) for v in (0.001, 0.01, 0.1, 0.25)
             for p in (0.001, 0.0003)]
    assert plans[0::2] == sorted(plans[0::2]) and plans[1::2] == sorted(plans[1::2])
    assert all(a <= b for a, b in zip(plans[0::2], plans[1::2]))


# (setting, the amounts it plays, start, target, floor, first stake) as the
# interpreter's arithmetic gives them
TERMS = [
    (odds.Setting(), (100, 10, 50), 100, 110, 50, 1),
    (odds.Setting(base_unit=0.375, balance=57.125, goal=12.505, max_loss=33.335),
     (57.125, 12.505, 33.335), round(57.125, 2), 57.125 + 12.505, 57.125 - 33.335,
     round(0.375, 2)),
    (odds.Setting(base_unit=0.375, balance=57.125, goal=12.505, max_loss=33.335,
                  rounding="live"),
     (round(57.125, 2), round(12.505, 2), round(33.335, 2)), round(57.125, 2),
     round(57.125, 2) + round(12.505, 2), round(57.125, 2) - round(33.335, 2),
     round(0.375, 2)),
    (odds.Setting(balance=100, goal=0.1, max_loss=0.2), (100, 0.1, 0.2), 100, 100 + 0.1,
     100 - 0.2, 1),
]


@pytest.mark.parametrize("setting, amounts, start, target, floor, first", TERMS)
def test_the_setting_s_terms_are_the_engine_s_as_the_interpreter_computes_them(
        setting, amounts, start, target, floor, first):
    got = (setting.amounts, setting.start, setting.target, setting.floor, setting.first_stake)
    want = (amounts, start, target, floor, first)
    assert got == want
    # An int stays an int, a float a float.
    assert [type(x) for x in (*got[0], *got[1:])] == [type(x) for x in (*want[0], *want[1:])]


def test_the_engine_s_run_constants_are_the_tool_s():
    assert odds.MAX_SPINS == _odds.DEFAULT_MAX_SPINS == 100_000_000
    assert odds.BLOCK_SESSIONS == 4096 and odds.PILOT_SESSIONS == 16384
    assert odds.PRECISION_LEAST == odds.PILOT_SESSIONS + odds.BLOCK_SESSIONS
    assert odds.Z95 == stats.Z95
    # Wilson's interval of the tool is the engine's plain one.
    for sessions in (2, 3):    # no pilot: the plain share
        d = _odds.simulate(SETTING._native(), sessions, 0.0, 5, 2, sessions, 10**6)
        assert not d["chance"]["controlled"]
        low, high = stats.wilson_interval(d["successes"], d["sessions"])
        assert math.isclose(low, d["chance"]["low"], rel_tol=1e-12, abs_tol=1e-15)
        assert math.isclose(high, d["chance"]["high"], rel_tol=1e-12)
