// One simulated session of the progression on the fixed model: 37 pockets, the
// bet wins on 1 to 18, a 15 percent raise after a loss and the inverse shrink
// after a win, stakes rounded up on the "BCGame" table.
#include "frame/exported.hpp"
#include "frame/host.hpp"
#include "frame/watched_lookups.hpp"
#include "planning/native_draw.hpp"
#include "planning/planning.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

namespace gp {

PlanningNames PlanningNames::make() {
    PlanningNames n{
        RoundingNames::make(), intern("round_number"), intern("random"), intern("choice"),
        intern("Graded_Progression_Simulator"), intern("print"), intern("max"),
        intern("BCGame"), intern("BCGame Roulette"), intern("$"), intern("Up"), intern("yes"),
        intern("no"), integer(1), integer(18), Ref{},
    };
    constexpr Py_ssize_t kPockets = 37;
    n.pockets = Ref::steal(PyTuple_New(kPockets));
    for (Py_ssize_t i = 0; i < kPockets; ++i)
        PyTuple_SET_ITEM(n.pockets.get(), i, integer(i).release());
    return n;
}

namespace {

constexpr const char* kAmountNames[] = {"base_unit", "initial_balance", "goal", "max_loss"};

bool finite_amount(PyObject* amount) {
    return !PyFloat_Check(amount) || std::isfinite(PyFloat_AS_DOUBLE(amount));
}

bool positive(const Amount& amount) { return gt(amount, Amount::of_int(0)); }

// A session that could never end is refused before it spins: a non-finite
// amount keeps the balance on the same side of the target or the floor forever,
// and a stake of 0.00 or less never moves the balance towards either.
void check_amounts(PyObject* const* amounts) {
    for (int i = 0; i < 4; ++i) {
        if (!finite_amount(amounts[i])) {
            PyErr_Format(PyExc_ValueError, "%s must be a finite amount, not %R",
                         kAmountNames[i], amounts[i]);
            raise_current();
        }
    }
}

// round_number(x, "BCGame", "BCGame Roulette", "$", "Up") through the name bound
// in the module; the module's own rounding is run directly.
Amount round_up(PyObject* module, const PlanningNames& n, const Amount& x) {
    Ref rounding = watched_global(module, n.round_number.get(), Watched::RoundNumber);
    if (is_exported(rounding.get(), Exported::RoundNumber)) {
        return round_to_step(own_module(rounding.get()), n.rounding, x, n.casino.get(),
                             n.table.get(), n.currency.get(), Direction::Up);
    }
    PyObject* args[] = {x.box(), n.casino.get(), n.table.get(), n.currency.get(), n.up.get()};
    return Amount::of(call(rounding.get(), args, 5));
}

// random.choice over the 37 pockets, through the module's `random`.
Ref spin(PyObject* module, const PlanningNames& n) {
    Ref random = watched_global(module, n.random.get(), Watched::Random);
    Ref choice = watched_attribute(random.get(), n.choice.get(), Watched::Choice);
    return draw(choice.get(), n.pockets.get());
}

// 1 <= pocket <= 18
bool wins(PyObject* pocket, const PlanningNames& n) {
    if (PyLong_CheckExact(pocket)) {
        const auto* number = reinterpret_cast<const PyLongObject*>(pocket);
        if (PyUnstable_Long_IsCompact(number)) {
            const Py_ssize_t v = PyUnstable_Long_CompactValue(number);
            return v >= 1 && v <= 18;
        }
        return false;  // beyond a machine word
    }
    return check(PyObject_RichCompareBool(n.one.get(), pocket, Py_LE)) != 0 &&
           check(PyObject_RichCompareBool(pocket, n.eighteen.get(), Py_LE)) != 0;
}

// round(x, 2) of an amount that is already the result of round(..., 2): for
// ints and doubles that is the same value again, so only other numbers are
// rounded a second time.
Amount rounded_again(const Amount& x) { return x.is_native() ? x : round2(x); }

// The two factors (1 + percentage / 100) of the raise: with the raise of 15
// after a loss, and with -100 * (15 / (100 + 15)) after a win.
struct Factors {
    Amount after_loss;
    Amount after_win;

    static Factors make() {
        const Amount hundred = Amount::of_int(100);
        const Amount initial_percentage = Amount::of_int(15);
        const Amount shrink = multiply(
            Amount::of_int(-100), divide(initial_percentage, add(hundred, initial_percentage)));
        const Amount one = Amount::of_int(1);
        return Factors{add(one, divide(initial_percentage, hundred)),
                       add(one, divide(shrink, hundred))};
    }
};

// A session's state at the start of a spin, in amounts.
struct Session {
    Amount balance;
    Amount last_balance;
    Amount bet_amount;
    std::int64_t counter = 0;
    bool after_win = false;  // which percentage forms the next raised stake
};

// The session's fixed values.
struct Terms {
    Amount base_unit;
    Amount initial_balance;
    Amount goal;
    Amount max_loss;
    Amount initial_base_unit;
    Factors factors;
};

// round_up, answering first from stake roundings already made for the spin the
// session resumes at (at most the two of one spin).
class Rounding {
public:
    void keep(Amount answer) { kept_[count_++] = std::move(answer); }
    Amount operator()(PyObject* module, const PlanningNames& n, const Amount& x) {
        if (next_ < count_) return std::move(kept_[next_++]);
        return round_up(module, n, x);
    }

private:
    Amount kept_[2];
    int count_ = 0;
    int next_ = 0;
};

// Places the stake, spins and settles the spin: the same steps for amounts and
// for the plain doubles below.
template <class S, class N>
void place_and_spin(PyObject* module, const PlanningNames& n, S& s, const N& after_placing,
                    const N& two) {
    s.balance = round2(after_placing);
    const Ref pocket = spin(module, n);
    if (wins(pocket.get(), n)) {
        s.after_win = true;
        s.balance = round2(add(s.balance, multiply(two, s.bet_amount)));
        if (ge(s.balance, rounded_again(s.last_balance))) {
            s.last_balance = s.balance;
            s.counter = 0;
        }
        if (s.counter > 0) --s.counter;
    } else {
        ++s.counter;
        s.after_win = false;
    }
}

// The spins, from the start of one, in the interpreter's arithmetic.
bool play_amounts(PyObject* module, const PlanningNames& n, const Terms& t, Session& s,
                  Rounding& rounding) {
    const Amount two = Amount::of_int(2);
    // The floor and the target, each computed where the session first needs it.
    std::optional<Amount> floor_balance;
    std::optional<Amount> target;
    for (;;) {
        const Amount after_stake = subtract(s.balance, s.bet_amount);
        if (!floor_balance) floor_balance = subtract(t.initial_balance, t.max_loss);
        if (!ge(after_stake, *floor_balance)) break;
        if (!target) target = add(t.initial_balance, t.goal);
        if (!lt(s.balance, *target)) break;

        // Each value below is computed once where the steps use it twice: the
        // operations have no effects, so the second use sees the same number.
        Amount after_placing;  // balance - bet_amount for the stake chosen
        if (s.counter == 0) {
            s.bet_amount = t.initial_base_unit;
            after_placing = subtract(s.balance, s.bet_amount);
        } else {
            // The raised stake is rounded once for the cap test and, when the cap
            // does not apply, once more as the stake chosen.
            const Amount raising = multiply(
                s.after_win ? t.factors.after_win : t.factors.after_loss, s.bet_amount);
            const Amount raised = rounding(module, n, raising);
            const Amount mark = add(s.last_balance, t.initial_base_unit);
            if (gt(add(s.balance, raised), round2(mark))) {
                s.bet_amount = rounding(module, n, subtract(mark, s.balance));
            } else {
                s.bet_amount = rounding(module, n, raising);
            }
            after_placing = subtract(s.balance, s.bet_amount);
            if (lt(after_placing, *floor_balance)) break;
        }

        place_and_spin(module, n, s, after_placing, two);
    }
    if (!target) target = add(t.initial_balance, t.goal);
    return ge(s.balance, *target);
}

// The same spins for the usual amounts, ints and doubles, as plain doubles: an
// int is kept as its exact double with a mark that it is an int. The session
// starts with amounts of at most 2**40; a stake is placed only above the floor
// and the balance stays below the target before each spin, so every int the
// spins make stays below 2**53 and the doubles compute each int exactly, as the
// interpreter does. A stake rounding whose answer is no such number hands the
// session back, at the start of its spin, to play_amounts.
namespace native {

constexpr double kStartLimit = 0x1p40;
constexpr double kIntLimit = 0x1p48;

struct Number {
    double v;
    bool is_int;
};

inline Number add(Number a, Number b) { return {a.v + b.v, a.is_int && b.is_int}; }
inline Number subtract(Number a, Number b) { return {a.v - b.v, a.is_int && b.is_int}; }
inline Number multiply(Number a, Number b) { return {a.v * b.v, a.is_int && b.is_int}; }

inline bool ge(Number a, Number b) { return a.v >= b.v; }
// The mark is already rounded to two places; rounding it again gives it back.
inline Number rounded_again(Number x) { return x; }

inline Number round2(Number x) {
    if (x.is_int) return x;
    bool ok = false;
    const double r = round2_double(x.v, ok);
    if (ok) [[likely]]
        return {r, false};
    return {gp::round2(Amount::of_double(x.v)).as_double(), false};
}

inline bool of(const Amount& a, Number& out) {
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
    return of(a, out) && std::fabs(out.v) <= kStartLimit;
}

inline Amount amount(Number x) {
    return x.is_int ? Amount::of_int(static_cast<std::int64_t>(x.v)) : Amount::of_double(x.v);
}

// round_number(x, "BCGame", "BCGame Roulette", "$", "Up") as round_up does it,
// computed on the double where the host's step is a float or a small int (as
// the module's stake rounding computes it then). False when the answer is no
// Number; `answer` then holds it.
bool round_up(PyObject* module, const PlanningNames& n, Number x, Number& out, Amount& answer) {
    Ref rounding = watched_global(module, n.round_number.get(), Watched::RoundNumber);
    if (!is_exported(rounding.get(), Exported::RoundNumber)) {
        const Amount number = amount(x);
        PyObject* args[] = {number.box(), n.casino.get(), n.table.get(), n.currency.get(),
                            n.up.get()};
        answer = Amount::of(call(rounding.get(), args, 5));
        return of(answer, out);
    }
    Ref units = base_units(own_module(rounding.get()), n.rounding, n.casino.get(), n.table.get(),
                           n.currency.get());
    PyObject* const list = units.get();
    if (PyList_CheckExact(list) && PyList_GET_SIZE(list) > 0) {
        PyObject* const first = PyList_GET_ITEM(list, 0);  // borrowed: the list is held
        Number step{0.0, false};
        if (PyFloat_CheckExact(first)) {
            step = {PyFloat_AS_DOUBLE(first), false};
        } else if (PyLong_CheckExact(first) &&
                   PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(first))) {
            step = {static_cast<double>(
                        PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(first))),
                    true};
        }
        if (step.v != 0.0) [[likely]] {
            const double q = x.v / step.v;  // true division; x and step are exact
            if (std::fabs(q) < 0x1p52) [[likely]] {
                double c = static_cast<double>(static_cast<std::int64_t>(q));  // math.ceil(q)
                if (c < q) c += 1.0;
                out = {c * step.v, step.is_int};
                return true;
            }
        }
    }
    answer = round_with_units(list, amount(x), Direction::Up);
    return of(answer, out);
}

struct Session {
    Number balance;
    Number last_balance;
    Number bet_amount;
    std::int64_t counter;
    bool after_win;
};

// nullopt: a stake rounding answered with a number these spins cannot carry; `s`
// is then the state at the start of that spin and `rounding` keeps its answers.
std::optional<bool> play(PyObject* module, const PlanningNames& n, Number initial_balance,
                         Number goal, Number max_loss, Number initial_base_unit,
                         const Factors& factors, Session& s, Rounding& rounding) {
    const Number floor_balance = subtract(initial_balance, max_loss);
    const Number target = add(initial_balance, goal);
    const Number after_loss{factors.after_loss.as_double(), false};
    const Number after_win{factors.after_win.as_double(), false};
    const Number two{2.0, true};
    for (;;) {
        if (!(subtract(s.balance, s.bet_amount).v >= floor_balance.v)) break;
        if (!(s.balance.v < target.v)) break;

        Number bet_amount;
        if (s.counter == 0) {
            bet_amount = initial_base_unit;
        } else {
            const Number raising = multiply(s.after_win ? after_win : after_loss, s.bet_amount);
            Number raised;
            Amount first;
            if (!round_up(module, n, raising, raised, first)) {
                rounding.keep(std::move(first));
                return std::nullopt;
            }
            const Number mark = add(s.last_balance, initial_base_unit);
            const bool capped = add(s.balance, raised).v > round2(mark).v;
            Amount second;
            if (!round_up(module, n, capped ? subtract(mark, s.balance) : raising, bet_amount,
                          second)) {
                rounding.keep(amount(raised));
                rounding.keep(std::move(second));
                return std::nullopt;
            }
        }
        const Number after_placing = subtract(s.balance, bet_amount);
        s.bet_amount = bet_amount;
        if (s.counter != 0 && after_placing.v < floor_balance.v) break;

        place_and_spin(module, n, s, after_placing, two);
    }
    return s.balance.v >= target.v;
}

}  // namespace native

}  // namespace

bool can_end_with(PyObject* base_unit) {
    return finite_amount(base_unit) && positive(round2(Amount::of(base_unit)));
}

bool play_session(PyObject* module, const PlanningNames& n, PyObject* const* amounts) {
    check_amounts(amounts);
    Terms t{Amount::of(amounts[0]), Amount::of(amounts[1]), Amount::of(amounts[2]),
            Amount::of(amounts[3]), Amount{}, Factors::make()};
    Session s;
    s.balance = round2(t.initial_balance);
    s.last_balance = round2(t.initial_balance);
    t.initial_base_unit = round2(t.base_unit);
    s.bet_amount = round2(t.base_unit);
    if (!positive(t.initial_base_unit)) {
        PyErr_Format(PyExc_ValueError,
                     "base_unit must round to a stake of at least 0.01, not %R", amounts[0]);
        raise_current();
    }

    Rounding rounding;
    native::Number initial_balance, goal, max_loss, initial_base_unit;
    native::Session ns{};
    if (native::starts_native(t.initial_balance, initial_balance) &&
        native::starts_native(t.goal, goal) && native::starts_native(t.max_loss, max_loss) &&
        native::starts_native(t.initial_base_unit, initial_base_unit) &&
        native::starts_native(s.balance, ns.balance)) {
        ns.last_balance = ns.balance;
        ns.bet_amount = initial_base_unit;
        if (const auto reached = native::play(module, n, initial_balance, goal, max_loss,
                                              initial_base_unit, t.factors, ns, rounding))
            return *reached;
        s.balance = native::amount(ns.balance);
        s.last_balance = native::amount(ns.last_balance);
        s.bet_amount = native::amount(ns.bet_amount);
        s.counter = ns.counter;
        s.after_win = ns.after_win;
    }
    return play_amounts(module, n, t, s, rounding);
}

Ref graded_progression_simulator(PyObject* module, PyObject* const* args) {
    const PlanningNames names = PlanningNames::make();
    return Ref::borrow(play_session(module, names, args) ? names.yes.get() : names.no.get());
}

}  // namespace gp
