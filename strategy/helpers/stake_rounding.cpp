#include "helpers/stake_rounding.hpp"

#include "frame/exported.hpp"
#include "frame/host.hpp"
#include "frame/watched_lookups.hpp"

namespace gp {

RoundingNames RoundingNames::make() {
    return RoundingNames{intern("Wheel_Pilot"), intern("get_base_units")};
}

namespace {

// L[0] for any indexable answer of the host.
Ref first_element(PyObject* units) {
    if (PyList_CheckExact(units) && PyList_GET_SIZE(units) > 0)
        return Ref::borrow(PyList_GET_ITEM(units, 0));
    if (PyTuple_CheckExact(units) && PyTuple_GET_SIZE(units) > 0)
        return Ref::borrow(PyTuple_GET_ITEM(units, 0));
    Ref zero = Ref::steal(PyLong_FromLong(0));
    return Ref::steal(PyObject_GetItem(units, zero.get()));
}

bool equals_text(PyObject* value, const char* text) {
    if (PyUnicode_CheckExact(value)) return PyUnicode_CompareWithASCIIString(value, text) == 0;
    Ref t = Ref::steal(PyUnicode_FromString(text));
    return truth(Ref::steal(PyObject_RichCompare(value, t.get(), Py_EQ)).get());
}

}  // namespace

Ref base_units(PyObject* module, const RoundingNames& names, PyObject* casino, PyObject* table,
               PyObject* currency) {
    Ref wheel_pilot = watched_global(module, names.wheel_pilot.get(), Watched::WheelPilot);
    Ref get_base_units =
        watched_attribute(wheel_pilot.get(), names.get_base_units.get(), Watched::GetBaseUnits);
    return call(get_base_units.get(), {casino, table, currency});
}

StepQuotient step_quotient(PyObject* module, const RoundingNames& names, const Amount& number,
                           PyObject* casino, PyObject* table, PyObject* currency) {
    Ref units = base_units(module, names, casino, table, currency);
    Amount step = Amount::of(first_element(units.get()));
    Amount quotient = divide(number, step);
    return StepQuotient{std::move(step), std::move(quotient)};
}

Amount round_to_step(PyObject* module, const RoundingNames& names, const Amount& number,
                     PyObject* casino, PyObject* table, PyObject* currency, Direction direction) {
    Ref units = base_units(module, names, casino, table, currency);
    return round_with_units(units.get(), number, direction);
}

Amount round_with_units(PyObject* list, const Amount& number, Direction direction) {
    // The host's usual answer, a list whose first element is a float or a small
    // int, is read in place: nothing runs between reading the element and the
    // last use of its value, so the borrowed element stays alive.
    if (number.is_native() && PyList_CheckExact(list) && PyList_GET_SIZE(list) > 0) {
        PyObject* const first = PyList_GET_ITEM(list, 0);
        Amount step;
        bool native = false;
        if (PyFloat_CheckExact(first)) {
            step = Amount::of_double(PyFloat_AS_DOUBLE(first));
            native = true;
        } else if (PyLong_CheckExact(first) &&
                   PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(first))) {
            step = Amount::of_int(
                PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(first)));
            native = true;
        }
        if (native && step.as_double() != 0.0) {
            const Amount q = divide(number, step);
            return multiply(direction == Direction::Up ? ceil(q) : floor(q), step);
        }
    }
    Amount step = Amount::of(first_element(list));
    Amount quotient = divide(number, step);
    return apply_direction(StepQuotient{std::move(step), std::move(quotient)}, direction);
}

Amount apply_direction(const StepQuotient& sq, Direction direction) {
    return multiply(direction == Direction::Up ? ceil(sq.quotient) : floor(sq.quotient), sq.step);
}

Direction parse_direction(PyObject* direction) {
    if (equals_text(direction, "Up")) return Direction::Up;
    if (equals_text(direction, "Down")) return Direction::Down;
    raise(PyExc_ValueError, "Direction must be 'Up' or 'Down'.");
}

Ref round_number(PyObject* module, PyObject* const* args) {
    const RoundingNames names = RoundingNames::make();
    const StepQuotient sq =
        step_quotient(module, names, Amount::of(args[0]), args[1], args[2], args[3]);
    return apply_direction(sq, parse_direction(args[4])).new_ref();
}

}  // namespace gp
