// Stake rounding to the table's step: a whole multiple of the first of the
// host's base units, up or down.
#pragma once

#include "frame/ref.hpp"
#include "helpers/amount.hpp"

namespace gp {

enum class Direction { Up, Down };

// Names the rounding looks up; made once per exported call.
struct RoundingNames {
    Ref wheel_pilot;
    Ref get_base_units;
    static RoundingNames make();
};

// Wheel_Pilot.get_base_units(casino, table, currency), the names looked up as
// the module's globals and attributes are (kept while unchanged).
Ref base_units(PyObject* module, const RoundingNames& names, PyObject* casino, PyObject* table,
               PyObject* currency);

// What the rounding knows before it looks at the direction: the step and the
// true quotient number / step.
struct StepQuotient {
    Amount step;
    Amount quotient;
};

// Asks the host for the base units (on every call) and divides by the first.
StepQuotient step_quotient(PyObject* module, const RoundingNames& names, const Amount& number,
                           PyObject* casino, PyObject* table, PyObject* currency);

// math.ceil(q) * step or math.floor(q) * step.
Amount apply_direction(const StepQuotient& sq, Direction direction);

// "Up" or "Down" compared exactly; anything else raises the module's ValueError.
Direction parse_direction(PyObject* direction);

// The rounding of `number` once the host's answer `units` is in hand.
Amount round_with_units(PyObject* units, const Amount& number, Direction direction);

// The whole rounding with a known direction: step_quotient, then apply_direction.
Amount round_to_step(PyObject* module, const RoundingNames& names, const Amount& number,
                     PyObject* casino, PyObject* table, PyObject* currency, Direction direction);

}  // namespace gp
