// The live session: its arguments are parsed; the behaviour is still to come.
#include "frame/exported.hpp"

namespace gp {

Ref graded_progression_strategy(PyObject*, PyObject* const*) {
    raise(PyExc_NotImplementedError, "Graded_Progression_Strategy is not available yet");
}

}  // namespace gp
