#include "text_files.hpp"

#include "python_calls.hpp"

namespace gp::installer {

namespace {

Ref open_file(PyObject* module, PyObject* path, const char* mode) {
    Ref open = global(module, "open");
    Ref mode_text = text(mode);
    return call(open.get(), {path, mode_text.get()});
}

// Closes a file after a failure; the failure stays the pending error.
void close_quietly(PyObject* file) noexcept {
    PendingError pending;
    try {
        call_method(file, "close", {});
    } catch (...) {
    }
}

Ref read_whole(PyObject* module, PyObject* path, const char* reader) {
    Ref file = open_file(module, path, "r");
    Ref content;
    try {
        content = call_method(file.get(), reader, {});
    } catch (...) {
        close_quietly(file.get());
        throw;
    }
    call_method(file.get(), "close", {});
    return content;
}

// A name of its own for the new text, in the folder of `target`: hidden, derived
// from the file's name, with a random part so that it clashes with nothing.
Ref temporary_path_beside(PyObject* module, PyObject* target) {
    Ref folder = call_os_path(module, "dirname", {target});
    Ref name = call_os_path(module, "basename", {target});
    Ref size = Ref::steal(PyLong_FromLong(8));
    Ref random = call_os(module, "urandom", {size.get()});
    Ref token = call_method(random.get(), "hex", {});
    Ref temporary_name = Ref::steal(PyUnicode_FromFormat(".%U.%U.tmp", name.get(), token.get()));
    return call_os_path(module, "join", {folder.get(), temporary_name.get()});
}

// Drops a temporary file that did not replace the original; the failure that
// stopped the rewrite stays the pending error.
void discard_temporary(PyObject* module, PyObject* file, PyObject* temporary) noexcept {
    close_quietly(file);
    PendingError pending;
    try {
        call_os(module, "remove", {temporary});
    } catch (...) {
    }
}

}  // namespace

Ref read_lines(PyObject* module, PyObject* path) { return read_whole(module, path, "readlines"); }

Ref read_text(PyObject* module, PyObject* path) { return read_whole(module, path, "read"); }

void rewrite(PyObject* module, PyObject* path, PyObject* pieces) {
    // One text form of the path serves the original and the temporary file alike.
    Ref target = call_os(module, "fsdecode", {path});
    // A file that could not be opened for writing in place is not replaced
    // either: opening it for update, and closing it, changes nothing in it.
    call_method(open_file(module, target.get(), "r+").get(), "close", {});
    Ref status = call_os(module, "stat", {target.get()});
    Ref mode = attribute(status.get(), "st_mode");
    Ref permission_mask = Ref::steal(PyLong_FromLong(07777));
    Ref permissions = Ref::steal(PyNumber_And(mode.get(), permission_mask.get()));

    // Through a symbolic link the file it names is replaced, as writing in place
    // would change it, and the link stays.
    Ref replaced = call_os_path(module, "realpath", {target.get()});
    Ref temporary = temporary_path_beside(module, replaced.get());
    Ref file = open_file(module, temporary.get(), "x");
    try {
        call_method(file.get(), "writelines", {pieces});
        call_method(file.get(), "close", {});
        call_os(module, "chmod", {temporary.get(), permissions.get()});
        call_os(module, "replace", {temporary.get(), replaced.get()});
    } catch (...) {
        discard_temporary(module, file.get(), temporary.get());
        throw;
    }
}

}  // namespace gp::installer
