#include "monte_carlo.hpp"

#include "parallel_tasks.hpp"
#include "random_stream.hpp"

#include <algorithm>
#include <bit>

namespace odds {

namespace {

// Sessions longer than this are counted in the last bucket of the spins.
constexpr std::uint64_t kSpinBuckets = std::uint64_t{1} << 22;

struct Blocks {
    std::uint64_t first_block;
    std::uint64_t last_block;
};

Blocks blocks_of(std::uint64_t first, std::uint64_t count) {
    return Blocks{first / kBlockSessions, (first + count + kBlockSessions - 1) / kBlockSessions};
}

// Plays the sessions [from, to) into `tally`; returns the stakes laid, summed
// in session order.
double play_block(const Rules& rules, std::uint64_t seed, std::uint64_t from, std::uint64_t to,
                  Tally& tally) {
    double laid = 0;
    for (std::uint64_t i = from; i < to; ++i) {
        Stream stream(seed, i);
        const Outcome o = play(rules, [&] { return stream.pocket(); });
        laid += o.laid;
        tally.add(o, rules);
    }
    return laid;
}

// Amounts counted by their cents at most (per worker; larger ranges go to the map).
constexpr std::int64_t kCentsCounted = 1 << 18;

}  // namespace

void AmountCounts::cover(std::int64_t low_cents, std::int64_t high_cents) {
    first_ = low_cents;
    by_cents_.assign(static_cast<std::size_t>(std::clamp<std::int64_t>(
                         high_cents - low_cents + 1, 0, kCentsCounted)),
                     0);
}

void AmountCounts::merge(const AmountCounts& other) {
    if (by_cents_.empty() && !other.by_cents_.empty()) {
        first_ = other.first_;
        by_cents_.assign(other.by_cents_.size(), 0);
    }
    for (std::size_t i = 0; i < other.by_cents_.size(); ++i) by_cents_[i] += other.by_cents_[i];
    for (const auto& [k, v] : other.others_) others_[k] += v;
}

std::vector<std::pair<double, std::uint64_t>> AmountCounts::rows() const {
    std::unordered_map<std::uint64_t, std::uint64_t> all(others_);
    for (std::size_t i = 0; i < by_cents_.size(); ++i)
        if (by_cents_[i] != 0)
            all[std::bit_cast<std::uint64_t>(
                static_cast<double>(first_ + static_cast<std::int64_t>(i)) / 100.0 + 0.0)] +=
                by_cents_[i];
    std::vector<std::pair<double, std::uint64_t>> out;
    out.reserve(all.size());
    for (const auto& [k, v] : all) out.emplace_back(std::bit_cast<double>(k), v);
    std::sort(out.begin(), out.end());
    return out;
}

void Tally::prepare(const Rules& r) {
    if (!r.whole_cents) return;
    const std::int64_t low =
        Rules::cents_of(std::fmin(r.floor, r.start)) - Rules::cents_of(2 * r.base);
    const std::int64_t high =
        Rules::cents_of(std::fmax(r.target, r.start) + 2 * (r.target - r.floor)) +
        Rules::cents_of(4 * r.base);
    final_balances.cover(low, high);
    max_stakes.cover(0, high - low);
}

void Tally::add(const Outcome& o, const Rules& r) {
    ++sessions;
    if (o.balance >= r.target) ++successes;
    ++endings[static_cast<int>(o.ending)];
    spins_total += o.spins;
    const std::uint64_t bucket = std::min(o.spins, kSpinBuckets - 1);
    if (bucket >= spins.size()) spins.resize(std::max<std::size_t>(bucket + 1, spins.size() * 2));
    ++spins[bucket];
    final_balances.add(o.balance, o.balance_cents, r.whole_cents);
    max_stakes.add(o.max_stake, o.max_stake_cents, r.whole_cents);
}

void Tally::merge(const Tally& other) {
    sessions += other.sessions;
    successes += other.successes;
    for (int i = 0; i < kEndings; ++i) endings[i] += other.endings[i];
    spins_total += other.spins_total;
    if (other.spins.size() > spins.size()) spins.resize(other.spins.size());
    for (std::size_t i = 0; i < other.spins.size(); ++i) spins[i] += other.spins[i];
    final_balances.merge(other.final_balances);
    max_stakes.merge(other.max_stakes);
}

namespace {

// Runs at most this many blocks at a time, so that the blocks' own sums stay
// small however long the run.
constexpr std::uint64_t kChunkSessions = kBlockSessions * 4096;

bool play_chunk(const Rules& rules, std::uint64_t seed, std::uint64_t first,
                std::uint64_t count, int threads, Tally& into) {
    const std::uint64_t end = first + count;
    const Blocks b = blocks_of(first, count);
    std::vector<Tally> per_worker(static_cast<std::size_t>(std::max(threads, 1)));
    for (Tally& t : per_worker) t.prepare(rules);
    std::vector<double> laid(b.last_block - b.first_block, 0.0);
    const bool ok = run_tasks(b.first_block, b.last_block, threads, [&](std::uint64_t block,
                                                                         int worker) {
        const std::uint64_t from = std::max(first, block * kBlockSessions);
        const std::uint64_t to = std::min(end, (block + 1) * kBlockSessions);
        laid[block - b.first_block] =
            play_block(rules, seed, from, to, per_worker[static_cast<std::size_t>(worker)]);
    });
    if (!ok) return false;
    for (const Tally& t : per_worker) into.merge(t);
    for (double l : laid) into.laid_total += l;
    return true;
}

}  // namespace

bool play_sessions(const Rules& rules, std::uint64_t seed, std::uint64_t first,
                   std::uint64_t count, int threads, Tally& into) {
    const std::uint64_t end = first + count;
    for (std::uint64_t at = first; at < end;) {
        const std::uint64_t to = std::min(end, (at / kChunkSessions + 1) * kChunkSessions);
        if (!play_chunk(rules, seed, at, to - at, threads, into)) return false;
        at = to;
    }
    return true;
}

bool play_paired(const std::vector<Rules>& settings, std::uint64_t seed, std::uint64_t first,
                 std::uint64_t count, int threads, PairedTally& into) {
    const std::size_t n = settings.size();
    if (into.successes.size() != n) {
        into.successes.assign(n, 0);
        into.beats.assign(n * n, 0);
    }
    if (count == 0 || n == 0) return true;
    const std::uint64_t end = first + count;
    const Blocks b = blocks_of(first, count);
    std::vector<PairedTally> per_worker(static_cast<std::size_t>(std::max(threads, 1)));
    for (auto& t : per_worker) {
        t.successes.assign(n, 0);
        t.beats.assign(n * n, 0);
    }
    const bool ok = run_tasks(b.first_block, b.last_block, threads, [&](std::uint64_t block,
                                                                         int worker) {
        PairedTally& tally = per_worker[static_cast<std::size_t>(worker)];
        std::vector<char> reached(n);
        const std::uint64_t from = std::max(first, block * kBlockSessions);
        const std::uint64_t to = std::min(end, (block + 1) * kBlockSessions);
        for (std::uint64_t i = from; i < to; ++i) {
            for (std::size_t c = 0; c < n; ++c) {
                Stream stream(seed, i);  // every setting meets the same pockets
                reached[c] = play(settings[c], [&] { return stream.pocket(); }).balance >=
                             settings[c].target;
                tally.successes[c] += static_cast<std::uint64_t>(reached[c]);
            }
            for (std::size_t a = 0; a < n; ++a) {
                if (!reached[a]) continue;
                for (std::size_t c = 0; c < n; ++c) tally.beats[a * n + c] += !reached[c];
            }
            ++tally.sessions;
        }
    });
    if (!ok) return false;
    for (const PairedTally& t : per_worker) {
        into.sessions += t.sessions;
        for (std::size_t i = 0; i < n; ++i) into.successes[i] += t.successes[i];
        for (std::size_t i = 0; i < n * n; ++i) into.beats[i] += t.beats[i];
    }
    return true;
}

}  // namespace odds
