// The host's web files as text. A page is read whole, as bytes, from a regular
// file only, and decoded as UTF-8 when it is valid UTF-8, else in the default
// encoding, with every byte that encoding cannot decode carried through as it
// is; as in text mode, every line-end convention (CR LF, CR, LF) is read as one
// line feed. Written back, it is encoded as it was decoded, and every line feed
// becomes the platform's native line end (os.linesep: CR LF on Windows, LF
// elsewhere), as text mode writes it.
#pragma once

#include "capi/ref.hpp"

namespace gp::installer {

// A page as it was read.
struct Page {
    Ref path;       // the name it was read by, as text
    Ref lines;      // list of its lines, each ending in a line feed but the last
    Ref encoding;   // the codec that decoded it
    Ref bytes;      // its content, kept in the backup of an edit in place
    Ref identity;   // (device, file number) of the file read
    Ref mode;       // its permission bits
};

// Reads the page at `path`. Anything but a regular file is refused, and no more
// than the size it had when opened is read. First the leftovers of edits of the
// page that were stopped midway (a killed process) are dealt with: a page that
// an edit in place left half-written is given its old content back from the
// edit's backup, and stale temporary files are removed. A backup changed less
// than 10 s ago may belong to an edit still running: the page is then left as
// it is and OSError is raised.
Page read_page(PyObject* module, PyObject* path);

// The whole text of the file at `path`, as read_page reads it.
Ref read_text(PyObject* module, PyObject* path);

// Replaces the content of the page by the concatenation of `pieces` (a list of
// texts), encoded as the page was decoded. Only the file that was read is
// changed: if the page's name no longer leads to it (checked on what was
// opened), nothing is written and OSError is raised. The new text goes to a
// temporary file beside the page, which takes the page's permission bits, owner
// and group and then replaces it in one step (on Windows, tried again for a
// moment while another process holds the page open). A page with more than one
// name, or whose owner or group the process may not give to a new file, is
// written in place instead: its old content is first kept whole in a backup
// file beside it, which is removed once the new content is written; if the
// write fails, the old content is put back. A failure at any point leaves the
// page as it was and no temporary file behind; a process killed midway leaves
// the backup, from which the next edit puts the page back.
void rewrite(PyObject* module, const Page& page, PyObject* pieces);

}  // namespace gp::installer
