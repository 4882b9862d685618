// Stake rounding to the table's step: a whole multiple of the first of the
// host's base units, up or down.
#pragma once

#include "capi/calls.hpp"
#include "capi/ref.hpp"
#include "frame/code_placement.hpp"
#include "frame/exported.hpp"
#include "frame/module_state.hpp"
#include "frame/kept_lookup.hpp"
#include "helpers/amount.hpp"
#include "helpers/step_rounding.hpp"

#include <cmath>
#include <cstdint>

namespace gp {

enum class Direction { Up, Down };

// The directions as texts, for a rounding called through the interpreter.
struct DirectionTexts {
    PyObject* up = nullptr;
    PyObject* down = nullptr;
};
const DirectionTexts& direction_texts();

// "Up" or "Down" compared exactly; anything else raises the module's ValueError.
Direction parse_direction(PyObject* direction);

// Wheel_Pilot.get_base_units(casino, table, currency), asked anew at every call;
// the two names looked up as the module's globals and attributes are (kept
// while unchanged). As in the interpreter, nothing holds the module once the
// operation is found: what the operation rebinds can free it meanwhile.
inline Ref host_base_units(const Module& module, PyObject* casino, PyObject* table,
                           PyObject* currency) {
    static KeptLookup wheel_pilot_global, get_base_units_attribute;
    const ModuleState& n = module.state();
    const Ref get_base_units = get_base_units_attribute.attribute(
        wheel_pilot_global.owner(module, n.wheel_pilot), n.get_base_units);
    return call(get_base_units.get(), {casino, table, currency});
}

// The rounding's one fast path. The host's usual answer is a list whose first
// element is a float or a small int: its step is read in place (nothing runs
// between reading the element and the last use of its value, so the borrowed
// element stays alive), and where the amount is an int or a float (`number`,
// its value exactly as a double) the quotient and its ceiling or floor are
// computed on doubles, exactly as the interpreter computes them. The answer is
// `rounded`, an int's value when `int_answer`. Returns false wherever that is
// not certain; the caller then takes the general path.
inline bool round_on_doubles(PyObject* units, double number, Direction direction, double& rounded,
                             bool& int_answer) noexcept {
    if (!PyList_CheckExact(units) || PyList_GET_SIZE(units) == 0) [[unlikely]]
        return false;
    PyObject* const first = PyList_GET_ITEM(units, 0);
    double step;
    if (PyFloat_CheckExact(first)) [[likely]] {
        step = PyFloat_AS_DOUBLE(first);
        int_answer = false;
    } else if (PyLong_CheckExact(first) &&
               PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(first))) {
        step = static_cast<double>(
            PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(first)));
        int_answer = true;
    } else {
        return false;
    }
    if (step == 0.0) [[unlikely]]
        return false;
    // True division of two exact doubles is the correctly rounded quotient.
    const double q = number / step;
    if (!(std::fabs(q) < 0x1p52)) [[unlikely]]
        return false;
    // math.ceil or math.floor gives an int; int times float is float(int) * float,
    // and the product of two ints is exact while it stays below 2**53.
    double whole;
    rounded = to_step(number, step, direction == Direction::Up, whole);
    return !int_answer || std::fabs(rounded) < 0x1p53;
}

inline bool round_on_doubles(PyObject* units, const Amount& number, Direction direction,
                             Amount& rounded) noexcept {
    double value;
    bool int_answer;
    if (!number.is_native() ||
        !round_on_doubles(units, number.as_double(), direction, value, int_answer))
        return false;
    rounded = int_answer ? Amount::of_int(static_cast<std::int64_t>(value))
                         : Amount::of_double(value);
    return true;
}

// What the rounding knows before it looks at the direction: the step and the
// true quotient number / step.
struct StepQuotient {
    Amount step;
    Amount quotient;
};

// L[0] of the host's answer and number / L[0], in the interpreter's arithmetic.
StepQuotient step_quotient(PyObject* units, const Amount& number);

// math.ceil(q) * step or math.floor(q) * step.
Amount apply_direction(const StepQuotient& sq, Direction direction);

// The rounding of `number` by the host's answer `units` in the interpreter's
// arithmetic, for any answer and any number.
GP_OUT_OF_LINE Amount round_generally(PyObject* units, const Amount& number, Direction direction);

// The rounding of `number` once the host's answer `units` is in hand.
inline Amount round_with_units(PyObject* units, const Amount& number, Direction direction) {
    Amount rounded;
    if (round_on_doubles(units, number, direction, rounded)) [[likely]]
        return rounded;
    return round_generally(units, number, direction);
}

// rounding(number, casino, table, currency, direction): another object bound
// to the module's name round_number, called through the interpreter.
GP_OUT_OF_LINE Amount round_through(PyObject* rounding, const Amount& number, PyObject* casino,
                                    PyObject* table, PyObject* currency, Direction direction);

// round_number(number, casino, table, currency, direction) through the module's
// global of that name: the module's own rounding natively while it is bound there.
inline Amount round_stake(const Module& caller, const Amount& number, PyObject* casino,
                          PyObject* table, PyObject* currency, Direction direction) {
    return call_own<Exported::RoundNumber>(
        caller,
        [&](const Module& own) {
            const Ref units = host_base_units(own, casino, table, currency);
            return round_with_units(units.get(), number, direction);
        },
        [&](PyObject* rounding) {
            return round_through(rounding, number, casino, table, currency, direction);
        });
}

// The same rounding of an int or a float held as a double (`number`, an int's
// value when `int_number`), for sessions played on doubles. Where the answer is
// read on doubles it is `answer.rounded` (an int's value when
// `answer.int_answer`) and the result is true; otherwise the answer is
// `answer.other`, and the result false.
struct AnswerOnDoubles {
    double rounded = 0.0;
    bool int_answer = false;
    Amount other;
};

GP_INLINED bool round_stake(const Module& caller, double number, bool int_number,
                            PyObject* casino, PyObject* table, PyObject* currency,
                            Direction direction, AnswerOnDoubles& answer) {
    return call_own<Exported::RoundNumber>(
        caller,
        [=, &answer](const Module& own) {
            const Ref units = host_base_units(own, casino, table, currency);
            if (round_on_doubles(units.get(), number, direction, answer.rounded,
                                 answer.int_answer)) [[likely]]
                return true;
            answer.other =
                round_generally(units.get(), Amount::of_native(number, int_number), direction);
            return false;
        },
        [=, &answer](PyObject* rounding) {
            answer.other = round_through(rounding, Amount::of_native(number, int_number), casino,
                                         table, currency, direction);
            return false;
        });
}

}  // namespace gp
