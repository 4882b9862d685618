// Calls into the interpreter made the way the installer's own code written in
// Python would make them: names are looked up when they are used, globals in the
// module's namespace first and then in the builtins.
#pragma once

#include "frame/ref.hpp"

#include <initializer_list>

namespace gp::installer {

// A global of the module: its own namespace first, then the builtins.
Ref global(PyObject* module, const char* name);

// obj.name
Ref attribute(PyObject* obj, const char* name);

// callable(*args), positional arguments only.
Ref call(PyObject* callable, std::initializer_list<PyObject*> args);

// obj.name(*args)
Ref call_method(PyObject* obj, const char* name, std::initializer_list<PyObject*> args);

// os.<name>(*args) and os.path.<name>(*args), with `os` the module's global.
Ref call_os(PyObject* module, const char* name, std::initializer_list<PyObject*> args);
Ref call_os_path(PyObject* module, const char* name, std::initializer_list<PyObject*> args);

Ref text(const char* s);

// `needle in haystack`
bool contains(PyObject* haystack, PyObject* needle);

// The pending exception, taken off the error indicator and put back when the
// guard ends: clean-up code that may itself call the interpreter runs in between
// without losing (or being confused by) the error that made it necessary.
class PendingError {
public:
    PendingError() noexcept : exception_(PyErr_GetRaisedException()) {}
    PendingError(const PendingError&) = delete;
    PendingError& operator=(const PendingError&) = delete;
    ~PendingError() {
        PyErr_Clear();  // whatever the clean-up left behind
        PyErr_SetRaisedException(exception_);
    }

private:
    PyObject* exception_;
};

}  // namespace gp::installer
