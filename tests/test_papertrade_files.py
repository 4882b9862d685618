"""Writing a session's files: all of them or none, and Ctrl-C held back while
they are put in place."""

import os
import signal
import stat

import pytest

from graded_progression_sim.cli.output import write_together
from graded_progression_sim.cli.signals import signals_held


def test_files_are_written_together_or_not_at_all(tmp_path):
    (tmp_path / "records").mkdir()
    (tmp_path / "records" / "sessions.csv").write_bytes(b"header\r\nrow 1\r\n")
    (tmp_path / "blocked").write_text("a file where a folder should be", encoding="utf-8")
    before = sorted(tmp_path.rglob("*"))
    with pytest.raises(OSError):
        write_together([(tmp_path / "records" / "sessions.csv", b"header\r\nrow 1\r\nrow 2\r\n"),
                        (tmp_path / "curves" / "curve.png", b"png"),
                        (tmp_path / "blocked" / "mail.eml", b"mail")])
    assert sorted(tmp_path.rglob("*")) == before          # no folder, no temporary file
    assert (tmp_path / "records" / "sessions.csv").read_bytes() == b"header\r\nrow 1\r\n"
    write_together([(tmp_path / "records" / "sessions.csv", b"new"),
                    (tmp_path / "a" / "b" / "c.txt", b"c")])
    assert (tmp_path / "records" / "sessions.csv").read_bytes() == b"new"
    assert (tmp_path / "a" / "b" / "c.txt").read_bytes() == b"c"
    assert not list(tmp_path.rglob("*.part"))


@pytest.mark.skipif(os.name == "nt", reason="permission bits are POSIX's")
def test_written_files_have_the_modes_a_plain_write_gives(tmp_path):
    kept = tmp_path / "kept.csv"
    kept.write_bytes(b"old")
    kept.chmod(0o640)
    mask = os.umask(0o027)
    try:
        write_together([(kept, b"new"), (tmp_path / "new.png", b"png")])
    finally:
        os.umask(mask)
    assert stat.S_IMODE(kept.stat().st_mode) == 0o640       # the replaced file's own
    assert stat.S_IMODE((tmp_path / "new.png").stat().st_mode) == 0o640  # 0o666 under 027


def test_ctrl_c_waits_for_the_block_then_stops():
    done = []
    with pytest.raises(KeyboardInterrupt):
        with signals_held():
            signal.raise_signal(signal.SIGINT)
            done.append("the block ran to its end")
    assert done == ["the block ran to its end"]
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_ctrl_c_in_an_inner_block_waits_for_the_outer_one():
    done = []
    with pytest.raises(KeyboardInterrupt):
        with signals_held():
            with signals_held():
                signal.raise_signal(signal.SIGINT)
            done.append("the outer block ran on")
    assert done == ["the outer block ran on"]
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
