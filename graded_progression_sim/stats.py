"""The tool's statistics, written once: the two-sided 95 % normal quantile
and the Wilson score interval of a success count, as the tool and the odds
engine report them. (How many sessions a run needs, and the intervals of the
engine's chances, are the engine's own: graded_progression_sim.odds.)"""

import math

#: The two-sided 95 % normal quantile (the odds engine's too: odds.Z95).
Z95 = 1.959963984540054


def wilson_interval(successes, trials, z=Z95):
    """The Wilson score interval of a success count, as two shares from 0 to 1
    (0 to 1 without trials)."""
    if trials == 0:
        return 0.0, 1.0
    share = successes / trials
    z2 = z * z
    centre = (share + z2 / (2 * trials)) / (1 + z2 / trials)
    half = z / (1 + z2 / trials) * math.sqrt(share * (1 - share) / trials
                                             + z2 / (4 * trials * trials))
    # At either end the bound is exactly 0 or 1; the formula only rounds near it.
    low = 0.0 if successes == 0 else max(0.0, centre - half)
    high = 1.0 if successes == trials else min(1.0, centre + half)
    return low, high
