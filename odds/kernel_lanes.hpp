// The lockstep kernel's body, included once by each kernel_*.cpp with
// GP_KERNEL_LANES (the number of sessions in lockstep) and GP_KERNEL_NAME (the
// block function's name) defined. It is the progression's core
// (helpers/progression.hpp) run over a lanes policy, with the engine's own
// generator (random_stream.hpp) and controls (control_variates.hpp). Those
// headers put their code in an inline namespace that is unnamed here
// (helpers/instruction_set.hpp), and this file's own code is in an unnamed
// namespace too, so each kernel file's copy is its own, compiled for its own
// instruction set.
//
// A spin of every lane, in four passes over the lanes:
//   1. each lane's next pocket (the stream's step and pocket draw);
//   2. the continue tests, the spin limit and the stake, the core's goes_on and
//      stake in lockstep: how the session ends (kGoesOn: it does not), the stake
//      and the debited balance;
//   3. with La Partage, half of each stake back, read from a table;
//   4. the core's settlement and the controls' update.
// The policy selects where the core branches, so passes 1, 2 and 4 are
// straight-line code the compiler can vectorise; a lane's state is stored
// through pick, a select by the bits, so that no store is made conditional and
// no branch on the lanes' data is left around it. A lane whose session ended is
// refilled with the next session of the block.
//
// Amounts: whole numbers of cents are kept as doubles (exact: far below 2**53),
// and a two-place amount as the double nearest its cents / 100, which is
// cents / 100.0 (one correctly rounded division), as the reference reads it
// from its table.
#include "kernel.hpp"

// This file's copies of the core, the generator and the controls are its own,
// with internal linkage (helpers/instruction_set.hpp).
#define GP_INTERNAL_COPIES 1
#include "control_variates.hpp"
#include "helpers/progression.hpp"
#include "helpers/step_rounding.hpp"
#include "random_stream.hpp"

#include <math.h>

#include <cstdint>
#include <cstring>

#if !defined(GP_KERNEL_LANES) || !defined(GP_KERNEL_NAME)
#error "define GP_KERNEL_LANES and GP_KERNEL_NAME before including kernel_lanes.hpp"
#endif

namespace odds {

namespace {

namespace core = gp::progression;

constexpr int W = GP_KERNEL_LANES;
// Endings as doubles (the lanes' selects stay on one type), as core::Ending
// numbers them.
constexpr double kGoesOn = -1;
// Lockstep steps between two polls of the stop request.
constexpr std::uint64_t kStepsBetweenPolls = 1 << 15;

// c ? a : b, by the bits: a store of either value is then always a store, and
// the compiler keeps no branch around it.
inline double pick(bool c, double a, double b) {
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    const std::uint64_t m = 0 - static_cast<std::uint64_t>(c);
    const std::uint64_t r = (x & m) | (y & ~m);
    double out;
    std::memcpy(&out, &r, sizeof out);
    return out;
}

struct alignas(64) Lanes {
    std::uint64_t s0[W], s1[W], s2[W], s3[W];  // the streams
    double balance[W], balance_cents[W];
    double placed[W], placed_cents[W];  // the balance with this spin's stake debited
    double last[W], last_cents[W];  // the high-water mark
    double bet[W], bet_cents[W], steps[W];
    double counter[W], after_win[W];  // after_win: 1 or 0
    double laid[W], max_stake[W], max_stake_cents[W], spins[W];
    double x[kControls][W];
    double pocket[W];
    double half[W], half_cents[W];
    double ending[W];
    std::uint64_t redraw[W];
    std::uint64_t session[W];
    bool active[W];
};

void start_lane(const KernelSetup& k, Lanes& L, int l, std::uint64_t session) {
    std::uint64_t words[4];
    Stream(k.seed, session).copy_words(words);
    L.s0[l] = words[0];
    L.s1[l] = words[1];
    L.s2[l] = words[2];
    L.s3[l] = words[3];
    L.balance[l] = k.start;
    L.balance_cents[l] = k.start_cents;
    L.last[l] = k.start;
    L.last_cents[l] = k.start_cents;
    L.bet[l] = k.base;
    L.bet_cents[l] = k.base_cents;
    L.steps[l] = -1;  // the base stake
    L.counter[l] = 0;
    L.after_win[l] = 0;
    L.laid[l] = 0;
    L.max_stake[l] = 0;
    L.max_stake_cents[l] = 0;
    L.spins[l] = 0;
    for (int c = 0; c < kControls; ++c) L.x[c][l] = 0;
    L.session[l] = session;
    L.active[l] = true;
}

// Pass 1: every lane's pocket, on a wheel of Pockets pockets. A draw is
// rejected about once in 2**59: that lane then draws again word by word, as
// Stream::pocket loops.
template <std::uint32_t Pockets>
void draw(Lanes& L) {
    constexpr Wheel wheel{Pockets};
    std::uint64_t rejected = 0;
    for (int l = 0; l < W; ++l) {
        std::uint64_t s0 = L.s0[l], s1 = L.s1[l], s2 = L.s2[l], s3 = L.s3[l];
        const Draw d = draw_pocket<true>(next_word(s0, s1, s2, s3), wheel);
        L.s0[l] = s0;
        L.s1[l] = s1;
        L.s2[l] = s2;
        L.s3[l] = s3;
        L.pocket[l] = static_cast<double>(static_cast<std::int32_t>(d.pocket));  // 0 to 37
        L.redraw[l] = d.rejected;
        rejected |= d.rejected;
    }
    if (rejected != 0) [[unlikely]] {
        for (int l = 0; l < W; ++l) {
            if (L.redraw[l] == 0) continue;
            for (;;) {
                const Draw d =
                    draw_pocket<true>(next_word(L.s0[l], L.s1[l], L.s2[l], L.s3[l]), wheel);
                if (d.rejected == 0) {
                    L.pocket[l] = static_cast<double>(static_cast<std::int64_t>(d.pocket));
                    break;
                }
            }
        }
    }
}

// An amount of a lane: its value, its whole number of cents and, for a stake,
// its whole number of steps (0 for other amounts).
struct Amount {
    double v, c, n = 0;
};
// A lane's last-spin flag, 1 or 0: set from a test by a select (a test's mask
// converted to a number does not vectorise).
struct Flag {
    double v;
    Flag(bool b) noexcept : v(b ? 1.0 : 0.0) {}
    explicit Flag(double x) noexcept : v(x) {}
};
using LaneState = core::State<Amount, double, Flag>;

struct Twice {};       // the factor 2 of a win
struct Half {};        // the factor 1/2 of La Partage
struct HalfStake {};   // half the stake, before its rounding
struct CentsBound {    // the table's maximum: the largest stake in cents it takes
    double cents;
};

// The lanes policy: the rules' values, a lane's amounts in whole cents, the
// stake rounded to whole steps (helpers/step_rounding.hpp), the wheel's pockets as doubles,
// and the first stop test that fires kept as the lane's ending.
template <bool LaPartage>
class LaneRules {
public:
    static constexpr bool kRecomputes = false;
    static constexpr bool kBranchless = true;
    static constexpr bool kLockstep = true;

    explicit LaneRules(const KernelSetup& k) noexcept
        : base_{k.base, k.base_cents}, floor_(k.floor), target_(k.target), step_(k.step),
          step_cents_(k.step_cents), after_loss_(k.after_loss), after_win_(k.after_win),
          table_max_{k.table_max_cents}, live_(k.live_rounding ? 1.0 : 0.0) {}

    static double value(double x) noexcept { return x; }
    static double value(const Amount& x) noexcept { return x.v; }

    static Amount add(const Amount& a, const Amount& b) noexcept { return {a.v + b.v, a.c + b.c}; }
    static Amount sub(const Amount& a, const Amount& b) noexcept { return {a.v - b.v, a.c - b.c}; }
    static Amount mul(Twice, const Amount& b) noexcept { return {2.0 * b.v, 2.0 * b.c}; }
    static double mul(double f, const Amount& b) noexcept { return f * b.v; }
    static HalfStake mul(Half, const Amount&) noexcept { return {}; }
    // A sum of two-place amounts is rounded by its cents (see kernel.hpp).
    static Amount round2(const Amount& x) noexcept { return {x.c / 100.0, x.c}; }
    // Half a stake rounded to two places: set_half read it from the table.
    Amount round2(HalfStake) const noexcept { return half_; }
    static const Amount& rounded_again(const Amount& x) noexcept { return x; }
    template <class A, class B>
    static bool lt(const A& a, const B& b) noexcept { return value(a) < value(b); }
    template <class A, class B>
    static bool ge(const A& a, const B& b) noexcept { return value(a) >= value(b); }
    template <class A, class B>
    static bool gt(const A& a, const B& b) noexcept { return value(a) > value(b); }
    // The table's maximum is tested on the stake's cents.
    static bool le(const Amount& a, CentsBound b) noexcept { return a.c <= b.cents; }
    static bool gt(const Amount& a, CentsBound b) noexcept { return a.c > b.cents; }
    static Twice two() noexcept { return {}; }
    static Half half() noexcept { return {}; }
    static Amount select(bool which, const Amount& a, const Amount& b) noexcept {
        return {which ? a.v : b.v, which ? a.c : b.c, which ? a.n : b.n};
    }
    static double select(bool which, const Amount& a, double b) noexcept {
        return which ? a.v : b;
    }

    double floor() const noexcept { return floor_; }
    double target() const noexcept { return target_; }
    const Amount& base() const noexcept { return base_; }
    const Amount& base_stake() const noexcept { return base_; }
    double factor(Flag after_win) const noexcept {
        return after_win.v != 0 ? after_win_ : after_loss_;
    }
    static constexpr bool has_table_max() noexcept { return true; }  // infinite without one
    CentsBound table_max() const noexcept { return table_max_; }

    // Rounded up, or with live rounding down after a win.
    template <class X>
    bool round_stake(const X& x, Flag after_win, Amount& out) const noexcept {
        const bool up = after_win.v * live_ == 0.0;
        const double steps = gp::whole_steps<true>(value(x) / step_, up);
        out = {steps * step_, steps * step_cents_, steps};
        return true;
    }

    static bool wins(double pocket) noexcept { return (pocket >= 1.0) & (pocket <= 18.0); }
    static bool partage(double pocket) noexcept { return LaPartage && pocket == 0.0; }

    // The first test that stops the session gives its ending: the tests are
    // kept in their order and read back from the last, each that fired taking
    // the place of the later ones (one select a test).
    void stop_if(bool test, core::Ending ending) noexcept {
        tests_[count_] = test;
        endings_[count_] = static_cast<double>(static_cast<int>(ending));
        ++count_;
    }
    double ending() const noexcept {
        double out = kGoesOn;
#if defined(__GNUC__)
#pragma GCC unroll 8
#endif
        for (int i = kMostTests - 1; i >= 0; --i) out = tests_[i] ? endings_[i] : out;
        return out;
    }
    void set_half(const Amount& half) noexcept { half_ = half; }

private:
    Amount base_;
    double floor_, target_, step_, step_cents_, after_loss_, after_win_;
    CentsBound table_max_;
    double live_;
    static constexpr int kMostTests = 8;
    bool tests_[kMostTests] = {};
    double endings_[kMostTests] = {};
    int count_ = 0;
    Amount half_{0, 0};
};

inline LaneState state_of(const Lanes& L, int l, double balance, double balance_cents) {
    return LaneState{{balance, balance_cents}, {L.last[l], L.last_cents[l]},
                     {L.bet[l], L.bet_cents[l]}, L.counter[l], Flag(L.after_win[l])};
}

// Pass 2: the stake of every lane's spin and how its session ends, by the
// core's goes_on and stake in lockstep. A stake of nothing is placed like any
// other.
template <bool LaPartage>
void choose(const KernelSetup& k, Lanes& L) {
    // The setting's values as locals (the compiler then knows the lanes'
    // stores do not change them).
    const KernelSetup setup = k;
    const double max_spins = k.max_spins;
    for (int l = 0; l < W; ++l) {
        LaneRules<LaPartage> e(setup);
        LaneState s = state_of(L, l, L.balance[l], L.balance_cents[l]);
        core::Stop<Amount> stop;
        core::goes_on(e, s, stop, L.spins[l], max_spins);
        core::stake(e, s, stop);
        L.ending[l] = e.ending();
        L.bet[l] = s.bet.v;
        L.bet_cents[l] = s.bet.c;
        L.placed[l] = s.balance.v;
        L.placed_cents[l] = s.balance.c;
        if constexpr (LaPartage) L.steps[l] = L.counter[l] == 0 ? -1.0 : s.bet.n;
    }
}

// Pass 3, La Partage only: half of each stake, as round(0.5 * stake, 2).
void halves(const KernelSetup& k, Lanes& L) {
    for (int l = 0; l < W; ++l) {
        const double n = L.steps[l];
        if (n < 0) {
            L.half[l] = k.half_base;
            L.half_cents[l] = k.half_base_cents;
        } else if (n < static_cast<double>(k.half_steps)) {
            const auto i = static_cast<std::int64_t>(n);
            L.half[l] = k.half[i];
            L.half_cents[l] = k.half_cents[i];
        } else {  // a stake the table does not reach ends the session (see kernel_setup)
            L.half[l] = 0;
            L.half_cents[l] = 0;
        }
    }
}

// Pass 4: the spin settled on every lane that goes on, by the core's
// settlement, with the session's tallies and its controls.
template <bool LaPartage, std::uint32_t Pockets>
void settle_all(const KernelSetup& k, Lanes& L) {
    constexpr EvenShares shares = even_shares(Pockets);
    const KernelSetup setup = k;
    const double control_floor = k.control_floor, control_scale = k.control_scale;
    for (int l = 0; l < W; ++l) {
        LaneRules<LaPartage> e(setup);
        if constexpr (LaPartage) e.set_half({L.half[l], L.half_cents[l]});
        const bool goes_on = L.ending[l] == kGoesOn;
        const double pocket = L.pocket[l];
        LaneState s = state_of(L, l, L.placed[l], L.placed_cents[l]);
        // The controls: the balances the spin can leave, and the one it left.
        const Powers won = powers_of(core::won_balance(e, s).v, control_floor, control_scale);
        const Powers lost = powers_of(s.balance.v, control_floor, control_scale);
        SessionControls c;
        for (int j = 0; j < kControls; ++j) c.x[j] = L.x[j][l];
        if constexpr (LaPartage) {
            const Powers zero =
                powers_of(core::half_back(e, s).v, control_floor, control_scale);
            c.spin(won, lost, zero, e.wins(pocket), pocket == 0.0);
        } else {
            c.spin_even(won, lost, e.wins(pocket), shares);
        }
        core::settle(e, s, pocket);
        for (int j = 0; j < kControls; ++j) L.x[j][l] = pick(goes_on, c.x[j], L.x[j][l]);
        const double bet = s.bet.v;
        const bool larger = goes_on & (bet > L.max_stake[l]);
        L.max_stake_cents[l] = pick(larger, s.bet.c, L.max_stake_cents[l]);
        L.max_stake[l] = pick(larger, bet, L.max_stake[l]);
        L.laid[l] = pick(goes_on, L.laid[l] + bet, L.laid[l]);
        L.spins[l] = pick(goes_on, L.spins[l] + 1.0, L.spins[l]);
        L.balance[l] = pick(goes_on, s.balance.v, L.balance[l]);
        L.balance_cents[l] = pick(goes_on, s.balance.c, L.balance_cents[l]);
        L.last[l] = pick(goes_on, s.last_balance.v, L.last[l]);
        L.last_cents[l] = pick(goes_on, s.last_balance.c, L.last_cents[l]);
        L.counter[l] = pick(goes_on, s.counter, L.counter[l]);
        L.after_win[l] = pick(goes_on, s.after_win.v, L.after_win[l]);
    }
}

// Sessions [from, to) on a wheel of Pockets pockets (37 with La Partage).
template <bool LaPartage, std::uint32_t Pockets>
bool play_lanes(const KernelSetup& k, std::uint64_t from, std::uint64_t to, KernelOutcome* out) {
    static_assert(!LaPartage || Pockets == 37, "La Partage is a single-zero rule");
    Lanes L;
    std::uint64_t next = from;
    int active = 0;
    for (int l = 0; l < W; ++l) {
        if (next < to) {
            start_lane(k, L, l, next++);
            ++active;
        } else {
            start_lane(k, L, l, from);
            L.active[l] = false;
        }
    }
    std::uint64_t steps = 0;
    while (active > 0) {
        if (++steps % kStepsBetweenPolls == 0 && k.stop_requested != nullptr &&
            k.stop_requested()) [[unlikely]]
            return false;
        draw<Pockets>(L);
        choose<LaPartage>(k, L);
        if constexpr (LaPartage) halves(k, L);
        settle_all<LaPartage, Pockets>(k, L);
        for (int l = 0; l < W; ++l) {
            if (L.ending[l] == kGoesOn || !L.active[l]) continue;
            KernelOutcome& o = out[L.session[l] - from];
            o.balance = L.balance[l];
            o.balance_cents = L.balance_cents[l];
            o.laid = L.laid[l];
            o.max_stake = L.max_stake[l];
            o.max_stake_cents = L.max_stake_cents[l];
            o.spins = L.spins[l];
            o.ending = static_cast<int>(core::counted_ending(
                L.balance[l], k.target, static_cast<core::Ending>(static_cast<int>(L.ending[l]))));
            for (int c = 0; c < kControls; ++c) o.controls[c] = L.x[c][l];
            if (next < to) {
                start_lane(k, L, l, next++);
            } else {
                L.active[l] = false;
                --active;
            }
        }
    }
    return true;
}

}  // namespace

bool GP_KERNEL_NAME(const KernelSetup& k, std::uint64_t from, std::uint64_t to,
                    KernelOutcome* out) {
    if (k.la_partage) return play_lanes<true, 37>(k, from, to, out);
    if (k.pockets == 38) return play_lanes<false, 38>(k, from, to, out);
    return play_lanes<false, 37>(k, from, to, out);
}

}  // namespace odds
