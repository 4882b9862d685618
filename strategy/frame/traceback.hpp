// Traceback entries for errors leaving the module's exported functions.
#pragma once

#include "frame/ref.hpp"

#include <exception>

namespace gp {

// Adds one traceback entry named `function` to the exception being raised.
// A failure while building the entry is dropped: the original error wins.
void add_traceback_entry(const char* function) noexcept;

// Runs body() and converts a C++ failure into the interpreter's exception,
// adding the entry named `function`. Returns NULL on error.
template <class Body>
PyObject* guarded(const char* function, Body&& body) noexcept {
    try {
        return body().release();
    } catch (const PyErrorSet&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    }
    add_traceback_entry(function);
    return nullptr;
}

}  // namespace gp
