#include "installer_script.hpp"

#include "line_insertion.hpp"
#include "os_calls.hpp"
#include "text_blocks.hpp"
#include "text_files.hpp"

namespace gp::installer {

namespace {

void bind(PyObject* module, const char* name, const Ref& value) {
    check(PyModule_AddObjectRef(module, name, value.get()));
}

// sys._MEIPASS when the host runs frozen (its loader's unpack folder), else the
// folder of this module's own file.
Ref web_files_folder(PyObject* module, PyObject* sys) {
    Ref own_file = attribute(module, "__file__");
    Ref absolute = call_os_path(module, "abspath", {own_file.get()});
    Ref own_folder = call_os_path(module, "dirname", {absolute.get()});
    Ref unpack_folder = Ref::steal_or_null(PyObject_GetAttrString(sys, "_MEIPASS"));
    if (unpack_folder) return unpack_folder;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise_current();
    PyErr_Clear();
    return own_folder;
}

// True when the block already stands in the file, character for character: the
// step was done by an earlier installation and doing it again would duplicate it.
// A file that cannot be read counts as not installed; the step then meets the
// same failure and reports it.
bool already_installed(PyObject* module, PyObject* file_path, PyObject* block) {
    try {
        Ref content = read_text(module, file_path);
        return contains(content.get(), block);
    } catch (const PyErrorSet&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        PyErr_Clear();
        return false;
    }
}

struct Step {
    Block block;
    const char* code_name;
    PyObject* file_path;  // borrowed
    Placement placement;
};

}  // namespace

void run_installer_script(PyObject* module) {
    Ref os = Ref::steal(PyImport_ImportModule("os"));
    bind(module, "os", os);
    Ref sys = Ref::steal(PyImport_ImportModule("sys"));
    bind(module, "sys", sys);

    Ref selector_entry = block_text(Block::SelectorEntry);
    Ref inputs = block_text(Block::Inputs);
    Ref toggle_call = block_text(Block::ToggleCall);
    Ref toggle_functions = block_text(Block::ToggleFunctions);
    bind(module, "code1", selector_entry);
    bind(module, "code2", inputs);
    bind(module, "code3", toggle_call);
    bind(module, "code4", toggle_functions);

    Ref base_path = web_files_folder(module, sys.get());
    Ref page_name = text("index.html");
    Ref script_name = text("scripts.js");
    Ref file_path_html = call_os_path(module, "join", {base_path.get(), page_name.get()});
    Ref file_path_js = call_os_path(module, "join", {base_path.get(), script_name.get()});
    bind(module, "base_path", base_path);
    bind(module, "file_path_html", file_path_html);
    bind(module, "file_path_js", file_path_js);

    // Each step reads and rewrites its file afresh and reports its own failure;
    // the next step runs in any case.
    const Step steps[] = {
        {Block::SelectorEntry, "code1", file_path_html.get(), Placement::JoinAnchorLine},
        {Block::Inputs, "code2", file_path_html.get(), Placement::AfterNextLine},
        {Block::ToggleCall, "code3", file_path_js.get(), Placement::JoinAnchorLine},
        {Block::ToggleFunctions, "code4", file_path_js.get(), Placement::AfterNextThree},
    };
    for (const Step& step : steps) {
        Ref code = global(module, step.code_name);
        if (already_installed(module, step.file_path, code.get())) continue;
        Ref anchor = anchor_text(step.block);
        insert_after_anchor(module, step.file_path, code.get(), anchor.get(), step.placement);
    }
}

}  // namespace gp::installer
