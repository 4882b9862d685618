// The module's seven exported functions: their implementations (one per subsystem)
// and the test that tells whether a global is still the module's own function.
#pragma once

#include "frame/ref.hpp"

namespace gp {

// Each implementation receives the module (the function's own namespace) and its
// arguments in parameter order, already matched by the argument parser.
Ref read_data_from_file(PyObject* module, PyObject* file_path);
Ref process_graded_progression(PyObject* module, PyObject* data);
Ref round_number(PyObject* module, PyObject* const* args);
Ref graded_progression_strategy(PyObject* module, PyObject* const* args);
Ref graded_progression_simulator(PyObject* module, PyObject* const* args);
Ref graded_progression_percentage(PyObject* module, PyObject* const* args);
Ref graded_progression_optimal_base_unit(PyObject* module, PyObject* const* args);

enum class Exported {
    ReadDataFromFile,
    ProcessGradedProgression,
    RoundNumber,
    Strategy,
    Simulator,
    Percentage,
    OptimalBaseUnit,
};

// True when `obj` is the built-in function object made for `which` (of any
// module object made by this library); then calling its implementation directly,
// with `own_module(obj)` as namespace, is the same as calling the object.
bool is_exported(PyObject* obj, Exported which) noexcept;
inline PyObject* own_module(PyObject* function) noexcept { return PyCFunction_GET_SELF(function); }

// Creates the seven built-in function objects of `module` and binds them in order.
void bind_functions(PyObject* module);

}  // namespace gp
