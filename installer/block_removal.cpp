#include "block_removal.hpp"

#include "capi/boundary.hpp"
#include "capi/ref.hpp"
#include "os_calls.hpp"
#include "text_files.hpp"

namespace gp::installer {

namespace {

// The tokens whose balance decides where a block ends.
struct Nesting {
    const char* opening;
    const char* closing;
};

constexpr Nesting kPageNesting{"<div", "</div>"};
constexpr Nesting kScriptNesting{"{", "}"};

// True when any of the markers occurs in the line; the markers are walked anew
// for every line and the walk stops at the first one found.
bool starts_block(PyObject* line, PyObject* start_markers) {
    Ref markers = Ref::steal(PyObject_GetIter(start_markers));
    while (Ref marker = Ref::steal_or_null(PyIter_Next(markers.get()))) {
        if (contains(line, marker.get())) return true;
    }
    if (PyErr_Occurred()) raise_current();
    return false;
}

Py_ssize_t occurrences(PyObject* line, PyObject* token) {
    const Py_ssize_t n = PyUnicode_Count(line, token, 0, PY_SSIZE_T_MAX);
    if (n < 0) raise_current();
    return n;
}

void remove_blocks(PyObject* module, PyObject* file_path, PyObject* start_markers,
                   const Nesting& nesting) {
    Page page = read_page(module, file_path);
    Ref opening = text(nesting.opening);
    Ref closing = text(nesting.closing);
    Ref new_lines = Ref::steal(PyList_New(0));
    bool in_block = false;
    // Openings minus closings since the block's start line; a line holds fewer
    // tokens than characters, so the count cannot overflow for any file.
    long long open_count = 0;
    Ref walk = Ref::steal(PyObject_GetIter(page.lines.get()));
    while (Ref line = Ref::steal_or_null(PyIter_Next(walk.get()))) {
        if (starts_block(line.get(), start_markers)) {
            // A start line inside a block restarts the count from that line.
            in_block = true;
            open_count = 0;
        }
        if (in_block) {
            open_count += occurrences(line.get(), opening.get());
            open_count -= occurrences(line.get(), closing.get());
            if (open_count <= 0) in_block = false;
            continue;
        }
        check(PyList_Append(new_lines.get(), line.get()));
    }
    if (PyErr_Occurred()) raise_current();
    rewrite(module, page, new_lines.get());
}

PyObject* parse_and_remove(PyObject* module, PyObject* args, PyObject* kwargs, const char* format,
                           const Nesting& nesting) {
    const char* keywords[] = {"file_path", "start_markers", nullptr};
    PyObject* file_path = nullptr;      // borrowed
    PyObject* start_markers = nullptr;  // borrowed
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords),
                                     &file_path, &start_markers)) {
        return nullptr;
    }
    return object_boundary([&] {
        remove_blocks(module, file_path, start_markers, nesting);
        return Ref::borrow(Py_None);
    });
}

}  // namespace

PyObject* delete_blocks_from_html_file(PyObject* module, PyObject* args, PyObject* kwargs) {
    return parse_and_remove(module, args, kwargs, "OO:delete_blocks_from_html_file", kPageNesting);
}

PyObject* delete_blocks_from_js_file(PyObject* module, PyObject* args, PyObject* kwargs) {
    return parse_and_remove(module, args, kwargs, "OO:delete_blocks_from_js_file", kScriptNesting);
}

}  // namespace gp::installer
