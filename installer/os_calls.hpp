// The installer's calls of methods and of its `os` global (the module the
// installer script binds), and its membership test, on top of the C-API core's
// call helpers (capi/calls.hpp): nothing of the strategy module.
#pragma once

#include "capi/calls.hpp"
#include "capi/ref.hpp"

#include <initializer_list>

namespace gp::installer {

// obj.name(*args)
inline Ref call_method(PyObject* obj, const char* name, std::initializer_list<PyObject*> args) {
    Ref method = attribute(obj, name);
    return call(method.get(), args);
}

// os.<name>(*args) and os.path.<name>(*args), with `os` the module's global.
inline Ref call_os(PyObject* module, const char* name, std::initializer_list<PyObject*> args) {
    Ref os = global(module, "os");
    return call_method(os.get(), name, args);
}

inline Ref call_os_path(PyObject* module, const char* name,
                        std::initializer_list<PyObject*> args) {
    Ref os = global(module, "os");
    Ref path = attribute(os.get(), "path");
    return call_method(path.get(), name, args);
}

// `needle in haystack`
inline bool contains(PyObject* haystack, PyObject* needle) {
    return check(PySequence_Contains(haystack, needle)) != 0;
}

}  // namespace gp::installer
