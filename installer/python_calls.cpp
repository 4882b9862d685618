#include "python_calls.hpp"

namespace gp::installer {

Ref global(PyObject* module, const char* name) {
    Ref key = Ref::steal(PyUnicode_InternFromString(name));
    PyObject* globals = PyModule_GetDict(module);  // borrowed
    if (globals == nullptr) raise_current();
    PyObject* value = PyDict_GetItemWithError(globals, key.get());  // borrowed
    if (value == nullptr) {
        if (PyErr_Occurred()) raise_current();
        PyObject* builtins = PyEval_GetBuiltins();  // borrowed
        value = builtins ? PyDict_GetItemWithError(builtins, key.get()) : nullptr;
        if (value == nullptr) {
            if (PyErr_Occurred()) raise_current();
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", key.get());
            raise_current();
        }
    }
    return Ref::borrow(value);
}

Ref attribute(PyObject* obj, const char* name) {
    return Ref::steal(PyObject_GetAttrString(obj, name));
}

Ref call(PyObject* callable, std::initializer_list<PyObject*> args) {
    return Ref::steal(PyObject_Vectorcall(callable, args.begin(), args.size(), nullptr));
}

Ref call_method(PyObject* obj, const char* name, std::initializer_list<PyObject*> args) {
    Ref method = attribute(obj, name);
    return call(method.get(), args);
}

Ref call_os(PyObject* module, const char* name, std::initializer_list<PyObject*> args) {
    Ref os = global(module, "os");
    return call_method(os.get(), name, args);
}

Ref call_os_path(PyObject* module, const char* name, std::initializer_list<PyObject*> args) {
    Ref os = global(module, "os");
    Ref path = attribute(os.get(), "path");
    return call_method(path.get(), name, args);
}

Ref text(const char* s) { return Ref::steal(PyUnicode_FromString(s)); }

bool contains(PyObject* haystack, PyObject* needle) {
    return check(PySequence_Contains(haystack, needle)) != 0;
}

}  // namespace gp::installer
