// One simulated session of the progression on the fixed model: 37 pockets, the
// bet wins on 1 to 18, a 15 percent raise after a loss and the inverse shrink
// after a win, stakes rounded up on the "BCGame" table.
#include "frame/exported.hpp"
#include "frame/host.hpp"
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
    Ref rounding = global(module, n.round_number.get());
    if (is_exported(rounding.get(), Exported::RoundNumber)) {
        return round_to_step(own_module(rounding.get()), n.rounding, x, n.casino.get(),
                             n.table.get(), n.currency.get(), Direction::Up);
    }
    PyObject* args[] = {x.box(), n.casino.get(), n.table.get(), n.currency.get(), n.up.get()};
    return Amount::of(call(rounding.get(), args, 5));
}

// random.choice over the 37 pockets, through the module's `random`.
Ref spin(PyObject* module, const PlanningNames& n) {
    Ref random = global(module, n.random.get());
    Ref choice = attribute(random.get(), n.choice.get());
    PyObject* args[] = {n.pockets.get()};
    return call(choice.get(), args, 1);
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

}  // namespace

bool can_end_with(PyObject* base_unit) {
    return finite_amount(base_unit) && positive(round2(Amount::of(base_unit)));
}

bool play_session(PyObject* module, const PlanningNames& n, PyObject* const* amounts) {
    check_amounts(amounts);
    const Amount base_unit = Amount::of(amounts[0]);
    const Amount initial_balance = Amount::of(amounts[1]);
    const Amount goal = Amount::of(amounts[2]);
    const Amount max_loss = Amount::of(amounts[3]);
    const Factors factors = Factors::make();
    const Amount two = Amount::of_int(2);

    bool after_win = false;  // which percentage forms the next raised stake
    Amount balance = round2(initial_balance);
    std::int64_t counter = 0;
    Amount last_balance = round2(initial_balance);
    const Amount initial_base_unit = round2(base_unit);
    Amount bet_amount = round2(base_unit);
    if (!positive(initial_base_unit)) {
        PyErr_Format(PyExc_ValueError,
                     "base_unit must round to a stake of at least 0.01, not %R", amounts[0]);
        raise_current();
    }

    // The floor and the target, each computed where the session first needs it.
    std::optional<Amount> floor_balance;
    std::optional<Amount> target;
    for (;;) {
        const Amount after_stake = subtract(balance, bet_amount);
        if (!floor_balance) floor_balance = subtract(initial_balance, max_loss);
        if (!ge(after_stake, *floor_balance)) break;
        if (!target) target = add(initial_balance, goal);
        if (!lt(balance, *target)) break;

        // Each value below is computed once where the steps use it twice: the
        // operations have no effects, so the second use sees the same number.
        Amount after_placing;  // balance - bet_amount for the stake chosen
        if (counter == 0) {
            bet_amount = initial_base_unit;
            after_placing = subtract(balance, bet_amount);
        } else {
            // The raised stake is rounded once for the cap test and, when the cap
            // does not apply, once more as the stake chosen.
            const Amount raising = multiply(after_win ? factors.after_win : factors.after_loss,
                                            bet_amount);
            const Amount raised = round_up(module, n, raising);
            const Amount mark = add(last_balance, initial_base_unit);
            if (gt(add(balance, raised), round2(mark))) {
                bet_amount = round_up(module, n, subtract(mark, balance));
            } else {
                bet_amount = round_up(module, n, raising);
            }
            after_placing = subtract(balance, bet_amount);
            if (lt(after_placing, *floor_balance)) break;
        }

        balance = round2(after_placing);
        const Ref pocket = spin(module, n);
        if (wins(pocket.get(), n)) {
            after_win = true;
            balance = round2(add(balance, multiply(two, bet_amount)));
            if (ge(balance, rounded_again(last_balance))) {
                last_balance = balance;
                counter = 0;
            }
            if (counter > 0) --counter;
        } else {
            ++counter;
            after_win = false;
        }
    }
    if (!target) target = add(initial_balance, goal);
    return ge(balance, *target);
}

Ref graded_progression_simulator(PyObject* module, PyObject* const* args) {
    const PlanningNames names = PlanningNames::make();
    return Ref::borrow(play_session(module, names, args) ? names.yes.get() : names.no.get());
}

}  // namespace gp
