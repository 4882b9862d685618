"""The Windows runtime's verification (tools/windows_python.py): a copy of the
verified runtime with one fault refuses the whole of it, naming the file."""

import shutil
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
import windows_python  # noqa: E402

RUNTIME = windows_python.cache_folder() / "runtime"

pytestmark = pytest.mark.skipif(
    not RUNTIME.is_dir() or shutil.which("osslsigncode") is None,
    reason="the Windows runtime is fetched into the cache by tools/windows_python.py")


def flip_bit(path, at=4096):
    data = bytearray(path.read_bytes())
    data[at] ^= 0x01
    path.write_bytes(bytes(data))


def add_file(path):
    path.write_bytes(b"not part of it")


FAULTS = [
    ("python312.dll", flip_bit, "python312.dll: Authenticode signature not valid"),
    ("python312.zip", flip_bit, "python312.zip: SHA-256 differs from the pinned sum"),
    ("python312._pth", lambda p: p.write_bytes(p.read_bytes() + b"import site\r\n"),
     "python312._pth: SHA-256 differs from the pinned sum"),
    ("include/object.h", lambda p: p.unlink(), "include/object.h: missing"),
    ("include/extra.h", add_file, "include/extra.h: not a file of the runtime"),
    ("python.cat", flip_bit, "python.cat: Authenticode signature not valid"),
]


@pytest.fixture
def cache(tmp_path):
    shutil.copytree(RUNTIME, tmp_path / "runtime")
    return tmp_path


def test_the_cached_runtime_verifies(cache):
    assert windows_python.runtime(cache) == cache / "runtime"


@pytest.mark.parametrize("name, fault, message", FAULTS, ids=[f[0] for f in FAULTS])
def test_one_fault_refuses_the_runtime_naming_the_file(cache, name, fault, message):
    fault(cache / "runtime" / name)
    with pytest.raises(windows_python.Refused) as refused:
        windows_python.runtime(cache)
    assert str(refused.value).startswith(message)
    assert "\n" not in str(refused.value)


def test_a_roots_file_with_another_certificate_is_refused(cache, monkeypatch):
    roots = cache / "roots.pem"
    text = windows_python.ROOTS.read_text()
    first_end = text.index("-----END CERTIFICATE-----") + len("-----END CERTIFICATE-----")
    roots.write_text(text[first_end:])  # two of the three
    monkeypatch.setattr(windows_python, "ROOTS", roots)
    with pytest.raises(windows_python.Refused, match="not the three pinned roots"):
        windows_python.runtime(cache)
