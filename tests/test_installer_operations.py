"""The installer module's five text operations: inserting a block after an anchor
line, and removing marked blocks from a page or a script."""

import builtins
import errno
import os
import stat
import sys
import time

import pytest

import installer_support

INSERTIONS = ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines")
REMOVALS = ("delete_blocks_from_html_file", "delete_blocks_from_js_file")


@pytest.fixture(scope="session")
def installer(tmp_path_factory):
    """The module imported into this process. Its import looks for the web files
    in an empty unpack folder, so it edits nothing."""
    if installer_support.MODULE_NAME in sys.modules:
        return sys.modules[installer_support.MODULE_NAME]
    sys._MEIPASS = str(tmp_path_factory.mktemp("unpack_folder_without_web_files"))
    try:
        import Add_strategy_Graded_Progression as module
    finally:
        del sys._MEIPASS
    return module


@pytest.fixture
def folder(tmp_path):
    path = tmp_path / "web"
    path.mkdir()
    return path


def native(text):
    """The bytes of `text` written with the platform's native line end."""
    return text.replace("\n", os.linesep).encode()


def make_file(folder, content, name="page.txt"):
    path = folder / name
    path.write_bytes(content if isinstance(content, bytes) else content.encode())
    return path


# --- Insertion -------------------------------------------------------------------

@pytest.mark.parametrize("operation, block, expected", [
    ("add_code_after_line", "K\n", "a\nb anchorK\nc\nd\ne\n"),
    ("add_code_after_two_lines", "K\n", "a\nb anchor\nc\nK\nc\nd\ne\n"),
    ("add_code_after_three_lines", "K\n", "a\nb anchor\nc\nd\ne\nK\nc\nd\ne\n"),
    # A block that begins with a line feed: right below the anchor line for the
    # one-line operation, after an empty line for the others.
    ("add_code_after_line", "\nK\n", "a\nb anchor\nK\nc\nd\ne\n"),
    ("add_code_after_two_lines", "\nK\n", "a\nb anchor\nc\n\nK\nc\nd\ne\n"),
    ("add_code_after_three_lines", "\nK\n", "a\nb anchor\nc\nd\ne\n\nK\nc\nd\ne\n"),
])
def test_block_goes_after_the_anchor_line_and_the_copied_lines(installer, folder, capsys,
                                                              operation, block, expected):
    path = make_file(folder, "a\nb anchor\nc\nd\ne\n")
    assert getattr(installer, operation)(str(path), block, "anchor") is None
    assert path.read_bytes() == native(expected)
    assert capsys.readouterr().out == ""
    assert sorted(os.listdir(folder)) == ["page.txt"]


@pytest.mark.parametrize("operation, content, block, anchor, expected", [
    pytest.param("add_code_after_line", "x\nanchor 1\nanchor 2\n", "K\n", "anchor",
                 "x\nanchor 1K\nanchor 2\n", id="only-the-first-anchor-line"),
    pytest.param("add_code_after_three_lines", "anchor\n1\n2\n3\nanchor\n1\n2\n3\n", "K\n",
                 "anchor", "anchor\n1\n2\n3\nK\n1\n2\n3\nanchor\n1\n2\n3\n",
                 id="only-the-first-anchor-line-three"),
    pytest.param("add_code_after_line", "    <p>the anchor</p> tail\n", "K\n", "anchor",
                 "    <p>the anchor</p> tailK\n", id="inside-a-longer-line"),
    pytest.param("add_code_after_line", "  x\n    x\n", "K\n", "   x", "  x\n    xK\n",
                 id="leading-spaces-of-the-anchor-must-be-there"),
    pytest.param("add_code_after_line", "Anchor\nanchor\n", "K\n", "anchor", "Anchor\nanchorK\n",
                 id="case-sensitive"),
    pytest.param("add_code_after_line", "first\nsecond\n", "K\n", "", "firstK\nsecond\n",
                 id="empty-anchor-matches-the-first-line"),
    pytest.param("add_code_after_line", "x\nlast anchor", "K", "anchor", "x\nlast anchorK",
                 id="anchor-on-a-last-line-without-line-feed"),
    pytest.param("add_code_after_line", "a anchor\nb\n", "K", "anchor", "a anchorKb\n",
                 id="block-without-line-feeds-joins-both-neighbours"),
    pytest.param("add_code_after_two_lines", "x\nanchor\n", "K\n", "anchor", "x\nanchor\nK\n",
                 id="two-lines-anchor-on-the-last-line"),
    pytest.param("add_code_after_two_lines", "anchor\n1\n", "K\n", "anchor", "anchor\n1\nK\n1\n",
                 id="two-lines-exactly-one-line-after"),
    pytest.param("add_code_after_three_lines", "anchor\n", "K\n", "anchor", "anchor\nK\n",
                 id="three-lines-none-after"),
    pytest.param("add_code_after_three_lines", "anchor\n1\n", "K\n", "anchor", "anchor\nK\n1\n",
                 id="three-lines-one-after"),
    pytest.param("add_code_after_three_lines", "anchor\n1\n2\n", "K\n", "anchor",
                 "anchor\nK\n1\n2\n", id="three-lines-two-after"),
    pytest.param("add_code_after_three_lines", "anchor\n1\n2\n3", "K\n", "anchor",
                 "anchor\n1\n2\n3K\n1\n2\n3", id="three-lines-last-copied-without-line-feed"),
    pytest.param("add_code_after_line", b"a\r\nb anchor\r\nc\r\n", "\nK\n", "anchor",
                 "a\nb anchor\nK\nc\n", id="crlf-read-as-line-feeds-written-native"),
    pytest.param("add_code_after_two_lines", b"a anchor\rb\rc", "K\n", "anchor",
                 "a anchor\nb\nK\nb\nc", id="old-mac-line-ends"),
    pytest.param("add_code_after_line", b"a anchor\r\nb\nc\r", "\nK\n", "anchor\n",
                 "a anchor\nK\nb\nc\n", id="mixed-line-ends-each-read-as-a-line-feed"),
])
def test_insertion_edge_cases(installer, folder, capsys, operation, content, block, anchor,
                              expected):
    path = make_file(folder, content)
    getattr(installer, operation)(str(path), block, anchor)
    assert path.read_bytes() == native(expected)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("operation", INSERTIONS)
@pytest.mark.parametrize("content", ["", "no match here\nnor here"])
def test_missing_anchor_is_reported_and_the_file_left_alone(installer, folder, capsys,
                                                            operation, content):
    path = make_file(folder, content)
    before = installer_support.snapshot(folder)
    getattr(installer, operation)(str(path), "K\n", "anchor ")
    assert capsys.readouterr().out == "Target line 'anchor ' not found in file. Code not added.\n"
    assert installer_support.snapshot(folder) == before


@pytest.mark.parametrize("operation", INSERTIONS)
def test_missing_file_is_reported_and_not_created(installer, folder, capsys, operation):
    path = folder / "missing.html"
    getattr(installer, operation)(str(path), "K\n", "anchor")
    assert capsys.readouterr().out == (
        f"An error occurred: [Errno 2] No such file or directory: {str(path)!r}\n")
    assert os.listdir(folder) == []


def test_bytes_no_encoding_decodes_are_kept_as_they_are(installer, folder, capsys):
    path = make_file(folder, b"anchor \x81\x8d\x8f\x90\x9d\xff\nnext\n")
    installer.add_code_after_line(str(path), "\nK\n", "anchor")
    assert capsys.readouterr().out == ""
    assert path.read_bytes() == b"anchor \x81\x8d\x8f\x90\x9d\xff\nK\nnext\n".replace(
        b"\n", os.linesep.encode())


class _OsOfPlatform:
    """The os module of a platform whose native line end is `linesep`."""

    def __init__(self, linesep):
        self.linesep = linesep

    def __getattr__(self, name):
        return getattr(os, name)


@pytest.mark.parametrize("linesep", ["\r\n", "\n"], ids=["windows", "posix"])
@pytest.mark.parametrize("operation, args, expected", [
    ("add_code_after_line", ("\nK\rL\n", "anchor"), "a\nb anchor\nK\rL\nc\nd"),
    ("add_code_after_two_lines", ("\nK\n", "anchor"), "a\nb anchor\nc\n\nK\nc\nd"),
    ("delete_blocks_from_js_file", ([],), "a\nb anchor\nc\nd"),
])
def test_every_line_end_is_read_as_a_line_feed_and_written_native(
        installer, folder, monkeypatch, linesep, operation, args, expected):
    # LF, CR LF, CR and a last line without one; the block's own line feeds are
    # written native too, and a carriage return it brings stays as it is.
    path = make_file(folder, b"a\nb anchor\r\nc\rd")
    monkeypatch.setattr(installer, "os", _OsOfPlatform(linesep))
    getattr(installer, operation)(str(path), *args)
    monkeypatch.undo()
    assert path.read_bytes() == expected.replace("\n", linesep).encode()


def test_failure_of_a_non_text_block_is_reported_and_the_file_left_alone(installer, folder,
                                                                         capsys):
    path = make_file(folder, "a anchor\nb\n")
    installer.add_code_after_two_lines(str(path), 42, "anchor")
    out = capsys.readouterr().out
    assert out.startswith("An error occurred: ") and out.count("\n") == 1
    assert installer_support.snapshot(folder) == {"page.txt": b"a anchor\nb\n"}


def test_arguments_by_keyword_and_path_objects(installer, folder):
    path = make_file(folder, "a anchor\nb\n")
    installer.add_code_after_line(target_line="anchor", code_to_add="\nK\n", file_path=path)
    assert path.read_bytes() == native("a anchor\nK\nb\n")


@pytest.mark.parametrize("operation", INSERTIONS)
@pytest.mark.parametrize("args, kwargs", [
    (("f", "K"), {}),
    (("f", "K", "a", "extra"), {}),
    (("f", "K"), {"anchor": "a"}),
    (("f", "K", "a"), {"code_to_add": "K"}),
    ((), {}),
])
def test_wrong_arguments_raise_type_error(installer, capsys, operation, args, kwargs):
    with pytest.raises(TypeError):
        getattr(installer, operation)(*args, **kwargs)
    assert capsys.readouterr().out == ""


# --- Removal -----------------------------------------------------------------------

@pytest.mark.parametrize("operation, content, markers, expected", [
    pytest.param("delete_blocks_from_html_file", "keep\n<div id=\"x\">text</div>\nafter\n",
                 ["id=\"x\""], "keep\nafter\n", id="page-one-line-block"),
    pytest.param("delete_blocks_from_html_file",
                 "<div id=\"x\">\n  one\n  two\n</div>\nfifth\n", ["id=\"x\""], "fifth\n",
                 id="page-four-line-block"),
    pytest.param("delete_blocks_from_html_file",
                 "<div id=\"x\">\n<div>\n</div>\n</div>\nafter\n", ("id=\"x\"",), "after\n",
                 id="page-nested-divs"),
    pytest.param("delete_blocks_from_html_file",
                 "<div id=\"x\">\n<divider>\n</div>\nstill inside\n</div>\nafter\n", ["id=\"x\""],
                 "after\n", id="page-longer-tag-name-counts-as-opening"),
    pytest.param("delete_blocks_from_html_file", "before\nmarker only\nafter\n", ["marker"],
                 "before\nafter\n", id="page-start-line-without-opening-goes-alone"),
    pytest.param("delete_blocks_from_html_file", "keep\n<div id=\"x\">\n<div>\n</div>\nrest\n",
                 ["id=\"x\""], "keep\n", id="page-block-never-closed-runs-to-the-end"),
    pytest.param("delete_blocks_from_html_file",
                 "<div id=\"outer\">\n<div id=\"inner\">\n</div>\n</div>\nafter\n",
                 ["id=\"outer\"", "id=\"inner\""], "</div>\nafter\n",
                 id="page-start-line-inside-a-block-restarts-the-count"),
    pytest.param("delete_blocks_from_html_file",
                 "<div a>\n</div>\nkeep\n<div b>\n</div>\n", ["b>", "a>"], "keep\n",
                 id="page-any-marker-starts-a-block"),
    pytest.param("delete_blocks_from_js_file",
                 "function f() {\n    if (x) {\n        a();\n    } else {\n        b();\n"
                 "    }\n}\nkeep();\n", ["function f"], "keep();\n",
                 id="script-function-with-else-branch"),
    pytest.param("delete_blocks_from_js_file", "keep1\nvar marker = 1;\nkeep2\n", ["marker"],
                 "keep1\nkeep2\n", id="script-start-line-without-brace-goes-alone"),
    pytest.param("delete_blocks_from_js_file", "a {\n}\n", [], "a {\n}\n",
                 id="no-markers-remove-nothing"),
    pytest.param("delete_blocks_from_js_file", b"a {\r\n}\r\n", [], "a {\n}\n",
                 id="unchanged-file-gets-native-line-ends"),
    pytest.param("delete_blocks_from_js_file", b"a\r\nmarker {\r}\nb\r\n", ["marker {\n"],
                 "a\nb\n", id="markers-matched-as-text-mode-reads-the-line"),
    pytest.param("delete_blocks_from_html_file", "a\n<div>\n</div>\n", [""], "",
                 id="empty-marker-removes-every-line"),
])
def test_removal(installer, folder, capsys, operation, content, markers, expected):
    path = make_file(folder, content)
    assert getattr(installer, operation)(str(path), markers) is None
    assert path.read_bytes() == native(expected)
    assert capsys.readouterr().out == ""
    assert sorted(os.listdir(folder)) == ["page.txt"]


@pytest.mark.parametrize("operation", REMOVALS)
def test_removal_failures_are_raised(installer, folder, capsys, operation):
    remove = getattr(installer, operation)
    with pytest.raises(FileNotFoundError):
        remove(str(folder / "missing.js"), ["x"])
    assert os.listdir(folder) == []

    path = make_file(folder, "a {\n}\n")
    with pytest.raises(TypeError):
        remove(str(path), 5)
    assert installer_support.snapshot(folder) == {"page.txt": b"a {\n}\n"}
    assert capsys.readouterr().out == ""


def test_markers_are_walked_only_when_there_is_a_line(installer, folder):
    path = make_file(folder, "")
    installer.delete_blocks_from_js_file(str(path), 5)
    assert path.read_bytes() == b""


@pytest.mark.parametrize("operation", REMOVALS)
@pytest.mark.parametrize("args, kwargs", [
    (("f",), {}),
    (("f", [], "extra"), {}),
    (("f",), {"markers": []}),
])
def test_removal_wrong_arguments_raise_type_error(installer, operation, args, kwargs):
    with pytest.raises(TypeError):
        getattr(installer, operation)(*args, **kwargs)


def test_removal_documentation(installer):
    assert installer.delete_blocks_from_html_file.__doc__ == (
        "\n"
        "    Removes all blocks of code in an HTML file starting with any marker in start_markers\n"
        "    until the corresponding closing tag.\n"
        "\n"
        "    :param file_path: Path to the HTML file.\n"
        "    :param start_markers: List of start markers that signify the beginning of a block"
        " to remove.\n"
        "    ")
    assert installer.delete_blocks_from_js_file.__doc__ == (
        "\n"
        "    Removes all blocks of code in a file starting with any marker in start_markers until"
        " the next closing brace.\n"
        "\n"
        "    :param file_path: Path to the JavaScript file.\n"
        "    :param start_markers: List of start markers that signify the beginning of a block"
        " to remove.\n"
        "    ")


# --- Rewrites that fail midway --------------------------------------------------------

class _WriterThatFails:
    """A file opened for writing that takes the first piece of text and then fails,
    as a full disk would."""

    def __init__(self, file):
        self._file = file

    def _fail_after(self, first):
        self._file.write(first)
        self._file.flush()
        raise OSError(errno.ENOSPC, "No space left on device")

    def write(self, text):
        self._fail_after(text[: len(text) // 2])

    def writelines(self, pieces):
        self._fail_after(next(iter(pieces), ""))

    def close(self):
        self._file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _open_with_failing_writes(file, mode="r", *args, **kwargs):
    opened = builtins.open(file, mode, *args, **kwargs)
    return _WriterThatFails(opened) if ("w" in mode or "x" in mode) else opened


class _OsWithFailingReplace:
    """The os module, but moving one file onto another fails."""

    def __getattr__(self, name):
        return getattr(os, name)

    @staticmethod
    def replace(*args, **kwargs):
        raise OSError(errno.EXDEV, "Invalid cross-device link")

    rename = replace


FAILURES = [
    pytest.param("open", _open_with_failing_writes, "[Errno 28] No space left on device",
                 id="write-fails-midway"),
    pytest.param("os", _OsWithFailingReplace(), "[Errno 18] Invalid cross-device link",
                 id="replace-fails"),
]
ORIGINAL = "a anchor\n<div id=\"x\">\n</div>\nb\nc\nd\n"


@pytest.mark.parametrize("operation", INSERTIONS)
@pytest.mark.parametrize("name, replacement, description", FAILURES)
def test_failed_insertion_rewrite_keeps_the_original(installer, folder, capsys, monkeypatch,
                                                     operation, name, replacement, description):
    path = make_file(folder, ORIGINAL)
    monkeypatch.setattr(installer, name, replacement, raising=False)
    getattr(installer, operation)(str(path), "\nK\n", "anchor")
    monkeypatch.undo()
    assert capsys.readouterr().out == f"An error occurred: {description}\n"
    assert installer_support.snapshot(folder) == {"page.txt": ORIGINAL.encode()}


@pytest.mark.parametrize("operation", REMOVALS)
@pytest.mark.parametrize("name, replacement, description", FAILURES)
def test_failed_removal_rewrite_keeps_the_original(installer, folder, monkeypatch, operation,
                                                   name, replacement, description):
    path = make_file(folder, ORIGINAL)
    monkeypatch.setattr(installer, name, replacement, raising=False)
    with pytest.raises(OSError) as raised:
        getattr(installer, operation)(str(path), ["id=\"x\""])
    monkeypatch.undo()
    assert str(raised.value) == description
    assert installer_support.snapshot(folder) == {"page.txt": ORIGINAL.encode()}


class _OsWithTheFileHeldOpen:
    """The os module of a system (`name`) on which another process holds the
    file open for the first `refusals` attempts to replace it, as Windows refuses
    then: os.replace raises PermissionError."""

    def __init__(self, name, refusals):
        self.name, self.refusals, self.attempts = name, refusals, 0

    def __getattr__(self, name):
        return getattr(os, name)

    def replace(self, source, target):
        self.attempts += 1
        if self.attempts <= self.refusals:
            raise PermissionError(errno.EACCES, "Access is denied")
        os.replace(source, target)


@pytest.mark.parametrize("system, refusals, attempts, replaced", [
    ("nt", 3, 4, True),        # the other process lets go within the retries
    ("nt", 1000, 10, False),   # it does not: the last refusal is reported
    ("posix", 1, 1, False),    # a refusal elsewhere does not pass: reported at once
])
def test_a_replace_refused_while_the_file_is_held_open_is_retried_briefly(
        installer, folder, capsys, monkeypatch, system, refusals, attempts, replaced):
    path = make_file(folder, ORIGINAL)
    held = _OsWithTheFileHeldOpen(system, refusals)
    pauses = []
    monkeypatch.setattr(installer, "os", held)
    monkeypatch.setattr(time, "sleep", pauses.append)
    installer.add_code_after_line(str(path), "\nK\n", "anchor")
    monkeypatch.undo()
    assert held.attempts == attempts
    assert pauses == [0.1] * (attempts - 1)
    if replaced:
        assert capsys.readouterr().out == ""
        assert path.read_bytes() == native(ORIGINAL.replace("anchor\n", "anchor\nK\n"))
        assert os.listdir(folder) == ["page.txt"]
    else:
        assert capsys.readouterr().out == "An error occurred: [Errno 13] Access is denied\n"
        assert installer_support.snapshot(folder) == {"page.txt": ORIGINAL.encode()}


@pytest.mark.skipif(os.name == "nt", reason="POSIX permission bits")
@pytest.mark.parametrize("mode", [0o600, 0o640, 0o755])
def test_rewrite_keeps_the_permission_bits(installer, folder, mode):
    page = make_file(folder, ORIGINAL)
    page.chmod(mode)
    installer.add_code_after_line(str(page), "\nK\n", "anchor")
    assert stat.S_IMODE(page.stat().st_mode) == mode
    installer.delete_blocks_from_html_file(str(page), ["id=\"x\""])
    assert stat.S_IMODE(page.stat().st_mode) == mode
    assert page.read_bytes() == native("a anchor\nK\nb\nc\nd\n")



# --- References ----------------------------------------------------------------------

@pytest.mark.parametrize("operation, content, extra", [
    ("add_code_after_line", "a anchor\nb\n", "anchor"),              # inserted
    ("add_code_after_three_lines", "a\nb\n", "anchor"),              # anchor not found
    ("add_code_after_two_lines", None, "anchor"),                    # file missing
    ("delete_blocks_from_html_file", "<div a>\n</div>\nb\n", ["a"]),  # removed
    ("delete_blocks_from_js_file", "a\n", 5),                        # markers not iterable
])
def test_arguments_are_not_leaked(installer, folder, capsys, operation, content, extra):
    path = str(folder / "page.txt")
    block = "".join(["\nK", "\n"])  # a text object of its own
    args = (path, block, extra) if operation.startswith("add") else (path, extra)

    def call():
        if content is not None:
            make_file(folder, content)
        try:
            getattr(installer, operation)(*args)
        except TypeError:
            pass

    call()
    before = [sys.getrefcount(a) for a in args]
    for _ in range(200):
        call()
    assert [sys.getrefcount(a) for a in args] == before
    capsys.readouterr()


@pytest.mark.skipif(not installer_support.can_make_symlinks(),
                    reason="no symbolic link can be made and read here (see can_make_symlinks)")
@pytest.mark.parametrize("operation, args, expected", [
    ("add_code_after_line", ("\nK\n", "anchor"), "a anchor\nK\n<div id=\"x\">\n</div>\nb\nc\nd\n"),
    ("delete_blocks_from_html_file", (["id=\"x\""],), "a anchor\nb\nc\nd\n"),
])
def test_a_linked_file_is_rewritten_and_the_link_kept(installer, tmp_path, operation, args,
                                                      expected):
    real = make_file(tmp_path, ORIGINAL, name="real.html")
    link_folder = tmp_path / "links"
    link_folder.mkdir()
    link = link_folder / "page.html"
    link.symlink_to(real)
    getattr(installer, operation)(str(link), *args)
    assert link.is_symlink()
    assert real.read_bytes() == native(expected)
    assert sorted(os.listdir(tmp_path)) == ["links", "real.html"]
    assert os.listdir(link_folder) == ["page.html"]
