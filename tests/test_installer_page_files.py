"""How the installer treats the page it edits as a file: only the regular file it
read is written, every byte it does not edit is kept in any encoding (its line
ends, whatever they were, come back as the platform's native one), and the page
keeps its owner, its links and its folder tidy, also after an edit was killed
midway."""

import builtins
import errno
import locale
import os
import stat
import sys
import time

import pytest

import installer_support
from conftest import run_script
from test_installer_operations import folder, installer  # noqa: F401 (fixtures)

ORIGINAL = "a anchor\n<div id=\"x\">\n</div>\nb\n"
SYMLINKS = pytest.mark.skipif(not installer_support.can_make_symlinks(),
                              reason="no symbolic link can be made and read here (see "
                                     "can_make_symlinks)")


def native_bytes(text):
    """The bytes of `text` written with the platform's native line end."""
    return text.replace("\n", os.linesep).encode()


def make_file(folder, content, name="page.html"):
    path = folder / name
    path.write_bytes(content if isinstance(content, bytes) else content.encode())
    return path


# --- The page replaced is the page read ---------------------------------------------

class _OsSwappingThePage:
    """The os module, but the page is swapped for a link to `victim` just after
    it was read, when its name is resolved for the rewrite (the second time: the
    first is the look for what killed edits left, before the read)."""

    def __init__(self, page, victim):
        self.page, self.victim, self.swapped = str(page), str(victim), False
        self.resolved = 0
        outer = self

        class _Path:
            def __getattr__(self, name):
                return getattr(os.path, name)

            @staticmethod
            def realpath(path, *args, **kwargs):
                if os.fspath(path) == outer.page:
                    outer.resolved += 1
                if not outer.swapped and outer.resolved == 2:
                    outer.swapped = True
                    os.remove(outer.page)
                    os.symlink(outer.victim, outer.page)
                return os.path.realpath(path, *args, **kwargs)

        self.path = _Path()

    def __getattr__(self, name):
        return getattr(os, name)


@SYMLINKS
@pytest.mark.parametrize("operation, args", [
    ("add_code_after_line", ("\nK\n", "anchor")),
    ("delete_blocks_from_html_file", (["id=\"x\""],)),
])
def test_a_page_swapped_for_a_link_after_the_read_is_not_written(installer, tmp_path, capsys,
                                                                 monkeypatch, operation, args):
    page = make_file(tmp_path, ORIGINAL)
    victim = make_file(tmp_path, "the victim's own text\n", name="victim.txt")
    swapping = _OsSwappingThePage(page, victim)
    monkeypatch.setattr(installer, "os", swapping)
    try:
        getattr(installer, operation)(str(page), *args)
        out = capsys.readouterr().out
    except OSError as error:
        out = f"An error occurred: {error}\n"
    monkeypatch.undo()
    assert swapping.swapped
    assert victim.read_bytes() == b"the victim's own text\n"
    assert out.startswith("An error occurred: ") and out.count("\n") == 1
    assert "changed while it was edited" in out
    assert page.is_symlink()
    assert sorted(os.listdir(tmp_path)) == ["page.html", "victim.txt"]


def _run_with_deadline(source, seconds=20):
    """Runs `source` in a fresh interpreter; a run that outlasts `seconds` is
    stopped and reported as such."""
    import subprocess
    try:
        return run_script(source, timeout=seconds)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the installer was still running after {seconds} s")


@pytest.mark.parametrize("kind", [
    pytest.param("fifo", marks=pytest.mark.skipif(not hasattr(os, "mkfifo"),
                                                  reason="no FIFOs on Windows")),
    pytest.param("link-to-dev-zero", marks=pytest.mark.skipif(os.name == "nt",
                                                              reason="no /dev/zero on Windows")),
    "folder",
])
@pytest.mark.parametrize("operation", ["add_code_after_line", "delete_blocks_from_js_file"])
def test_only_a_regular_file_is_read(installer, tmp_path, kind, operation):
    page = tmp_path / "page.html"
    if kind == "fifo":
        os.mkfifo(page)
    elif kind == "link-to-dev-zero":
        page.symlink_to("/dev/zero")
    else:
        page.mkdir()
    args = "'K', 'anchor'" if operation.startswith("add") else "['x']"
    started = time.monotonic()
    result = _run_with_deadline(f"""
        import os, sys
        # An endless read ends in a MemoryError, not in a machine out of memory
        # (the sanitizers' shadow memory needs more; Windows has no such limit).
        if not os.environ.get("GP_SANITIZED") and os.name != "nt":
            import resource
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        sys._MEIPASS = {str(tmp_path / 'none')!r}
        import {installer_support.MODULE_NAME} as installer
        try:
            installer.{operation}({str(page)!r}, {args})
        except OSError as error:
            print("An error occurred:", error)
        """)
    assert time.monotonic() - started < 15
    assert result.returncode == 0, result.stderr
    # The lines before are the import's own, about the page it did not find.
    assert result.stdout.splitlines()[-1] == (
        f"An error occurred: {str(page)!r} is not a regular file")
    assert sorted(os.listdir(tmp_path)) == ["page.html"]


# --- Owner, links, names and leftovers ------------------------------------------------

@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0,
                    reason="giving a file to another owner needs root")
def test_the_page_keeps_its_owner_and_group(installer, folder):
    page = make_file(folder, ORIGINAL)
    os.chown(page, 1000, 1001)
    installer.add_code_after_line(str(page), "\nK\n", "anchor")
    status = page.stat()
    assert (status.st_uid, status.st_gid) == (1000, 1001)
    assert page.read_text() == ORIGINAL.replace("anchor\n", "anchor\nK\n")


class _OsWithoutOwnership:
    """The os module of a process that may not give a file to another owner."""

    def __getattr__(self, name):
        return getattr(os, name)

    @staticmethod
    def chown(*args, **kwargs):
        raise PermissionError(errno.EPERM, "Operation not permitted")

    fchown = chown


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0,
                    reason="a page of another owner is made by root")
def test_a_page_whose_owner_cannot_be_kept_is_edited_in_place(installer, folder, monkeypatch):
    page = make_file(folder, ORIGINAL)
    os.chown(page, 1000, 1001)
    before = page.stat()
    monkeypatch.setattr(installer, "os", _OsWithoutOwnership())
    installer.add_code_after_line(str(page), "\nK\n", "anchor")
    monkeypatch.undo()
    after = page.stat()
    assert (after.st_ino, after.st_uid, after.st_gid) == (before.st_ino, before.st_uid,
                                                          before.st_gid)
    assert page.read_text() == ORIGINAL.replace("anchor\n", "anchor\nK\n")
    assert os.listdir(folder) == ["page.html"]


@pytest.mark.parametrize("operation, args, expected", [
    ("add_code_after_line", ("\nK\n", "anchor"), ORIGINAL.replace("anchor\n", "anchor\nK\n")),
    ("delete_blocks_from_html_file", (["id=\"x\""],), "a anchor\nb\n"),
])
def test_a_hard_linked_page_is_edited_in_place(installer, folder, operation, args, expected):
    page = make_file(folder, ORIGINAL)
    other = folder / "other-name.html"
    os.link(page, other)
    getattr(installer, operation)(str(page), *args)
    assert page.read_text() == other.read_text() == expected
    assert os.path.samefile(page, other)
    assert sorted(os.listdir(folder)) == ["other-name.html", "page.html"]


class _OsOnAFullDisk:
    """The os module on a disk with `free` bytes left: a file can be written
    over, but made longer only by what is left."""

    def __init__(self, free):
        self.free, self.refusals = free, 0

    def __getattr__(self, name):
        return getattr(os, name)

    def write(self, fd, data):
        size, at = os.fstat(fd).st_size, os.lseek(fd, 0, os.SEEK_CUR)
        room = max(size - at, 0) + self.free
        if room <= 0 and len(data) > 0:
            self.refusals += 1
            raise OSError(errno.ENOSPC, "No space left on device")
        written = os.write(fd, bytes(data)[:room])
        self.free -= max(at + written - size, 0)
        return written


def test_a_failed_edit_in_place_puts_the_page_back(installer, folder, capsys, monkeypatch):
    page = make_file(folder, ORIGINAL)
    os.link(page, folder / "other-name.html")
    # Room for the backup of the page, not for the longer page.
    full = _OsOnAFullDisk(free=len(ORIGINAL))
    monkeypatch.setattr(installer, "os", full)
    installer.add_code_after_line(str(page), "\nK\n", "anchor")
    monkeypatch.undo()
    assert full.refusals == 1
    assert capsys.readouterr().out == "An error occurred: [Errno 28] No space left on device\n"
    assert page.read_text() == ORIGINAL
    assert sorted(os.listdir(folder)) == ["other-name.html", "page.html"]


class _OsFailing:
    """The os module, whose `name` raises `error` when `applies` to its first
    argument."""

    def __init__(self, name, applies, error):
        self.name, self.applies, self.error, self.failures = name, applies, error, 0

    def __getattr__(self, name):
        attr = getattr(os, name)
        if name != self.name:
            return attr

        def failing(*args, **kwargs):
            if self.applies(*args):
                self.failures += 1
                raise self.error
            return attr(*args, **kwargs)
        return failing


def _is_backup(path, *rest):
    return str(path).endswith(".bak")


def _to_backup(source, target, *rest):
    return str(target).endswith(".bak")


def _new_file(path, flags, *rest):
    return flags & os.O_CREAT == os.O_CREAT


@pytest.mark.parametrize("name, applies", [
    ("open", _new_file),      # the backup cannot be made
    ("replace", _to_backup),  # nor take its name
    ("remove", _is_backup),   # nor be removed: the next edit would undo this one
], ids=["backup-not-made", "backup-not-named", "backup-not-removed"])
def test_an_edit_in_place_whose_backup_fails_leaves_the_page_as_it_was(
        installer, folder, capsys, monkeypatch, name, applies):
    page = make_file(folder, ORIGINAL)
    other = folder / "other-name.html"
    os.link(page, other)
    failing = _OsFailing(name, applies, OSError(errno.EACCES, "Permission denied"))
    monkeypatch.setattr(installer, "os", failing)
    installer.add_code_after_line(str(page), "\nK\n", "anchor")
    monkeypatch.undo()
    assert failing.failures >= 1
    assert capsys.readouterr().out == "An error occurred: [Errno 13] Permission denied\n"
    assert page.read_bytes() == other.read_bytes() == ORIGINAL.encode()
    assert os.path.samefile(page, other)
    left = sorted(set(os.listdir(folder)) - {"page.html", "other-name.html"})
    # A backup that could not be removed holds what the page holds.
    assert [(folder / n).read_bytes() for n in left] == [ORIGINAL.encode()] * len(left)
    assert len(left) == (name == "remove")


# A process killed while it edits a hard-linked page in place: at the write of
# the backup, or halfway through the write of the page itself.
KILLED_EDIT = """
import os
import {module} as installer
page = {page!r}
page_file = os.stat(page).st_ino

class Os:
    def __getattr__(self, name):
        return getattr(os, name)

    @staticmethod
    def write(fd, data):
        if (os.fstat(fd).st_ino == page_file) == {at_page!r}:
            os.write(fd, bytes(data)[:len(data) // 2])
            os._exit(9)
        return os.write(fd, data)

installer.os = Os()
installer.{operation}(page, *{args!r})
"""


def _backups(folder):
    return [name for name in os.listdir(folder) if name.endswith(".bak")]


def _age(folder, names, seconds):
    for name in names:
        then = time.time() - seconds
        os.utime(folder / name, (then, then))


@pytest.mark.parametrize("killed_at", ["backup", "page"])
@pytest.mark.parametrize("operation, args, expected", [
    ("add_code_after_line", ("\nK\n", "anchor"), ORIGINAL.replace("anchor\n", "anchor\nK\n")),
    ("delete_blocks_from_html_file", (["anchor"],), "<div id=\"x\">\n</div>\nb\n"),
])
def test_an_edit_in_place_killed_midway_is_put_back_by_the_next_edit(
        installer, folder, capsys, operation, args, expected, killed_at):
    page = make_file(folder, ORIGINAL)
    other = folder / "other-name.html"
    os.link(page, other)
    result = installer_support.run_import(
        KILLED_EDIT.format(module=installer_support.MODULE_NAME, page=str(page),
                           at_page=killed_at == "page", operation=operation, args=args),
        meipass=str(folder / "none"))
    assert result.returncode == 9, result.stderr
    left = sorted(set(os.listdir(folder)) - {"page.html", "other-name.html"})
    assert len(left) == 1 and left[0].startswith(".page.html.")
    if killed_at == "page":
        # The page is half-written; its old content is whole in the backup.
        assert page.read_bytes() not in (ORIGINAL.encode(), expected.encode())
        assert _backups(folder) == left
        assert (folder / left[0]).read_bytes() == ORIGINAL.encode()
        # A backup this young may be an edit still running: it is left alone.
        installer.add_code_after_line(str(page), "\nL\n", "b")
        assert capsys.readouterr().out.startswith(f"An error occurred: {str(page)!r} is being "
                                                  "edited, or an edit of it stopped less than")
        assert (folder / left[0]).read_bytes() == ORIGINAL.encode()
        assert _backups(folder) == left
    else:
        # Killed before the page was touched: only a temporary file is left.
        assert page.read_bytes() == ORIGINAL.encode() and _backups(folder) == []
    _age(folder, left, 60)
    getattr(installer, operation)(str(page), *args)
    assert capsys.readouterr().out == ""
    assert page.read_bytes() == other.read_bytes() == native_bytes(expected)
    assert os.path.samefile(page, other)
    assert sorted(os.listdir(folder)) == ["other-name.html", "page.html"]


def _longest_name(folder):
    """The longest file name the folder takes."""
    try:
        return os.pathconf(folder, "PC_NAME_MAX")
    except (AttributeError, OSError, ValueError):
        return 255


def _longest_page_name(folder):
    """The longest page name to try: on Windows, where paths without the long
    path setting end at 260 characters, one whose temporary file still fits."""
    if os.name == "nt":
        return min(_longest_name(folder), 259 - len(str(folder)) - 1 - 22)
    return _longest_name(folder)


def test_a_page_with_the_longest_name_the_folder_allows_is_edited(installer, folder, capsys):
    name = "p" * (_longest_page_name(folder) - 5) + ".html"
    page = make_file(folder, ORIGINAL, name=name)
    installer.add_code_after_line(str(page), "\nK\n", "anchor")
    assert capsys.readouterr().out == ""
    assert page.read_text() == ORIGINAL.replace("anchor\n", "anchor\nK\n")
    assert os.listdir(folder) == [name]


@pytest.mark.parametrize("name_length", [9, 255])
def test_stale_temporary_files_of_the_page_are_cleaned_on_the_next_edit(installer, folder,
                                                                        name_length):
    name = "p" * (min(name_length, _longest_page_name(folder)) - 5) + ".html"
    page = make_file(folder, ORIGINAL, name=name)
    # What edits killed midway left beside the page: its name (cut to fit), a
    # random part and ".tmp".
    cut = name[:_longest_name(folder) - 22]
    stale = [f".{cut}.0123456789abcdef.tmp", f".{cut}.00000000ffffffff.tmp"]
    recent = f".{cut}.fedcba9876543210.tmp"  # an edit running now in another process
    others = [f"{cut}.0123456789abcdef.tmp", f".other.html.0123456789abcdef.tmp",
              f".{cut}.0123456789abcdef.bak", f".{cut}.0123456789ABCDEX.tmp"]
    for other in [*stale, recent, *others]:
        make_file(folder, "x" * 1000, name=other)
    long_ago = time.time() - 3600
    for other in [*stale, *others]:
        os.utime(folder / other, (long_ago, long_ago))
    installer.add_code_after_line(str(page), "\nK\n", "anchor")
    assert sorted(os.listdir(folder)) == sorted([name, recent, *others])
    assert page.read_text() == ORIGINAL.replace("anchor\n", "anchor\nK\n")


# --- Bytes and line ends ---------------------------------------------------------------

def _open_in_code_page(file, mode="r", buffering=-1, encoding=None, *args, **kwargs):
    if "b" not in mode and encoding is None:
        encoding = "cp1252"
    return builtins.open(file, mode, buffering, encoding, *args, **kwargs)


@pytest.fixture(params=["default", "cp1252"])
def code_page(request, installer, monkeypatch):
    """The machine's default encoding: this one's, or the Windows code page that
    cannot decode the bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D."""
    if request.param == "cp1252":
        monkeypatch.setattr(installer, "open", _open_in_code_page, raising=False)
        monkeypatch.setattr(locale, "getpreferredencoding", lambda do_setlocale=True: "cp1252")
    return request.param


# Characters whose UTF-8 bytes hold each byte that cp1252 cannot decode.
UTF8_TEXT = "Á ō Ï Ð Ý – € 😀".encode()
PAGES = [
    pytest.param(b"\n", UTF8_TEXT, id="utf-8-lf"),
    pytest.param(b"\r\n", UTF8_TEXT, id="utf-8-crlf"),
    pytest.param(b"\r", UTF8_TEXT, id="utf-8-cr"),
    pytest.param(b"\r\n", b"\xef\xbb\xbf" + UTF8_TEXT, id="utf-8-with-bom"),
    pytest.param(b"\n", "caf\u00e9 \u20ac".encode("cp1252"), id="cp1252"),
    pytest.param(b"\r\n", b"\x81\x8d\x8f\x90\x9d\xff\xfe\x00", id="bytes-no-code-page-decodes"),
]


@pytest.mark.parametrize("end, text", PAGES)
@pytest.mark.parametrize("operation, edited", [
    ("add_code_after_line", "{t}E<p>{t}</p>EE  <x>anchor</x>EK1EK2Eb {t}EcEd"),
    ("add_code_after_two_lines", "{t}E<p>{t}</p>EE  <x>anchor</x>Eb {t}EEK1EK2Eb {t}EcEd"),
    ("add_code_after_three_lines",
     "{t}E<p>{t}</p>EE  <x>anchor</x>Eb {t}EcEdEK1EK2Eb {t}EcEd"),
])
def test_insertion_keeps_every_byte_it_does_not_edit(installer, folder, capsys, code_page,
                                                     end, text, operation, edited):
    def page_bytes(template, line_end):
        return template.encode().replace(b"{t}", text).replace(b"E", line_end)

    page = make_file(folder, page_bytes("{t}E<p>{t}</p>EE  <x>anchor</x>Eb {t}EcEd", end))
    getattr(installer, operation)(str(page), "\nK1\nK2\n", "<x>anchor</x>")
    assert capsys.readouterr().out == ""
    assert page.read_bytes() == page_bytes(edited, os.linesep.encode())


@pytest.mark.parametrize("end, text", PAGES)
def test_removal_keeps_every_byte_it_does_not_edit(installer, folder, code_page, end, text):
    content = b"%s<div id=x>%s</div>%s<div>%s<b>%s</b>%s</div>%s%s tail" % (
        text, end, end, end, text, end, end, text)
    page = make_file(folder, content)
    native = os.linesep.encode()
    installer.delete_blocks_from_html_file(str(page), ["<b>"])
    assert page.read_bytes() == b"%s<div id=x>%s</div>%s<div>%s</div>%s%s tail" % (
        text, native, native, native, native, text)
    installer.delete_blocks_from_html_file(str(page), [])
    assert page.read_bytes() == b"%s<div id=x>%s</div>%s<div>%s</div>%s%s tail" % (
        text, native, native, native, native, text)


@pytest.mark.parametrize("end", [b"\n", b"\r\n"])
def test_a_page_without_a_line_end_after_the_anchor_gets_the_block_with_native_ones(
        installer, folder, code_page, end):
    page = make_file(folder, b"first" + end + b"anchor")
    installer.add_code_after_line(str(page), "\nK\n", "anchor")
    native = os.linesep.encode()
    assert page.read_bytes() == b"first" + native + b"anchor" + native + b"K" + native


def test_a_utf8_host_page_installs_on_a_cp1252_machine(tmp_path):
    unpack = installer_support.copy_page(tmp_path / "unpack")
    page = unpack / "index.html"
    original = page.read_bytes().replace(b"<head>", "<head><!-- Ð Ý Á -->".encode(), 1)
    assert original != page.read_bytes()
    page.write_bytes(original)
    result = run_script(f"""
        import builtins, locale, sys
        opened = builtins.open
        def open_in_code_page(file, mode="r", buffering=-1, encoding=None, *a, **k):
            if "b" not in mode and encoding is None:
                encoding = "cp1252"
            return opened(file, mode, buffering, encoding, *a, **k)
        builtins.open = open_in_code_page
        locale.getpreferredencoding = lambda do_setlocale=True: "cp1252"
        sys._MEIPASS = {str(unpack)!r}
        import {installer_support.MODULE_NAME}
        """, env={"PYTHONUTF8": "0"})
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
    installed = page.read_bytes()
    assert b"graded_progression_container" in installed
    assert "<head><!-- Ð Ý Á -->".encode() in installed
