// Reading the host's saved form record and picking out the strategy's two inputs.
#include "capi/calls.hpp"
#include "capi/pending_error.hpp"
#include "frame/exported.hpp"
#include "helpers/form_data.hpp"

namespace gp {

const FormTexts& form_texts() {
    return constant_texts<FormTexts>([](FormTexts& t, InternedTexts& make) {
        GP_FORM_TEXTS(GP_MAKE_TEXT)
        GP_FORM_READER_NAMES(GP_MAKE_TEXT)
        GP_FORM_READER_NUMBERS(GP_MAKE_NUMBER)
    });
}

namespace {

// file.close()
void close_file(const FormTexts& form, PyObject* file) {
    call(attribute(file, form.close).get(), {});
}

}  // namespace

Ref read_data_from_file(const Module& module, PyObject* file_path) {
    const ModuleState& n = module.state();
    const FormTexts& form = form_texts();
    Ref os = global(module.get(), n.os);
    Ref stat = call(attribute(os.get(), form.stat).get(), {file_path});
    Ref size = attribute(stat.get(), form.st_size);
    if (truth(Ref::steal(PyObject_RichCompare(size.get(), form.zero, Py_EQ)).get()))
        return Ref::borrow(Py_None);

    Ref open = global(module.get(), form.open);
    Ref file = call(open.get(), {file_path, form.read_mode});
    Ref parsed;
    try {
        Ref json = global(module.get(), n.json);
        parsed = call(attribute(json.get(), form.load).get(), {file.get()});
    } catch (const PyErrorSet&) {
        // Closed as a `with` block closes it: a failing close is raised with the
        // read's error as its context.
        {
            PendingError reading(PendingError::Cleanup::Chained);
            close_file(form, file.get());
        }
        throw;
    }
    close_file(form, file.get());
    return parsed;
}

// The record's get method is all it calls: the module is not needed.
Ref process_graded_progression(const Module&, PyObject* data) {
    const FormTexts& form = form_texts();
    Ref per = call(attribute(data, form.get).get(), {form.percentage_field});
    Ref option = call(attribute(data, form.get).get(), {form.option_field});
    return Ref::steal(PyTuple_Pack(2, per.get(), option.get()));
}

}  // namespace gp
