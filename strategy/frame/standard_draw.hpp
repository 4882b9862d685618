// What the planning records of the `random` module when the module is loaded:
// the standard generator's pieces its native draw compares against. Declared
// here for the exec step; defined by the planning (planning/native_draw.cpp).
#pragma once

#include "frame/ref.hpp"

namespace gp {

// Records the standard pieces from `random_module` (the module bound as
// `random` at load). Never fails: anything unexpected, or a running interpreter
// of another version than the one built for, leaves the native draw off.
void remember_standard_draw(PyObject* random_module) noexcept;

// Lets go of the generator the draw last found standard (held while a call
// runs): nothing the draw keeps outlives the outermost call of an exported
// function.
void forget_validated_draw() noexcept;

}  // namespace gp
