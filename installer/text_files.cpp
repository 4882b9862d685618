#include "text_files.hpp"

#include "capi/pending_error.hpp"
#include "os_calls.hpp"

#include <string>

namespace gp::installer {

namespace {

// --- Descriptors and files -------------------------------------------------------

// os.<name>, or nothing where the platform lacks it.
Ref os_attribute_if_any(PyObject* module, const char* name) {
    Ref os = global(module, "os");
    Ref value = Ref::steal_or_null(PyObject_GetAttrString(os.get(), name));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise_current();
        PyErr_Clear();
    }
    return value;
}

// The sum of the os module's flags of these names; a flag the platform lacks
// (O_NONBLOCK and O_BINARY are each of one family only) counts as none.
Ref open_flags(PyObject* module, std::initializer_list<const char*> names) {
    Ref flags = integer(0);
    for (const char* name : names) {
        Ref flag = os_attribute_if_any(module, name);
        if (flag) flags = Ref::steal(PyNumber_Or(flags.get(), flag.get()));
    }
    return flags;
}

// Opened without waiting: a FIFO put at the page's name answers at once (and is
// then refused) instead of blocking until something writes to it.
Ref open_descriptor(PyObject* module, PyObject* path, const char* access) {
    Ref flags = open_flags(module, {access, "O_NONBLOCK", "O_BINARY"});
    return call_os(module, "open", {path, flags.get()});
}

// What a clean-up does in every case; the failure being raised stays raised.
template <class F>
void quietly(F&& clean_up) {
    PendingError pending(PendingError::Cleanup::Quiet);
    try {
        clean_up();
    } catch (const PyErrorSet&) {
    }
}

void close_descriptor_quietly(PyObject* module, PyObject* fd) {
    quietly([&] { call_os(module, "close", {fd}); });
}

void close_file_quietly(PyObject* file) {
    quietly([&] { call_method(file, "close", {}); });
}

// The file object of the module's `open` on an open descriptor, which it then
// owns; the descriptor is closed if that fails.
Ref file_of(PyObject* module, PyObject* fd, const char* mode) {
    Ref open = global(module, "open");
    Ref mode_text = text(mode);
    try {
        return call(open.get(), {fd, mode_text.get()});
    } catch (const PyErrorSet&) {
        close_descriptor_quietly(module, fd);
        throw;
    }
}

long long as_long_long(PyObject* number) {
    const long long value = PyLong_AsLongLong(number);
    if (value == -1 && PyErr_Occurred()) raise_current();
    return value;
}

long long status_field(PyObject* status, const char* name) {
    return as_long_long(attribute(status, name).get());
}

// (st_dev, st_ino): the same pair names the same file.
Ref identity_of(PyObject* status) {
    Ref device = attribute(status, "st_dev");
    Ref number = attribute(status, "st_ino");
    return Ref::steal(PyTuple_Pack(2, device.get(), number.get()));
}

bool same_file(PyObject* status, const Page& page) {
    Ref identity = identity_of(status);
    return check(PyObject_RichCompareBool(identity.get(), page.identity.get(), Py_EQ)) != 0;
}

[[noreturn]] void refuse_changed(const Page& page) {
    PyErr_Format(PyExc_OSError, "%R changed while it was edited: nothing was written",
                 page.path.get());
    raise_current();
}

// The status of a descriptor that must be the page read.
Ref checked_status(PyObject* module, PyObject* fd, const Page& page) {
    Ref status = call_os(module, "fstat", {fd});
    if (!same_file(status.get(), page)) refuse_changed(page);
    return status;
}

// The status of the file that `path` leads to now, opened to be seen, which
// must be the page read.
Ref status_of_page_now(PyObject* module, PyObject* path, const Page& page, const char* access) {
    Ref fd = open_descriptor(module, path, access);
    Ref status;
    try {
        status = checked_status(module, fd.get(), page);
    } catch (const PyErrorSet&) {
        close_descriptor_quietly(module, fd.get());
        throw;
    }
    call_os(module, "close", {fd.get()});
    return status;
}

constexpr long long kFileKindMask = 0170000;
constexpr long long kRegularFile = 0100000;

// --- Text ------------------------------------------------------------------------

Ref default_encoding() {
    Ref locale = Ref::steal(PyImport_ImportModule("locale"));
    return call_method(locale.get(), "getpreferredencoding", {Py_False});
}

// UTF-8 when every byte reads as UTF-8, else the default encoding, with what it
// cannot decode kept as escapes that encode back to the same bytes.
Ref decode(PyObject* bytes, Ref& encoding) {
    const char* data = PyBytes_AS_STRING(bytes);
    const Py_ssize_t size = PyBytes_GET_SIZE(bytes);
    Ref decoded = Ref::steal_or_null(PyUnicode_DecodeUTF8(data, size, "strict"));
    if (decoded) {
        encoding = text("utf-8");
        return decoded;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) raise_current();
    PyErr_Clear();
    encoding = default_encoding();
    Ref name = Ref::steal(PyObject_Str(encoding.get()));
    const char* codec = PyUnicode_AsUTF8(name.get());
    if (codec == nullptr) raise_current();
    return Ref::steal(PyUnicode_Decode(data, size, codec, "surrogateescape"));
}

// The lines of `content`, split where text mode splits them (line feed,
// carriage return, or the two together), each keeping its own line end.
Ref split_lines(PyObject* content) {
    Ref io = Ref::steal(PyImport_ImportModule("io"));
    Ref string_io = attribute(io.get(), "StringIO");
    Ref no_translation = text("");
    Ref args = Ref::steal(PyTuple_Pack(1, content));
    Ref kwargs = Ref::steal(Py_BuildValue("{s:O}", "newline", no_translation.get()));
    Ref stream = Ref::steal(PyObject_Call(string_io.get(), args.get(), kwargs.get()));
    return call_method(stream.get(), "readlines", {});
}

// The first line end of the page, or the platform's native one.
Ref first_line_end(PyObject* module, PyObject* lines) {
    const Py_ssize_t count = PyList_GET_SIZE(lines);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* line = PyList_GET_ITEM(lines, i);  // borrowed
        const Py_ssize_t length = PyUnicode_GET_LENGTH(line);
        if (length == 0) continue;
        const Py_UCS4 last = PyUnicode_READ_CHAR(line, length - 1);
        if (last == '\n') {
            const bool pair = length > 1 && PyUnicode_READ_CHAR(line, length - 2) == '\r';
            return text(pair ? "\r\n" : "\n");
        }
        if (last == '\r') return text("\r");
    }
    Ref os = global(module, "os");
    return attribute(os.get(), "linesep");
}

// The length of a line's own line end: 0, 1 or 2.
Py_ssize_t line_end_length(PyObject* line) {
    if (!PyUnicode_Check(line)) raise(PyExc_TypeError, "a line of a page must be str");
    const Py_ssize_t length = PyUnicode_GET_LENGTH(line);
    if (length == 0) return 0;
    const Py_UCS4 last = PyUnicode_READ_CHAR(line, length - 1);
    if (last == '\r') return 1;
    if (last != '\n') return 0;
    return length > 1 && PyUnicode_READ_CHAR(line, length - 2) == '\r' ? 2 : 1;
}

// --- Temporary files ---------------------------------------------------------------

// The longest name the folder takes, in bytes: what os.pathconf says where it
// can, else 255, the limit of the common file systems (NTFS counts UTF-16
// units, of which a name has no more than it has UTF-8 bytes).
long long longest_name(PyObject* module, PyObject* folder) {
    constexpr long long kCommonLimit = 255;
    Ref pathconf = os_attribute_if_any(module, "pathconf");
    if (!pathconf) return kCommonLimit;
    Ref where = PyUnicode_GET_LENGTH(folder) == 0 ? text(".") : Ref::borrow(folder);
    Ref setting = text("PC_NAME_MAX");
    Ref limit = Ref::steal_or_null(PyObject_CallFunctionObjArgs(pathconf.get(), where.get(),
                                                                setting.get(), nullptr));
    if (!limit) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) raise_current();
        PyErr_Clear();
        return kCommonLimit;
    }
    const long long value = PyLong_Check(limit.get()) ? as_long_long(limit.get()) : -1;
    return value > 0 ? value : kCommonLimit;
}

// A temporary name is "." + the page's name + "." + 16 hexadecimal digits +
// ".tmp": hidden on POSIX systems, and on Windows, where a dot hides nothing,
// an ordinary file that exists only while the edit runs. The page's name is cut
// so that the whole fits in the folder's limit.
constexpr Py_ssize_t kTokenDigits = 16;
constexpr long long kAddedBytes = 1 + 1 + kTokenDigits + 4;

Ref name_part(PyObject* module, PyObject* folder, PyObject* name) {
    const long long room = longest_name(module, folder) - kAddedBytes;
    Py_ssize_t keep = PyUnicode_GET_LENGTH(name);
    for (;;) {
        Ref part = Ref::steal(PyUnicode_Substring(name, 0, keep));
        Ref encoded = call_os(module, "fsencode", {part.get()});
        if (keep == 0 || PyBytes_GET_SIZE(encoded.get()) <= room) return part;
        --keep;
    }
}

bool is_token(PyObject* name, Py_ssize_t start) {
    for (Py_ssize_t i = start; i < start + kTokenDigits; ++i) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(name, i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// True when `entry` is a temporary name that an edit of the page would take.
bool is_temporary_of(PyObject* entry, PyObject* prefix) {
    if (!PyUnicode_Check(entry)) return false;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(entry);
    const Py_ssize_t prefix_length = PyUnicode_GET_LENGTH(prefix);
    if (length != prefix_length + kTokenDigits + 4) return false;
    if (check(static_cast<int>(PyUnicode_Tailmatch(entry, prefix, 0, length, -1))) == 0)
        return false;
    Ref suffix = text(".tmp");
    if (check(static_cast<int>(PyUnicode_Tailmatch(entry, suffix.get(), 0, length, 1))) == 0)
        return false;
    return is_token(entry, prefix_length);
}

// A temporary file whose content has not changed for this long belongs to no
// edit that is still running: an edit writes its file and replaces the page
// with it at once. Removing one that does (a process held still meanwhile) only
// makes that edit fail and report it, the page untouched.
constexpr double kStaleSeconds = 10.0;

double seconds_now() {
    Ref time = Ref::steal(PyImport_ImportModule("time"));
    Ref now = call_method(time.get(), "time", {});
    const double value = PyFloat_AsDouble(now.get());
    if (value == -1.0 && PyErr_Occurred()) raise_current();
    return value;
}

// Removes the temporary files beside the page that edits stopped midway (a
// killed process) left behind. Nothing here stops the edit: a folder that
// cannot be listed, or a file that cannot be removed, is left as it is.
void remove_stale_temporaries(PyObject* module, PyObject* folder, PyObject* prefix) {
    try {
        Ref where = PyUnicode_GET_LENGTH(folder) == 0 ? text(".") : Ref::borrow(folder);
        Ref entries = call_os(module, "listdir", {where.get()});
        Ref walk = Ref::steal(PyObject_GetIter(entries.get()));
        const double now = seconds_now();
        while (Ref entry = Ref::steal_or_null(PyIter_Next(walk.get()))) {
            if (!is_temporary_of(entry.get(), prefix)) continue;
            Ref path = call_os_path(module, "join", {folder, entry.get()});
            try {
                Ref status = call_os(module, "lstat", {path.get()});
                if ((status_field(status.get(), "st_mode") & kFileKindMask) != kRegularFile)
                    continue;
                Ref changed = attribute(status.get(), "st_mtime");
                const double at = PyFloat_AsDouble(changed.get());
                if (at == -1.0 && PyErr_Occurred()) raise_current();
                if (now - at < kStaleSeconds) continue;
                call_os(module, "remove", {path.get()});
            } catch (const PyErrorSet&) {
                if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
                PyErr_Clear();
            }
        }
        if (PyErr_Occurred()) raise_current();
    } catch (const PyErrorSet&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
    }
}

// --- Replacing ---------------------------------------------------------------------

// On Windows a file that another process holds open (an editor, a virus scanner,
// an indexer) cannot be replaced until it is closed, and os.replace raises
// PermissionError meanwhile. Such a refusal is retried a few times, a short
// pause apart; the last one stands. Elsewhere a PermissionError is not passing,
// and is raised at once.
constexpr int kReplaceAttempts = 10;
constexpr double kReplacePauseSeconds = 0.1;

bool on_windows(PyObject* module) {
    Ref os = global(module, "os");
    Ref name = attribute(os.get(), "name");
    return PyUnicode_Check(name.get()) && PyUnicode_CompareWithASCIIString(name.get(), "nt") == 0;
}

void pause(double seconds) {
    Ref time = Ref::steal(PyImport_ImportModule("time"));
    Ref duration = real(seconds);
    call_method(time.get(), "sleep", {duration.get()});
}

// True when the error being raised is such a refusal; it stays raised.
bool refused_while_open(PyObject* module) {
    if (!PyErr_ExceptionMatches(PyExc_PermissionError)) return false;
    PendingError refusal(PendingError::Cleanup::Chained);
    return on_windows(module);
}

void replace_file(PyObject* module, PyObject* source, PyObject* target) {
    for (int attempt = 1;; ++attempt) {
        try {
            call_os(module, "replace", {source, target});
            return;
        } catch (const PyErrorSet&) {
            if (attempt == kReplaceAttempts || !refused_while_open(module)) throw;
            PyErr_Clear();
        }
        pause(kReplacePauseSeconds);
    }
}

// Gives the new file the page's owner and group where they differ. False when
// the process may not do so; where the system has no owners, true.
bool keep_owner(PyObject* module, PyObject* temporary, PyObject* page_status) {
    Ref chown = os_attribute_if_any(module, "chown");
    if (!chown) return true;
    Ref own_status = call_os(module, "stat", {temporary});
    const long long owner = status_field(page_status, "st_uid");
    const long long group = status_field(page_status, "st_gid");
    if (status_field(own_status.get(), "st_uid") == owner &&
        status_field(own_status.get(), "st_gid") == group) {
        return true;
    }
    Ref owner_number = integer(owner);
    Ref group_number = integer(group);
    try {
        call(chown.get(), {temporary, owner_number.get(), group_number.get()});
    } catch (const PyErrorSet&) {
        if (!PyErr_ExceptionMatches(PyExc_PermissionError)) throw;
        PyErr_Clear();
        return false;
    }
    return true;
}

// Drops a temporary file that did not replace the page; the failure that
// stopped the edit stays the one raised.
void discard_temporary(PyObject* module, PyObject* file, PyObject* temporary) {
    if (file != nullptr) close_file_quietly(file);
    quietly([&] { call_os(module, "remove", {temporary}); });
}

// Writes the new content to a temporary file beside the page and replaces the
// page with it. False, with nothing changed, when the new file could not be
// given the page's owner and group.
bool replace_with_copy(PyObject* module, const Page& page, PyObject* resolved, PyObject* data,
                       PyObject* page_status) {
    Ref folder = call_os_path(module, "dirname", {resolved});
    Ref name = call_os_path(module, "basename", {resolved});
    Ref part = name_part(module, folder.get(), name.get());
    Ref prefix = Ref::steal(PyUnicode_FromFormat(".%U.", part.get()));
    remove_stale_temporaries(module, folder.get(), prefix.get());

    Ref token_bytes = integer(kTokenDigits / 2);
    Ref random = call_os(module, "urandom", {token_bytes.get()});
    Ref token = call_method(random.get(), "hex", {});
    Ref temporary_name = Ref::steal(PyUnicode_FromFormat("%U%U.tmp", prefix.get(), token.get()));
    Ref temporary = call_os_path(module, "join", {folder.get(), temporary_name.get()});

    Ref flags = open_flags(module, {"O_WRONLY", "O_CREAT", "O_EXCL", "O_BINARY"});
    Ref private_mode = integer(0600);
    Ref fd = call_os(module, "open", {temporary.get(), flags.get(), private_mode.get()});
    Ref file;
    try {
        file = file_of(module, fd.get(), "wb");
        call_method(file.get(), "write", {data});
        call_method(file.get(), "close", {});
        file = Ref{};
        call_os(module, "chmod", {temporary.get(), page.mode.get()});
        if (!keep_owner(module, temporary.get(), page_status)) {
            call_os(module, "remove", {temporary.get()});
            return false;
        }
        // The last look before the replace: the name still leads to the page.
        status_of_page_now(module, resolved, page, "O_RDONLY");
        replace_file(module, temporary.get(), resolved);
    } catch (const PyErrorSet&) {
        discard_temporary(module, file.get(), temporary.get());
        throw;
    }
    return true;
}

// Writes all of `data` at the start of the open file and cuts it there.
void write_all(PyObject* module, PyObject* fd, PyObject* data) {
    Ref start = integer(0);
    Ref from_start = integer(0);  // os.SEEK_SET
    call_os(module, "lseek", {fd, start.get(), from_start.get()});
    Ref view = Ref::steal(PyMemoryView_FromObject(data));
    const Py_ssize_t size = PyBytes_GET_SIZE(data);
    Py_ssize_t written = 0;
    while (written < size) {
        Ref rest = Ref::steal(PySequence_GetSlice(view.get(), written, size));
        Ref count = call_os(module, "write", {fd, rest.get()});
        const long long n = as_long_long(count.get());
        if (n <= 0) raise(PyExc_OSError, "the page could not be written");
        written += static_cast<Py_ssize_t>(n);
    }
    Ref length = integer(size);
    call_os(module, "ftruncate", {fd, length.get()});
}

// Writes the new content into the page itself, so that every name of it sees
// it and it keeps its owner; if that fails midway, the page's old content is
// written back.
void edit_in_place(PyObject* module, const Page& page, PyObject* resolved, PyObject* data) {
    Ref fd = open_descriptor(module, resolved, "O_RDWR");
    try {
        checked_status(module, fd.get(), page);
        try {
            write_all(module, fd.get(), data);
            call_os(module, "fsync", {fd.get()});
        } catch (const PyErrorSet&) {
            quietly([&] { write_all(module, fd.get(), page.bytes.get()); });
            throw;
        }
    } catch (const PyErrorSet&) {
        close_descriptor_quietly(module, fd.get());
        throw;
    }
    call_os(module, "close", {fd.get()});
}

}  // namespace

Page read_page(PyObject* module, PyObject* path) {
    Page page;
    page.path = call_os(module, "fsdecode", {path});
    Ref fd = open_descriptor(module, page.path.get(), "O_RDONLY");
    Ref file;
    try {
        Ref status = call_os(module, "fstat", {fd.get()});
        const long long mode = status_field(status.get(), "st_mode");
        if ((mode & kFileKindMask) != kRegularFile) {
            PyErr_Format(PyExc_OSError, "%R is not a regular file", page.path.get());
            raise_current();
        }
        page.identity = identity_of(status.get());
        page.mode = integer(mode & 07777);
        const long long size = status_field(status.get(), "st_size");
        file = file_of(module, fd.get(), "rb");
        // One byte more than the size tells a file that grew meanwhile.
        Ref limit = integer(size + 1);
        page.bytes = call_method(file.get(), "read", {limit.get()});
        if (!PyBytes_Check(page.bytes.get()))
            raise(PyExc_TypeError, "a page must be read as bytes");
        if (PyBytes_GET_SIZE(page.bytes.get()) > size) refuse_changed(page);
    } catch (const PyErrorSet&) {
        if (file) {
            close_file_quietly(file.get());
        } else {
            close_descriptor_quietly(module, fd.get());
        }
        throw;
    }
    call_method(file.get(), "close", {});
    Ref content = decode(page.bytes.get(), page.encoding);
    page.lines = split_lines(content.get());
    if (!PyList_Check(page.lines.get())) raise(PyExc_TypeError, "lines must be a list");
    page.line_end = first_line_end(module, page.lines.get());
    return page;
}

Ref read_text(PyObject* module, PyObject* path) {
    Page page = read_page(module, path);
    Ref read_lines = Ref::steal(PyList_New(0));
    const Py_ssize_t count = PyList_GET_SIZE(page.lines.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref line = as_read(PyList_GET_ITEM(page.lines.get(), i));
        check(PyList_Append(read_lines.get(), line.get()));
    }
    Ref nothing = text("");
    return Ref::steal(PyUnicode_Join(nothing.get(), read_lines.get()));
}

Ref as_read(PyObject* line) {
    const Py_ssize_t end = line_end_length(line);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(line);
    if (end == 0 || (end == 1 && PyUnicode_READ_CHAR(line, length - 1) == '\n'))
        return Ref::borrow(line);
    Ref body = Ref::steal(PyUnicode_Substring(line, 0, length - end));
    return Ref::steal(PyUnicode_FromFormat("%U\n", body.get()));
}

Ref without_line_end(PyObject* line) {
    const Py_ssize_t end = line_end_length(line);
    if (end == 0) return Ref::borrow(line);
    return Ref::steal(PyUnicode_Substring(line, 0, PyUnicode_GET_LENGTH(line) - end));
}

Ref in_line_ends(const Page& page, PyObject* added) {
    if (!PyUnicode_Check(added)) {
        PyErr_Format(PyExc_TypeError, "the text to add must be str, not %.200s",
                     Py_TYPE(added)->tp_name);
        raise_current();
    }
    Ref line_feed = text("\n");
    if (PyUnicode_Compare(page.line_end.get(), line_feed.get()) == 0) return Ref::borrow(added);
    return Ref::steal(PyUnicode_Replace(added, line_feed.get(), page.line_end.get(), -1));
}

void rewrite(PyObject* module, const Page& page, PyObject* pieces) {
    Ref nothing = text("");
    Ref content = Ref::steal(PyUnicode_Join(nothing.get(), pieces));
    Ref encoding = Ref::steal(PyObject_Str(page.encoding.get()));
    const char* codec = PyUnicode_AsUTF8(encoding.get());
    if (codec == nullptr) raise_current();
    Ref data = Ref::steal(PyUnicode_AsEncodedString(content.get(), codec, "surrogateescape"));
    if (!PyBytes_Check(data.get())) raise(PyExc_TypeError, "the codec gave no bytes");

    // Through a symbolic link the file it leads to is changed, and the link stays.
    // A page that cannot be opened for writing is not replaced either.
    Ref resolved = call_os_path(module, "realpath", {page.path.get()});
    Ref status = status_of_page_now(module, resolved.get(), page, "O_RDWR");
    const bool one_name = status_field(status.get(), "st_nlink") <= 1;
    if (one_name && replace_with_copy(module, page, resolved.get(), data.get(), status.get()))
        return;
    edit_in_place(module, page, resolved.get(), data.get());
}

}  // namespace gp::installer
