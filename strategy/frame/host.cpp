#include "frame/host.hpp"

namespace gp {

Ref intern(const char* s) { return Ref::steal(PyUnicode_InternFromString(s)); }

Ref global(PyObject* module, PyObject* name) {
    PyObject* globals = PyModule_GetDict(module);  // borrowed
    if (globals == nullptr) raise_current();
    PyObject* value = PyDict_GetItemWithError(globals, name);  // borrowed
    if (value == nullptr) {
        if (PyErr_Occurred()) raise_current();
        PyObject* builtins = PyEval_GetBuiltins();  // borrowed
        value = builtins ? PyDict_GetItemWithError(builtins, name) : nullptr;
        if (value == nullptr) {
            if (PyErr_Occurred()) raise_current();
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
            raise_current();
        }
    }
    return Ref::borrow(value);
}

Ref attribute(PyObject* obj, PyObject* name) { return Ref::steal(PyObject_GetAttr(obj, name)); }

Ref call(PyObject* callable, PyObject* const* args, std::size_t n) {
    return Ref::steal(PyObject_Vectorcall(callable, args, n, nullptr));
}

Ref call(PyObject* callable, std::initializer_list<PyObject*> args) {
    return call(callable, args.begin(), args.size());
}

Ref call_global_attribute(PyObject* module, PyObject* owner, PyObject* name,
                          std::initializer_list<PyObject*> args) {
    Ref target = global(module, owner);
    Ref op = attribute(target.get(), name);
    return call(op.get(), args);
}

Ref text(const char* s) { return Ref::steal(PyUnicode_FromString(s)); }
Ref integer(long long v) { return Ref::steal(PyLong_FromLongLong(v)); }
Ref real(double v) { return Ref::steal(PyFloat_FromDouble(v)); }

}  // namespace gp
