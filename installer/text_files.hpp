// The host's web files as text. A page is read whole, as bytes, from a regular
// file only, and decoded as UTF-8 when it is valid UTF-8, else in the default
// encoding, with every byte that encoding cannot decode carried through as it
// is; its lines keep their own line ends. Written back, every line the edit did
// not change comes out byte for byte as it was read, and what the edit adds
// takes the page's own line ends.
#pragma once

#include "capi/ref.hpp"

namespace gp::installer {

// A page as it was read.
struct Page {
    Ref path;       // the name it was read by, as text
    Ref lines;      // list of its lines, each with its own line end
    Ref line_end;   // its first line end; the platform's native one if it has none
    Ref encoding;   // the codec that decoded it
    Ref bytes;      // its content, to put it back if an edit in place fails
    Ref identity;   // (device, file number) of the file read
    Ref mode;       // its permission bits
};

// Reads the page at `path`. Anything but a regular file is refused, and no more
// than the size it had when opened is read.
Page read_page(PyObject* module, PyObject* path);

// The whole text of the file at `path`, every line end read as one line feed.
Ref read_text(PyObject* module, PyObject* path);

// A line of a page as text mode reads it: its line end, whatever it is, as one
// line feed.
Ref as_read(PyObject* line);

// A line of a page without its line end.
Ref without_line_end(PyObject* line);

// `text` (text to be added to the page) with each of its line feeds in the
// page's own line end.
Ref in_line_ends(const Page& page, PyObject* text);

// Replaces the content of the page by the concatenation of `pieces` (a list of
// texts), encoded as the page was decoded. Only the file that was read is
// changed: if the page's name no longer leads to it (checked on what was
// opened), nothing is written and OSError is raised. The new text goes to a
// temporary file beside the page, which takes the page's permission bits, owner
// and group and then replaces it in one step (on Windows, tried again for a
// moment while another process holds the page open). A page with more than one
// name, or whose owner or group the process may not give to a new file, is
// written in place instead, and put back as it was if that write fails. A
// failure at any point leaves the page as it was and no temporary file behind;
// temporary files that an edit stopped midway left beside the page are removed.
void rewrite(PyObject* module, const Page& page, PyObject* pieces);

}  // namespace gp::installer
