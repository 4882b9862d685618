#include "frame/arguments.hpp"

namespace gp {

namespace {

[[noreturn]] void count_error(const Signature& sig, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 sig.function, "exactly", static_cast<Py_ssize_t>(sig.count),
                 sig.count == 1 ? "" : "s", given);
    raise_current();
}

bool names_parameter(PyObject* key, const char* name) {
    return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0;
}

// Index of the parameter at or after `first` that `key` names, or -1.
Py_ssize_t parameter_index(const Signature& sig, PyObject* key, Py_ssize_t first,
                           Py_ssize_t end) {
    for (Py_ssize_t p = first; p < end; ++p)
        if (names_parameter(key, sig.names[p])) return p;
    return -1;
}

}  // namespace

void parse_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargsf,
                     PyObject* kwnames, PyObject** out) {
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t count = static_cast<Py_ssize_t>(sig.count);
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;

    if (nargs > count) count_error(sig, nargs);
    if (nkw == 0 && nargs < count) count_error(sig, nargs);

    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];

    // The parameters not given by position are looked up by name, in parameter order;
    // the first one missing is reported before any surplus keyword.
    for (Py_ssize_t p = nargs; p < count; ++p) {
        PyObject* value = nullptr;
        for (Py_ssize_t k = 0; k < nkw && value == nullptr; ++k)
            if (names_parameter(PyTuple_GET_ITEM(kwnames, k), sig.names[p]))
                value = args[nargs + k];
        if (value == nullptr) count_error(sig, p);
        out[p] = value;
    }

    // Every parameter has its value: any keyword that filled none is surplus.
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", sig.function);
            raise_current();
        }
        if (parameter_index(sig, key, nargs, count) >= 0) continue;
        if (parameter_index(sig, key, 0, nargs) >= 0) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                         sig.function, key);
            raise_current();
        }
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                     sig.function, key);
        raise_current();
    }
}

}  // namespace gp
