// Test-only module exposing the native draw and its decision, so that tests
// can flip each of its conditions and compare the draw with the call.
#include "frame/ref.hpp"
#include "frame/traceback.hpp"
#include "planning/native_draw.hpp"

namespace {

using gp::Ref;

// remember(random_module): records the standard pieces, as the strategy
// module does when it is loaded.
PyObject* remember(PyObject*, PyObject* random_module) {
    gp::remember_standard_draw(random_module);
    Py_RETURN_NONE;
}

// draws_natively(choice, pockets) -> bool
PyObject* draws_natively(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return gp::guarded("draw_probe", [&] {
        if (nargs != 2) gp::raise(PyExc_TypeError, "two arguments");
        return Ref::borrow(gp::draws_natively(args[0], args[1]) ? Py_True : Py_False);
    });
}

// draw(choice, pockets) -> pocket
PyObject* draw(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return gp::guarded("draw_probe", [&] {
        if (nargs != 2) gp::raise(PyExc_TypeError, "two arguments");
        return gp::draw(args[0], args[1]);
    });
}

template <class F>
PyCFunction fn(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

PyMethodDef kMethods[] = {
    {"remember", fn(&remember), METH_O, nullptr},
    {"draws_natively", fn(&draws_natively), METH_FASTCALL, nullptr},
    {"draw", fn(&draw), METH_FASTCALL, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot kSlots[] = {{0, nullptr}};

PyModuleDef kDefinition = {
    PyModuleDef_HEAD_INIT, "_gp_draw_probe", nullptr, 0, kMethods, kSlots,
    nullptr,               nullptr,          nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__gp_draw_probe(void) { return PyModuleDef_Init(&kDefinition); }
