// Many sessions of one setting, or of several settings on the same pockets.
#pragma once

#include "control_variates.hpp"
#include "session_rules.hpp"

#include <cstdint>
#include <bit>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace odds {

// Sessions are played in blocks of this many; a block is one task of one thread
// and keeps its own sum of the stakes laid, added to the total in block order.
// A run of fewer sessions is cut into smaller tasks (see the source), so that
// it uses every thread too.
inline constexpr std::uint64_t kBlockSessions = 4096;

// The most sessions one call plays, and the most spins a session may be given:
// far beyond any run, and small enough that no session number or count overflows.
inline constexpr std::uint64_t kMaxRunSessions = std::uint64_t{1} << 60;

// How a run is played besides its sessions and rules: what the waiting thread
// asks every few hundredths of a second (false: stop the run).
struct Control {
    std::function<bool()> keep_going = [] { return true; };
};

// Counts of a double's values, keyed by the double's bits.
using ValueCounts = std::unordered_map<std::uint64_t, std::uint64_t>;

// Counts of amounts: by whole cents in a range where the rules keep whole cents
// (the amount reported as the double nearest cents / 100, the value of a
// two-place amount), by the double's bits elsewhere.
class AmountCounts {
public:
    // Counts [low_cents, high_cents] by cents, at most `most` of them (the
    // rest by bits): the table is never larger than the work needs.
    void cover(std::int64_t low_cents, std::int64_t high_cents, std::int64_t most);
    void add(double amount, std::int64_t cents, bool whole_cents) {
        const auto i = static_cast<std::uint64_t>(cents - first_);
        if (whole_cents && i < by_cents_.size()) [[likely]]
            ++by_cents_[i];
        else
            ++others_[std::bit_cast<std::uint64_t>(amount + 0.0)];
    }
    void merge(const AmountCounts& other);
    // (amount, count) in ascending amount.
    std::vector<std::pair<double, std::uint64_t>> rows() const;

private:
    std::int64_t first_ = 0;
    std::vector<std::uint64_t> by_cents_;
    ValueCounts others_;
};

// Counts of whole numbers (a session's spins): the small ones in a table, any
// others in a map; none is ever lumped with another.
class CountCounts {
public:
    void add(std::uint64_t n) {
        if (n < table_.size()) [[likely]]
            ++table_[n];
        else
            add_slow(n);
    }
    void merge(const CountCounts& other);
    // (value, count) in ascending value.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows() const;

private:
    void add_slow(std::uint64_t n);
    std::vector<std::uint64_t> table_;
    std::unordered_map<std::uint64_t, std::uint64_t> others_;
};

// Aligned to a cache line: each worker thread writes its own.
struct alignas(64) Tally {
    std::uint64_t sessions = 0;
    std::uint64_t successes = 0;
    std::uint64_t endings[kEndings] = {};  // Ending::SpinLimit: cut at the rules' max_spins
    std::uint64_t spins_total = 0;
    double laid_total = 0;
    CountCounts spins;  // sessions by their number of spins
    AmountCounts final_balances;
    AmountCounts max_stakes;
    // Sums of (success, the session's controls): over the pilot sessions, and
    // over the others. Like laid_total, added in block order.
    Moments pilot;
    Moments estimation;

    // Before the first add, for a worker that plays at most `sessions` sessions.
    void prepare(const Rules& r, std::uint64_t sessions);
    void add(const Outcome& o, const Rules& r);
    void merge(const Tally& other);  // everything but laid_total and the moments
};

// The success and the controls of one session: the vector the moments sum.
inline constexpr int kSessionMoment = 1 + kControls;

// The scale of the controls' balance: (balance - floor) * scale.
inline double control_scale(const Rules& r) noexcept {
    const double span = r.target - r.floor;
    return span > 0 ? 1.0 / span : 1.0;
}

// The reference session with its controls: the rules' Engine, the outcome
// counted as stakes are placed, and after each stake the three balances its
// spin can leave, by the rules' own settlement.
template <bool WholeCents, class NextPocket>
class Controlled : public Engine<WholeCents> {
public:
    Controlled(const Rules& r, NextPocket& next, Outcome& o, SessionControls& c) noexcept
        : Engine<WholeCents>(r), rules_(r), next_(next), o_(o), c_(c), scale_(control_scale(r)),
          shares_(even_shares(r.pockets)) {}

    GP_PROGRESSION_STEP void placed(const State& s) noexcept {
        o_.placed(s.bet);
        State won = s, lost = s;
        settle(rules_, won, 1);
        settle(rules_, lost, 19);
        won_ = powers_of(won.balance.v, rules_.floor, scale_);
        lost_ = powers_of(lost.balance.v, rules_.floor, scale_);
        if (rules_.la_partage) {
            State zero = s;
            settle(rules_, zero, 0);
            zero_ = powers_of(zero.balance.v, rules_.floor, scale_);
        }
    }
    int pocket() { return next_(); }
    void settled(const State&, int pocket) noexcept {
        if (rules_.la_partage)
            c_.spin(won_, lost_, zero_, pocket != 0 && pocket <= 18, pocket == 0);
        else
            c_.spin_even(won_, lost_, pocket != 0 && pocket <= 18, shares_);
    }

private:
    const Rules& rules_;
    NextPocket& next_;
    Outcome& o_;
    SessionControls& c_;
    double scale_;
    EvenShares shares_;
    Powers won_{}, lost_{}, zero_{};
};

template <bool WholeCents, class NextPocket>
Outcome play_controlled_on(const Rules& r, NextPocket& next_pocket, SessionControls& c) {
    State s = start(r);
    Outcome o;
    Controlled<WholeCents, NextPocket> e(r, next_pocket, o, c);
    gp::progression::Stop<Money> stop;
    gp::progression::play(e, s, stop, r.max_spins);
    o.ended(r, s, stop);
    return o;
}

// Plays one session with pockets from next_pocket() by the reference rules,
// and its controls.
template <class NextPocket>
Outcome play_controlled(const Rules& r, NextPocket&& next_pocket, SessionControls& c) {
    return r.whole_cents ? play_controlled_on<true>(r, next_pocket, c)
                         : play_controlled_on<false>(r, next_pocket, c);
}

// Plays the sessions numbered [first, first + count) with the seed's streams and
// adds them to `into`; sessions numbered below `pilot` go to into.pilot, the
// others to into.estimation. False when keep_going stopped it.
bool play_sessions(const Rules& rules, std::uint64_t seed, std::uint64_t first,
                   std::uint64_t count, int threads, const Control& control,
                   std::uint64_t pilot, Tally& into);

// Several settings on the same sessions' pockets (common random numbers),
// with the moments of each setting's (success, controls), pilot and
// estimation sessions apart, added in task order.
struct PairedTally {
    std::uint64_t sessions = 0;
    std::vector<std::uint64_t> successes;  // per setting
    std::vector<std::uint64_t> cut;        // per setting: sessions cut at the spin limit
    // With at most kMatrixSettings settings, [a * n + b]: the sessions a reached
    // and b did not (more settings: empty, and play_pair counts a pair).
    std::vector<std::uint64_t> beats;
    std::vector<Moments> pilot;  // per setting
    std::vector<Moments> estimation;
};
inline constexpr std::size_t kMatrixSettings = 16;

bool play_paired(const std::vector<Rules>& settings, std::uint64_t seed, std::uint64_t first,
                 std::uint64_t count, int threads, const Control& control, std::uint64_t pilot,
                 PairedTally& into);

// Two settings on the same sessions: the moments of (success of a - success
// of b, the controls of a, the controls of b).
inline constexpr int kPairMoment = 1 + 2 * kControls;

bool play_difference(const Rules& a, const Rules& b, std::uint64_t seed, std::uint64_t count,
                     int threads, const Control& control, std::uint64_t pilot,
                     Moments& pilot_moments, Moments& estimation_moments);

// Sessions [0, sessions) of settings a and b: those a reached and b did not, and
// those b reached and a did not, in `ahead` and `behind`. False when stopped.
bool play_pair(const Rules& a, const Rules& b, std::uint64_t seed, std::uint64_t sessions,
               int threads, const Control& control, std::uint64_t& ahead,
               std::uint64_t& behind);

}  // namespace odds
