// The constants of a subsystem (its labels, its notices, the names of the
// attributes and builtins it looks up, its small ints), interned once per
// process at their first use and kept, like the module itself, for the life of
// the process.
//
// A subsystem lists its texts with an X-macro of (field, text) pairs, and its
// ints with one of (field, value):
//
//     #define GP_PLANNING_TEXTS(X) X(yes, "yes") X(no, "no")
//     #define GP_PLANNING_NUMBERS(X) X(one, 1)
//     struct PlanningTexts {
//         GP_PLANNING_TEXTS(GP_TEXT_FIELD)
//         GP_PLANNING_NUMBERS(GP_TEXT_FIELD)
//     };
//
//     const PlanningTexts& planning_texts() {
//         return constant_texts<PlanningTexts>([](PlanningTexts& t, InternedTexts& make) {
//             GP_PLANNING_TEXTS(GP_MAKE_TEXT)
//             GP_PLANNING_NUMBERS(GP_MAKE_NUMBER)
//         });
//     }
#pragma once

#include "capi/ref.hpp"

#include <utility>
#include <vector>

namespace gp {

#define GP_TEXT_FIELD(field, text) PyObject* field = nullptr;
#define GP_MAKE_TEXT(field, text) t.field = make(text);
#define GP_MAKE_NUMBER(field, value) t.field = make.keep(Ref::steal(PyLong_FromLong(value)));

// Makes the texts of one set and owns them until the whole set is made: a
// failure part-way releases what was made (the error is then raised).
class InternedTexts {
public:
    InternedTexts() = default;
    InternedTexts(const InternedTexts&) = delete;
    InternedTexts& operator=(const InternedTexts&) = delete;

    // An interned text (borrowed; owned by this set).
    PyObject* operator()(const char* text) {
        return keep(Ref::steal(PyUnicode_InternFromString(text)));
    }
    // Any other constant object of the set.
    PyObject* keep(Ref object) {
        PyObject* const kept = object.get();
        made_.push_back(std::move(object));
        return kept;
    }
    // The set is complete: its objects are kept for the life of the process.
    void complete() noexcept {
        for (Ref& made : made_) made.release();
        made_.clear();
    }

private:
    std::vector<Ref> made_;
};

// The texts of `Texts`, made by make(texts, interned) at the first call and
// the same at every later one. Called with the interpreter's lock held.
template <class Texts, class Make>
const Texts& constant_texts(Make&& make) {
    static Texts texts;
    static bool complete = false;
    if (!complete) [[unlikely]] {
        InternedTexts interned;
        Texts made;
        make(made, interned);
        texts = made;
        interned.complete();
        complete = true;
    }
    return texts;
}

}  // namespace gp
