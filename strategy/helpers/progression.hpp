// The progression, written once: the stake rule and the settlement of a spin,
// shared by the live session, the simulator and the odds engine.
//
// A session's state is its balance, its high-water mark, the stake of its
// latest bet (the base stake before the first) and the depth of the
// progression. Each spin:
//
// 1. Continue test, on the previous stake: the balance less that stake stays at
//    or above the floor; the balance is below the target; and, where the table
//    has a maximum, that stake rounded to two places is within it.
// 2. The stake: at depth 0 the base stake. Deeper, the previous stake times the
//    factor of the last spin (the raise after a loss, its inverse after a win),
//    rounded to the table's step; if a win on it would lift the balance above
//    (high-water mark + base stake) rounded to two places, the stake is instead
//    what lifts it exactly there, rounded the same way. Such a stake is tested
//    before it is placed: the balance less it at or above the floor, and within
//    the table's maximum.
// 3. The stake is placed: the balance less it, rounded to two places. A stake of
//    nothing is placed like any other.
// 4. Settlement. A win adds twice the stake (rounded to two places); a balance
//    at or above the mark becomes the mark and the depth goes back to 0;
//    otherwise the depth goes down by one (never below 0). A loss adds one to
//    the depth; a zero on a La Partage table gives half the stake back (that
//    half rounded to two places, the balance not rounded again).
//
// What varies is given by an Env, a policy object whose members the core calls:
//
// - the number type N and its arithmetic: add, sub, mul, round2 (the
//   interpreter's round(x, 2)), rounded_again (round2 of a value that is already
//   a two-place result), the comparisons lt, le, gt, ge; the constants two()
//   and half(); mixed types are the Env's business (mul may answer another type
//   that round2 or round_stake accepts);
// - the session's terms: floor(), target(), base() (the base stake as the cap's
//   margin), base_stake() (the stake of a round at depth 0), factor(after_win),
//   has_table_max() and table_max();
// - the stake rounding: round_stake(x, after_win, out), false when the Env
//   hands the session over (the state is then as at the start of the spin);
// - the wheel: wins(pocket), partage(pocket);
// - what the Env does around the rule: lay_base() before a stake at depth 0 is
//   chosen, lay(stake) before a chosen stake is debited, won() and lost() at the
//   start of a settlement (after the depth moved, for a loss);
// - static constexpr bool kRecomputes: each value is computed again at each use,
//   as the live session's own code does (its numbers may be any objects), rather
//   than once;
// - static constexpr bool kBranchless: the settlement computes both outcomes and
//   keeps one, selecting with select(win, a, b) (the engine's loop must not
//   branch on the wheel);
// - optionally static constexpr bool kSelectsCap: a scaled stake's second
//   rounding takes the capped or the raised stake by select(capped, a, b),
//   both computed, instead of branching to one of two roundings (the
//   simulator's doubles: the cap test waits for the first rounding, and a
//   branch on it is anybody's guess). For number types whose operations run no
//   code of anyone's;
// - optionally static constexpr bool kLockstep: the steps never return early
//   and never branch on the session's values, so that many sessions can run
//   them side by side in vector registers (the engine's lockstep kernel). Every
//   test and both stakes are computed; the Env keeps the first test that
//   stopped the session (stop_if(test, ending), in the rules' order), the stake
//   at depth 0 or the scaled one is kept by select, and so is each outcome of
//   the settlement (a scaled stake's two roundings are both made, side by
//   side, and one kept). Implies kBranchless, and an Env that always has a
//   table maximum (an infinite one when the table has none).
//
// The state's depth and last-spin flag are of the Env's choosing too (State's
// D and F): the lockstep kernel keeps them as doubles, like its amounts, so
// that every lane's value is of one width.
//
// The file is compiled into kernels for several instruction sets; its code is
// in a namespace named by the instruction set (helpers/instruction_set.hpp).
#pragma once

#include "helpers/instruction_set.hpp"

#include <cstdint>
#include <limits>

// The steps are inlined into the caller's loop: the engine's spin is a few
// nanoseconds, and a call per step would be a good share of it.
#if defined(_MSC_VER) && !defined(__clang__)
#define GP_PROGRESSION_STEP __forceinline
#else
#define GP_PROGRESSION_STEP inline __attribute__((always_inline))
#endif


namespace gp::progression {
inline namespace GP_ISA_NAMESPACE {

// How a session ended: the test that stopped it.
enum class Ending : int {
    Goal = 0,        // the balance reached the target
    LossLimit = 1,   // the previous or the new stake would take the balance below the floor
    TableLimit = 2,  // the stake is above the table's maximum
    SpinLimit = 3,   // cut after the most spins the caller allows
};
inline constexpr int kEndings = 4;

// Whether a session that ended reached its goal: its balance at or above the
// target, whichever test stopped it.
template <class B, class T>
constexpr bool reached_target(const B& balance, const T& target) {
    return balance >= target;
}

// How a session that `stopped` counts: a session whose balance reached the
// target counts as reaching it, whichever test stopped it.
template <class B, class T>
constexpr Ending counted_ending(const B& balance, const T& target, Ending stopped) {
    return reached_target(balance, target) ? Ending::Goal : stopped;
}

// The session's terms from its amounts and raise percentage, each written once
// over the caller's arithmetic `a` (add, sub, mul, div, of_int, round2 of its
// number type): a caller that computes a term where it uses it (the live
// session, at every use) calls that term's function; terms_of gives them all.
//
// The floor: the balance less the loss limit.
template <class A, class N>
N floor_of(const A& a, const N& initial_balance, const N& max_loss) {
    return a.sub(initial_balance, max_loss);
}
// The target: the balance plus the goal.
template <class A, class N>
N target_of(const A& a, const N& initial_balance, const N& goal) {
    return a.add(initial_balance, goal);
}
// The stake at depth 0: the base unit rounded to two places.
template <class A, class N>
N first_stake_of(const A& a, const N& base_unit) {
    return a.round2(base_unit);
}
// The factor of the next stake, 1 + percentage / 100: the raise percentage
// after a loss, the shrink (shrink_of) after a win.
template <class A, class N>
N factor_of(const A& a, const N& percentage) {
    return a.add(a.of_int(1), a.div(percentage, a.of_int(100)));
}
// The percentage that undoes one raise of `percentage`:
// -100 * (percentage / (100 + percentage)).
template <class A, class N>
N shrink_of(const A& a, const N& percentage) {
    return a.mul(a.of_int(-100), a.div(percentage, a.add(a.of_int(100), percentage)));
}

// The factors of the next stake of a session whose percentage stays fixed:
// the raise after a loss, and after a win the factor of the shrink.
template <class N>
struct Factors {
    N after_loss, after_win;
};

template <class A, class N>
Factors<N> factors_of(const A& a, const N& percentage) {
    return Factors<N>{factor_of(a, percentage), factor_of(a, shrink_of(a, percentage))};
}

template <class N>
struct Terms {
    N floor, target, first_stake;
    N after_loss, after_win;  // the factors of the next stake
};

template <class A, class N>
Terms<N> terms_of(const A& a, const N& initial_balance, const N& goal, const N& max_loss,
                  const N& base_unit, const N& percentage) {
    const N floor = floor_of(a, initial_balance, max_loss);
    const N target = target_of(a, initial_balance, goal);
    const N first_stake = first_stake_of(a, base_unit);
    const Factors<N> factors = factors_of(a, percentage);
    return Terms<N>{floor, target, first_stake, factors.after_loss, factors.after_win};
}

template <class N, class D = std::int64_t, class F = bool>
struct State {
    N balance;
    N last_balance;  // the high-water mark
    N bet;           // the stake of the latest bet; before the first, the base stake
    D counter = 0;   // the depth of the progression
    F after_win = false;  // the last spin was won: the next stake shrinks
};

// Why a session ended, and the stake the failing test read (the previous stake
// for the continue test, the new one for the test before placing).
template <class N>
struct Stop {
    Ending ending = Ending::Goal;
    N stake{};
    bool new_stake = false;
};

template <class N>
State<N> start(const N& balance, const N& base_stake) {
    return State<N>{balance, balance, base_stake, 0, false};
}

enum class Step { Go, Stopped, HandedOver };

template <class Env>
constexpr bool lockstep() {
    if constexpr (requires { Env::kLockstep; })
        return Env::kLockstep;
    else
        return false;
}

template <class Env>
constexpr bool selects_cap() {
    if constexpr (requires { Env::kSelectsCap; })
        return Env::kSelectsCap;
    else
        return false;
}

template <class Env>
constexpr bool branchless() {
    return lockstep<Env>() || Env::kBranchless;
}

// A stop test's verdict: true when `test` stopped the session (stop then says
// how) and the step returns. In lockstep the step goes on: the Env keeps the
// first test that stopped the session.
template <class Env, class N>
GP_PROGRESSION_STEP bool stopped(Env& e, bool test, Stop<N>& stop, Ending ending, const N& stake,
                                 bool new_stake) {
    if constexpr (lockstep<Env>()) {
        e.stop_if(test, ending);
        return false;
    } else {
        if (!test) return false;
        stop = {ending, stake, new_stake};
        return true;
    }
}

// 1. The continue test on the previous stake.
template <class Env, class N, class D, class F>
GP_PROGRESSION_STEP bool continues(Env& e, const State<N, D, F>& s, Stop<N>& stop) {
    const auto after = e.sub(s.balance, s.bet);
    if (stopped(e, !e.ge(after, e.floor()), stop, Ending::LossLimit, s.bet, false)) return false;
    if (stopped(e, !e.lt(s.balance, e.target()), stop, Ending::Goal, s.bet, false)) return false;
    if (e.has_table_max() &&
        stopped(e, !e.le(e.round2(s.bet), e.table_max()), stop, Ending::TableLimit, s.bet, false))
        return false;
    return true;
}

// 1 and the spin limit: whether the session plays its spin number `spins`
// (from 0) when it may play `max_spins`.
template <class Env, class N, class D, class F, class Count>
GP_PROGRESSION_STEP bool goes_on(Env& e, const State<N, D, F>& s, Stop<N>& stop, const Count& spins,
                                 const Count& max_spins) {
    if (!continues(e, s, stop)) return false;
    if (stopped(e, spins >= max_spins, stop, Ending::SpinLimit, s.bet, false)) [[unlikely]]
        return false;
    return true;
}

// 2. The scaled stake (depth above 0) into `bet`; false when the Env hands the
// session over.
template <class Env, class N, class D, class F>
GP_PROGRESSION_STEP bool scaled_stake(Env& e, const State<N, D, F>& s, N& bet) {
    const auto raising = e.mul(e.factor(s.after_win), s.bet);
    N raised;
    if (!e.round_stake(raising, s.after_win, raised)) return false;
    const auto mark = e.add(s.last_balance, e.base());
    // No stake lifts a win above the high-water mark plus one base stake.
    const bool capped = e.gt(e.add(s.balance, raised), e.round2(mark));
    if constexpr (lockstep<Env>()) {
        // Both stakes rounded side by side, one kept.
        N capped_bet;
        e.round_stake(e.sub(mark, s.balance), s.after_win, capped_bet);
        bet = e.select(capped, capped_bet, raised);
        return true;
    } else if constexpr (selects_cap<Env>()) {
        // Not capped, the raised stake is rounded again, as without kRecomputes.
        static_assert(!Env::kRecomputes, "kSelectsCap rounds the raised stake again");
        return e.round_stake(e.select(capped, e.sub(mark, s.balance), raising), s.after_win, bet);
    } else if (capped) {
        return e.round_stake(e.sub(mark, s.balance), s.after_win, bet);
    } else if constexpr (Env::kRecomputes) {
        return e.round_stake(e.mul(e.factor(s.after_win), s.bet), s.after_win, bet);
    } else {
        return e.round_stake(raising, s.after_win, bet);
    }
}

// 2 and 3. Chooses the stake, tests a scaled one, lays it and debits it.
template <class Env, class N, class D, class F>
GP_PROGRESSION_STEP Step stake(Env& e, State<N, D, F>& s, Stop<N>& stop) {
    if constexpr (lockstep<Env>()) {
        // Both stakes, the one of depth 0 kept by select; a scaled stake's
        // tests count only where it is the one placed.
        const bool base_round = s.counter == 0;
        N bet;
        scaled_stake(e, s, bet);
        const auto after = e.sub(s.balance, bet);
        stopped(e, !base_round & e.lt(after, e.floor()), stop, Ending::LossLimit, bet, true);
        stopped(e, !base_round & e.gt(e.round2(bet), e.table_max()), stop, Ending::TableLimit, bet,
                true);
        s.bet = e.select(base_round, e.base_stake(), bet);
        s.balance = e.round2(e.sub(s.balance, s.bet));
        return Step::Go;
    } else {
        if (s.counter == 0) {
            e.lay_base();
            s.bet = e.base_stake();
            s.balance = e.round2(e.sub(s.balance, s.bet));
            return Step::Go;
        }
        N bet;
        if (!scaled_stake(e, s, bet)) return Step::HandedOver;
        s.bet = bet;
        const auto after = e.sub(s.balance, s.bet);
        if (stopped(e, e.lt(after, e.floor()), stop, Ending::LossLimit, s.bet, true))
            return Step::Stopped;
        if (e.has_table_max() &&
            stopped(e, e.gt(e.round2(s.bet), e.table_max()), stop, Ending::TableLimit, s.bet, true))
            return Step::Stopped;
        e.lay(s.bet);
        if constexpr (Env::kRecomputes)
            s.balance = e.round2(e.sub(s.balance, s.bet));
        else
            s.balance = e.round2(after);
        return Step::Go;
    }
}

// The depth after a win that did (high) or did not reach the mark.
template <class D>
GP_PROGRESSION_STEP D depth_after_win(const D& counter, bool high) noexcept {
    return high ? D(0) : (counter > 0 ? counter - 1 : D(0));
}

// The balance a win on the placed stake leaves: twice the stake added, rounded
// to two places.
template <class Env, class N, class D, class F>
GP_PROGRESSION_STEP N won_balance(Env& e, const State<N, D, F>& s) {
    return e.round2(e.add(s.balance, e.mul(e.two(), s.bet)));
}

// The balance a zero on a La Partage table leaves: half the placed stake back
// (that half rounded to two places, the balance not rounded again).
template <class Env, class N, class D, class F>
GP_PROGRESSION_STEP N half_back(Env& e, const State<N, D, F>& s) {
    return e.add(s.balance, e.round2(e.mul(e.half(), s.bet)));
}

// Whether a balance a win left reaches the high-water mark.
template <class Env, class N, class D, class F>
GP_PROGRESSION_STEP bool reaches_mark(Env& e, const N& won, const State<N, D, F>& s) {
    return e.ge(won, e.rounded_again(s.last_balance));
}

// 4. Settles the spin on `pocket`, the stake already debited.
template <class Env, class N, class D, class F, class Pocket>
GP_PROGRESSION_STEP void settle(Env& e, State<N, D, F>& s, const Pocket& pocket) {
    const bool win = e.wins(pocket);
    if constexpr (branchless<Env>()) {
        const N won = won_balance(e, s);
        const bool high = win & reaches_mark(e, won, s);
        const D won_depth = depth_after_win(s.counter, high);
        if constexpr (lockstep<Env>()) {
            const N back = half_back(e, s);
            s.balance = e.select(win, won, e.select(!win & e.partage(pocket), back, s.balance));
        } else {
            s.balance = e.select(win, won, s.balance);
        }
        s.last_balance = e.select(high, won, s.last_balance);
        s.counter = win ? won_depth : s.counter + 1;
        s.after_win = win;
        if constexpr (!lockstep<Env>()) {
            if (!win && e.partage(pocket)) [[unlikely]]
                s.balance = half_back(e, s);
        }
    } else if (win) {
        e.won();
        s.after_win = true;
        s.balance = won_balance(e, s);
        const bool high = reaches_mark(e, s.balance, s);
        if (high) s.last_balance = s.balance;
        s.counter = depth_after_win(s.counter, high);
    } else {
        ++s.counter;
        s.after_win = false;
        e.lost();
        if (e.partage(pocket)) s.balance = half_back(e, s);
    }
}

// A whole session with pockets from e.pocket(), cut after `max_spins` spins;
// e.placed(state) runs after each stake is placed, e.settled(state, pocket)
// after each spin. Answers how it ended; Step::HandedOver leaves the state as at
// the start of the spin that was handed over.
template <class Env, class N>
Step play(Env& e, State<N>& s, Stop<N>& stop,
          std::uint64_t max_spins = std::numeric_limits<std::uint64_t>::max()) {
    for (std::uint64_t spins = 0;; ++spins) {
        if (!goes_on(e, s, stop, spins, max_spins)) return Step::Stopped;
        const Step step = stake(e, s, stop);
        if (step != Step::Go) return step;
        e.placed(s);
        const auto pocket = e.pocket();
        settle(e, s, pocket);
        e.settled(s, pocket);
    }
}

}  // namespace GP_ISA_NAMESPACE
}  // namespace gp::progression
