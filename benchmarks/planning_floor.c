/* The cost floor of a simulated session: only the calls every spin must make.
 *
 * A spin must draw one pocket with random.choice and, when the progression is
 * not at its base stake, ask the host twice for the table's base units. These
 * functions make a given number of those calls from C and nothing else, so a
 * benchmark can set the planning functions against the least they could cost.
 *
 *   by_name(namespace, pockets, casino, table, currency, choices, base_unit_calls)
 *       looks `random` and `Wheel_Pilot` up in the namespace dict and their
 *       operations as attributes at every call, as the rules of the module make
 *       every call;
 *   bound(choice, get_base_units, pockets, casino, table, currency, choices,
 *         base_unit_calls)
 *       calls the two operations, already looked up, and does nothing else.
 *
 * Benchmark-only: compiled by planning_bench.py, never installed.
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
    PyObject *ns, *pockets, *casino, *table, *currency;
    Py_ssize_t choices, units;
    if (!PyArg_ParseTuple(args, "O!OOOOnn", &PyDict_Type, &ns, &pockets, &casino, &table,
                          &currency, &choices, &units)) {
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
    while (choices > 0 || units > 0) {
        for (int k = 0; k < 2 && units > 0; ++k, --units) {
            if (call_named(ns, wheel, get_units, unit_args, 3) < 0) {
                goto done;
            }
        }
        if (choices > 0) {
            if (call_named(ns, random, choice, &pockets, 1) < 0) {
                goto done;
            }
            --choices;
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
    PyObject *choice, *get_units, *pockets, *casino, *table, *currency;
    Py_ssize_t choices, units;
    if (!PyArg_ParseTuple(args, "OOOOOOnn", &choice, &get_units, &pockets, &casino, &table,
                          &currency, &choices, &units)) {
        return NULL;
    }
    PyObject *unit_args[] = {casino, table, currency};
    while (choices > 0 || units > 0) {
        for (int k = 0; k < 2 && units > 0; ++k, --units) {
            if (call_and_drop(get_units, unit_args, 3) < 0) {
                return NULL;
            }
        }
        if (choices > 0) {
            if (call_and_drop(choice, &pockets, 1) < 0) {
                return NULL;
            }
            --choices;
        }
    }
    Py_RETURN_NONE;
}

static PyMethodDef floor_methods[] = {
    {"by_name", by_name, METH_VARARGS, NULL},
    {"bound", bound, METH_VARARGS, NULL},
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
