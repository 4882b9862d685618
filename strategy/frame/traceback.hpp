// Traceback entries for errors leaving the module's exported functions.
#pragma once

#include "capi/boundary.hpp"

#include <utility>

namespace gp {

// Adds one traceback entry named `function` to the exception being raised.
// A failure while building the entry is dropped: the original error wins.
void add_traceback_entry(const char* function) noexcept;

// Runs body() at the boundary of an exported function: a failure becomes the
// interpreter's exception with the entry named `function`. Returns NULL on error.
template <class Body>
PyObject* guarded(const char* function, Body&& body) {
    return object_boundary(std::forward<Body>(body), [function] { add_traceback_entry(function); });
}

// Inside a catch block: the failure being handled leaves a function that is
// called natively as the interpreter would leave it, as the interpreter's
// exception with the entry named `function`; raised again as PyErrorSet.
[[noreturn]] inline void rethrow_with_entry(const char* function) {
    set_error_from_current_exception();
    add_traceback_entry(function);
    throw PyErrorSet{};
}

}  // namespace gp
