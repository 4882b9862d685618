"""tools/play.py: the project installed again only when its sources changed,
and the tool run in the folder it was started from."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

TOOLS = Path(__file__).resolve().parent.parent / "tools"
sys.path.insert(0, str(TOOLS))

import venv_setup  # noqa: E402


@pytest.fixture
def tree(tmp_path, monkeypatch):
    """A small work tree standing in for the project's."""
    for name in ("pyproject.toml", "strategy/frame/module.cpp", "tests/probes/probe.cpp",
                 "tests/test_x.py", "graded_progression_sim/cli.py", "tools/play.py",
                 "build/cache.o", ".venv/bin/python", "docs/notes.md"):
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(name, encoding="utf-8")
    monkeypatch.setattr(venv_setup, "ROOT", tmp_path)
    return tmp_path


def test_only_what_the_installation_is_built_from_changes_the_fingerprint(tree):
    before = venv_setup.sources_fingerprint()
    for unbuilt in ("tests/test_x.py", "tools/play.py", "build/cache.o", ".venv/bin/python",
                    "docs/notes.md"):
        (tree / unbuilt).write_text("changed, and longer than before", encoding="utf-8")
        assert venv_setup.sources_fingerprint() == before, unbuilt
    for built in ("strategy/frame/module.cpp", "tests/probes/probe.cpp", "pyproject.toml"):
        (tree / built).write_text("changed, and longer than before", encoding="utf-8")
        changed = venv_setup.sources_fingerprint()
        assert changed != before, built
        before = changed
    (tree / "graded_progression_sim" / "new.py").write_text("", encoding="utf-8")
    assert venv_setup.sources_fingerprint() != before


def test_an_installation_serves_what_it_was_made_with(tree, monkeypatch):
    monkeypatch.setattr(venv_setup, "STAMP", tree / ".venv" / "stamp.json")
    monkeypatch.setattr(venv_setup, "venv_python", lambda: tree / ".venv" / "bin" / "python")
    fingerprint = venv_setup.sources_fingerprint()
    assert not venv_setup.up_to_date(fingerprint)
    venv_setup.STAMP.write_text(json.dumps({"fingerprint": fingerprint, "extras": ["test"],
                                            "test_probes": True}), encoding="utf-8")
    assert venv_setup.up_to_date(fingerprint)
    assert venv_setup.up_to_date(fingerprint, "test", test_probes=True)
    assert not venv_setup.up_to_date("another", "test", test_probes=True)
    venv_setup.STAMP.write_text(json.dumps({"fingerprint": fingerprint, "extras": [],
                                            "test_probes": False}), encoding="utf-8")
    assert venv_setup.up_to_date(fingerprint)
    assert not venv_setup.up_to_date(fingerprint, "test")
    assert not venv_setup.up_to_date(fingerprint, test_probes=True)


@pytest.mark.skipif(not venv_setup.up_to_date(venv_setup.sources_fingerprint()),
                    reason="the project's installation is older than its sources")
def test_play_runs_in_the_folder_it_was_started_from(tmp_path):
    (tmp_path / "form.json").write_text(json.dumps({
        "graded_progression_prog": "20",
        "option_menu_graded_progression": "Graded Progression on Odd"}), encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    completed = subprocess.run([sys.executable, str(TOOLS / "play.py"), "--form-data",
                                "form.json", "--data-dir", "data", "--goal", "0"],
                               capture_output=True, text=True, timeout=120, cwd=tmp_path,
                               env=env)
    assert completed.returncode == 0, completed.stderr
    assert completed.stderr == ""           # nothing was installed
    assert "odd, raise 20.0% after a loss, from the form data in form.json" in completed.stdout
    assert (tmp_path / "data" / "records" / "sessions.csv").is_file()
