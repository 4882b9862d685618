// The search for the best base stake among the host's candidates for a casino,
// table and currency: the earliest candidate with the highest estimate.
#include "capi/calls.hpp"
#include "frame/exported.hpp"
#include "helpers/amount.hpp"
#include "helpers/base_unit_eligibility.hpp"
#include "helpers/stake_rounding.hpp"
#include "planning/planning.hpp"

namespace gp {

Ref graded_progression_optimal_base_unit(const Module& module, PyObject* casino,
                                         PyObject* table, PyObject* currency,
                                         PyObject* initial_balance, PyObject* goal,
                                         PyObject* max_loss) {
    print_line(module, planning_texts().search_notice);
    Ref estimates = Ref::steal(PyList_New(0));
    Ref base_units = host_base_units(module, casino, table, currency);

    Ref candidates = Ref::steal(PyObject_GetIter(base_units.get()));
    while (Ref base_unit = Ref::steal_or_null(PyIter_Next(candidates.get()))) {
        // A candidate with which no session could end is never simulated.
        const bool eligible =
            eligibility::judge<AmountArithmetic>(Amount::of(base_unit.get()),
                                                 Amount::of(initial_balance), Amount::of(goal),
                                                 Amount::of(max_loss)) ==
            eligibility::Verdict::Eligible;
        double estimate = 0.0;
        if (eligible)
            estimate = estimate_success(module, {base_unit.get(), initial_balance, goal, max_loss});
        check(PyList_Append(estimates.get(), real(estimate).get()));
    }
    if (PyErr_Occurred()) raise_current();

    Ref max = global(module.get(), planning_texts().max);
    Ref max_percentage = call(max.get(), {estimates.get()});
    const Py_ssize_t position = PySequence_Index(estimates.get(), max_percentage.get());
    if (position < 0) raise_current();
    Ref index = Ref::steal(PyLong_FromSsize_t(position));
    Ref chosen = Ref::steal(PyObject_GetItem(base_units.get(), index.get()));
    return Ref::steal(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

}  // namespace gp
