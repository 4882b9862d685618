/* The cost floor of a simulated session: only the calls every spin must make.
 *
 * A spin must draw one pocket with random.choice and, when the progression is
 * not at its base stake, ask the host twice for the table's base units. These
 * functions replay a recorded sequence of those calls from C and do nothing
 * else, so a benchmark can set the planning functions against the least they
 * could cost. The sequence is a bytes object: b'c' for a draw, b'g' for a
 * get_base_units call, in the order the module made them.
 *
 *   bound(choice, get_base_units, pockets, casino, table, currency, calls)
 *       calls the two operations, already looked up: the floor to beat;
 *   by_name(namespace, pockets, casino, table, currency, calls)
 *       looks `random` and `Wheel_Pilot` up in the namespace dict and their
 *       operations as attributes at every call;
 *   measured(fn)
 *       calls fn(); callgrind counts only what runs inside it
 *       (--toggle-collect=planning_floor_measured).
 *
 * Benchmark-only: compiled by planning_bench.py into a temporary folder, never
 * installed.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static int
call_and_drop(PyObject *callable, PyObject *const *args, size_t n)
{
    PyObject *r = PyObject_Vectorcall(callable, args, n, NULL);
    if (r == NULL) {
        return -1;
    }
    Py_DECREF(r);
    return 0;
}

static int
call_named(PyObject *ns, PyObject *owner, PyObject *op, PyObject *const *args, size_t n)
{
    PyObject *target = PyDict_GetItemWithError(ns, owner); /* borrowed */
    if (target == NULL) {
        if (!PyErr_Occurred()) {
            PyErr_SetObject(PyExc_NameError, owner);
        }
        return -1;
    }
    PyObject *f = PyObject_GetAttr(target, op);
    if (f == NULL) {
        return -1;
    }
    int status = call_and_drop(f, args, n);
    Py_DECREF(f);
    return status;
}

static PyObject *
by_name(PyObject *self, PyObject *args)
{
    PyObject *ns, *pockets, *casino, *table, *currency, *calls;
    if (!PyArg_ParseTuple(args, "O!OOOOS", &PyDict_Type, &ns, &pockets, &casino, &table,
                          &currency, &calls)) {
        return NULL;
    }
    PyObject *random = PyUnicode_InternFromString("random");
    PyObject *choice = PyUnicode_InternFromString("choice");
    PyObject *wheel = PyUnicode_InternFromString("Wheel_Pilot");
    PyObject *get_units = PyUnicode_InternFromString("get_base_units");
    PyObject *result = NULL;
    if (random == NULL || choice == NULL || wheel == NULL || get_units == NULL) {
        goto done;
    }
    PyObject *unit_args[] = {casino, table, currency};
    const char *call = PyBytes_AS_STRING(calls);
    const char *end = call + PyBytes_GET_SIZE(calls);
    for (; call < end; ++call) {
        int status = *call == 'g' ? call_named(ns, wheel, get_units, unit_args, 3)
                                  : call_named(ns, random, choice, &pockets, 1);
        if (status < 0) {
            goto done;
        }
    }
    result = Py_NewRef(Py_None);
done:
    Py_XDECREF(random);
    Py_XDECREF(choice);
    Py_XDECREF(wheel);
    Py_XDECREF(get_units);
    return result;
}

static PyObject *
bound(PyObject *self, PyObject *args)
{
    PyObject *choice, *get_units, *pockets, *casino, *table, *currency, *calls;
    if (!PyArg_ParseTuple(args, "OOOOOOS", &choice, &get_units, &pockets, &casino, &table,
                          &currency, &calls)) {
        return NULL;
    }
    PyObject *unit_args[] = {casino, table, currency};
    const char *call = PyBytes_AS_STRING(calls);
    const char *end = call + PyBytes_GET_SIZE(calls);
    for (; call < end; ++call) {
        int status = *call == 'g' ? call_and_drop(get_units, unit_args, 3)
                                  : call_and_drop(choice, &pockets, 1);
        if (status < 0) {
            return NULL;
        }
    }
    Py_RETURN_NONE;
}

/* Not static and never inlined: callgrind finds it by name. */
PyObject *planning_floor_measured(PyObject *self, PyObject *fn);

__attribute__((noinline)) PyObject *
planning_floor_measured(PyObject *self, PyObject *fn)
{
    return PyObject_CallNoArgs(fn);
}

static PyMethodDef floor_methods[] = {
    {"by_name", by_name, METH_VARARGS, NULL},
    {"bound", bound, METH_VARARGS, NULL},
    {"measured", planning_floor_measured, METH_O, NULL},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef floor_module = {
    PyModuleDef_HEAD_INIT, "_planning_floor", NULL, 0, floor_methods,
};

PyMODINIT_FUNC
PyInit__planning_floor(void)
{
    return PyModule_Create(&floor_module);
}
