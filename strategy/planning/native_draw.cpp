#include "planning/native_draw.hpp"

#include "frame/calls.hpp"
#include "frame/watched_lookups.hpp"

#include <utility>

#include <cstdint>
#include <new>

namespace gp {

namespace {

constexpr int kTools = 6;  // sys.monitoring's tool ids 0 to 5

using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t);

// What the `random` module held when this module was loaded, with what the
// conditions compare against. Made once and kept for the process's life, like
// the module object itself (never released: the interpreter may be gone when
// static destructors run).
struct Standard {
    PyTypeObject* random_type;  // random.Random
    PyObject* choice;           // Random.choice, a function
    PyObject* choice_code;
    PyObject* randbelow;        // Random._randbelow: _randbelow_with_getrandbits
    PyObject* randbelow_code;
    PyObject* getrandbits;      // the generator's C method, as its type holds it
    PyCFunction getrandbits_c;  // its C function (METH_O), called with the instance
    PyObject* globals;          // where both functions find `len`
    PyObject* builtins;
    PyObject* len;
    PyObject* randbelow_name;
    PyObject* getrandbits_name;
    PyObject* len_name;
    PyObject* zero;
    PyObject* tools[kTools];
    // sys.monitoring.get_tool(tool), get_events(tool) and
    // get_local_events(tool, code), called through their C functions.
    PyCFunction get_tool;
    PyObject* get_tool_self;
    PyCFunction get_events;
    PyObject* get_events_self;
    FastFunction get_local_events;
    PyObject* get_local_events_self;
};

const Standard* g_standard = nullptr;

// The `choice` last found to meet the conditions that only change with the
// watch epoch: held (so that its address is not reused for another object)
// with its instance's namespace, while the epoch stays `epoch`.
struct Validated {
    PyObject* choice = nullptr;
    PyObject* instance = nullptr;
    PyObject* instance_dict = nullptr;
    std::uint64_t epoch = 0;
};
Validated g_valid;
// The `choice` last refused, while the epoch stays `epoch` (not held: a new
// object at its address is only ever refused wrongly, which takes the call).
PyObject* g_refused = nullptr;
std::uint64_t g_refused_epoch = 0;

bool same_file(PyObject* function, PyObject* file) {
    const auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function));
    return PyUnicode_Check(code->co_filename) && PyUnicode_Compare(code->co_filename, file) == 0;
}

PyObject* keep(Ref r) { return r.release(); }

using AnyFunction = void (*)(void);

// The C function of a built-in function `name` of `namespace_` with exactly
// these calling flags (and its self, kept), or nullptr.
AnyFunction c_function(PyObject* namespace_, const char* name, int flags, PyObject** self) {
    Ref f = Ref::steal(PyObject_GetAttrString(namespace_, name));
    if (!PyCFunction_Check(f.get()) || PyCFunction_GET_FLAGS(f.get()) != flags) return nullptr;
    *self = keep(Ref::borrow(PyCFunction_GET_SELF(f.get())));
    return reinterpret_cast<AnyFunction>(PyCFunction_GET_FUNCTION(f.get()));
}

void remember(PyObject* random_module) {
    Ref file = Ref::steal(PyObject_GetAttrString(random_module, "__file__"));
    Ref type = Ref::steal(PyObject_GetAttrString(random_module, "Random"));
    if (!PyUnicode_Check(file.get()) || !PyType_Check(type.get())) return;
    auto* random_type = reinterpret_cast<PyTypeObject*>(type.get());
    if (!PyType_HasFeature(random_type, Py_TPFLAGS_MANAGED_DICT)) return;

    Ref choice = Ref::steal(PyObject_GetAttrString(type.get(), "choice"));
    Ref randbelow = Ref::steal(PyObject_GetAttrString(type.get(), "_randbelow"));
    Ref with_getrandbits =
        Ref::steal(PyObject_GetAttrString(type.get(), "_randbelow_with_getrandbits"));
    Ref getrandbits = Ref::steal(PyObject_GetAttrString(type.get(), "getrandbits"));
    if (!PyFunction_Check(choice.get()) || !PyFunction_Check(randbelow.get()) ||
        randbelow.get() != with_getrandbits.get() || !same_file(choice.get(), file.get()) ||
        !same_file(randbelow.get(), file.get()) ||
        !Py_IS_TYPE(getrandbits.get(), &PyMethodDescr_Type))
        return;
    const PyMethodDef* method = reinterpret_cast<PyMethodDescrObject*>(getrandbits.get())->d_method;
    if (method == nullptr || method->ml_flags != METH_O ||
        !PyType_IsSubtype(random_type, PyDescr_TYPE(getrandbits.get())))
        return;
    PyObject* globals = PyFunction_GET_GLOBALS(choice.get());
    if (globals != PyFunction_GET_GLOBALS(randbelow.get()) ||
        globals != PyModule_GetDict(random_module))
        return;
    Ref builtins = Ref::steal(PyObject_GetAttrString(choice.get(), "__builtins__"));
    if (!PyDict_CheckExact(builtins.get())) return;
    Ref len_name = intern("len");
    PyObject* len = PyDict_GetItemWithError(builtins.get(), len_name.get());  // borrowed
    if (len == nullptr) raise_current();

    Ref sys = Ref::steal(PyImport_ImportModule("sys"));
    Ref monitoring = Ref::steal(PyObject_GetAttrString(sys.get(), "monitoring"));
    PyObject* tool_self = nullptr;
    PyObject* events_self = nullptr;
    PyObject* local_self = nullptr;
    AnyFunction get_tool = c_function(monitoring.get(), "get_tool", METH_O, &tool_self);
    AnyFunction get_events = c_function(monitoring.get(), "get_events", METH_O, &events_self);
    AnyFunction get_local_events =
        c_function(monitoring.get(), "get_local_events", METH_FASTCALL, &local_self);
    if (get_tool == nullptr || get_events == nullptr || get_local_events == nullptr) return;

    auto* s = new Standard{};
    s->random_type = reinterpret_cast<PyTypeObject*>(keep(std::move(type)));
    s->choice_code = keep(Ref::borrow(PyFunction_GET_CODE(choice.get())));
    s->choice = keep(std::move(choice));
    s->randbelow_code = keep(Ref::borrow(PyFunction_GET_CODE(randbelow.get())));
    s->randbelow = keep(std::move(randbelow));
    s->getrandbits_c = method->ml_meth;
    s->getrandbits = keep(std::move(getrandbits));
    s->globals = keep(Ref::borrow(globals));
    s->builtins = keep(std::move(builtins));
    s->len = keep(Ref::borrow(len));
    s->randbelow_name = keep(intern("_randbelow"));
    s->getrandbits_name = keep(intern("getrandbits"));
    s->len_name = keep(std::move(len_name));
    s->zero = keep(integer(0));
    for (int t = 0; t < kTools; ++t) s->tools[t] = keep(integer(t));
    s->get_tool = reinterpret_cast<PyCFunction>(get_tool);
    s->get_tool_self = tool_self;
    s->get_events = reinterpret_cast<PyCFunction>(get_events);
    s->get_events_self = events_self;
    s->get_local_events = reinterpret_cast<FastFunction>(get_local_events);
    s->get_local_events_self = local_self;
    g_standard = s;
}

// An answer of sys.monitoring's get_events or get_local_events: no events.
bool no_events(PyObject* answer, const Standard& s) {
    const Ref events = Ref::steal_or_null(answer);
    return events.get() == s.zero;
}

// True when the call could be seen by a sys.monitoring tool: one with global
// events, or with local events on the code of choice or _randbelow. An error
// counts as seen (the call is then taken, as it always may be).
bool monitored(const Standard& s) {
    bool seen = false;
    for (int t = 0; t < kTools && !seen; ++t) {
        seen = !no_events(s.get_events(s.get_events_self, s.tools[t]), s);
        for (PyObject* code : {s.choice_code, s.randbelow_code}) {
            if (seen) break;
            PyObject* args[] = {s.tools[t], code};
            seen = !no_events(s.get_local_events(s.get_local_events_self, args, 2), s);
        }
    }
    if (seen) PyErr_Clear();
    return seen;
}

// True when a sys.monitoring tool id is in use: only then can events be set.
// (A tool that frees its id is taken to have cleared its events, as freeing
// does from 3.13 on; the events in place are checked in full whenever the
// conditions are checked afresh.)
bool tool_in_use(const Standard& s) {
    for (PyObject* tool : s.tools) {
        const Ref name = Ref::steal_or_null(s.get_tool(s.get_tool_self, tool));
        if (name.get() != Py_None) {
            PyErr_Clear();
            return true;
        }
    }
    return false;
}

bool absent(PyObject* dict, PyObject* name) {
    const int found = PyDict_Contains(dict, name);
    if (found < 0) PyErr_Clear();
    return found == 0;
}

// The conditions that only change with the watch epoch, checked afresh: true
// when `choice` meets them, and it is then held in g_valid.
bool validate(const Standard& s, PyObject* choice) {
    if (!Py_IS_TYPE(choice, &PyMethod_Type) || PyMethod_GET_FUNCTION(choice) != s.choice) return false;
    PyObject* instance = PyMethod_GET_SELF(choice);
    PyTypeObject* type = s.random_type;
    if (!Py_IS_TYPE(instance, type) || type->tp_getattro != PyObject_GenericGetAttr ||
        !PyObject_TypeCheck(instance, PyDescr_TYPE(s.getrandbits)) || !watch_type(type))
        return false;
    const std::uint64_t before = watch_epoch();

    // What the instance's type gives for the two names _randbelow looks up.
    Ref randbelow = Ref::steal_or_null(PyObject_GetAttr(reinterpret_cast<PyObject*>(type),
                                                        s.randbelow_name));
    Ref getrandbits = Ref::steal_or_null(PyObject_GetAttr(reinterpret_cast<PyObject*>(type),
                                                          s.getrandbits_name));
    if (randbelow.get() != s.randbelow || getrandbits.get() != s.getrandbits) {
        PyErr_Clear();
        return false;
    }
    // A change of the class or of a base reaches the type watcher only while
    // each has a valid version tag (the look-ups above gave them one).
    PyObject* mro = type->tp_mro;
    if (mro == nullptr || !PyTuple_Check(mro)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        if (!(PyType_GetFlags(base) & Py_TPFLAGS_VALID_VERSION_TAG)) return false;
    }
    // Neither name is shadowed on the instance (its namespace made real, so
    // that it can be watched).
    Ref dict = Ref::steal_or_null(PyObject_GenericGetDict(instance, nullptr));
    if (!dict) {
        PyErr_Clear();
        return false;
    }
    if (!PyDict_CheckExact(dict.get()) || !watch_dict(dict.get()) ||
        !absent(dict.get(), s.randbelow_name) || !absent(dict.get(), s.getrandbits_name))
        return false;
    // `len` is the builtin where the functions look it up.
    if (!watch_dict(s.globals) || !absent(s.globals, s.len_name) || !watch_dict(s.builtins))
        return false;
    PyObject* len = PyDict_GetItemWithError(s.builtins, s.len_name);  // borrowed
    if (len != s.len) {
        PyErr_Clear();
        return false;
    }
    if (monitored(s) || watch_epoch() != before) return false;

    PyObject* previous = g_valid.choice;
    g_valid = Validated{Py_NewRef(choice), instance, dict.get(), before};
    Py_XDECREF(previous);  // may run code; what it changes moves the epoch
    return true;
}

bool native_now(PyObject* choice, PyObject* pockets) {
    const Standard* s = g_standard;
    if (s == nullptr || !PyTuple_CheckExact(pockets) || PyTuple_GET_SIZE(pockets) == 0)
        return false;
    const std::uint64_t epoch = watch_epoch();
    if (choice != g_valid.choice || g_valid.epoch != epoch) {
        if (choice == g_refused && g_refused_epoch == epoch) return false;
        if (!validate(*s, choice)) {
            g_refused = choice;
            g_refused_epoch = watch_epoch();
            return false;
        }
    }
    // What no watcher sees: the instance's class and namespace reassigned, the
    // functions' code replaced, a profiler, tracer or monitoring tool, and too
    // little recursion depth left for the call's two Python frames.
    PyObject* instance = g_valid.instance;
    if (!Py_IS_TYPE(instance, s->random_type) ||
        PyFunction_GET_CODE(s->choice) != s->choice_code ||
        PyFunction_GET_CODE(s->randbelow) != s->randbelow_code)
        return false;
    PyObject* dict = PyObject_GenericGetDict(instance, nullptr);
    if (dict == nullptr) {
        PyErr_Clear();
        return false;
    }
    Py_DECREF(dict);  // the instance still holds it
    if (dict != g_valid.instance_dict) return false;
    const PyThreadState* ts = PyThreadState_Get();
    if (ts->c_profilefunc != nullptr || ts->c_tracefunc != nullptr ||
        ts->py_recursion_remaining < 2 || ts->c_recursion_remaining < 4)
        return false;
    return !(tool_in_use(*s) && monitored(*s));
}

int bit_length(Py_ssize_t n) {
    int k = 0;
    for (; n > 0; n >>= 1) ++k;
    return k;
}

// seq[_randbelow(len(seq))] with the generator's own getrandbits: its C
// function, as the generator's type holds it, called with the instance (which
// is exactly of that type) and k.
Ref native_choice(const Standard& s, PyObject* pockets) {
    const Py_ssize_t n = PyTuple_GET_SIZE(pockets);
    Ref k = integer(bit_length(n));
    for (;;) {
        Ref bits = Ref::steal(s.getrandbits_c(g_valid.instance, k.get()));
        const Py_ssize_t r = PyLong_AsSsize_t(bits.get());
        if (r == -1 && PyErr_Occurred()) raise_current();
        if (r < n) return Ref::borrow(PyTuple_GET_ITEM(pockets, r));
    }
}

}  // namespace

void remember_standard_draw(PyObject* random_module) noexcept {
    if ((Py_Version >> 16) != (PY_VERSION_HEX >> 16) || g_standard != nullptr) return;
    PyObject* pending = PyErr_GetRaisedException();
    try {
        remember(random_module);
    } catch (const PyErrorSet&) {
    } catch (const std::bad_alloc&) {
    }
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
}

void forget_validated_draw() noexcept {
    PyObject* choice = std::exchange(g_valid.choice, nullptr);
    g_valid = Validated{};
    g_refused = nullptr;
    g_refused_epoch = 0;
    Py_XDECREF(choice);  // may run code; nothing is kept any more
}

bool draws_natively(PyObject* choice, PyObject* pockets) { return native_now(choice, pockets); }

Ref draw(PyObject* choice, PyObject* pockets) {
    const bool refused = g_standard == nullptr ||
                         (choice == g_refused && g_refused_epoch == watch_epoch());
    if (!refused) {
        // A pending signal is handled first, as the call would handle it on
        // entry (its handler may change what the conditions look at).
        check(PyErr_CheckSignals());
        if (native_now(choice, pockets)) [[likely]]
            return native_choice(*g_standard, pockets);
    }
    PyObject* args[] = {pockets};
    return call(choice, args, 1);
}

}  // namespace gp
