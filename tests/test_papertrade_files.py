"""Writing a session's files: all of them or none, and Ctrl-C held back while
they are put in place."""

import signal

import pytest

from graded_progression_sim.commands.common import ctrl_c_held, write_together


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


def test_ctrl_c_waits_for_the_block_then_stops():
    done = []
    with pytest.raises(KeyboardInterrupt):
        with ctrl_c_held():
            signal.raise_signal(signal.SIGINT)
            done.append("the block ran to its end")
    assert done == ["the block ran to its end"]
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
