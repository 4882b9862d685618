"""The engine's answers in plain words, for a player who does not read statistics.

Each verdict is a text and the figures it cites (a JSON-ready dict). What they
say follows from the wheel: on a single-zero wheel every amount laid on an even
chance loses 1/37 of itself on average (18 pockets of 37 win it, 19 lose it);
with La Partage the zero gives half of an even-chance stake back, and the loss
is 1/74; on a double-zero wheel 0 and 00 both lose it (18 pockets of 38 win, 20
lose), and the loss is 2/38, 1/19. No way of varying the stakes changes the sign of that: a session of the
progression, of flat betting or of bold play costs on average what it lays
times the house's share, so no verdict ever promises a gain.
"""

from fractions import Fraction

from .amounts import about, counted, money

STRATEGY = "Graded Progression"
PLAYS = (("progression", STRATEGY), ("flat", "flat betting"), ("bold", "bold play"))


def house_edge(setting):
    """The share of every amount laid on an even chance that the wheel keeps on average."""
    if setting.la_partage:
        return Fraction(1, 74)
    return Fraction(1, 19) if setting.zeros == 2 else Fraction(1, 37)


def wheel_words(setting):
    if setting.la_partage:
        return ("on a single-zero wheel with La Partage (half an even-chance stake back when "
                "0 comes up) every amount laid loses 1/74 of itself on average")
    if setting.zeros == 2:
        return ("on a double-zero wheel, where 0 and 00 both lose an even chance, every "
                "amount laid loses 1/19 of itself on average")
    return ("on a single-zero wheel every amount laid on an even chance loses 1/37 of "
            "itself on average")


def cost_text(value, currency):
    """A cost as the verdict says it: below half a cent, "less than $0.01" (a
    cost of "$0.00" would read as none)."""
    if 0 < value < 0.005:
        return f"less than {money(0.01, currency)}"
    return money(value, currency)


def percent(share, places=2):
    return f"{100 * share:.{places}f}%"


#: Below this a chance reads as "less than 1 case of a billion".
TINY_SHARE = 1e-9


def cases(share):
    """A chance as a count of cases: "1 case of 40", "4 cases of 10", "all
    but 1 case of 50", "less than 1 case of a billion"."""
    if share <= 0:
        return "no case"
    if share >= 1:
        return "every case"
    if share < TINY_SHARE:
        return "less than 1 case of a billion"
    if 1 - share < TINY_SHARE:
        return "all but less than 1 case of a billion"
    if share < 0.15:
        return f"1 case of {about(round(1 / share))}"
    if share > 0.95:
        return f"all but 1 case of {about(round(1 / (1 - share)))}"
    return f"{max(2, min(9, round(10 * share)))} cases of 10"


def share_text(share):
    """A chance in percent beside its cases: a chance that is not none never
    reads as "0.00%", nor one that is not certain as "100.00%"."""
    if 0 < share < 0.00005:
        return "less than 0.01%"
    if 0.99995 < share < 1:
        return "more than 99.99%"
    return percent(share)


def cost_sentence(result, currency=""):
    """The verdict's first sentence: what a session costs on average."""
    cost = -result.expected_profit
    if cost > 0:
        return f"A session of {STRATEGY} costs you {cost_text(cost, currency)} on average."
    return (f"What a session of {STRATEGY} wins or loses on average is too close to zero to "
            "tell from the noise of the sessions played.")


def session_verdict(result, currency=""):
    """What a session costs and why, and which of the three plays reaches the
    goal most often and which costs least."""
    setting = result.setting
    edge = house_edge(setting)
    plays = {"progression": result, "flat": result.flat, "bold": result.bold}
    names = dict(PLAYS)
    laid = result.expected_laid
    share = laid * float(edge)
    cost = -result.expected_profit
    if cost > 0:
        first = (f"{cost_sentence(result, currency)} That is the wheel's zero at work: {wheel_words(setting)}, and a session "
                 f"lays {money(laid, currency)} on average ({money(laid, currency)} x "
                 f"{edge} = {cost_text(share, currency)}"
                 + ("" if cost_text(share, currency) == cost_text(cost, currency) else
                    ", the same cost but for the noise of the sessions played")
                 + ").")
    else:
        first = (f"{cost_sentence(result, currency)[:-1]}; but {wheel_words(setting)}, so a session that lays {money(laid, currency)} "
                 f"costs about {cost_text(share, currency)}.")
    first += (" Raising and lowering the stakes changes when you win and lose, not this "
              "average: no progression can make it a gain.")
    # What each play costs a session: flat and bold play are solved exactly;
    # the progression's cost, where its sessions cannot tell it from zero, is
    # what it lays times the wheel's share, never a gain.
    costs = {k: -v.expected_profit for k, v in plays.items()}
    if cost <= 0:
        costs["progression"] = share
    often = max(plays, key=lambda k: plays[k].success)
    cheap = min(plays, key=lambda k: costs[k])
    # Plays whose chances read the same are named together.
    tied = [k for k in plays if percent(plays[k].success) == percent(plays[often].success)]
    others = [k for k in plays if k not in tied]
    against = "".join(f", against {percent(plays[k].success)} for {names[k]}" for k in others[:1])
    against += "".join(f" and {percent(plays[k].success)} for {names[k]}" for k in others[1:])
    if len(tied) == 1:
        second = f"Of the three plays, {names[often]} reaches the goal most often"
    else:
        second = (f"Of the three plays, {' and '.join(names[k] for k in tied)} reach the goal "
                  "equally often")
    second += f" ({percent(plays[often].success)}{against})"
    if cheap == often and len(tied) == 1:
        second += " and also costs least"
    else:
        second += f"; {names[cheap]} costs least"
    second += (f" ({cost_text(costs[cheap], currency)} a session on average"
               + ("" if cheap == "progression" else
                  f", against {cost_text(costs['progression'], currency)} for {STRATEGY}")
               + ").")
    figures = {
        "house_edge": float(edge), "house_edge_fraction": str(edge),
        "la_partage": setting.la_partage,
        "session_cost": cost, "expected_laid": laid, "laid_times_edge": share,
        "most_often": often, "cheapest": cheap,
        "success": {k: v.success for k, v in plays.items()},
        "cost": costs,
    }
    return f"In plain words: {first} {second}", figures


def campaign_verdict(campaign, currency=""):
    """What the campaign means: ruin and ending ahead as counts of cases, what
    the bankroll comes to on average and why."""
    setting = campaign.setting
    n = campaign.plays
    w = money(campaign.bankroll, currency)
    loss = money(setting.max_loss, currency)
    end = campaign.expected_bankroll
    lost = campaign.bankroll - end
    session_cost = -campaign.session.expected_profit
    text = (f"In plain words: in {counted(n, 'session')} with {w} you are ruined (left with less "
            f"than a session's max loss of {loss} before the last session) in "
            f"{cases(campaign.ruin)} ({share_text(campaign.ruin)}), and you end ahead of {w} "
            f"in {cases(campaign.ahead)} ({share_text(campaign.ahead)}). ")
    played = f"{campaign.expected_sessions:,.1f}"
    played += " session" if played == "1.0" else " sessions"
    if lost > 0:
        text += (f"On average you end with {money(end, currency)}, {money(lost, currency)} "
                 f"less than you started with: {played} played on average")
        text += (f", each costing {cost_text(session_cost, currency)} on average, because "
                 f"{wheel_words(setting)}." if session_cost > 0 else
                 f", and {wheel_words(setting)}.")
    else:
        text += (f"On average you end with about what you started with ({money(end, currency)})"
                 f" only because the sessions played cannot tell the average from zero; "
                 f"{wheel_words(setting)}.")
    median = campaign.bankroll_quantiles.get(0.5)
    if median is not None:
        text += f" Half the campaigns end below {money(median, currency)}."
    if campaign.bankroll_for_risk is not None:
        text += (f" To be ruined in at most {cases(campaign.risk)} over {counted(n, 'session')} you "
                 f"need a bankroll of {money(campaign.bankroll_for_risk, currency)}.")
    figures = {
        "plays": n, "bankroll": campaign.bankroll, "max_loss": setting.max_loss,
        "ruin": campaign.ruin, "ruin_cases": cases(campaign.ruin),
        "ahead": campaign.ahead, "ahead_cases": cases(campaign.ahead),
        "expected_bankroll": end, "expected_loss": lost,
        "expected_sessions": campaign.expected_sessions, "session_cost": session_cost,
        "median_bankroll": median, "house_edge": float(house_edge(setting)),
        "house_edge_fraction": str(house_edge(setting)),
        "risk": campaign.risk, "bankroll_for_risk": campaign.bankroll_for_risk,
    }
    return text, figures
