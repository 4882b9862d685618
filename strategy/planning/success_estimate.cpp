// The success estimate: the share of 1000 simulated sessions that reach their
// target, each played by the simulator bound in the module when it starts.
#include "capi/calls.hpp"
#include "frame/exported.hpp"
#include "planning/planning.hpp"

namespace gp {

namespace {

// answer == "yes"
bool answered_yes(PyObject* answer) {
    PyObject* const yes = planning_texts().yes;
    if (PyUnicode_CheckExact(answer)) return PyUnicode_Compare(answer, yes) == 0;
    return truth(Ref::steal(PyObject_RichCompare(answer, yes, Py_EQ)).get());
}

}  // namespace

void print_line(const Module& module, PyObject* line) {
    Ref print = global(module.get(), planning_texts().print);
    call(print.get(), {line});
}

double estimate_success(const Module& module, const SessionAmounts& amounts) {
    constexpr long repetition = 1000;
    long result = 0;
    for (long i = 0; i < repetition; ++i) {
        const bool reached = call_own<Exported::Simulator>(
            module, [&](const Module& own) { return play_session(own, amounts); },
            [&](PyObject* simulator) {
                const Ref answer = call(simulator, {amounts.base_unit, amounts.initial_balance,
                                                    amounts.goal, amounts.max_loss});
                return answered_yes(answer.get());
            });
        if (reached) ++result;
    }
    // Both operands are exact in a double, so this is the interpreter's true division.
    return static_cast<double>(result * 100) / static_cast<double>(repetition);
}

Ref graded_progression_percentage(const Module& module, PyObject* base_unit,
                                  PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    print_line(module, planning_texts().estimate_notice);
    return real(estimate_success(module, {base_unit, initial_balance, goal, max_loss}));
}

}  // namespace gp
