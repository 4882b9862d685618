// Removing marked blocks from the host's web files: a block starts at a line that
// holds one of the start markers and lasts until its openings are closed again
// ("<div" against "</div>" in a page, braces in a script). Failures are raised.
#pragma once

#include <Python.h>

namespace gp::installer {

// The module's operations delete_blocks_from_html_file and delete_blocks_from_js_file.
PyObject* delete_blocks_from_html_file(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* delete_blocks_from_js_file(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace gp::installer
