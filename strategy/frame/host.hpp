// Calls into the interpreter and the host modules, the way the module's own code
// written in Python would make them: every name is looked up when it is used.
#pragma once

#include "frame/ref.hpp"

#include <cstddef>
#include <initializer_list>

namespace gp {

// An interned name, made once per exported call and reused within it.
Ref intern(const char* text);

// A global of the module: its own namespace first, then the builtins.
Ref global(PyObject* module, PyObject* name);

// obj.name
Ref attribute(PyObject* obj, PyObject* name);

// callable(*args) with positional arguments only.
Ref call(PyObject* callable, std::initializer_list<PyObject*> args);
Ref call(PyObject* callable, PyObject* const* args, std::size_t n);

// <module global `owner`>.<name>(*args): a host operation looked up by name.
Ref call_global_attribute(PyObject* module, PyObject* owner, PyObject* name,
                          std::initializer_list<PyObject*> args);

// Small helpers for constants.
Ref text(const char* s);
Ref integer(long long v);
Ref real(double v);

}  // namespace gp
