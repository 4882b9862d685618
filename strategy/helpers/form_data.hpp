// The saved form: its file, its fields and the option labels, as the strategy
// module keeps them (the texts themselves: helpers/form_texts.hpp), and what
// reading it looks up.
#pragma once

#include "frame/constant_texts.hpp"
#include "helpers/form_texts.hpp"

namespace gp {

// The attributes and the builtin that reading the form file looks up: field, text.
#define GP_FORM_READER_NAMES(X) \
    X(open, "open")             \
    X(close, "close")           \
    X(stat, "stat")             \
    X(st_size, "st_size")       \
    X(load, "load")             \
    X(get, "get")

// The size of a file that holds no record: field, value.
#define GP_FORM_READER_NUMBERS(X) X(zero, 0)

struct FormTexts {
    GP_FORM_TEXTS(GP_TEXT_FIELD)
    GP_FORM_READER_NAMES(GP_TEXT_FIELD)
    GP_FORM_READER_NUMBERS(GP_TEXT_FIELD)
};

const FormTexts& form_texts();

}  // namespace gp
