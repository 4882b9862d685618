// Planning functions: their arguments are parsed; the behaviour is still to come.
#include "frame/exported.hpp"

namespace gp {

Ref graded_progression_simulator(PyObject*, PyObject* const*) {
    raise(PyExc_NotImplementedError, "Graded_Progression_Simulator is not available yet");
}
Ref graded_progression_percentage(PyObject*, PyObject* const*) {
    raise(PyExc_NotImplementedError, "Graded_Progression_Percentage is not available yet");
}
Ref graded_progression_optimal_base_unit(PyObject*, PyObject* const*) {
    raise(PyExc_NotImplementedError, "Graded_Progression_Optimal_Base_Unit is not available yet");
}

}  // namespace gp
