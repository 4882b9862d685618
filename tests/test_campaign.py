"""Campaigns (one bankroll over many sessions), the plain-words verdicts,
``optimal`` on a table's own rules, and requests sized before they run."""

import dataclasses
import json
import random
import re
import time

import pytest

from graded_progression_sim import odds
from graded_progression_sim.readings.verdict import campaign_verdict, session_verdict
from test_papertrade_cli import ok, tool

#: Small settings the exact chain answers: the host's simulation, and a live
#: table with La Partage, a stake step of 0.2 and a maximum stake.
HOST = odds.Setting(base_unit=1, balance=100, goal=1, max_loss=5)
LIVE = odds.Setting(base_unit=0.4, balance=100, goal=1, max_loss=4, step=0.2, rounding="live",
                    table_max=2, la_partage=True)


def brute_force(setting, bankroll, plays, campaigns, seed):
    """Whole campaigns played session by session on the engine's own rules,
    each session on pockets drawn here."""
    rng = random.Random(seed)
    ruined = ahead = 0
    total = played = 0.0
    for _ in range(campaigns):
        balance, sessions = bankroll, 0
        while sessions < plays and balance >= setting.max_loss:
            session = odds.replay(setting, [rng.randrange(37) for _ in range(80)], then=0)
            balance = round(balance + session.final_balance - round(setting.balance, 2), 2)
            sessions += 1
        ruined += sessions < plays
        ahead += balance > bankroll
        total += balance
        played += sessions
    return ruined / campaigns, ahead / campaigns, total / campaigns, played / campaigns


def brute_force_on_the_module(setting, bankroll, plays, campaigns, seed, monkeypatch):
    """Whole campaigns of the module's own simulated sessions: each session is
    Graded_Progression_Simulator drawing its pockets from random.choice; what it
    won or lost is the engine's replay of the pockets it drew, whose answer must
    be the module's."""
    import Graded_Progression
    rng = random.Random(seed)
    drawn = []

    def choice(pockets):
        drawn.append(rng.choice(pockets))
        return drawn[-1]

    monkeypatch.setattr(random, "choice", choice)
    start = round(setting.balance, 2)
    ruined = ahead = 0
    for _ in range(campaigns):
        balance, sessions = bankroll, 0
        while sessions < plays and balance >= setting.max_loss:
            drawn.clear()
            answer = Graded_Progression.Graded_Progression_Simulator(
                setting.base_unit, setting.balance, setting.goal, setting.max_loss)
            session = odds.replay(setting, drawn, then=0)
            assert answer == ("yes" if session.final_balance >= start + setting.goal else "no")
            balance = round(balance + session.final_balance - start, 2)
            sessions += 1
        ruined += sessions < plays
        ahead += balance > bankroll
    return ruined / campaigns, ahead / campaigns


def within(share, expected, n, sigmas=4.5):
    return abs(share - expected) <= sigmas * max(expected * (1 - expected), 1e-4) ** 0.5 / n ** 0.5


def test_a_campaign_is_what_the_modules_own_sessions_give_played_in_a_row(host, monkeypatch):
    """The host's rules, as the strategy module's simulator plays them on the
    simulation's table (stake step 0.01)."""
    host.base_units = [0.01, 1, 5]
    campaign = odds.campaign_odds(HOST, 12, 20)
    n = 1500
    ruin, ahead = brute_force_on_the_module(HOST, 12, 20, n, seed=5, monkeypatch=monkeypatch)
    assert within(ruin, campaign.ruin, n)
    assert within(ahead, campaign.ahead, n)


@pytest.mark.parametrize("setting, bankroll, plays", [(HOST, 12, 20), (LIVE, 9, 15)],
                         ids=["host", "live-la-partage"])
def test_a_campaign_is_what_whole_campaigns_played_session_by_session_give(setting, bankroll,
                                                                          plays):
    campaign = odds.campaign_odds(setting, bankroll, plays)
    assert campaign.exact and campaign.session.exact
    assert campaign.ruin_low <= campaign.ruin <= campaign.ruin_high < campaign.ruin + 1e-6
    n = 2500
    ruin, ahead, mean, sessions = brute_force(setting, bankroll, plays, n, seed=11)
    assert 0.05 < campaign.ruin < 0.95                # a campaign where ruin is in play
    assert within(ruin, campaign.ruin, n)
    assert within(ahead, campaign.ahead, n)
    # The bankroll at the end lies between 0 and bankroll + plays * (goal + a stake).
    assert abs(mean - campaign.expected_bankroll) < 4.5 * (bankroll + plays * 3) / 2 / n ** 0.5
    assert abs(sessions - campaign.expected_sessions) < 4.5 * plays / 2 / n ** 0.5
    # The fan's start, the ruin by session and the quantiles fit together.
    assert campaign.fan[0] == (bankroll, bankroll, bankroll) and len(campaign.fan) == plays + 1
    assert campaign.ruin_by_session[0] == 0 and len(campaign.ruin_by_session) == plays
    assert campaign.ruin_by_session == sorted(campaign.ruin_by_session)
    assert campaign.ruin_by_session[-1] == pytest.approx(campaign.ruin)
    q = list(campaign.bankroll_quantiles.values())
    assert q == sorted(q) and list(campaign.drawdown_quantiles.values()) == \
        sorted(campaign.drawdown_quantiles.values())


@pytest.mark.parametrize("risk", [0.3, 0.05, 0.001])
def test_the_bankroll_for_a_risk_is_the_smallest_on_the_tables_step(risk):
    session = odds.session_odds(LIVE)
    answer = odds.campaign_odds(LIVE, 10, 25, risk, session=session).bankroll_for_risk
    assert round(answer / LIVE.step, 6).is_integer()
    assert odds.campaign_odds(LIVE, answer, 25, session=session).ruin <= risk
    assert odds.campaign_odds(LIVE, round(answer - LIVE.step, 2), 25,
                              session=session).ruin > risk


def test_a_played_distribution_gives_intervals_that_hold_the_exact_answer():
    exact = odds.campaign_odds(HOST, 12, 30)
    played = odds.campaign_odds(HOST, 12, 30, state_budget=0, sessions=40_000, seed=3)
    assert not played.exact and "Dirichlet" in played.interval_method
    assert played.ruin_low < exact.ruin < played.ruin_high
    assert played.ahead_low < exact.ahead < played.ahead_high
    assert played.ruin_high - played.ruin_low < 0.05
    # The expected bankroll too, from the same replicates; the exact one's
    # bounds are as narrow as the mass its chain leaves undecided.
    assert played.expected_bankroll_low < exact.expected_bankroll < played.expected_bankroll_high
    assert 0 < played.expected_bankroll_high - played.expected_bankroll_low < 1
    assert exact.expected_bankroll_high - exact.expected_bankroll_low < 1e-4
    assert exact.expected_bankroll_low <= exact.expected_bankroll <= exact.expected_bankroll_high


@pytest.mark.parametrize("bankroll, plays, risk", [(0, 10, None), (10, 0, None),
                                                   (10, 10, 1), (10, 1.5, None)])
def test_bad_campaigns_are_refused(bankroll, plays, risk):
    with pytest.raises(ValueError):
        odds.campaign_odds(HOST, bankroll, plays, risk)


# ----------------------------------------------------------------------------
# Plain words

GAIN = re.compile(r"positive expectation|expected (gain|win)|you (will )?win on average|"
                  r"beats? the (house|wheel)", re.I)


@pytest.mark.parametrize("setting, edge", [
    (HOST, "1/37"),
    (LIVE, "1/74"),
    (dataclasses.replace(LIVE, la_partage=False), "1/37"),
], ids=["host", "la-partage", "live-single-zero"])
def test_the_verdict_names_the_wheels_share_and_promises_no_gain(setting, edge):
    result = odds.session_odds(setting)
    text, figures = session_verdict(result, "$")
    assert f"{edge} of itself" in text and figures["house_edge_fraction"] == edge
    assert ("La Partage" in text) == setting.la_partage
    assert not GAIN.search(text)
    # What a session costs is what it lays times the wheel's share.
    assert figures["session_cost"] == pytest.approx(figures["laid_times_edge"], rel=0.02)
    best = max(("progression", "flat", "bold"), key=lambda k: figures["success"][k])
    assert figures["most_often"] == best
    campaign = odds.campaign_odds(setting, 10, 20, 0.01, session=result)
    words, numbers = campaign_verdict(campaign, "$")
    assert not GAIN.search(words)
    assert "in 20 sessions with $10.00 you are ruined" in words
    assert numbers["ruin"] == campaign.ruin and numbers["bankroll_for_risk"] == \
        campaign.bankroll_for_risk


def test_a_noisy_answer_above_zero_is_not_read_as_a_gain():
    result = dataclasses.replace(odds.session_odds(HOST), expected_profit=0.02)
    text, figures = session_verdict(result, "$")
    assert "too close to zero" in text and "no progression can make it a gain" in text
    assert "costs you" not in text
    # Nor does the comparison of costs turn the noise into a gain.
    assert not re.search(r"costs least \(-", text) and min(figures["cost"].values()) > 0


@pytest.mark.parametrize("shift, noted", [(0.0, False), (0.02, True)])
def test_the_verdict_says_when_the_cost_and_laid_times_share_part(shift, noted):
    # The cost measured and what the sessions lay times the wheel's share are
    # the same in expectation; a cent apart, the verdict says why.
    result = odds.session_odds(HOST)
    edge = result.expected_laid / 37
    result = dataclasses.replace(result, expected_profit=-(edge + shift))
    text, _ = session_verdict(result, "$")
    assert ("but for the noise of the sessions played" in text) == noted


# ----------------------------------------------------------------------------
# The commands

KEYS = ("ruin", "ruin_low", "ruin_high", "ahead", "ahead_low", "ahead_high",
        "expected_bankroll", "expected_sessions", "bankroll_quantiles", "drawdown_quantiles",
        "bankroll_for_risk", "verdict", "verdict_figures")


def test_campaign_answers_in_json_and_draws_its_fan_chart(tmp_path):
    png = tmp_path / "fan.png"
    args = ("campaign", "--goal", 1, "--max-loss", 5, "--bankroll", 12, "--plays", 20,
            "--risk", 0.01, "--png", png)
    answer = json.loads(ok(tool(*args, "--json")).stdout)
    assert set(KEYS) <= set(answer)
    assert answer["exact"] is True and answer["session"]["exact"] is True
    assert answer["ruin_low"] <= answer["ruin"] <= answer["ruin_high"]
    assert answer["bankroll_for_risk"] > 12 and answer["risk"] == 0.01
    assert "1/37" in answer["verdict"] and answer["verdict_figures"]["ruin"] == answer["ruin"]
    assert png.read_bytes().startswith(b"\x89PNG") and answer["png"] == str(png)
    out = ok(tool(*args[:-2], "--no-png", cwd=tmp_path)).stdout
    assert re.search(r"^Chance of ruin: +[\d.]+% +\(bounds ", out, re.M)
    assert "In plain words: in 20 sessions with $12.00 you are ruined" in " ".join(out.split())
    assert not (tmp_path / "campaign.png").exists()


def _order(out, *starts):
    """Where the paragraphs that begin so start, in the order given."""
    lines = out.splitlines()
    return [next(i for i, line in enumerate(lines) if line.startswith(start))
            for start in starts]


METHOD_WORDS = ("control variates", "Dirichlet", "bootstrap")


def test_odds_gives_the_verdict_before_the_figures_and_the_method_after(tmp_path):
    answer = json.loads(ok(tool("odds", "--goal", 1, "--max-loss", 5, "--json",
                                "--no-png")).stdout)
    assert answer["verdict"].startswith("In plain words: A session of Graded Progression "
                                        "costs you $0.11 on average.")
    assert answer["verdict_figures"]["house_edge_fraction"] == "1/37"
    out = ok(tool("odds", "--goal", 1, "--max-loss", 5, "--no-png", "--state-budget", 0)).stdout
    verdict, figures, method = _order(out, "In plain words:", "Chance of the goal",
                                      "How this was computed:")
    assert verdict < figures < method
    before = "\n".join(out.splitlines()[:method])
    assert not any(word in before for word in METHOD_WORDS)
    assert "control variates" in out


def test_campaign_gives_its_verdict_before_the_figures_and_the_method_after(tmp_path):
    out = ok(tool("campaign", "--bankroll", 200, "--plays", 20, "--no-png", "--sessions",
                  100000, "--state-budget", 0)).stdout
    verdict, session, figures, method = _order(
        out, "In plain words:", "One session:", "Chance of ruin:", "How this was computed:")
    assert verdict < session < figures < method
    before = "\n".join(out.splitlines()[:method])
    assert not any(word in before for word in METHOD_WORDS)
    assert all(word in " ".join(out.split()) for word in METHOD_WORDS)


@pytest.fixture
def own_table(tmp_path):
    """A table with its own step (0.5), maximum stake (4) and La Partage."""
    path = tmp_path / "casinos.json"
    path.write_text(json.dumps({"tables": [
        {"casino": "BCGame", "table": "BCGame Roulette", "currency": "$",
         "chips": [0.01, 1], "max_bets": [1, 1, 1, 1, 1, 1, 1000]},
        {"casino": "Own", "table": "Half Steps", "currency": "€",
         "chips": [0.5, 1, 2, 5], "max_bets": [1, 1, 1, 1, 1, 1, 4], "la_partage": True},
    ]}), encoding="utf-8")
    return path


def test_optimal_live_ranks_on_the_tables_own_rules(own_table):
    args = ("optimal", "--live", "--casinos", own_table, "--table", "Half Steps",
            "--balance", 100, "--goal", 5, "--max-loss", 20, "--seed", 3)
    answer = json.loads(ok(tool(*args, "--json")).stdout)
    assert answer["shown"] == "engine" and answer["rules"] == "live"
    assert (answer["step"], answer["table_max"], answer["la_partage"]) == (0.5, 4, True)
    rows = {c["base_unit"]: c for c in answer["candidates"]}
    assert [u for u, c in rows.items() if c["single_bet"]] == [5]
    # A base unit of 5 passes the table's maximum of 4: its session ends at once.
    assert rows[5]["success"] == 0
    for unit, c in rows.items():
        assert c["success_low"] <= c["success"] <= c["success_high"]
        assert c["expected_profit"] < 0 if unit != 5 else c["expected_profit"] == 0
    assert answer["best"] != 5
    # On the table's rules the chance is the engine's on them, not the host's.
    setting = odds.Setting(base_unit=answer["best"], balance=100, goal=5, max_loss=20,
                           step=0.5, rounding="live", table_max=4, la_partage=True)
    assert odds.session_odds(setting).success == pytest.approx(answer["success"], abs=0.01)
    out = " ".join(ok(tool(*args)).stdout.split())
    assert "Shown: the odds engine's ranking, not the host's own search for the best base " \
           "unit" in out
    assert "best" in out and "one winning bet reaches the goal" in out


def test_plain_optimal_names_the_hosts_search_with_the_same_caveats(own_table):
    caveat = ("Every candidate that lays a stake loses on average (its expected profit per "
              "session is negative: the wheel keeps its share of every amount laid)")
    plain = " ".join(ok(tool("optimal", "--casinos", own_table, "--table", "BCGame Roulette",
                             "--seed", 1)).stdout.split())
    precise = " ".join(ok(tool("optimal", "--precise", "--casinos", own_table, "--table",
                               "BCGame Roulette")).stdout.split())
    assert "Shown: the host's own search for the best base unit" in plain
    assert "Graded_Progression_Optimal_Base_Unit" not in plain + precise   # words, not code
    assert "Shown: the odds engine's ranking" in precise
    assert caveat in plain and caveat in precise


@pytest.mark.parametrize("args", [
    ("odds", "--precision", 1e-7, "--max-seconds", 1),
    ("odds", "--sessions", 10 ** 10, "--max-seconds", 5),
    ("campaign", "--plays", 100000, "--max-seconds", 2),
    ("optimal", "--live", "--precise", "--max-seconds", 0.01),
    ("map", "--goal", "5:50:10", "--max-loss", "10:100:10", "--sessions", 10 ** 8),
], ids=["odds-precision", "odds-sessions", "campaign-plays", "optimal", "map"])
def test_a_request_too_long_for_max_seconds_is_refused_before_it_starts(tmp_path, args):
    completed = tool(*args, cwd=tmp_path)
    assert completed.returncode == 2 and completed.stdout == ""
    [line] = completed.stderr.splitlines()
    assert re.fullmatch(r"graded-progression: error: .* would take about [\d.,]+ "
                        r"(s|minutes|hours) here, more than --max-seconds [\d.]+: .*", line)
    assert list(tmp_path.iterdir()) == []


#: A base unit below the chip of a table whose chip is 1: some sessions end up
#: staking nothing and never end.
NOTHING = ("--table", "Auto Roulette", "--live", "--base-unit", 0.35)


@pytest.mark.parametrize("seconds, text", [
    (30, "30 s"), (600, "10 minutes"), (7_560, "2.1 hours"), (3_600 * 61_217.8, "61,218 hours"),
    (3_600 * 84_483_483.5, "about 84.5 million hours"),
    (3.04e23, "more than a billion hours"), (1e300, "more than a billion hours"),
])
def test_a_long_request_reads_as_a_time_a_player_reads_at_once(seconds, text):
    from graded_progression_sim.engine_runs.sizing import seconds_text

    assert seconds_text(seconds) == text


@pytest.mark.parametrize("args, said", [
    ((*NOTHING, "--max-spins", 10 ** 29),
     "would take more than a billion hours here, more than --max-seconds 120:"),
    (("--precision", 1e-9, "--max-seconds", 1e8), " hours here, more than --max-seconds 100,000,000:"),
], ids=["time", "limit"])
def test_a_refusal_gives_large_times_in_words_and_figures_as_the_tool_marks_them(tmp_path,
                                                                                  args, said):
    completed = tool("odds", *args, "--no-png", cwd=tmp_path)
    assert completed.returncode == 2
    [line] = completed.stderr.splitlines()
    assert said in line
    assert not re.search(r"\d[\d,]{16,}(\.\d)? hours|e\+", line)


@pytest.mark.parametrize("args", [
    ("odds", *NOTHING, "--max-seconds", 5),
    ("odds", *NOTHING, "--state-budget", 0, "--max-seconds", 5),
    ("campaign", *NOTHING, "--max-seconds", 5),
    ("map", *NOTHING, "--goal", "5:20:2", "--max-loss", "10:50:2", "--max-seconds", 5),
    ("odds", "--balance", "1e9", "--goal", "1e8", "--max-loss", "1e8", "--max-seconds", 5),
], ids=["odds", "odds-no-chain", "campaign", "map", "huge-amounts"])
def test_a_request_whose_sessions_never_end_is_refused_within_its_time(tmp_path, args):
    start = time.monotonic()
    completed = tool(*args, "--no-png" if args[0] != "map" else "-q", cwd=tmp_path)
    took = time.monotonic() - start
    assert completed.returncode == 2 and completed.stdout == "", completed.stderr
    [line] = completed.stderr.splitlines()
    assert re.fullmatch(r"graded-progression: error: .* would take about [\d.,]+ "
                        r"(s|minutes|hours) here, more than --max-seconds 5: .*--max-spins.*",
                        line)
    assert took < 5 + 10      # the limit, and the interpreter's start on a shared machine
    assert list(tmp_path.iterdir()) == []


def test_the_pilot_is_the_runs_first_sessions_whatever_the_threads(tmp_path):
    """The pilot plays the run's seed and spin limit on the run's threads, cut
    by session count: what it measures besides time is the same on any number
    of threads, and so is the answer."""
    from graded_progression_sim.engine_runs.sizing import Pilot

    setting = odds.Setting(base_unit=0.35, balance=30, goal=5, max_loss=15, step=1,
                           rounding="live")
    pilots = [Pilot(odds, setting, threads, seed=7, max_spins=500, max_seconds=60,
                    sessions=5000) for threads in (1, 4)]
    figures = [(p.sessions, p.success, p.cut, p.variance_ratio, p.profit_mean, p.never)
               for p in pilots]
    assert figures[0] == figures[1] and figures[0][0] == 5000 and figures[0][2] > 0
    run = odds.session_odds(setting, sessions=5000, seed=7, max_spins=500, state_budget=0)
    assert pilots[0].success == run.endings["goal"] and pilots[0].cut == run.cut_share
    answers = [ok(tool("odds", "--table", "Auto Roulette", "--live", "--base-unit", 0.35,
                       "--max-spins", 500, "--sessions", 20000, "--state-budget", 0,
                       "--threads", threads, "--json", "--no-png", cwd=tmp_path)).stdout
               for threads in (1, 3)]
    assert answers[0] == answers[1]


def test_sessions_that_never_end_are_named_and_their_spins_not_averaged(tmp_path):
    exact = ok(tool("odds", *NOTHING, "--max-spins", 1000, "--no-png", cwd=tmp_path)).stdout
    text = " ".join(exact.split())
    assert re.search(r"Expected spins infinite ", text)
    assert re.search(r"never ends (\d+\.\d+)%", text)
    assert re.search(r"(\d+\.\d+)% of the sessions never end: their stake has rounded down "
                     r"to nothing", text)
    assert "the strategy's own bookkeeping of its stakes and balance, not the money" in text
    played = " ".join(ok(tool("odds", *NOTHING, "--max-spins", 1000, "--state-budget", 0,
                              "--sessions", 20000, "--no-png", cwd=tmp_path)).stdout.split())
    high = re.search(r"95% interval [\d.]+% to ([\d.]+)%", played).group(1)
    assert re.search(r"Expected spins more than [\d,.]+ ", played)
    assert (f"a session whose stake is nothing may never end. The chance counts them as not "
            f"reaching the goal, and the interval's high end, {high}%, as reaching it") in played


def test_the_verdict_names_tied_plays_together_and_a_tiny_cost_as_one():
    # Flat betting and bold play are the same play when one stake is all the
    # max loss allows; a session that lays a cent costs less than a cent.
    setting = odds.Setting(base_unit=0.01, balance=0.05, goal=0.02, max_loss=0.01)
    text, figures = session_verdict(odds.session_odds(setting, sessions=20000), "$")
    flat = " ".join(text.split())
    assert figures["success"]["flat"] == pytest.approx(figures["success"]["bold"])
    assert "flat betting and bold play reach the goal equally often" in flat
    assert "$0.00" not in flat and "less than $0.01" in flat
    assert not GAIN.search(flat)


def test_the_pilot_sizes_a_run_on_all_threads_from_stages_on_fewer():
    """A stage of a block or two of sessions plays on one thread or two, and
    the run it sizes on every thread: a machine whose threads each play a
    block in a fixed time takes the run's time right, not that many times
    longer, and a run that fits its time is not refused."""
    import math
    import types

    from graded_progression_sim.engine_runs import sizing

    block_seconds = 0.12
    played = []

    def simulate(native, sessions, precision, seed, threads, max_sessions, max_spins, poll):
        used = min(threads, math.ceil(sessions / sizing.BLOCK_SESSIONS))
        took = block_seconds * sessions / sizing.BLOCK_SESSIONS / used
        played.append(sessions)
        time.sleep(took)
        return {"sessions": sessions, "successes": sessions // 2, "cut": 0,
                "final_balances": [(110.0, sessions)]}

    engine = types.SimpleNamespace(
        MAX_SPINS=odds.MAX_SPINS, MAX_SESSIONS=odds.MAX_SESSIONS,
        DEFAULT_STATE_BUDGET=odds.DEFAULT_STATE_BUDGET, _threads=lambda threads: 8,
        _odds=types.SimpleNamespace(chain_size_estimate=lambda native: math.inf,
                                    simulate=simulate))
    least = 64 * sizing.BLOCK_SESSIONS            # the whole run: 64 blocks on 8 threads
    run_seconds = block_seconds * 64 / 8          # about a second
    pilot = sizing.Pilot(engine, odds.Setting(), 8, max_seconds=4 * run_seconds, least=least)
    assert played[-1] == sizing.PILOT_SESSIONS
    assert pilot.seconds(least) == pytest.approx(run_seconds / 0.75, rel=0.5)
