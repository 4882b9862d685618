#include "line_insertion.hpp"

#include "capi/boundary.hpp"
#include "os_calls.hpp"
#include "text_files.hpp"

namespace gp::installer {

namespace {

void print_line(PyObject* module, PyObject* message) {
    Ref print = global(module, "print");
    call(print.get(), {message});
}

// Prints an ordinary failure (an Exception) as "An error occurred: <description>";
// anything else stays raised.
void report_failure(PyObject* module) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) raise_current();
    Ref error = Ref::steal(PyErr_GetRaisedException());
    Ref message = Ref::steal(PyUnicode_FromFormat("An error occurred: %S", error.get()));
    print_line(module, message.get());
}

void append(PyObject* list, PyObject* item) { check(PyList_Append(list, item)); }

// The anchor line without its trailing line feeds, when it has one.
Ref without_line_feed(PyObject* line) {
    Ref line_feed = text("\n");
    Ref ends = call_method(line, "endswith", {line_feed.get()});
    if (!truth(ends.get())) return Ref::borrow(line);
    return call_method(line, "rstrip", {line_feed.get()});
}

// Builds the new text, or returns nothing when no line holds the anchor.
Ref with_block_inserted(PyObject* lines, PyObject* code_to_add, PyObject* target_line,
                        Placement placement) {
    const Py_ssize_t count = PySequence_Size(lines);
    if (count < 0) raise_current();
    Ref new_lines = Ref::steal(PyList_New(0));
    bool found = false;
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref line = Ref::steal(PySequence_GetItem(lines, i));
        append(new_lines.get(), line.get());
        if (found || !contains(line.get(), target_line)) continue;
        if (placement == Placement::JoinAnchorLine) {
            Ref joined = without_line_feed(line.get());
            check(PyList_SetItem(new_lines.get(), PyList_GET_SIZE(new_lines.get()) - 1,
                                 joined.release()));
        } else {
            // The copied lines are copied again when the walk reaches them.
            const Py_ssize_t copied = placement == Placement::AfterNextLine ? 1 : 3;
            if (i + copied < count) {
                for (Py_ssize_t k = 1; k <= copied; ++k) {
                    Ref following = Ref::steal(PySequence_GetItem(lines, i + k));
                    append(new_lines.get(), following.get());
                }
            }
        }
        append(new_lines.get(), code_to_add);
        found = true;
    }
    if (!found) return Ref{};
    return new_lines;
}

PyObject* parse_and_insert(PyObject* module, PyObject* args, PyObject* kwargs, const char* format,
                           Placement placement) {
    const char* keywords[] = {"file_path", "code_to_add", "target_line", nullptr};
    PyObject* file_path = nullptr;    // borrowed
    PyObject* code_to_add = nullptr;  // borrowed
    PyObject* target_line = nullptr;  // borrowed
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords),
                                     &file_path, &code_to_add, &target_line)) {
        return nullptr;
    }
    return object_boundary([&] {
        insert_after_anchor(module, file_path, code_to_add, target_line, placement);
        return Ref::borrow(Py_None);
    });
}

}  // namespace

void insert_after_anchor(PyObject* module, PyObject* file_path, PyObject* code_to_add,
                         PyObject* target_line, Placement placement) {
    const bool done = run_catching(
        [&] {
            Page page = read_page(module, file_path);
            Ref new_lines =
                with_block_inserted(page.lines.get(), code_to_add, target_line, placement);
            if (!new_lines) {
                Ref message = Ref::steal(PyUnicode_FromFormat(
                    "Target line '%S' not found in file. Code not added.", target_line));
                print_line(module, message.get());
                return;
            }
            rewrite(module, page, new_lines.get());
        },
        set_error_from_current_exception);
    if (!done) report_failure(module);
}

PyObject* add_code_after_line(PyObject* module, PyObject* args, PyObject* kwargs) {
    return parse_and_insert(module, args, kwargs, "OOO:add_code_after_line",
                            Placement::JoinAnchorLine);
}

PyObject* add_code_after_two_lines(PyObject* module, PyObject* args, PyObject* kwargs) {
    return parse_and_insert(module, args, kwargs, "OOO:add_code_after_two_lines",
                            Placement::AfterNextLine);
}

PyObject* add_code_after_three_lines(PyObject* module, PyObject* args, PyObject* kwargs) {
    return parse_and_insert(module, args, kwargs, "OOO:add_code_after_three_lines",
                            Placement::AfterNextThree);
}

}  // namespace gp::installer
