// The success estimate: the share of 1000 simulated sessions that reach their
// target, each played by the simulator bound in the module when it starts.
#include "frame/exported.hpp"
#include "frame/host.hpp"
#include "frame/watched_lookups.hpp"
#include "planning/planning.hpp"

namespace gp {

namespace {

// answer == "yes"
bool answered_yes(PyObject* answer, const PlanningNames& n) {
    if (PyUnicode_CheckExact(answer)) return PyUnicode_Compare(answer, n.yes.get()) == 0;
    return truth(Ref::steal(PyObject_RichCompare(answer, n.yes.get(), Py_EQ)).get());
}

}  // namespace

void print_line(PyObject* module, const PlanningNames& names, const char* line) {
    Ref print = global(module, names.print.get());
    Ref message = text(line);
    call(print.get(), {message.get()});
}

double estimate_success(PyObject* module, const PlanningNames& names, PyObject* const* amounts) {
    constexpr long repetition = 1000;
    long result = 0;
    for (long i = 0; i < repetition; ++i) {
        Ref simulator = watched_global(module, names.simulator.get(), Watched::Simulator);
        const bool reached =
            is_exported(simulator.get(), Exported::Simulator)
                ? play_session(own_module(simulator.get()), names, amounts)
                : answered_yes(call(simulator.get(), amounts, 4).get(), names);
        if (reached) ++result;
    }
    // Both operands are exact in a double, so this is the interpreter's true division.
    return static_cast<double>(result * 100) / static_cast<double>(repetition);
}

Ref graded_progression_percentage(PyObject* module, PyObject* const* args) {
    const PlanningNames names = PlanningNames::make();
    print_line(module, names, "Please wait while calculating the probability ...");
    return real(estimate_success(module, names, args));
}

}  // namespace gp
