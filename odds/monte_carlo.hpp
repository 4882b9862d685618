// Many sessions of one setting, or of several settings on the same pockets.
#pragma once

#include "session_rules.hpp"

#include <cstdint>
#include <bit>
#include <unordered_map>
#include <utility>
#include <vector>

namespace odds {

// Sessions are played in blocks of this many; a block is one task of one thread
// and keeps its own sum of the stakes laid, added to the total in block order.
inline constexpr std::uint64_t kBlockSessions = 4096;

// Counts of a double's values, keyed by the double's bits.
using ValueCounts = std::unordered_map<std::uint64_t, std::uint64_t>;

// Counts of amounts: by whole cents in a range where the rules keep whole cents
// (the amount reported as the double nearest cents / 100, the value of a
// two-place amount), by the double's bits elsewhere.
class AmountCounts {
public:
    void cover(std::int64_t low_cents, std::int64_t high_cents);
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

// Aligned to a cache line: each worker thread writes its own.
struct alignas(64) Tally {
    std::uint64_t sessions = 0;
    std::uint64_t successes = 0;
    std::uint64_t endings[kEndings] = {};
    std::uint64_t spins_total = 0;
    double laid_total = 0;
    std::vector<std::uint64_t> spins;  // sessions by their number of spins
    AmountCounts final_balances;
    AmountCounts max_stakes;

    void prepare(const Rules& r);  // before the first add
    void add(const Outcome& o, const Rules& r);
    void merge(const Tally& other);  // everything but laid_total
};

// Plays the sessions numbered [first, first + count) with the seed's streams and
// adds them to `into`. False with the interpreter's error set when stopped.
bool play_sessions(const Rules& rules, std::uint64_t seed, std::uint64_t first,
                   std::uint64_t count, int threads, Tally& into);

// Several settings on the same sessions' pockets (common random numbers).
struct alignas(64) PairedTally {
    std::uint64_t sessions = 0;
    std::vector<std::uint64_t> successes;  // per setting
    std::vector<std::uint64_t> beats;      // [a * n + b]: sessions a reached and b did not
};

bool play_paired(const std::vector<Rules>& settings, std::uint64_t seed, std::uint64_t first,
                 std::uint64_t count, int threads, PairedTally& into);

}  // namespace odds
