"""Reading the host's form record and picking out the strategy's two inputs."""

import builtins
import json

import pytest

RED = "Graded Progression on Red"


@pytest.mark.parametrize(
    "content, expected",
    [
        ('{"graded_progression_prog": "5", "option_menu_graded_progression": "%s"}' % RED,
         {"graded_progression_prog": "5", "option_menu_graded_progression": RED}),
        ("[1, 2]", [1, 2]),
        ("7", 7),
        ("{}", {}),
    ],
)
def test_reads_the_whole_json_text(gp, tmp_path, content, expected):
    path = tmp_path / "form_data.txt"
    path.write_text(content)
    assert gp.read_data_from_file(str(path)) == expected


def test_empty_file_is_not_opened(gp, tmp_path, monkeypatch):
    path = tmp_path / "form_data.txt"
    path.write_text("")
    opened = []
    monkeypatch.setattr(builtins, "open", lambda *a, **k: opened.append(a))
    assert gp.read_data_from_file(str(path)) is None
    assert opened == []


@pytest.mark.parametrize("content", ["\n", "   ", '{"graded_progression_prog": 5', "not json"])
def test_incomplete_record_raises_the_decoding_error_and_closes_the_file(
        gp, tmp_path, monkeypatch, content):
    path = tmp_path / "form_data.txt"
    path.write_text(content)
    files = []
    real_open = builtins.open

    def tracking_open(*args, **kwargs):
        f = real_open(*args, **kwargs)
        files.append((args, f))
        return f

    monkeypatch.setattr(builtins, "open", tracking_open)
    with pytest.raises(json.JSONDecodeError):
        gp.read_data_from_file(str(path))
    [(args, f)] = files
    assert args == (str(path), "r")
    assert f.closed


def test_missing_file_raises_and_creates_nothing(gp, tmp_path):
    path = tmp_path / "form_data.txt"
    with pytest.raises(FileNotFoundError):
        gp.read_data_from_file(str(path))
    assert not path.exists()


def test_path_objects_and_stat_go_through_os(gp, tmp_path):
    path = tmp_path / "form_data.txt"
    path.write_text('{"a": 1}')
    assert gp.read_data_from_file(path) == {"a": 1}


@pytest.mark.parametrize(
    "record, expected",
    [
        ({}, (None, None)),
        ({"graded_progression_prog": "5", "option_menu_graded_progression": RED}, ("5", RED)),
        ({"graded_progression_prog": 12.5, "option_menu_graded_progression": RED,
          "option_menu_strategy": "Graded Progression", "squares_prog": 3}, (12.5, RED)),
    ],
)
def test_picks_the_two_values_unchanged(gp, record, expected):
    assert gp.process_graded_progression(record) == expected


def test_any_object_with_get_is_a_record(gp):
    asked = []

    class Record:
        def get(self, key):
            asked.append(key)
            return key.upper()

    assert gp.process_graded_progression(Record()) == (
        "GRADED_PROGRESSION_PROG", "OPTION_MENU_GRADED_PROGRESSION")
    assert asked == ["graded_progression_prog", "option_menu_graded_progression"]


def test_a_record_without_get_raises_attribute_error(gp):
    with pytest.raises(AttributeError, match="'list' object has no attribute 'get'"):
        gp.process_graded_progression([1, 2])
