"""The fonts of the pictures: one sans-serif font found among the system's
fonts (or the scalable font that Pillow carries), and, for a character it
lacks (a casino's name in Japanese, a currency sign), another installed font
that has it. Which characters a font has is read from its own character map.
"""

import bisect
import io
import os
import struct
import sys
from pathlib import Path

#: The usual font, regular and bold, first found first taken.
PREFERRED = [("DejaVuSans.ttf", "DejaVuSans-Bold.ttf"), ("arial.ttf", "arialbd.ttf"),
             ("Arial.ttf", "Arial Bold.ttf"), ("LiberationSans-Regular.ttf",
                                               "LiberationSans-Bold.ttf"),
             ("segoeui.ttf", "segoeuib.ttf"), ("NotoSans-Regular.ttf", "NotoSans-Bold.ttf")]

#: Fonts that claim every character and draw each as a box.
NO_FALLBACK = ("LastResort",)
SUFFIXES = (".ttf", ".otf", ".ttc")

_files = []             # the system's font files, once a run (sorted: the same choice each run)
_charmaps = {}
_loaded = {}


def font_folders():
    """Where this system keeps its fonts."""
    home = Path.home()
    if os.name == "nt":
        folders = [Path(os.environ.get("WINDIR", r"C:\Windows")) / "Fonts"]
        if os.environ.get("LOCALAPPDATA"):
            folders.append(Path(os.environ["LOCALAPPDATA"]) / "Microsoft" / "Windows" / "Fonts")
        return folders
    if sys.platform == "darwin":
        return [Path("/System/Library/Fonts"), Path("/Library/Fonts"), home / "Library" / "Fonts"]
    data = os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share").split(":")
    return ([Path(d) / "fonts" for d in data if d] + [home / ".local" / "share" / "fonts",
                                                      home / ".fonts"])


def system_fonts():
    """Every font file in the font folders, sorted by path."""
    if not _files:
        found = set()
        for folder in font_folders():
            for root, _, names in os.walk(folder):
                found.update(os.path.join(root, n) for n in names
                             if n.lower().endswith(SUFFIXES))
        _files.extend(sorted(found) or [None])
    return [path for path in _files if path is not None]


def _read_charmap(stream):
    """The code points of a TrueType or OpenType font (the first of a
    collection) as sorted, disjoint (first, last) ranges."""
    def at(offset, size):
        stream.seek(offset)
        data = stream.read(size)
        if len(data) < size:
            raise ValueError("the font file ends early")
        return data

    base = 0
    if at(0, 4) == b"ttcf":
        base = struct.unpack(">I", at(12, 4))[0]
    tables = struct.unpack(">H", at(base + 4, 2))[0]
    directory = at(base + 12, 16 * tables)
    for i in range(tables):
        tag, _, offset, length = struct.unpack(">4sIII", directory[16 * i:16 * i + 16])
        if tag == b"cmap":
            break
    else:
        raise ValueError("the font has no character map")
    cmap = at(offset, length)
    count = struct.unpack(">H", cmap[2:4])[0]
    subtables = {}
    for i in range(count):
        platform, encoding, where = struct.unpack(">HHI", cmap[4 + 8 * i:12 + 8 * i])
        subtables.setdefault(struct.unpack(">H", cmap[where:where + 2])[0], []).append(
            (platform, encoding, where))
    ranges = []
    for platform, encoding, where in subtables.get(12, []):
        if (platform, encoding) in ((3, 10), (0, 4), (0, 6)):
            groups = struct.unpack(">I", cmap[where + 12:where + 16])[0]
            for g in range(groups):
                first, last, _ = struct.unpack(">III", cmap[where + 16 + 12 * g:where + 28 + 12 * g])
                ranges.append((first, last))
            break
    else:
        for platform, encoding, where in subtables.get(4, []):
            if (platform, encoding) in ((3, 1), (0, 3), (0, 4), (0, 1), (0, 0)):
                segments = struct.unpack(">H", cmap[where + 6:where + 8])[0] // 2
                ends = struct.unpack(f">{segments}H", cmap[where + 14:where + 14 + 2 * segments])
                start_at = where + 16 + 2 * segments
                starts = struct.unpack(f">{segments}H", cmap[start_at:start_at + 2 * segments])
                ranges.extend((s, e) for s, e in zip(starts, ends) if s != 0xFFFF)
                break
    ranges.sort()
    return ranges


def charmap(source):
    """``source``'s ranges of code points (a path, or Pillow's own font as a
    stream); none where the file cannot be read as a font."""
    key = source if isinstance(source, str) else id(source)
    if key not in _charmaps:
        try:
            if isinstance(source, str):
                with open(source, "rb") as stream:
                    _charmaps[key] = _read_charmap(stream)
            else:
                _charmaps[key] = _read_charmap(source)
        except (OSError, ValueError, struct.error):
            _charmaps[key] = []
    return _charmaps[key]


def has(ranges, character):
    code = ord(character)
    i = bisect.bisect_right(ranges, (code, 0x10FFFF)) - 1
    return i >= 0 and ranges[i][0] <= code <= ranges[i][1]


def _usual_files():
    """The usual font's regular and bold files, or None (Pillow's own font)."""
    if "usual" not in _loaded:
        names = {os.path.basename(p): p for p in system_fonts()}
        _loaded["usual"] = next(((names[r], names.get(b, names[r])) for r, b in PREFERRED
                                 if r in names), None)
    return _loaded["usual"]


def _load(path, size):
    """The font of ``path`` (None: Pillow's own) at ``size`` pixels, or None where
    it cannot be drawn at that size (a bitmap emoji font)."""
    from PIL import ImageFont

    key = (path, size)
    if key not in _loaded:
        try:
            _loaded[key] = (ImageFont.truetype(path, size) if path is not None
                            else ImageFont.load_default(size=size))
        except OSError:
            _loaded[key] = None
    return _loaded[key]


def _ranges_of(path, font):
    if path is not None:
        return charmap(path)
    stream = getattr(font, "path", None)
    return charmap(stream) if isinstance(stream, io.IOBase) else []


def usual(size, bold=False):
    """The usual font at ``size`` pixels, and its character ranges."""
    files = _usual_files()
    path = None if files is None else files[1 if bold else 0]
    font = _load(path, size)
    return font, _ranges_of(path, font)


def runs(text, size, bold=False):
    """``text`` as (part, font) runs at ``size`` pixels: each character in the
    usual font, or else in the first installed font that has it; and the
    characters that no installed font has (drawn in the usual font, as boxes)."""
    font, ranges = usual(size, bold)
    pieces, missing = [], set()
    for character in text:
        chosen = font
        if not character.isspace() and not has(ranges, character):
            chosen = _fallback(character, size)
            if chosen is None:
                missing.add(character)
                chosen = font
        if pieces and pieces[-1][1] is chosen:
            pieces[-1][0] += character
        else:
            pieces.append([character, chosen])
    return [(part, f) for part, f in pieces], missing


def _fallback(character, size):
    key = ("fallback", character)
    if key not in _loaded:
        _loaded[key] = next((path for path in system_fonts()
                             if not os.path.basename(path).startswith(NO_FALLBACK)
                             and has(charmap(path), character)
                             and _load(path, size) is not None), None)
    path = _loaded[key]
    return None if path is None else _load(path, size)
