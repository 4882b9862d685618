"""Speed of campaigns and of ``optimal`` on a table's own rules.

Run by hand, after installing the project into the interpreter that runs this
(`odds_bench.py` runs both parts as well, as its parts 6 and 7):

    python benchmarks/campaign_bench.py
    python benchmarks/campaign_bench.py --rounds 9

Measured in this one process, in interleaved rounds, reporting medians:

1. a campaign of 100 sessions beyond its session's answer: session_odds of a
   setting, then campaign_odds on that answer (bankroll 500, and once more with
   --risk's search for the bankroll a risk of 1 % needs), for a setting the
   engine plays (base 1, balance 100, goal 10, max loss 50) and one its exact
   chain answers (goal 1, max loss 5): seconds of each and the campaign's
   time as a share of the session's;
2. ``optimal --live --precise`` on a table with eight chips (the tool's own
   command in this process, output discarded): seconds, beside one
   session_odds of the default setting measured in the same rounds.

The machine may be shared: the ratios, measured side by side, move less than
the seconds.
"""

import argparse
import contextlib
import io
import json
import statistics
import tempfile
import time
from pathlib import Path

from graded_progression_sim import cli, odds

SETTINGS = {
    "played (goal 10, max loss 50)": odds.Setting(base_unit=1, balance=100, goal=10,
                                                    max_loss=50),
    "exact (goal 1, max loss 5)": odds.Setting(base_unit=1, balance=100, goal=1, max_loss=5),
}
EIGHT_CHIPS = {"casino": "Bench", "table": "Eight Chips", "currency": "$",
               "chips": [0.1, 0.2, 0.5, 1, 2, 5, 10, 25],
               "max_bets": [100, 200, 300, 400, 600, 1000, 500], "la_partage": False}


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def campaigns(rounds, number=1):
    print(f"{number}. A campaign of 100 sessions beyond its session's answer (bankroll 500)")
    for name, setting in SETTINGS.items():
        session, plain, risky = [], [], []
        for r in range(rounds):
            t, answer = timed(lambda: odds.session_odds(setting, seed=r))
            session.append(t)
            plain.append(timed(lambda: odds.campaign_odds(setting, 500, 100, session=answer,
                                                          seed=r))[0])
            risky.append(timed(lambda: odds.campaign_odds(setting, 500, 100, 0.01,
                                                          session=answer, seed=r))[0])
        s, c, k = (statistics.median(v) for v in (session, plain, risky))
        print(f"   {name}: session {s:.3f} s; campaign {c:.3f} s ({c / s:.1f}x the "
              f"session); with --risk 0.01 {k:.3f} s ({k / s:.1f}x)")


def optimal(rounds, number=2):
    print(f"{number}. optimal --live --precise on a table with eight chips")
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder, "casinos.json")
        bc = {"casino": "BCGame", "table": "BCGame Roulette", "currency": "$",
              "chips": [0.01, 0.1, 1, 5, 10, 25, 100],
              "max_bets": [100, 200, 300, 400, 600, 1000, 2000]}
        path.write_text(json.dumps({"tables": [bc, EIGHT_CHIPS]}), encoding="utf-8")
        args = ["optimal", "--live", "--precise", "--casinos", str(path), "--table",
                "Eight Chips", "--quiet"]
        command, session = [], []
        for r in range(rounds):
            with contextlib.redirect_stdout(io.StringIO()):
                t, status = timed(lambda: cli.main(args + ["--seed", str(r)]))
            assert status == 0, status
            command.append(t)
            session.append(timed(lambda: odds.session_odds(odds.Setting(), seed=r))[0])
        c, s = statistics.median(command), statistics.median(session)
        print(f"   {c:.2f} s (goal: under 5 s); one session_odds of the default setting "
              f"{s:.3f} s, ratio {c / s:.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    campaigns(args.rounds)
    optimal(args.rounds)


if __name__ == "__main__":
    main()
