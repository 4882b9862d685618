// One session of the progression on plain doubles, exactly as the strategy
// module's simulator computes it (the same operations in the same order, the
// same two-place rounding), with the live session's rules as options: any raise
// percentage and stake step, rounding down after a win, a table maximum, La
// Partage and a double-zero wheel. The rules are the progression's own (helpers/progression.hpp); this
// file gives them the engine's numbers, stake rounding and wheel.
//
// Amounts are ints or doubles of at most 2**36 in magnitude (checked when the
// rules are made), so every int the interpreter would compute is exact as a
// double and the double results equal the interpreter's in value.
#pragma once

#include "helpers/progression.hpp"
#include "helpers/step_rounding.hpp"     // the whole number of steps, on doubles
#include "helpers/two_place_rounding.hpp"  // the interpreter's round(x, 2), on doubles

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace odds {

// How a session ends. A session that reaches its target counts as Goal, whichever
// test stopped it.
using gp::progression::Ending;
using gp::progression::kEndings;

// round(x, 2) exactly as the interpreter gives it, for the engine's amounts
// (|x| <= 2**40, where the module's native rounding always answers).
inline double exact_round2(double x) noexcept {
    bool ok = false;
    return gp::round2_double(x, ok);
}

class CentsPool;

// The double nearest n / 100 for a whole n: one correctly rounded division,
// read from a table for the balances a session passes through. Copies share
// the table; outside it the division is made.
class Cents {
public:
    // The table of [low, high], at most kTable entries from low.
    void cover(double low, double high);
    // Settings made together (a ranking) share their tables: one from `pool`
    // that covers [low, high], else a wider one added to it, else (the pool
    // full) the pool's table that covers most of the range.
    void cover(double low, double high, CentsPool& pool);
    double operator()(std::int64_t n) const noexcept {
        const auto i = static_cast<std::uint64_t>(n - first_);
        if (i < size_) [[likely]]
            return data_[i];
        return static_cast<double>(n) / 100.0;
    }

    static constexpr std::int64_t kTable = std::int64_t{1} << 18;

private:
    friend class CentsPool;
    void use(const std::shared_ptr<const std::vector<double>>& table, std::int64_t table_first,
             std::int64_t first, std::int64_t size) noexcept;

    std::shared_ptr<const std::vector<double>> table_;
    const double* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::int64_t first_ = 0;
};

// The tables of the settings of one call, at most kTables of them (kTable
// entries each): what a ranking holds whatever its number of settings.
class CentsPool {
public:
    static constexpr std::size_t kTables = 8;

private:
    friend class Cents;
    struct Table {
        std::shared_ptr<const std::vector<double>> values;
        std::int64_t first;
    };
    std::vector<Table> tables_;
};

// round(x, 2), reading the double of a whole number of cents from the table.
inline double round2(double x, const Cents& cents) noexcept {
    return gp::round2(x, [&](std::int64_t n, double v) noexcept {
        if (n != 0) [[likely]]
            return cents(n);
        return std::copysign(0.0, v);
    });
}

// math.ceil(x / step) * step or math.floor(x / step) * step, as the module's
// stake rounding computes them for a float or small int step (|x / step| stays
// below 2**52, checked when the rules are made). `steps` receives the whole
// number of steps.
inline double to_step(double x, double step, bool up, std::int64_t& steps) noexcept {
    const double whole = gp::whole_steps(x / step, up);
    steps = static_cast<std::int64_t>(whole);
    return whole * step;
}

// What a setting asks for, as given.
struct Setting {
    double base_unit = 1;
    double initial_balance = 100;
    double goal = 10;
    double max_loss = 50;
    double percentage = 15;
    double step = 0.01;
    bool live_rounding = false;  // down after a win, up after a loss (else always up)
    double table_max = std::numeric_limits<double>::infinity();
    bool la_partage = false;
    // A session still going after this many spins is cut (Ending::SpinLimit).
    std::uint64_t max_spins = std::numeric_limits<std::uint64_t>::max();
    // The wheel's zeros: 1 (37 pockets) or 2 (38: 0 and 00, both losing an
    // even chance; La Partage is a single-zero rule).
    int zeros = 1;
};

// The session's fixed values, derived once from a setting.
struct Rules {
    double base;             // the first stake, round(base_unit, 2): also the cap's margin
    double start;            // round(initial_balance, 2)
    double floor;            // the progression's terms (gp::progression::terms_of)
    double target;
    double step;
    double after_loss;       // the factor after a loss
    double after_win;        // and after a win
    double table_max;
    bool has_table_max;
    bool live_rounding;
    bool la_partage;
    std::uint32_t pockets;   // the wheel's: 37, or 38 with 00 (pocket 37)
    Cents cents;
    // Every amount of the session stays within a few cents of a whole number of
    // cents, far below 2**30 cents, and the step is a whole number of cents
    // (step_cents): the two-place roundings of settle are then whole numbers
    // of cents computed exactly (see settle).
    bool whole_cents;
    std::int64_t step_cents;
    std::int64_t base_cents;
    std::uint64_t max_spins;

    double round2(double x) const noexcept { return odds::round2(x, cents); }
    double to_step(double x, bool up) const noexcept {
        std::int64_t steps;
        return odds::to_step(x, step, up, steps);
    }
    double to_step(double x, bool up, std::int64_t& steps) const noexcept {
        return odds::to_step(x, step, up, steps);
    }
    // The whole number of cents nearest a two-place amount.
    static std::int64_t cents_of(double x) noexcept {
        return static_cast<std::int64_t>(std::nearbyint(x * 100.0));
    }

    // nullptr when the setting can be played; otherwise why not. With a pool,
    // the cents table is shared with the pool's other settings.
    static const char* make(const Setting& s, Rules& out, CentsPool* pool = nullptr);
};

// An amount of a session and, where the rules keep whole cents, its whole
// number of cents: sums and differences of two-place amounts carry their cents
// exactly, so that their two-place rounding is read from the cents.
struct Money {
    double v = 0;
    std::int64_t c = 0;
};

inline Money money(double x) noexcept { return Money{x, Rules::cents_of(x)}; }

// A session's state at the top of a spin (helpers/progression.hpp): the balance,
// the high-water mark, the stake of the previous spin (the base stake before the
// first), the depth, and whether the last spin was won.
using State = gp::progression::State<Money>;

inline State start(const Rules& r) noexcept {
    return gp::progression::start(Money{r.start, Rules::cents_of(r.start)},
                                  Money{r.base, r.base_cents});
}

// A state made from its amounts alone.
inline State state_of(double balance, double last_balance, double bet, std::int64_t counter,
                      bool after_win) noexcept {
    return State{money(balance), money(last_balance), money(bet), counter, after_win};
}

// The progression on the engine's doubles: stakes rounded up (and, with live
// rounding, down after a win) to whole steps, pockets 0 to 36 and on a
// double-zero wheel 37 for 00 (the bet wins on 1 to 18), the settlement computed without a branch on the wheel. WholeCents:
// the rules keep whole cents (Rules::whole_cents), and the two-place roundings
// of sums of two-place amounts are read from their cents: the balance is
// within 1e-9 of its cents / 100 and the stake of its own, so balance - stake,
// computed in one rounding, is within 1e-8 of a whole number of cents, which is
// what round(balance - stake, 2) gives: the double nearest cents / 100, as the
// interpreter's rounding returns it. Likewise for placed + 2 * stake and for
// the high-water mark plus the base stake.
template <bool WholeCents>
class Engine {
public:
    static constexpr bool kRecomputes = false;
    static constexpr bool kBranchless = true;

    struct Twice {};

    explicit Engine(const Rules& r) noexcept : r_(r) {}

    static double value(double x) noexcept { return x; }
    static double value(const Money& x) noexcept { return x.v; }

    static Money add(const Money& a, const Money& b) noexcept { return {a.v + b.v, a.c + b.c}; }
    static Money sub(const Money& a, const Money& b) noexcept { return {a.v - b.v, a.c - b.c}; }
    static Money mul(Twice, const Money& b) noexcept { return {2.0 * b.v, 2 * b.c}; }
    static double mul(double f, const Money& b) noexcept { return f * b.v; }
    GP_PROGRESSION_STEP Money round2(const Money& x) const noexcept {
        if constexpr (WholeCents)
            return {r_.cents(x.c), x.c};
        else
            return round2(x.v);
    }
    GP_PROGRESSION_STEP Money round2(double x) const noexcept {
        const double rounded = r_.round2(x);
        return {rounded, WholeCents ? Rules::cents_of(rounded) : 0};
    }
    // The mark is always a two-place rounding's result, so rounding it again
    // gives it back.
    static const Money& rounded_again(const Money& x) noexcept { return x; }
    template <class A, class B>
    static bool lt(const A& a, const B& b) noexcept { return value(a) < value(b); }
    template <class A, class B>
    static bool le(const A& a, const B& b) noexcept { return value(a) <= value(b); }
    template <class A, class B>
    static bool gt(const A& a, const B& b) noexcept { return value(a) > value(b); }
    template <class A, class B>
    static bool ge(const A& a, const B& b) noexcept { return value(a) >= value(b); }
    static Twice two() noexcept { return {}; }
    static double half() noexcept { return 0.5; }
    static Money select(bool which, const Money& a, const Money& b) noexcept {
        return {which ? a.v : b.v, which ? a.c : b.c};
    }

    double floor() const noexcept { return r_.floor; }
    double target() const noexcept { return r_.target; }
    Money base() const noexcept { return {r_.base, r_.base_cents}; }
    Money base_stake() const noexcept { return {r_.base, r_.base_cents}; }
    double factor(bool after_win) const noexcept { return after_win ? r_.after_win : r_.after_loss; }
    bool has_table_max() const noexcept { return r_.has_table_max; }
    double table_max() const noexcept { return r_.table_max; }

    template <class X>
    bool round_stake(const X& x, bool after_win, Money& out) const noexcept {
        std::int64_t steps;
        const double stake = r_.to_step(value(x), !(r_.live_rounding && after_win), steps);
        out = {stake, WholeCents ? steps * r_.step_cents : 0};
        return true;
    }

    static void lay_base() noexcept {}
    static void lay(const Money&) noexcept {}
    static void won() noexcept {}
    static void lost() noexcept {}
    static bool wins(int pocket) noexcept { return static_cast<unsigned>(pocket - 1) < 18u; }
    bool partage(int pocket) const noexcept { return pocket == 0 && r_.la_partage; }

protected:
    const Rules& r_;
};

// The continue test with the previous stake, then the stake of this spin, its
// own stop tests and its debit. True with s.bet the stake placed and s.balance
// debited; false with the ending that stopped the session (s.bet then holds the
// stake that was not placed, when a new stake stopped it).
template <bool WholeCents>
inline bool choose_stake_on(const Rules& r, State& s, Ending& ending) noexcept {
    Engine<WholeCents> e(r);
    gp::progression::Stop<Money> stop;
    if (gp::progression::continues(e, s, stop) &&
        gp::progression::stake(e, s, stop) == gp::progression::Step::Go)
        return true;
    ending = stop.ending;
    return false;
}

inline bool choose_stake(const Rules& r, State& s, Ending& ending) noexcept {
    return r.whole_cents ? choose_stake_on<true>(r, s, ending)
                         : choose_stake_on<false>(r, s, ending);
}

// Settles the spin on `pocket` (one of the rules' wheel), the stake placed by
// choose_stake.
GP_PROGRESSION_STEP void settle(const Rules& r, State& s, int pocket) noexcept {
    if (r.whole_cents) [[likely]] {
        Engine<true> e(r);
        gp::progression::settle(e, s, pocket);
    } else {
        Engine<false> e(r);
        gp::progression::settle(e, s, pocket);
    }
}

// What one played session leaves.
struct Outcome {
    double balance = 0;
    double laid = 0;       // the sum of the stakes placed
    double max_stake = 0;  // the largest stake placed (0 when none)
    std::int64_t balance_cents = 0;    // with whole cents: the final balance in cents
    std::int64_t max_stake_cents = 0;  // and the largest stake
    std::uint64_t spins = 0;
    Ending ending = Ending::Goal;
    double stake_read = 0;  // the stake that the test which ended the session read

    // Counts the stake just placed: its spin, the sum laid and the largest stake.
    void placed(const Money& stake) noexcept {
        laid += stake.v;
        if (stake.v > max_stake) {
            max_stake = stake.v;
            max_stake_cents = stake.c;
        }
        ++spins;
    }
    // Records how the session ended: its final balance, and the ending and the
    // stake of the stop test (Goal whenever the balance reached the target).
    void ended(const Rules& r, const State& s, const gp::progression::Stop<Money>& stop) noexcept {
        balance = s.balance.v;
        balance_cents = s.balance.c;
        ending = gp::progression::counted_ending(s.balance.v, r.target, stop.ending);
        stake_read = stop.stake.v;
    }
};

// The session played by the engine: the rules' Engine with the pockets from
// next_pocket(), the outcome counted as stakes are placed, and after_spin(pocket,
// state) after each spin.
template <bool WholeCents, class NextPocket, class AfterSpin>
class Played : public Engine<WholeCents> {
public:
    Played(const Rules& r, NextPocket& next, AfterSpin& after, Outcome& o) noexcept
        : Engine<WholeCents>(r), next_(next), after_(after), o_(o) {}

    void placed(const State& s) noexcept { o_.placed(s.bet); }
    int pocket() { return next_(); }
    void settled(const State& s, int pocket) { after_(pocket, s); }

private:
    NextPocket& next_;
    AfterSpin& after_;
    Outcome& o_;
};

template <bool WholeCents, class NextPocket, class AfterSpin>
inline Outcome play_on(const Rules& r, NextPocket& next_pocket, AfterSpin& after_spin) {
    State s = start(r);
    Outcome o;
    Played<WholeCents, NextPocket, AfterSpin> e(r, next_pocket, after_spin, o);
    gp::progression::Stop<Money> stop;
    gp::progression::play(e, s, stop, r.max_spins);
    o.ended(r, s, stop);
    return o;
}

// Plays one session with pockets from next_pocket(); after each spin calls
// after_spin(pocket, state).
template <class NextPocket, class AfterSpin>
inline Outcome play(const Rules& r, NextPocket&& next_pocket, AfterSpin&& after_spin) {
    return r.whole_cents ? play_on<true>(r, next_pocket, after_spin)
                         : play_on<false>(r, next_pocket, after_spin);
}

template <class NextPocket>
inline Outcome play(const Rules& r, NextPocket&& next_pocket) {
    auto nothing = [](int, const State&) noexcept {};
    return play(r, next_pocket, nothing);
}

}  // namespace odds
