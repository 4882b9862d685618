// What a run's moments say: the chance with and without its controls, Wilson's
// interval of a plain share, the variance per session a run is planned by, and
// the stopping rule of a run by precision (how many sessions it plays next).
// Plain arithmetic on the run's sums, free of the interpreter, so that the
// portable program checks it on Windows as the sessions are checked.
#pragma once

#include "control_variates.hpp"

#include <cstdint>

namespace odds {

inline constexpr double kZ95 = 1.959963984540054;  // the two-sided 95 % normal quantile

// The half-width of the 95 % Wilson interval of k successes in n.
double wilson_half_width(double k, double n);

// A chance estimated with its controls: the controlled mean of the estimation
// sessions and its 95 % interval, or, where the controls cannot be used (no
// usable pilot, or every estimation session alike), the plain share of all the
// sessions with its Wilson interval.
struct Chance {
    double estimate = 0, low = 0, high = 1;
    double variance = 0;        // per session, of what was averaged
    double variance_ratio = 1;  // the plain variance over it
    bool controlled = false;
    double sessions = 0;        // the sessions averaged
};

// `is_share`: z_0 is a success (0 or 1), so that the interval is held in [0, 1]
// and the plain answer is Wilson's; otherwise a difference of two of them.
Chance chance_of(const Moments& pilot, const Moments& estimation, int d, bool is_share);

// The variance per session to plan a run by: the controlled variance of the
// estimation sessions, or, before there are any, of the pilot fitted on itself.
double planning_variance(const Moments& pilot, const Moments& estimation, int d);

// A run by precision plays rounds of sessions: the first is its pilot and one
// block, at most `limit`.
std::uint64_t first_round(std::uint64_t pilot, std::uint64_t limit);

// The sessions a run by precision has played once it has played `done`, with
// `variance` per session to plan by: enough for the half-width to fall below
// `precision` at that variance, and at least a quarter more than done, in
// whole blocks, at most `limit`.
std::uint64_t next_round(std::uint64_t done, std::uint64_t pilot, std::uint64_t limit,
                         double variance, double precision);

// The sessions a run by precision plays in all if every round sees the same
// `variance` per session: its rounds, from the first, until the half-width of
// a chance of that variance over the sessions past the pilot falls below
// `precision` or the run reaches `limit`.
std::uint64_t planned_sessions(std::uint64_t pilot, std::uint64_t limit, double variance,
                               double precision);

// Where a run of rounds is: the sessions played, and the end of the round it
// plays (0: none begun).
struct RunPosition {
    std::uint64_t done = 0, total = 0;
};

// Where a run pauses that may play at most `most` sessions in all, playing
// the round of sessions [done, total): the round's end when it is within
// `most`, else the last whole block at most `most` that leaves a block or more
// on each side (so that the round's sessions fall into the same blocks, and
// their sums are added in the same order, as when the round is played at
// once), else `done` (nothing can be played).
std::uint64_t pause_point(std::uint64_t done, std::uint64_t total, std::uint64_t most);

// Whether `done` sessions, played by pause_point's blocks, are the beginning
// of a run whose first round ends at `first` (of the same pilot): they do not
// pass that round and leave none or a block or more of it to play.
bool goes_on_into(std::uint64_t done, std::uint64_t first);

}  // namespace odds
