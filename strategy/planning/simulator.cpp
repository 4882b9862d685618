// One simulated session of the progression on the fixed model: 37 pockets, the
// bet wins on 1 to 18, a 15 percent raise after a loss and the inverse shrink
// after a win, stakes rounded up on the "BCGame" table.
//
// The spins are the progression's (helpers/progression.hpp), played in one of
// two number representations:
//
// - Amount, the interpreter's numbers (any int, float or other number, each
//   operation computed natively where that gives the interpreter's result);
// - native::Number, a plain double with a mark that it stands for an int, for
//   the usual sessions of ints and floats.
//
// The hand-off between the two. A session whose amounts are ints or doubles of
// at most 2**40 starts on doubles. A stake is placed only above the floor and
// the balance stays below the target before each spin, so every int such a
// session makes stays below 2**53, and the doubles compute each int exactly, as
// the interpreter does. Only a stake rounding can answer with a number that the
// doubles cannot carry (another type, or an int beyond 2**48); the session is
// then handed back, at the start of that spin, to the spins on amounts, which
// play the spin again from its start with the roundings already answered
// (Replay), so that nothing is asked of the host twice.
#include "capi/calls.hpp"
#include "frame/code_placement.hpp"
#include "frame/exported.hpp"
#include "frame/kept_lookup.hpp"
#include "helpers/amount.hpp"
#include "helpers/base_unit_eligibility.hpp"
#include "helpers/progression.hpp"
#include "helpers/stake_rounding.hpp"
#include "planning/planning.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace gp {

namespace {

constexpr const char* kAmountNames[] = {"base_unit", "initial_balance", "goal", "max_loss"};

bool finite_amount(PyObject* amount) {
    return !PyFloat_Check(amount) || std::isfinite(PyFloat_AS_DOUBLE(amount));
}

bool positive(const Amount& amount) { return gt(amount, Amount::of_int(0)); }

bool moves_balance(const Amount& balance, const Amount& stake) {
    return eligibility::moves_balance<AmountArithmetic>(balance, stake);
}

// A session that could never end is refused before it spins: a non-finite
// amount keeps the balance on the same side of the target or the floor forever,
// and a stake of 0.00 or less never moves the balance towards either.
void check_amounts(const SessionAmounts& a) {
    PyObject* const amounts[] = {a.base_unit, a.initial_balance, a.goal, a.max_loss};
    for (int i = 0; i < 4; ++i) {
        if (!finite_amount(amounts[i])) {
            PyErr_Format(PyExc_ValueError, "%s must be a finite amount, not %R",
                         kAmountNames[i], amounts[i]);
            raise_current();
        }
    }
}

}  // namespace

const PlanningTexts& planning_texts() {
    return constant_texts<PlanningTexts>([](PlanningTexts& t, InternedTexts& make) {
        GP_PLANNING_TEXTS(GP_MAKE_TEXT)
        GP_PLANNING_NUMBERS(GP_MAKE_NUMBER)
        constexpr Py_ssize_t kPockets = 37;
        Ref pockets = Ref::steal(PyTuple_New(kPockets));
        for (Py_ssize_t i = 0; i < kPockets; ++i)
            PyTuple_SET_ITEM(pockets.get(), i, integer(i).release());
        t.pockets = make.keep(std::move(pockets));
    });
}

namespace {

// random.choice over the 37 pockets, through the module's `random`.
Ref spin(const Module& m, const PlanningTexts& texts) {
    static KeptLookup random_global, choice_attribute;
    const Ref choice =
        choice_attribute.attribute(random_global.owner(m, m.state().random), texts.choice);
    return call(choice.get(), {texts.pockets});
}

// 1 <= pocket <= 18
bool wins(PyObject* pocket, const PlanningTexts& texts) {
    if (PyLong_CheckExact(pocket)) {
        const auto* number = reinterpret_cast<const PyLongObject*>(pocket);
        if (PyUnstable_Long_IsCompact(number)) {
            const Py_ssize_t v = PyUnstable_Long_CompactValue(number);
            return v >= 1 && v <= 18;
        }
        return false;  // beyond a machine word
    }
    return check(PyObject_RichCompareBool(texts.lowest_win, pocket, Py_LE)) != 0 &&
           check(PyObject_RichCompareBool(pocket, texts.highest_win, Py_LE)) != 0;
}

namespace native {

constexpr double kStartLimit = 0x1p40;
constexpr double kIntLimit = 0x1p48;

struct Number {
    double v = 0.0;
    bool is_int = false;
};

inline Number add(Number a, Number b) { return {a.v + b.v, a.is_int && b.is_int}; }
inline Number subtract(Number a, Number b) { return {a.v - b.v, a.is_int && b.is_int}; }
inline Number multiply(Number a, Number b) { return {a.v * b.v, a.is_int && b.is_int}; }

// round(x, 2) where the whole-cents variant does not answer: the exact
// rounding, or the builtin's beyond 2**40.
GP_OUT_OF_LINE double round2_exactly(double x) {
    bool ok = false;
    const double r = round2_double(x, ok);
    if (ok) return r;
    return gp::round2(Amount::of_double(x)).as_double();
}

// round(x, 2) of a float: one copy for every rounding of the spin.
GP_NOT_INLINED double round2_float(double x) {
    double rounded;
    if (round2_nearest_cents(x, rounded)) [[likely]]
        return rounded;
    return round2_exactly(x);
}

inline Number round2(Number x) {
    if (x.is_int) return x;
    return {round2_float(x.v), false};
}

// The arithmetic of Numbers as the progression calls it.
struct Arithmetic {
    static Number add(Number a, Number b) { return native::add(a, b); }
    static Number sub(Number a, Number b) { return native::subtract(a, b); }
    static Number mul(Number a, Number b) { return native::multiply(a, b); }
    static Number round2(Number x) { return native::round2(x); }
    // The mark is already rounded to two places; rounding it again gives it back.
    static Number rounded_again(Number x) { return x; }
    static bool lt(Number a, Number b) { return a.v < b.v; }
    static bool le(Number a, Number b) { return a.v <= b.v; }
    static bool gt(Number a, Number b) { return a.v > b.v; }
    static bool ge(Number a, Number b) { return a.v >= b.v; }
    static Number two() { return {2.0, true}; }
    static Number half() { return {0.5, false}; }
    static Number select(bool which, Number a, Number b) {
        return {which ? a.v : b.v, which ? a.is_int : b.is_int};
    }
};

// The amount as a Number, when it is an int or a float the doubles can carry.
inline bool from_amount(const Amount& a, Number& out) {
    if (a.is_float()) {
        out = {a.as_double(), false};
        return true;
    }
    if (a.is_int() && std::fabs(a.as_double()) <= kIntLimit) {
        out = {a.as_double(), true};
        return true;
    }
    return false;
}

inline bool starts_native(const Amount& a, Number& out) {
    return from_amount(a, out) && std::fabs(out.v) <= kStartLimit;
}

inline Amount as_amount(Number x) {
    return x.is_int ? Amount::of_int(static_cast<std::int64_t>(x.v)) : Amount::of_double(x.v);
}

}  // namespace native

// The session's fixed values, in the representation R.
template <class R>
struct Terms {
    R initial_balance;
    R goal;
    R max_loss;
    R initial_base_unit;
    R after_loss;  // 1 + 15 / 100: the factor of the raise after a loss
    R after_win;   // 1 + (-100 * (15 / (100 + 15))) / 100: the shrink after a win
};

// The stake roundings of the spin a session is handed over at (at most the two
// of one spin), answered again when the spins on amounts play that spin.
class Replay {
public:
    void keep(Amount answer) { kept_[count_++] = std::move(answer); }
    template <class Ask>
    Amount next_or(Ask&& ask) {
        if (next_ < count_) [[unlikely]]
            return std::move(kept_[next_++]);
        return ask();
    }

private:
    Amount kept_[2];
    std::size_t count_ = 0;
    std::size_t next_ = 0;
};

// round_number(x, "BCGame", "BCGame Roulette", "$", "Up") through the module's
// global: one copy for every stake the sessions round.
GP_NOT_INLINED Amount round_up(const Module& m, const PlanningTexts& t, const Amount& x) {
    return round_stake(m, x, t.fixed_casino, t.fixed_table, t.fixed_currency, Direction::Up);
}

// What a simulated session is in either representation N: the fixed model's
// terms (`t`), stakes always rounded up on the "BCGame" table, pockets from
// random.choice, no table maximum and no La Partage, nothing laid or recorded.
template <class N>
class FixedModel {
public:
    static constexpr bool kRecomputes = false;
    static constexpr bool kBranchless = false;

    FixedModel(const Module& m, const Terms<N>& t, Replay& replay)
        : m_(m), texts_(planning_texts()), t_(t), replay_(replay) {}

    const N& base() const { return t_.initial_base_unit; }
    const N& base_stake() const { return t_.initial_base_unit; }
    const N& factor(bool after_win) const { return after_win ? t_.after_win : t_.after_loss; }
    static constexpr bool has_table_max() { return false; }
    static N table_max() { return N{}; }

    void lay_base() const noexcept {}
    void lay(const N&) const noexcept {}
    void placed(const progression::State<N>&) const noexcept {}
    Ref pocket() const { return spin(m_, texts_); }
    bool wins(const Ref& pocket) const { return gp::wins(pocket.get(), texts_); }
    static constexpr bool partage(const Ref&) { return false; }
    void won() const noexcept {}
    void lost() const noexcept {}
    void settled(const progression::State<N>&, const Ref&) const noexcept {}

protected:
    const Module& m_;
    const PlanningTexts& texts_;
    const Terms<N>& t_;
    Replay& replay_;
};

// The session on amounts. The spin a session was handed over at is played
// again with the roundings it already asked (`replay`).
class OnAmounts : public AmountArithmetic, public FixedModel<Amount> {
public:
    using FixedModel::FixedModel;

    // The floor and the target, each computed where the session first needs it.
    const Amount& floor() {
        if (!floor_) floor_ = progression::floor_of(*this, t_.initial_balance, t_.max_loss);
        return *floor_;
    }
    const Amount& target() {
        if (!target_) target_ = progression::target_of(*this, t_.initial_balance, t_.goal);
        return *target_;
    }
    bool round_stake(const Amount& x, bool, Amount& out) {
        out = replay_.next_or([&] { return round_up(m_, texts_, x); });
        return true;
    }

private:
    std::optional<Amount> floor_;
    std::optional<Amount> target_;
};

// The same session on doubles. Its floor and target are computed at once (the
// doubles run no code of anyone's). A stake rounding that answers with a number
// the doubles cannot carry hands the session over: the raised stake's rounding
// is kept until the chosen stake's comes, so that the spins on amounts can
// play that spin again from its start.
class OnDoubles : public native::Arithmetic, public FixedModel<native::Number> {
    using Number = native::Number;

public:
    static constexpr bool kSelectsCap = true;

    OnDoubles(const Module& m, const Terms<Number>& t, Replay& replay)
        : FixedModel(m, t, replay),
          floor_(progression::floor_of(*this, t.initial_balance, t.max_loss)),
          target_(progression::target_of(*this, t.initial_balance, t.goal)),
          factors_{t.after_loss, t.after_win} {}

    const Number& floor() const { return floor_; }
    const Number& target() const { return target_; }
    // Read, not branched to: the last spin's outcome is anybody's guess.
    const Number& factor(bool after_win) const { return factors_[after_win ? 1 : 0]; }

    bool round_stake(const Number& x, bool, Number& out) { return round_up(x, out); }

private:
    // round_number(x, "BCGame", "BCGame Roulette", "$", "Up") through the
    // module's global, for both of a spin's roundings: an answer that is a float,
    // or an int the doubles carry, is `out`; any other hands the session over.
    GP_NOT_INLINED bool round_up(Number x, Number& out) {
        AnswerOnDoubles r;
        const bool on_doubles =
            gp::round_stake(m_, x.v, x.is_int, texts_.fixed_casino, texts_.fixed_table,
                            texts_.fixed_currency, Direction::Up, r);
        out = {r.rounded, r.int_answer};
        if (on_doubles && (!out.is_int || std::fabs(out.v) <= native::kIntLimit)) [[likely]] {
            first_ = !first_;
            first_answer_ = out;
            return true;
        }
        return answered_otherwise(on_doubles, std::move(r.other), out);
    }

    // An answer read on doubles that is an int beyond what they carry, or one
    // the rounding gave as the interpreter's number: taken if the doubles carry
    // it; otherwise the answers the spins on amounts take again are kept (the
    // raised stake's when the chosen stake's rounding is the one that hands
    // over, then that one).
    GP_OUT_OF_LINE bool answered_otherwise(bool on_doubles, Amount other, Number& out) {
        if (on_doubles) {
            other = Amount::of_int(static_cast<std::int64_t>(out.v));
        } else if (native::from_amount(other, out)) {
            first_ = !first_;
            first_answer_ = out;
            return true;
        }
        if (first_) replay_.keep(native::as_amount(first_answer_));
        replay_.keep(std::move(other));
        return false;
    }

    Number floor_;
    Number target_;
    Number factors_[2];  // after a loss, after a win
    bool first_ = false;  // the latest rounding was the first of its spin
    Number first_answer_;
};

}  // namespace

bool play_session(const Module& m, const SessionAmounts& amounts) {
    check_amounts(amounts);
    const Amount base_unit = Amount::of(amounts.base_unit);
    const AmountArithmetic a;
    const auto factors = progression::factors_of(a, Amount::of_int(15));
    Terms<Amount> t{Amount::of(amounts.initial_balance),
                    Amount::of(amounts.goal),
                    Amount::of(amounts.max_loss),
                    Amount{},
                    factors.after_loss,
                    factors.after_win};
    progression::State<Amount> s;
    s.balance = round2(t.initial_balance);
    s.last_balance = round2(t.initial_balance);
    t.initial_base_unit = progression::first_stake_of(a, base_unit);
    s.bet = progression::first_stake_of(a, base_unit);
    if (!positive(t.initial_base_unit)) {
        PyErr_Format(PyExc_ValueError,
                     "base_unit must round to a stake of at least 0.01, not %R", amounts.base_unit);
        raise_current();
    }
    if (!moves_balance(s.balance, t.initial_base_unit)) {
        PyErr_Format(PyExc_ValueError,
                     "a stake of %R is too small to change a balance of %R: the session could "
                     "never end",
                     t.initial_base_unit.box(), s.balance.box());
        raise_current();
    }

    Replay replay;
    progression::Stop<Amount> stop;
    Terms<native::Number> nt;
    progression::State<native::Number> ns;
    if (native::starts_native(t.initial_balance, nt.initial_balance) &&
        native::starts_native(t.goal, nt.goal) && native::starts_native(t.max_loss, nt.max_loss) &&
        native::starts_native(t.initial_base_unit, nt.initial_base_unit) &&
        native::starts_native(s.balance, ns.balance)) {
        nt.after_loss = {t.after_loss.as_double(), false};
        nt.after_win = {t.after_win.as_double(), false};
        ns.last_balance = ns.balance;
        ns.bet = nt.initial_base_unit;
        OnDoubles on_doubles(m, nt, replay);
        progression::Stop<native::Number> native_stop;
        if (progression::play(on_doubles, ns, native_stop) == progression::Step::Stopped)
            return native::Arithmetic::ge(ns.balance, on_doubles.target());
        s.balance = native::as_amount(ns.balance);
        s.last_balance = native::as_amount(ns.last_balance);
        s.bet = native::as_amount(ns.bet);
        s.counter = ns.counter;
        s.after_win = ns.after_win;
    }
    OnAmounts on_amounts(m, t, replay);
    progression::play(on_amounts, s, stop);
    return ge(s.balance, on_amounts.target());
}

Ref graded_progression_simulator(const Module& module, PyObject* base_unit,
                                 PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    const bool reached = play_session(module, {base_unit, initial_balance, goal, max_loss});
    return Ref::borrow(reached ? planning_texts().yes : planning_texts().no);
}

}  // namespace gp
