// Where control returns to the interpreter: every C++ failure becomes the
// interpreter's exception there, and nothing else ever leaves into C.
//   PyErrorSet       the interpreter's error is already set: it stands;
//   std::bad_alloc   MemoryError;
//   anything else    SystemError, with the failure's description where it has one.
// One unwinding passes, with glibc: the one by which the runtime ends a thread
// that asks for the interpreter's lock while the interpreter is finalising. It
// is no failure, and it must reach the thread's end.
#pragma once

#include "capi/ref.hpp"

#include <exception>
#include <new>
#include <utility>

#if defined(__GLIBCXX__)
#include <cxxabi.h>  // abi::__forced_unwind
// The handler that passes that unwinding on binds a reference to an exception
// object the runtime does not have (it is never used, only rethrown): exempt
// from the sanitizer's null-reference check, and kept out of line so that the
// exemption stays with it.
#define GP_PASSES_THREAD_END __attribute__((no_sanitize("null"), noinline))
#else
#define GP_PASSES_THREAD_END
#endif

namespace gp {

// Sets the interpreter's error for the C++ exception being handled; call it only
// inside a catch block.
inline void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (const PyErrorSet&) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

// Runs body(); true when it returned. On a failure, `failed` runs inside the
// handler (the failure is the exception being handled) and the answer is
// false. The runtime's ending of a thread passes through.
template <class Body, class Failed>
GP_PASSES_THREAD_END bool run_catching(Body&& body, Failed&& failed) {
    try {
        std::forward<Body>(body)();
        return true;
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        throw;
#endif
    } catch (...) {
        failed();
        return false;
    }
}

// Runs body() for a C entry point that returns an object: its result, or NULL
// with the interpreter's error set. `on_error` runs once the error is set.
template <class Body, class OnError>
PyObject* object_boundary(Body&& body, OnError&& on_error) {
    PyObject* result = nullptr;
    if (run_catching([&] { result = std::forward<Body>(body)().release(); },
                     set_error_from_current_exception))
        return result;
    on_error();
    return nullptr;
}

template <class Body>
PyObject* object_boundary(Body&& body) {
    return object_boundary(std::forward<Body>(body), [] {});
}

// Runs body() for a C entry point that returns a status: 0, or -1 with the
// interpreter's error set. `on_error` runs once the error is set.
template <class Body, class OnError>
int status_boundary(Body&& body, OnError&& on_error) {
    if (run_catching(std::forward<Body>(body), set_error_from_current_exception)) return 0;
    on_error();
    return -1;
}

template <class Body>
int status_boundary(Body&& body) {
    return status_boundary(std::forward<Body>(body), [] {});
}

}  // namespace gp
