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
// True when the clean-up succeeded.
template <class F>
bool quietly(F&& clean_up) {
    PendingError pending(PendingError::Cleanup::Quiet);
    try {
        clean_up();
    } catch (const PyErrorSet&) {
        return false;
    }
    return true;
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

bool same_file(PyObject* status, PyObject* identity) {
    Ref own = identity_of(status);
    return check(PyObject_RichCompareBool(own.get(), identity, Py_EQ)) != 0;
}

[[noreturn]] void refuse_changed(const Page& page) {
    PyErr_Format(PyExc_OSError, "%R changed while it was edited: nothing was written",
                 page.path.get());
    raise_current();
}

// The status of a descriptor that must be the page read.
Ref checked_status(PyObject* module, PyObject* fd, const Page& page) {
    Ref status = call_os(module, "fstat", {fd});
    if (!same_file(status.get(), page.identity.get())) refuse_changed(page);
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

// The lines of `content` as text mode reads them: every line end (line feed,
// carriage return, or the two together) one line feed.
Ref split_lines(PyObject* content) {
    Ref io = Ref::steal(PyImport_ImportModule("io"));
    Ref string_io = attribute(io.get(), "StringIO");
    Ref args = Ref::steal(PyTuple_Pack(1, content));
    Ref kwargs = Ref::steal(Py_BuildValue("{s:O}", "newline", Py_None));
    Ref stream = Ref::steal(PyObject_Call(string_io.get(), args.get(), kwargs.get()));
    return call_method(stream.get(), "readlines", {});
}

// `content` with every line feed in the platform's native line end, as text
// mode writes it.
Ref in_native_line_ends(PyObject* module, PyObject* content) {
    Ref os = global(module, "os");
    Ref native = attribute(os.get(), "linesep");
    Ref line_feed = text("\n");
    if (check(PyObject_RichCompareBool(native.get(), line_feed.get(), Py_EQ)) != 0)
        return Ref::borrow(content);
    if (!PyUnicode_Check(native.get())) raise(PyExc_TypeError, "os.linesep must be str");
    return Ref::steal(PyUnicode_Replace(content, line_feed.get(), native.get(), -1));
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
// an ordinary file that exists only while the edit runs. The backup of an edit
// in place has the same shape, with ".bak" in place of ".tmp". The page's name
// is cut so that the whole fits in the folder's limit.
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

// The folder of the page (`resolved`, the file its name leads to) and the start
// of its temporary and backup names there.
struct Beside {
    Ref folder;
    Ref prefix;
};

Beside beside(PyObject* module, PyObject* resolved) {
    Beside names;
    names.folder = call_os_path(module, "dirname", {resolved});
    Ref name = call_os_path(module, "basename", {resolved});
    Ref part = name_part(module, names.folder.get(), name.get());
    names.prefix = Ref::steal(PyUnicode_FromFormat(".%U.", part.get()));
    return names;
}

// The backup of the page whose (device, file number) is `identity`. Its 16
// digits are a digest of that pair, so a backup is found again only for the
// file it was taken of: not for another page whose cut name starts alike, nor
// for a new file put at the page's name since.
Ref backup_path(PyObject* module, const Beside& names, PyObject* identity) {
    Ref hashlib = Ref::steal(PyImport_ImportModule("hashlib"));
    Ref blake2b = attribute(hashlib.get(), "blake2b");
    Ref described = Ref::steal(PyObject_Repr(identity));
    Ref key = Ref::steal(PyUnicode_AsUTF8String(described.get()));
    Ref args = Ref::steal(PyTuple_Pack(1, key.get()));
    Ref kwargs = Ref::steal(Py_BuildValue("{s:n}", "digest_size", kTokenDigits / 2));
    Ref digest = Ref::steal(PyObject_Call(blake2b.get(), args.get(), kwargs.get()));
    Ref token = call_method(digest.get(), "hexdigest", {});
    Ref backup_name =
        Ref::steal(PyUnicode_FromFormat("%U%U.bak", names.prefix.get(), token.get()));
    return call_os_path(module, "join", {names.folder.get(), backup_name.get()});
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

double changed_at(PyObject* status) {
    Ref changed = attribute(status, "st_mtime");
    const double at = PyFloat_AsDouble(changed.get());
    if (at == -1.0 && PyErr_Occurred()) raise_current();
    return at;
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
                if (now - changed_at(status.get()) < kStaleSeconds) continue;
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

// A new temporary file beside the page, open for writing: its path and its
// descriptor. Only the process's owner may read it.
Ref new_temporary(PyObject* module, const Beside& names, Ref& fd) {
    Ref token_bytes = integer(kTokenDigits / 2);
    Ref random = call_os(module, "urandom", {token_bytes.get()});
    Ref token = call_method(random.get(), "hex", {});
    Ref temporary_name =
        Ref::steal(PyUnicode_FromFormat("%U%U.tmp", names.prefix.get(), token.get()));
    Ref temporary = call_os_path(module, "join", {names.folder.get(), temporary_name.get()});
    Ref flags = open_flags(module, {"O_WRONLY", "O_CREAT", "O_EXCL", "O_BINARY"});
    Ref private_mode = integer(0600);
    fd = call_os(module, "open", {temporary.get(), flags.get(), private_mode.get()});
    return temporary;
}

// Writes the new content to a temporary file beside the page and replaces the
// page with it. False, with nothing changed, when the new file could not be
// given the page's owner and group.
bool replace_with_copy(PyObject* module, const Page& page, PyObject* resolved, PyObject* data,
                       PyObject* page_status) {
    Beside names = beside(module, resolved);
    Ref fd;
    Ref temporary = new_temporary(module, names, fd);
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

// Keeps the page's old content whole in its backup file, which exists only
// once it holds all of it: the content goes to a temporary file, which then
// takes the backup's name in one step. Returns the backup's path.
Ref keep_backup(PyObject* module, const Page& page, PyObject* resolved) {
    Beside names = beside(module, resolved);
    Ref backup = backup_path(module, names, page.identity.get());
    Ref fd;
    Ref temporary = new_temporary(module, names, fd);
    try {
        try {
            write_all(module, fd.get(), page.bytes.get());
            call_os(module, "fsync", {fd.get()});
        } catch (const PyErrorSet&) {
            close_descriptor_quietly(module, fd.get());
            throw;
        }
        call_os(module, "close", {fd.get()});
        replace_file(module, temporary.get(), backup.get());
    } catch (const PyErrorSet&) {
        discard_temporary(module, nullptr, temporary.get());
        throw;
    }
    return backup;
}

// Writes the new content into the page itself, so that every name of it sees
// it and it keeps its owner. The old content is kept in a backup first, and
// the backup is removed once the new content is written: a process killed
// meanwhile leaves the backup, and the next edit puts the page back from it.
// If the write fails midway, the old content is written back at once (and the
// backup, no longer needed, removed); an edit whose backup cannot be removed is
// undone the same way, since the next edit would otherwise undo it.
void edit_in_place(PyObject* module, const Page& page, PyObject* resolved, PyObject* data) {
    Ref fd = open_descriptor(module, resolved, "O_RDWR");
    try {
        checked_status(module, fd.get(), page);
        Ref backup = keep_backup(module, page, resolved);
        try {
            write_all(module, fd.get(), data);
            call_os(module, "fsync", {fd.get()});
            call_os(module, "remove", {backup.get()});
        } catch (const PyErrorSet&) {
            const bool put_back = quietly([&] {
                write_all(module, fd.get(), page.bytes.get());
                call_os(module, "fsync", {fd.get()});
            });
            if (put_back) quietly([&] { call_os(module, "remove", {backup.get()}); });
            throw;
        }
    } catch (const PyErrorSet&) {
        close_descriptor_quietly(module, fd.get());
        throw;
    }
    call_os(module, "close", {fd.get()});
}

// --- Edits stopped midway ----------------------------------------------------------

// os.<name>(path), a status; nothing when that raises an error of kind `quiet`.
Ref status_or_nothing(PyObject* module, const char* name, PyObject* path, PyObject* quiet) {
    try {
        return call_os(module, name, {path});
    } catch (const PyErrorSet&) {
        if (!PyErr_ExceptionMatches(quiet)) throw;
        PyErr_Clear();
        return Ref{};
    }
}

// Puts back the page that an edit in place, stopped midway, may have left
// half-written: the backup's content is written into the page (in place, so
// that its other names and its owner stay) and the backup is then removed. A
// process killed meanwhile leaves the backup for the next edit again. A backup
// that changed less than kStaleSeconds ago may be that of an edit still
// running, and the page is then left alone: the edit is refused.
void restore_from_backup(PyObject* module, PyObject* resolved, const Beside& names,
                         PyObject* page_status) {
    Ref identity = identity_of(page_status);
    Ref backup = backup_path(module, names, identity.get());
    Ref backup_status = status_or_nothing(module, "lstat", backup.get(), PyExc_FileNotFoundError);
    if (!backup_status) return;
    if ((status_field(backup_status.get(), "st_mode") & kFileKindMask) != kRegularFile) return;
    if (seconds_now() - changed_at(backup_status.get()) < kStaleSeconds) {
        PyErr_Format(PyExc_OSError,
                     "%R is being edited, or an edit of it stopped less than %d s ago "
                     "(its backup %R is there): nothing was written",
                     resolved, static_cast<int>(kStaleSeconds), backup.get());
        raise_current();
    }

    Ref old_bytes;
    {
        Ref read_flags = open_flags(module, {"O_RDONLY", "O_BINARY"});
        Ref backup_fd = call_os(module, "open", {backup.get(), read_flags.get()});
        Ref file = file_of(module, backup_fd.get(), "rb");
        try {
            old_bytes = call_method(file.get(), "read", {});
            if (!PyBytes_Check(old_bytes.get()))
                raise(PyExc_TypeError, "a backup must be read as bytes");
        } catch (const PyErrorSet&) {
            close_file_quietly(file.get());
            throw;
        }
        call_method(file.get(), "close", {});
    }

    Ref fd = open_descriptor(module, resolved, "O_RDWR");
    try {
        Ref status = call_os(module, "fstat", {fd.get()});
        if (!same_file(status.get(), identity.get())) {
            PyErr_Format(PyExc_OSError, "%R changed while it was edited: nothing was written",
                         resolved);
            raise_current();
        }
        write_all(module, fd.get(), old_bytes.get());
        call_os(module, "fsync", {fd.get()});
    } catch (const PyErrorSet&) {
        close_descriptor_quietly(module, fd.get());
        throw;
    }
    call_os(module, "close", {fd.get()});
    call_os(module, "remove", {backup.get()});
}

// What edits of the page stopped midway left beside it: its backup, from which
// the page is put back (a failure there stops the edit, which would otherwise
// start from a half-written page), and stale temporary files, which are removed.
void clean_up_stopped_edits(PyObject* module, PyObject* path) {
    Ref resolved = call_os_path(module, "realpath", {path});
    Beside names = beside(module, resolved.get());
    remove_stale_temporaries(module, names.folder.get(), names.prefix.get());
    // The status of the open page, as the edit takes it (os.stat may name the
    // file otherwise on Windows). Without a page to put back, reading it meets
    // the same failure and reports it.
    Ref status;
    try {
        Ref fd = open_descriptor(module, resolved.get(), "O_RDONLY");
        try {
            status = call_os(module, "fstat", {fd.get()});
        } catch (const PyErrorSet&) {
            close_descriptor_quietly(module, fd.get());
            throw;
        }
        call_os(module, "close", {fd.get()});
    } catch (const PyErrorSet&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
        return;
    }
    if ((status_field(status.get(), "st_mode") & kFileKindMask) != kRegularFile) return;
    restore_from_backup(module, resolved.get(), names, status.get());
}

// The page opened for reading. Windows refuses to open a folder as a file (a
// PermissionError): there, as where a folder opens and is then refused, the
// answer says what the page is. Any other failure is the one raised.
Ref open_page(PyObject* module, PyObject* path) {
    try {
        return open_descriptor(module, path, "O_RDONLY");
    } catch (const PyErrorSet&) {
        if (!PyErr_ExceptionMatches(PyExc_PermissionError)) throw;
        bool folder = false;
        quietly([&] { folder = call_os_path(module, "isdir", {path}).get() == Py_True; });
        if (!folder) throw;
        PyErr_Clear();
        PyErr_Format(PyExc_OSError, "%R is not a regular file", path);
        raise_current();
    }
}

}  // namespace

Page read_page(PyObject* module, PyObject* path) {
    Page page;
    page.path = call_os(module, "fsdecode", {path});
    clean_up_stopped_edits(module, page.path.get());
    Ref fd = open_page(module, page.path.get());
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
    return page;
}

Ref read_text(PyObject* module, PyObject* path) {
    Page page = read_page(module, path);
    Ref nothing = text("");
    return Ref::steal(PyUnicode_Join(nothing.get(), page.lines.get()));
}

void rewrite(PyObject* module, const Page& page, PyObject* pieces) {
    Ref nothing = text("");
    Ref joined = Ref::steal(PyUnicode_Join(nothing.get(), pieces));
    Ref content = in_native_line_ends(module, joined.get());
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
