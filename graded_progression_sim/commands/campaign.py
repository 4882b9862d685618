"""``campaign``: one bankroll over many sessions of a setting, the chance of
ruin and of ending ahead, with a fan chart of the bankroll."""

import math
from pathlib import Path

from ..cli.arguments import add_amounts, add_casinos_option, add_table_options
from ..cli.errors import UsageError
from ..cli.output import shown, write_beside_answer
from ..cli.parser import add_command
from ..readings.amounts import amount, counted, money, number, plain
from ..shared_constants import STRATEGY
from ..engine_runs.calls import (HOW_COMPUTED, add_engine_options, add_picture_options, add_rules,
                                 below_chip_note, engine_call, how_played, in_cents, json_ready,
                                 percent, prepare_setting, seed_of, session_odds, setting_line,
                                 wrap)
from ..engine_runs.sizing import add_max_seconds, refuse_if_too_long, sized_progress

DEFAULT_PNG = "campaign.png"
DEFAULT_BANKROLL = 500
DEFAULT_PLAYS = 100
#: Seconds of campaign work per grid state and session, for sizing (measured
#: on this kind of machine; the pilot's engine rate scales it).
CAMPAIGN_SECONDS_PER_STATE = 2.5e-8
#: Seconds per session drawn for the largest drawdown.
SECONDS_PER_DRAW = 5e-8


def register(commands):
    parser = add_command(
        commands, "campaign", run, json_output=True,
        help="one bankroll over many sessions: the chance of ruin and of ending ahead",
        description="Plays a bankroll over many sessions of one setting: a session is "
                    "played while the bankroll still covers its max loss, each adds its "
                    "profit, and the campaign stops after the sessions asked for or at "
                    "ruin. Shows the chance of ruin and of ending ahead with their "
                    "intervals, the expected bankroll and its quantiles, the sessions "
                    "played, the largest drawdown, and with --risk the bankroll a risk "
                    "needs; exact where the session's chain is small, else from the "
                    "engine's played distribution. Draws the bankroll's fan chart.",
        epilog="examples:\n"
               "  graded-progression campaign --bankroll 500 --plays 100\n"
               "  graded-progression campaign --goal 1 --max-loss 5 --bankroll 50 "
               "--risk 0.01\n"
               "  graded-progression campaign --table 'French Roulette La Partage' --live "
               "--json --no-png")
    add_table_options(parser)
    add_amounts(parser)
    group = parser.add_argument_group("the campaign")
    group.add_argument("--bankroll", type=amount, default=DEFAULT_BANKROLL, metavar="AMOUNT",
                       help=f"the money played over the sessions (default {DEFAULT_BANKROLL})")
    group.add_argument("--plays", type=int, default=DEFAULT_PLAYS, metavar="N",
                       help=f"sessions at most (default {DEFAULT_PLAYS})")
    group.add_argument("--risk", type=number, metavar="R",
                       help="also the smallest bankroll whose chance of ruin over the "
                            "sessions is at most R (0.01: 1 case of 100)")
    add_rules(parser)
    engine_group = add_engine_options(parser)
    add_max_seconds(engine_group)
    add_picture_options(parser, DEFAULT_PNG, "the fan chart of the bankroll")
    add_casinos_option(parser)
    return parser


def check_campaign(args):
    from ..odds import MAX_PLAYS

    if not args.bankroll > 0:
        raise UsageError(f"--bankroll must be positive, not {plain(args.bankroll)}")
    if not 1 <= args.plays <= MAX_PLAYS:
        raise UsageError(f"--plays must be from 1 to {MAX_PLAYS:,}, not {args.plays}")
    if args.risk is not None and not 0 < args.risk < 1:
        raise UsageError(f"--risk must be above 0 and below 1 (a share: 0.01 is 1 case of "
                         f"100), not {args.risk:g}")
    if args.bankroll < args.max_loss:
        raise UsageError(f"--bankroll {plain(args.bankroll)} does not cover one session's "
                         f"--max-loss {plain(args.max_loss)}: no session could be played")


def campaign_seconds(pilot, args, session_seconds):
    """The campaign's own work beside its session's. The grid it carries runs
    from the ruin line to where the bankroll's upper tail fades (about 8.5
    spreads above its mean) or to the most it can win, and the walk ends when
    no campaign is left above the ruin line; twice that for --risk."""
    from ..campaign import (DRAWDOWN_CAMPAIGNS, DRAWDOWN_CAMPAIGNS_LEAST, DRAWDOWN_DRAWS, MAX_GRID)

    reach = max(args.bankroll - args.max_loss, 0)
    top_win = args.goal + args.max_loss          # a win past the goal is at most a stake
    states = 0.0
    for t in range(1, args.plays + 1):
        tail = t * pilot.profit_mean + 8.5 * pilot.profit_sd * math.sqrt(t)
        if reach + tail < 0:
            break
        width = (reach + args.max_loss + min(t * top_win, max(tail, 0.0))) * 100
        states += min(width, MAX_GRID)
    per_state = CAMPAIGN_SECONDS_PER_STATE * max(1.0, math.log2(max(states, 2)) / 17)
    draws = args.plays * max(DRAWDOWN_CAMPAIGNS_LEAST, min(DRAWDOWN_CAMPAIGNS,
                                                           DRAWDOWN_DRAWS // args.plays))
    return (session_seconds + states * per_state * (2 if args.risk is not None else 1)
            + draws * SECONDS_PER_DRAW)


def lines(campaign, currency, seed):
    c = campaign
    m = lambda v: money(v, currency)          # noqa: E731
    bounds = "bounds" if c.exact else "95% interval"
    q = c.bankroll_quantiles
    labels = {0.5: "median"}
    quantiles = ", ".join(f"{labels.get(k, f'{100 * k:g}%')} {m(v)}" for k, v in q.items())
    drawdown = ", ".join(f"{labels.get(k, f'{100 * k:g}%')} {m(v)}"
                         for k, v in c.drawdown_quantiles.items() if k >= 0.5)
    out = [
        f"Chance of ruin:          {percent(c.ruin)}  ({bounds} {percent(c.ruin_low)} to "
        f"{percent(c.ruin_high)})",
        f"Chance of ending ahead:  {percent(c.ahead)}  ({bounds} {percent(c.ahead_low)} to "
        f"{percent(c.ahead_high)})",
        wrap(f"Expected bankroll:       {m(c.expected_bankroll)}  ({bounds} "
             f"{m(c.expected_bankroll_low)} to {m(c.expected_bankroll_high)}) at the end (from "
             f"{m(c.bankroll)})"),
        f"Expected sessions:       {c.expected_sessions:,.1f} of {c.plays:,}",
        wrap(f"Bankroll at the end:     {quantiles}"),
        wrap(f"Largest drawdown:        {drawdown} (the deepest fall below the highest "
             f"bankroll so far, from {c.drawdown_campaigns:,} campaigns drawn from the "
             f"session's distribution, seed {seed})"),
    ]
    if c.bankroll_for_risk is not None:
        out.append(wrap(f"Bankroll for a risk of ruin of at most {percent(c.risk)} over "
                        f"{counted(c.plays, 'session')}: {m(c.bankroll_for_risk)}"))
    return out


def run(args, output):
    prepared = prepare_setting(args, check=check_campaign,
                               what=f"this campaign of {counted(args.plays, 'session')}")
    odds, rules, setting = prepared.odds, prepared.rules, prepared.setting
    seconds = campaign_seconds(prepared.pilot, args, prepared.seconds)
    refuse_if_too_long(args, seconds, f"this campaign of {counted(args.plays, 'session')}")
    output.note("Playing on the odds engine (Ctrl-C stops) ...")
    seed = seed_of(args)
    with sized_progress(output, seconds, "campaign"):
        result = session_odds(setting, args, threads=args.threads)
        campaign = engine_call(lambda: odds.campaign_odds(
            setting, args.bankroll, args.plays, args.risk, session=result, seed=seed))
    from ..readings.verdict import campaign_verdict, session_verdict

    verdict, figures = campaign_verdict(campaign, rules.currency)
    session_words, session_figures = session_verdict(result, rules.currency)
    png = unwritten = None
    if args.png is not None:
        from ..campaign import draw_campaign

        picture = draw_campaign(
            campaign.fan, campaign.ruin_by_session, bankroll=args.bankroll,
            max_loss=args.max_loss, currency=rules.currency,
            title=f"{STRATEGY}: {money(args.bankroll, rules.currency)} over at most "
                  f"{counted(args.plays, 'session')}; ruined in {percent(campaign.ruin, 1)}")
        unwritten = write_beside_answer([(args.png, picture)])
        png = args.png if unwritten is None else None
    output.line(setting_line("Campaign", args, rules.currency))
    output.line(wrap("Rules: " + rules.text))
    note = below_chip_note(args, rules)
    if note is not None:
        output.line(wrap(note))
    output.line(wrap(f"Bankroll {money(args.bankroll, rules.currency)} over at most "
                     f"{counted(args.plays, 'session')}; a session is played while the bankroll covers "
                     f"its max loss of {money(args.max_loss, rules.currency)}, and ruin is "
                     "when it no longer does before the last one."))
    output.line()
    # The answer in words first; the figures, then how they were computed, after it.
    output.line(wrap(verdict))
    output.line()
    output.line(wrap("One session: " + session_words.removeprefix("In plain words: ")))
    output.line()
    output.lines(lines(campaign, rules.currency, seed))
    output.line()
    how = how_played(result, seed)
    output.line(wrap(f"{HOW_COMPUTED}each session {how[0].lower()}{how[1:]} The campaign's "
                     f"figures: {campaign.interval_method}."))
    if png is not None:
        output.line(f"Fan chart: {shown(png)}")
    document = campaign.as_dict()
    document.update({
        "base_unit": args.base_unit, "balance": args.balance, "goal": args.goal,
        "max_loss": args.max_loss, **rules.document(), "seed": seed,
        "session": {"success": result.success, "success_low": result.success_low,
                    "success_high": result.success_high, "exact": result.exact,
                    "sessions": result.sessions, "expected_profit": result.expected_profit,
                    "expected_laid": result.expected_laid},
        "verdict": verdict, "verdict_figures": figures,
        "session_verdict": session_words, "session_verdict_figures": session_figures,
        "png": str(Path(png).resolve()) if png is not None else None,
    })
    output.emit(json_ready(in_cents(document)))
    if unwritten is not None:
        raise unwritten
    return 0
