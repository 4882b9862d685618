#include "monte_carlo.hpp"

#include "kernel.hpp"
#include "parallel_tasks.hpp"
#include "random_stream.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <span>

namespace odds {

namespace {

// A session polls its run's stop flag after this many spins.
constexpr std::uint64_t kSpinsBetweenPolls = 1 << 16;

// Sessions with fewer spins are counted in a table, the others in a map.
constexpr std::size_t kSpinTable = 1 << 12;

// Amounts counted by their cents at most (per worker; larger ranges go to the map).
constexpr std::int64_t kCentsCounted = 1 << 18;

// A run of fewer than kBlockSessions sessions is cut into this many tasks at
// most, so that a short run uses every thread. How a run is cut depends on its
// sessions alone, never on the threads: the stakes laid, summed task by task
// in task order, are the same whatever the number of threads.
constexpr std::uint64_t kSmallRunTasks = 64;

// The tasks of a run: task t plays the sessions [base + t * size, base + (t + 1)
// * size) that lie in [first, end).
struct Tasks {
    std::uint64_t base, size, first_task, last_task, first, end;

    std::uint64_t from(std::uint64_t t) const { return std::max(first, base + t * size); }
    std::uint64_t to(std::uint64_t t) const { return std::min(end, base + (t + 1) * size); }
};

Tasks tasks_of(std::uint64_t first, std::uint64_t count) {
    const std::uint64_t end = first + count;
    if (count >= kBlockSessions)  // blocks of whole numbers of kBlockSessions
        return Tasks{0, kBlockSessions, first / kBlockSessions,
                     (end + kBlockSessions - 1) / kBlockSessions, first, end};
    const std::uint64_t size = std::max<std::uint64_t>(1, (count + kSmallRunTasks - 1) / kSmallRunTasks);
    return Tasks{first, size, 0, (count + size - 1) / size, first, end};
}

// How the sessions of a setting are played: by the chosen kernel where the
// setting keeps whole cents (and, with La Partage, its table of half stakes
// stays small), else by the reference loop.
struct SessionPlan {
    KernelSetup setup{};
    // The half stakes of whole steps: a table that depends on the step alone,
    // shared by the plans of one call with that step.
    struct Halves {
        double step;
        std::vector<double> half, half_cents;
    };
    std::shared_ptr<const Halves> halves;
    KernelBlock block = nullptr;
};

constexpr std::int64_t kHalfTable = std::int64_t{1} << 22;

// Fills `plan`; kept where it is made (setup points into its tables).
// `earlier`: plans made before for the same call, whose half-stake tables this
// one may share.
void make_plan(const Rules& r, std::uint64_t seed, KernelPath path, SessionPlan& plan,
               std::span<const SessionPlan> earlier = {}) {
    plan.block = nullptr;
    KernelBlock block = kernel_of(path);
    if (block == nullptr || !r.whole_cents) return;
    KernelSetup& k = plan.setup;
    k.base = r.base;
    k.base_cents = static_cast<double>(r.base_cents);
    k.floor = r.floor;
    k.target = r.target;
    k.step = r.step;
    k.step_cents = static_cast<double>(r.step_cents);
    k.after_loss = r.after_loss;
    k.after_win = r.after_win;
    k.table_max_cents = std::numeric_limits<double>::infinity();
    if (r.has_table_max) {
        // The largest stake in cents whose two-place amount the table takes.
        double t = std::floor(r.table_max * 100.0);
        while ((t + 1) / 100.0 <= r.table_max) t += 1;
        while (t >= 0 && t / 100.0 > r.table_max) t -= 1;
        k.table_max_cents = t;
    }
    k.live_rounding = r.live_rounding;
    k.la_partage = r.la_partage;
    k.pockets = r.pockets;
    k.start = r.start;
    k.start_cents = static_cast<double>(Rules::cents_of(r.start));
    k.control_floor = r.floor;
    k.control_scale = control_scale(r);
    k.seed = seed;
    k.max_spins = static_cast<double>(r.max_spins);
    k.stop_requested = &stop_requested;
    if (r.la_partage) {
        // A stake placed is at most balance - floor, below target - floor.
        // A floor above the target (a max loss below zero past the goal)
        // gives no table: the reference loop plays those.
        const double steps = std::ceil((r.target - r.floor) / r.step) + 4;
        if (!(steps >= 1.0 && steps < static_cast<double>(kHalfTable))) return;
        k.half_steps = static_cast<std::int64_t>(steps);
        const auto size = static_cast<std::size_t>(k.half_steps);
        for (const SessionPlan& other : earlier)
            if (other.halves && other.halves->step == r.step && other.halves->half.size() >= size) {
                plan.halves = other.halves;
                break;
            }
        if (!plan.halves) {
            auto halves = std::make_shared<SessionPlan::Halves>();
            halves->step = r.step;
            halves->half.resize(size);
            halves->half_cents.resize(size);
            for (std::size_t i = 0; i < size; ++i) {
                const double stake = static_cast<double>(i) * r.step;
                const double half = r.round2(0.5 * stake);
                halves->half[i] = half;
                halves->half_cents[i] = static_cast<double>(Rules::cents_of(half));
            }
            plan.halves = std::move(halves);
        }
        k.half_base = r.round2(0.5 * r.base);
        k.half_base_cents = static_cast<double>(Rules::cents_of(k.half_base));
        k.half = plan.halves->half.data();
        k.half_cents = plan.halves->half_cents.data();
    }
    plan.block = block;
}

// Plays sessions [from, to) into out[i - from], by the plan's kernel or the
// reference loop.
void play_outcomes(const Rules& r, const SessionPlan& plan, std::uint64_t seed, std::uint64_t from,
                   std::uint64_t to, KernelOutcome* out) {
    if (plan.block != nullptr) {
        if (!plan.block(plan.setup, from, to, out)) throw Stopped{};
        return;
    }
    const Wheel wheel(r.pockets);
    for (std::uint64_t i = from; i < to; ++i) {
        Stream stream(seed, i);
        SessionControls c;
        std::uint64_t draws = 0;
        const Outcome o = play_controlled(r, [&] {
            if ((++draws & (kSpinsBetweenPolls - 1)) == 0) [[unlikely]]
                check_stop();
            return stream.pocket(wheel);
        }, c);
        KernelOutcome& k = out[i - from];
        k.balance = o.balance;
        k.balance_cents = static_cast<double>(o.balance_cents);
        k.laid = o.laid;
        k.max_stake = o.max_stake;
        k.max_stake_cents = static_cast<double>(o.max_stake_cents);
        k.spins = static_cast<double>(o.spins);
        k.ending = static_cast<int>(o.ending);
        for (int j = 0; j < kControls; ++j) k.controls[j] = c.x[j];
    }
}

Outcome outcome_of(const KernelOutcome& k) {
    Outcome o;
    o.balance = k.balance;
    o.laid = k.laid;
    o.max_stake = k.max_stake;
    o.balance_cents = static_cast<std::int64_t>(k.balance_cents);
    o.max_stake_cents = static_cast<std::int64_t>(k.max_stake_cents);
    o.spins = static_cast<std::uint64_t>(k.spins);
    o.ending = static_cast<Ending>(k.ending);
    return o;
}

// A worker's buffer of one block's outcomes.
std::vector<KernelOutcome>& block_buffer() {
    thread_local std::vector<KernelOutcome> buffer(kBlockSessions);
    return buffer;
}

// What a block leaves besides its tally: the stakes laid, summed in session
// order, and the moments of its pilot and estimation sessions.
struct BlockSums {
    double laid = 0;
    Moments pilot;
    Moments estimation;
};

// Plays the sessions [from, to) into `tally` and `sums`.
void play_block(const Rules& rules, const SessionPlan& plan, std::uint64_t seed,
                std::uint64_t from, std::uint64_t to, std::uint64_t pilot, Tally& tally,
                BlockSums& sums) {
    std::vector<KernelOutcome>& out = block_buffer();
    play_outcomes(rules, plan, seed, from, to, out.data());
    for (std::uint64_t i = from; i < to; ++i) {
        const KernelOutcome& k = out[i - from];
        const Outcome o = outcome_of(k);
        sums.laid += o.laid;
        tally.add(o, rules);
        double z[kSessionMoment];
        z[0] = o.balance >= rules.target ? 1.0 : 0.0;
        for (int j = 0; j < kControls; ++j) z[1 + j] = k.controls[j];
        (i < pilot ? sums.pilot : sums.estimation).add(z, kSessionMoment);
    }
}

}  // namespace

void AmountCounts::cover(std::int64_t low_cents, std::int64_t high_cents, std::int64_t most) {
    first_ = low_cents;
    by_cents_.assign(static_cast<std::size_t>(std::clamp<std::int64_t>(
                         high_cents - low_cents + 1, 0, std::min(most, kCentsCounted))),
                     0);
}

void AmountCounts::merge(const AmountCounts& other) {
    if (by_cents_.empty() && !other.by_cents_.empty()) {
        first_ = other.first_;
        by_cents_.assign(other.by_cents_.size(), 0);
    }
    for (std::size_t i = 0; i < other.by_cents_.size(); ++i) {
        const std::int64_t cents = other.first_ + static_cast<std::int64_t>(i);
        const auto at = static_cast<std::uint64_t>(cents - first_);
        if (at < by_cents_.size())
            by_cents_[at] += other.by_cents_[i];
        else if (other.by_cents_[i] != 0)
            others_[std::bit_cast<std::uint64_t>(static_cast<double>(cents) / 100.0 + 0.0)] +=
                other.by_cents_[i];
    }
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

void CountCounts::add_slow(std::uint64_t n) {
    if (n < kSpinTable) {
        table_.resize(std::max<std::size_t>(n + 1, std::min(kSpinTable, table_.size() * 2)));
        ++table_[n];
    } else {
        ++others_[n];
    }
}

void CountCounts::merge(const CountCounts& other) {
    if (other.table_.size() > table_.size()) table_.resize(other.table_.size());
    for (std::size_t i = 0; i < other.table_.size(); ++i) table_[i] += other.table_[i];
    for (const auto& [k, v] : other.others_) others_[k] += v;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> CountCounts::rows() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (std::size_t i = 0; i < table_.size(); ++i)
        if (table_[i] != 0) out.emplace_back(i, table_[i]);
    const std::size_t dense = out.size();
    for (const auto& [k, v] : others_) out.emplace_back(k, v);
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(dense), out.end());
    return out;
}

void Tally::prepare(const Rules& r, std::uint64_t sessions) {
    if (!r.whole_cents) return;
    const std::int64_t low =
        Rules::cents_of(std::fmin(r.floor, r.start)) - Rules::cents_of(2 * r.base);
    const std::int64_t high =
        Rules::cents_of(std::fmax(r.target, r.start) + 2 * (r.target - r.floor)) +
        Rules::cents_of(4 * r.base);
    // A table larger than a few entries a session would cost more than it saves.
    const auto most = static_cast<std::int64_t>(std::min<std::uint64_t>(sessions, 1 << 20) * 4);
    final_balances.cover(low, high, most);
    max_stakes.cover(0, high - low, most);
}

void Tally::add(const Outcome& o, const Rules& r) {
    ++sessions;
    if (o.balance >= r.target) ++successes;
    ++endings[static_cast<int>(o.ending)];
    spins_total += o.spins;
    spins.add(o.spins);
    final_balances.add(o.balance, o.balance_cents, r.whole_cents);
    max_stakes.add(o.max_stake, o.max_stake_cents, r.whole_cents);
}

void Tally::merge(const Tally& other) {
    sessions += other.sessions;
    successes += other.successes;
    for (int i = 0; i < kEndings; ++i) endings[i] += other.endings[i];
    spins_total += other.spins_total;
    spins.merge(other.spins);
    final_balances.merge(other.final_balances);
    max_stakes.merge(other.max_stakes);
}

namespace {

// Runs at most this many blocks at a time, so that the blocks' own sums stay
// small however long the run.
constexpr std::uint64_t kChunkSessions = kBlockSessions * 4096;

bool play_chunk(const Rules& rules, std::uint64_t seed, std::uint64_t first,
                std::uint64_t count, int threads, const Control& control, std::uint64_t pilot,
                Tally& into) {
    const Tasks t = tasks_of(first, count);
    const int workers = workers_for(t.first_task, t.last_task, threads);
    std::vector<Tally> per_worker(static_cast<std::size_t>(workers));
    const std::uint64_t each = (count + static_cast<std::uint64_t>(workers) - 1) /
                               static_cast<std::uint64_t>(std::max(workers, 1));
    for (Tally& tally : per_worker) tally.prepare(rules, each);
    SessionPlan plan;
    make_plan(rules, seed, chosen_kernel(), plan);
    std::vector<BlockSums> sums(t.last_task - t.first_task);
    const bool ok = run_tasks(
        t.first_task, t.last_task, threads,
        [&](std::uint64_t task, int worker) {
            play_block(rules, plan, seed, t.from(task), t.to(task), pilot,
                       per_worker[static_cast<std::size_t>(worker)], sums[task - t.first_task]);
        },
        control.keep_going);
    if (!ok) return false;
    for (const Tally& tally : per_worker) into.merge(tally);
    for (const BlockSums& s : sums) {
        into.laid_total += s.laid;
        into.pilot.merge(s.pilot, kSessionMoment);
        into.estimation.merge(s.estimation, kSessionMoment);
    }
    return true;
}

}  // namespace

bool play_sessions(const Rules& rules, std::uint64_t seed, std::uint64_t first,
                   std::uint64_t count, int threads, const Control& control,
                   std::uint64_t pilot, Tally& into) {
    const std::uint64_t end = first + count;
    for (std::uint64_t at = first; at < end;) {
        const std::uint64_t to = std::min(end, (at / kChunkSessions + 1) * kChunkSessions);
        if (!play_chunk(rules, seed, at, to - at, threads, control, pilot, into)) return false;
        at = to;
    }
    return true;
}

namespace {

// Sessions of a paired run played at once: their moments are kept per task
// until they are added in task order.
std::uint64_t paired_chunk_sessions(std::size_t settings) {
    const std::uint64_t per_block = 2 * settings * sizeof(Moments);
    const std::uint64_t blocks =
        std::max<std::uint64_t>(64, (std::uint64_t{64} << 20) / std::max<std::uint64_t>(per_block, 1));
    return blocks * kBlockSessions;
}

bool play_paired_chunk(const std::vector<Rules>& settings, const std::vector<SessionPlan>& plans,
                       std::uint64_t seed, std::uint64_t first, std::uint64_t count, int threads,
                       const Control& control, std::uint64_t pilot, PairedTally& into) {
    const std::size_t n = settings.size();
    const std::size_t matrix = n <= kMatrixSettings ? n * n : 0;
    const Tasks t = tasks_of(first, count);
    const int workers = workers_for(t.first_task, t.last_task, threads);
    // Per worker: a count per setting, no more.
    std::vector<PairedTally> per_worker(static_cast<std::size_t>(workers));
    for (auto& tally : per_worker) {
        tally.successes.assign(n, 0);
        tally.cut.assign(n, 0);
        tally.beats.assign(matrix, 0);
    }
    const std::uint64_t tasks = t.last_task - t.first_task;
    std::vector<Moments> pilots(tasks * n), estimations(tasks * n);
    const bool ok = run_tasks(
        t.first_task, t.last_task, threads,
        [&](std::uint64_t task, int worker) {
            PairedTally& tally = per_worker[static_cast<std::size_t>(worker)];
            Moments* pm = &pilots[(task - t.first_task) * n];
            Moments* em = &estimations[(task - t.first_task) * n];
            const std::uint64_t from = t.from(task), to = t.to(task);
            std::vector<char> reached((to - from) * n);
            std::vector<KernelOutcome>& out = block_buffer();
            for (std::size_t c = 0; c < n; ++c) {
                // Every setting meets the same pockets: session i's stream.
                play_outcomes(settings[c], plans[c], seed, from, to, out.data());
                for (std::uint64_t i = from; i < to; ++i) {
                    const KernelOutcome& k = out[i - from];
                    const bool r = k.balance >= settings[c].target;
                    reached[(i - from) * n + c] = r;
                    tally.successes[c] += static_cast<std::uint64_t>(r);
                    tally.cut[c] += static_cast<std::uint64_t>(
                        k.ending == static_cast<int>(Ending::SpinLimit));
                    double z[kSessionMoment];
                    z[0] = r ? 1.0 : 0.0;
                    for (int j = 0; j < kControls; ++j) z[1 + j] = k.controls[j];
                    (i < pilot ? pm : em)[c].add(z, kSessionMoment);
                }
            }
            if (matrix != 0)
                for (std::uint64_t i = 0; i < to - from; ++i)
                    for (std::size_t a = 0; a < n; ++a) {
                        if (!reached[i * n + a]) continue;
                        for (std::size_t c = 0; c < n; ++c)
                            tally.beats[a * n + c] += !reached[i * n + c];
                    }
            tally.sessions += to - from;
        },
        control.keep_going);
    if (!ok) return false;
    for (const PairedTally& tally : per_worker) {
        into.sessions += tally.sessions;
        for (std::size_t i = 0; i < n; ++i) {
            into.successes[i] += tally.successes[i];
            into.cut[i] += tally.cut[i];
        }
        for (std::size_t i = 0; i < matrix; ++i) into.beats[i] += tally.beats[i];
    }
    for (std::uint64_t k = 0; k < tasks; ++k)
        for (std::size_t c = 0; c < n; ++c) {
            into.pilot[c].merge(pilots[k * n + c], kSessionMoment);
            into.estimation[c].merge(estimations[k * n + c], kSessionMoment);
        }
    return true;
}

}  // namespace

bool play_paired(const std::vector<Rules>& settings, std::uint64_t seed, std::uint64_t first,
                 std::uint64_t count, int threads, const Control& control, std::uint64_t pilot,
                 PairedTally& into) {
    const std::size_t n = settings.size();
    const std::size_t matrix = n <= kMatrixSettings ? n * n : 0;
    if (into.successes.size() != n) {
        into.successes.assign(n, 0);
        into.cut.assign(n, 0);
        into.beats.assign(matrix, 0);
        into.pilot.assign(n, Moments{});
        into.estimation.assign(n, Moments{});
    }
    if (count == 0 || n == 0) return true;
    std::vector<SessionPlan> plans(n);
    for (std::size_t c = 0; c < n; ++c)
        make_plan(settings[c], seed, chosen_kernel(), plans[c],
                  std::span<const SessionPlan>(plans.data(), c));
    const std::uint64_t chunk = paired_chunk_sessions(n);
    const std::uint64_t end = first + count;
    for (std::uint64_t at = first; at < end;) {
        const std::uint64_t to = std::min(end, (at / chunk + 1) * chunk);
        if (!play_paired_chunk(settings, plans, seed, at, to - at, threads, control, pilot, into))
            return false;
        at = to;
    }
    return true;
}

namespace {

// One session on the stream's pockets (cut at the rules' max_spins), polling
// the run's stop flag every so many spins.
template <int Site>
Outcome play_polled(const Rules& r, Stream& stream) {
    const Wheel wheel(r.pockets);
    std::uint64_t draws = 0;
    return play(r, [&] {
        if ((++draws & (kSpinsBetweenPolls - 1)) == 0) [[unlikely]]
            check_stop();
        return stream.pocket(wheel);
    });
}

}  // namespace

bool play_pair(const Rules& a, const Rules& b, std::uint64_t seed, std::uint64_t sessions,
               int threads, const Control& control, std::uint64_t& ahead,
               std::uint64_t& behind) {
    ahead = behind = 0;
    if (sessions == 0) return true;
    const Tasks t = tasks_of(0, sessions);
    const int workers = workers_for(t.first_task, t.last_task, threads);
    struct alignas(64) Counts {
        std::uint64_t ahead = 0, behind = 0;
    };
    std::vector<Counts> per_worker(static_cast<std::size_t>(workers));
    auto reached = [&](const Rules& r, std::uint64_t i) {
        Stream stream(seed, i);
        return play_polled<2>(r, stream).balance >= r.target;
    };
    const bool ok = run_tasks(
        t.first_task, t.last_task, threads,
        [&](std::uint64_t task, int worker) {
            Counts& c = per_worker[static_cast<std::size_t>(worker)];
            for (std::uint64_t i = t.from(task); i < t.to(task); ++i) {
                const bool ra = reached(a, i), rb = reached(b, i);
                c.ahead += static_cast<std::uint64_t>(ra && !rb);
                c.behind += static_cast<std::uint64_t>(rb && !ra);
            }
        },
        control.keep_going);
    if (!ok) return false;
    for (const Counts& c : per_worker) {
        ahead += c.ahead;
        behind += c.behind;
    }
    return true;
}


bool play_difference(const Rules& a, const Rules& b, std::uint64_t seed, std::uint64_t count,
                     int threads, const Control& control, std::uint64_t pilot,
                     Moments& pilot_moments, Moments& estimation_moments) {
    SessionPlan plan_a, plan_b;
    make_plan(a, seed, chosen_kernel(), plan_a);
    make_plan(b, seed, chosen_kernel(), plan_b);
    for (std::uint64_t at = 0; at < count;) {
        const std::uint64_t to = std::min(count, (at / kChunkSessions + 1) * kChunkSessions);
        const Tasks t = tasks_of(at, to - at);
        std::vector<Moments> pilots(t.last_task - t.first_task),
            estimations(t.last_task - t.first_task);
        const bool ok = run_tasks(
            t.first_task, t.last_task, threads,
            [&](std::uint64_t task, int) {
                const std::uint64_t from = t.from(task), upto = t.to(task);
                std::vector<KernelOutcome>& out_a = block_buffer();
                std::vector<KernelOutcome> out_b(upto - from);
                play_outcomes(a, plan_a, seed, from, upto, out_a.data());
                play_outcomes(b, plan_b, seed, from, upto, out_b.data());
                for (std::uint64_t i = from; i < upto; ++i) {
                    const KernelOutcome& ka = out_a[i - from];
                    const KernelOutcome& kb = out_b[i - from];
                    double z[kPairMoment];
                    z[0] = (ka.balance >= a.target ? 1.0 : 0.0) -
                           (kb.balance >= b.target ? 1.0 : 0.0);
                    for (int k = 0; k < kControls; ++k) {
                        z[1 + k] = ka.controls[k];
                        z[1 + kControls + k] = kb.controls[k];
                    }
                    (i < pilot ? pilots : estimations)[task - t.first_task].add(z, kPairMoment);
                }
            },
            control.keep_going);
        if (!ok) return false;
        for (std::size_t k = 0; k < pilots.size(); ++k) {
            pilot_moments.merge(pilots[k], kPairMoment);
            estimation_moments.merge(estimations[k], kPairMoment);
        }
        at = to;
    }
    return true;
}

}  // namespace odds
