"""``graded-progression report``: the page of a data folder's sessions, its
figures checked against the records, read as a browser shows it, and the
folders it refuses."""

import base64
import csv
import json
import re
from html.parser import HTMLParser

import pytest

from graded_progression_sim.shared_constants import wilson_interval
from test_papertrade_cli import ok, tool

SEEDS = (1, 2, 3, 4, 5, 6)


@pytest.fixture(scope="module")
def played(tmp_path_factory):
    """A data folder with six sessions at the default table and one in pounds."""
    folder = tmp_path_factory.mktemp("played") / "data"
    for seed in SEEDS:
        ok(tool("play", "--seed", seed, "--data-dir", folder, "-q"))
    ok(tool("play", "--seed", 9, "--table", "Auto Roulette", "--data-dir", folder, "-q"))
    return folder


@pytest.fixture(scope="module")
def report(played):
    document = json.loads(ok(tool("report", "--data-dir", played, "--json")).stdout)
    return document, (played / "report.html").read_text(encoding="utf-8")


def expected(folder):
    """The figures as the records give them, for the sessions in dollars."""
    with open(folder / "records" / "sessions.csv", encoding="utf-8", newline="") as file:
        rows = [r for r in csv.DictReader(file)]
    with open(folder / "records" / "sessions-detail.csv", encoding="utf-8", newline="") as f:
        dollars = {r["session"] for r in csv.DictReader(f) if r["currency"] == "$"}
    rows = [r for r in rows if r["session"] in dollars]
    won = sum(r["result"] == "Won" for r in rows)
    lost = sum(r["result"] == "Lost" for r in rows)
    profit = round(sum(float(r["final_balance"]) - float(r["initial_balance"]) for r in rows), 2)
    low, high = wilson_interval(won, len(rows))
    return {"sessions": len(rows), "won": won, "lost": lost, "total_profit": profit,
            "profit_per_session": round(profit / len(rows), 2),
            "interval": f"{100 * low:.1f}% to {100 * high:.1f}%"}


class Elements(HTMLParser):
    """The page's text by element id, and every address it refers to."""

    def __init__(self):
        super().__init__()
        self.text, self.addresses, self._open = {}, [], []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        for name in ("src", "href"):
            if name in attrs:
                self.addresses.append(attrs[name])
        self._open.append(attrs.get("id"))
        if attrs.get("id"):
            self.text[attrs["id"]] = ""

    def handle_endtag(self, tag):
        if self._open:
            self._open.pop()

    def handle_data(self, data):
        for ident in self._open:
            if ident:
                self.text[ident] += data


def money(value):
    return f"-${abs(value):,.2f}" if value < 0 else f"${value:,.2f}"


def test_the_report_gives_the_records_figures(played, report):
    document, _ = report
    want = expected(played)
    assert (document["sessions"], document["won"], document["lost"]) == \
        (want["sessions"], want["won"], want["lost"]) == (len(SEEDS), want["won"], want["lost"])
    assert document["total_profit"] == want["total_profit"]
    assert document["profit_per_session"] == want["profit_per_session"]
    assert 0 < document["engine_success"] < 1


def test_the_page_stands_alone_with_its_pictures_inside(report):
    _, text = report
    parser = Elements()
    parser.feed(text)
    assert parser.addresses and all(a.startswith("data:image/png;base64,")
                                    for a in parser.addresses)
    for address in parser.addresses:
        assert base64.b64decode(address.split(",", 1)[1]).startswith(b"\x89PNG")
    assert not re.search(r"https?://|<script|<link", text)
    assert "1 session in £" in parser.text["left-out"]


def test_the_summary_names_the_sessions_it_leaves_out(played, report, tmp_path):
    document, _ = report
    assert document["left_out"] == {"£": 1}
    out = ok(tool("report", "--data-dir", played, "--no-engine", "--output",
                  tmp_path / "page.html")).stdout
    assert f"Report of {len(SEEDS)} sessions: " in out
    assert "Not counted: 1 session in £, played in another currency than $" in out


def test_the_profits_legend_names_both_colours_of_its_bars(played, monkeypatch):
    import graded_progression_sim.drawing.report_page as report_page

    figures = []
    encode = report_page.png_bytes
    monkeypatch.setattr(report_page, "png_bytes", lambda f: figures.append(f) or encode(f))
    sessions = report_page.read_sessions(played / "records")
    dollars = [s for s in sessions if s.currency == "$"]
    profits = [(-40.0, 0.3), (10.0, 0.7)]
    summary = report_page.summarise(dollars, lambda setting, played: report_page.Prediction(
        setting=setting, sessions=played, success=0.7, success_low=0.7, success_high=0.7,
        exact=True, engine_sessions=0, expected_profit=-5.0, profits=profits))
    report_page.profits_png(summary)
    axes = figures[-1].axes[0]
    named = {h.get_facecolor(): label for h, label in axes.get_legend().entries
             if hasattr(h, "get_facecolor")}
    bars = {p.get_facecolor() for p in axes.patches if p.get_height() > 0}
    assert bars and bars <= set(named)              # every bar's colour is in the legend


def test_sessions_of_one_second_keep_the_order_they_were_played(played, tmp_path):
    """Sessions started in the same second, whose keys' random parts sort the
    other way round, are read in the order they were appended."""
    import shutil

    import graded_progression_sim.drawing.report_page as report_page

    records = tmp_path / "records"
    shutil.copytree(played / "records", records)

    def rewrite(name, change):
        with open(records / name, encoding="utf-8", newline="") as file:
            rows = list(csv.DictReader(file))
        for number, row in enumerate(rows):
            change(number, row)
        with open(records / name, "w", encoding="utf-8", newline="") as file:
            writer = csv.DictWriter(file, fieldnames=list(rows[0]))
            writer.writeheader()
            writer.writerows(rows)
        return rows

    def key(number):
        return f"20260102-030405-{99 - number:08x}"

    rewrite("sessions.csv", lambda n, row: row.update(session=key(n)))
    rows = rewrite("sessions-detail.csv",
                   lambda n, row: row.update(session=key(n), timestamp="2026-01-02 03:04:05"))
    sessions = report_page.read_sessions(records)
    assert [s.key for s in sessions] == [row["session"] for row in rows]
    assert [s.seed for s in sessions][:len(SEEDS)] == [str(seed) for seed in SEEDS]


def test_the_page_lists_every_session(played, report):
    _, text = report
    parser = Elements()
    parser.feed(text)
    table = parser.text["sessions"]
    assert table.count("BCGame Roulette at BCGame") == len(SEEDS)
    assert "Auto Roulette" not in table             # another currency: not mixed in


@pytest.mark.parametrize("args, message", [
    (("--data-dir", "empty"), "--data-dir empty holds no sessions"),
    (("--data-dir", "{played}", "--output", "page.txt"), "the page is written as HTML"),
    (("--data-dir", "{played}", "--output", "FILE/page.html"), "FILE"),
])
def test_report_refuses_a_folder_or_page_it_cannot_use(tmp_path, played, args, message):
    (tmp_path / "empty").mkdir()
    (tmp_path / "FILE").write_text("a file")
    args = [str(a).format(played=played) for a in args]
    completed = tool("report", *args, cwd=tmp_path)
    assert completed.returncode == 2, completed.stderr
    [line] = completed.stderr.splitlines()
    assert message in line


# ----------------------------------------------------------------------------
# Record files a spreadsheet has saved

def _copy(played, tmp_path):
    import shutil

    folder = tmp_path / "data"
    shutil.copytree(played / "records", folder / "records")
    return folder


def _with_bom(path):
    path.write_bytes(b"\xef\xbb\xbf" + path.read_bytes())


def _blank_lines(path):
    path.write_bytes(path.read_bytes() + b"\r\n\r\n")


def _semicolons(path):
    with open(path, encoding="utf-8", newline="") as file:
        rows = list(csv.reader(file))
    with open(path, "w", encoding="utf-8", newline="") as file:
        csv.writer(file, delimiter=";").writerows(rows)


def _utf16(path):
    path.write_bytes(path.read_text(encoding="utf-8").encode("utf-16"))


@pytest.mark.parametrize("change", [_with_bom, _blank_lines])
@pytest.mark.parametrize("name", ["sessions.csv", "sessions-detail.csv"])
def test_a_record_file_saved_by_a_spreadsheet_is_read_and_added_to(played, tmp_path, change,
                                                                   name):
    folder = _copy(played, tmp_path)
    change(folder / "records" / name)
    ok(tool("play", "--seed", 7, "--data-dir", folder, "-q"))
    document = json.loads(ok(tool("report", "--data-dir", folder, "--no-engine",
                                  "--json")).stdout)
    assert document["sessions"] == len(SEEDS) + 1 and document["skipped"] == []


@pytest.mark.parametrize("change, says", [
    (_semicolons, "is separated by semicolons"),
    (_utf16, "is saved as UTF-16"),
])
def test_play_and_report_refuse_a_record_file_naming_what_is_wrong(played, tmp_path, change,
                                                                   says):
    folder = _copy(played, tmp_path)
    change(folder / "records" / "sessions.csv")
    before = (folder / "records" / "sessions.csv").read_bytes()
    for command in (("play", "--seed", 7), ("report", "--no-engine")):
        completed = tool(*command, "--data-dir", folder)
        assert completed.returncode == 2, completed.stdout + completed.stderr
        [line] = completed.stderr.splitlines()
        assert f"sessions.csv {says}" in line, line
    assert (folder / "records" / "sessions.csv").read_bytes() == before


def _drop_row(path, number):
    with open(path, encoding="utf-8", newline="") as file:
        rows = list(csv.reader(file))
    key = rows.pop(number)[0]
    with open(path, "w", encoding="utf-8", newline="") as file:
        csv.writer(file, lineterminator="\r\n").writerows(rows)
    return key


def test_a_deleted_row_is_named_and_the_other_sessions_reported(played, tmp_path):
    folder = _copy(played, tmp_path)
    gone = _drop_row(folder / "records" / "sessions.csv", 2)
    cut = _drop_row(folder / "records" / "sessions-detail.csv", 4)
    ok(tool("play", "--seed", 7, "--data-dir", folder, "-q"))       # play adds to it
    completed = ok(tool("report", "--data-dir", folder, "--no-engine"))
    assert f"Report of {len(SEEDS) - 1} sessions: " in completed.stdout
    [line] = [line for line in completed.stdout.splitlines() if line.startswith("Left out:")]
    assert (f"Left out: 2 rows that the record files do not pair or hold whole: session "
            f"{gone} is in sessions-detail.csv only; session {cut} is in sessions.csv only"
            == line)
    parser = Elements()
    parser.feed((folder / "report.html").read_text(encoding="utf-8"))
    assert gone in parser.text["skipped"] and cut in parser.text["skipped"]


# ----------------------------------------------------------------------------
# Sessions that did not end by their own rules

def test_only_sessions_that_ended_by_their_rules_are_judged(played, tmp_path):
    """Sessions cut short are neither won nor lost: the share won, its interval
    and the engine's comparison leave them out, and the page counts them apart."""
    folder = _copy(played, tmp_path)
    cut = 5
    for seed in range(cut):
        ok(tool("play", "--seed", 20 + seed, "--max-spins", 2, "--data-dir", folder, "-q"))
    completed = ok(tool("report", "--data-dir", folder, "--json"))
    document = json.loads(completed.stdout)
    want = expected(played)
    assert document["sessions"] == len(SEEDS) + cut
    assert document["finished"] == len(SEEDS) and document["unfinished"] == {"Cut short": cut}
    low, high = wilson_interval(want["won"], len(SEEDS))
    assert document["win_interval_percent"] == [round(100 * low, 1), round(100 * high, 1)]
    parser = Elements()
    parser.feed((folder / "report.html").read_text(encoding="utf-8"))
    assert parser.text["win-share"].startswith(f"{100 * want['won'] / len(SEEDS):.1f}% of the "
                                               f"{len(SEEDS)} sessions that ended")
    assert parser.text["unfinished"] == f"{cut} cut short"
    assert f"in {want['won']} of {len(SEEDS)} sessions that ended" in parser.text["verdict"]
    text = ok(tool("report", "--data-dir", folder, "--no-engine")).stdout
    assert (f"Judged: {len(SEEDS)} of {len(SEEDS) + cut} sessions, those that ended by their "
            f"own rules; {cut} cut short, counted apart: neither won nor lost") in text


def test_a_folder_of_stopped_sessions_only_judges_none(tmp_path):
    folder = tmp_path / "data"
    ok(tool("play", "--seed", 1, "--max-spins", 2, "--data-dir", folder, "-q"))
    document = json.loads(ok(tool("report", "--data-dir", folder, "--json")).stdout)
    assert document["finished"] == 0 and document["win_interval_percent"] is None
    assert document["engine_success"] is None
    parser = Elements()
    parser.feed((folder / "report.html").read_text(encoding="utf-8"))
    assert parser.text["win-share"] == "none: no session ended by its own rules"


# ----------------------------------------------------------------------------
# In headless Chromium

browser = pytest.importorskip("test_installer_page_browser")
needs_browser = browser.pytestmark


@pytest.fixture(scope="module")
def driver(tmp_path_factory):
    yield from browser.driver.__wrapped__(tmp_path_factory)


@needs_browser
def test_a_browser_shows_the_figures_of_the_records(played, report, driver, tmp_path):
    from selenium.webdriver.common.by import By

    driver.set_window_size(1200, 2400)
    driver.get((played / "report.html").as_uri())
    shot = tmp_path / "report.png"
    assert driver.save_screenshot(str(shot))
    from PIL import Image, ImageStat

    with Image.open(shot) as image:                 # a page drawn, not a blank one
        assert ImageStat.Stat(image.convert("L")).stddev[0] > 0.05 * 255
    want = expected(played)

    def shown(ident):
        return driver.find_element(By.ID, ident).text

    assert shown("sessions-played") == str(want["sessions"])
    assert shown("wins") == str(want["won"]) and shown("losses") == str(want["lost"])
    assert shown("win-interval") == want["interval"]
    assert shown("total-profit") == money(want["total_profit"])
    assert shown("profit-per-session") == money(want["profit_per_session"])
    for picture in ("bankroll", "profits"):
        width = driver.execute_script(
            "return document.getElementById(arguments[0]).naturalWidth", picture)
        assert width > 500                          # the embedded picture was decoded
    rows = driver.find_elements(By.CSS_SELECTOR, "#sessions tbody tr")
    assert len(rows) == want["sessions"]
