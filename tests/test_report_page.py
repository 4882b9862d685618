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
    from matplotlib.colors import to_hex

    import graded_progression_sim.report_page as report_page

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
    handles = axes.get_legend().legend_handles
    labels = [t.get_text() for t in axes.get_legend().get_texts()]
    named = {to_hex(h.get_facecolor()): label for h, label in zip(handles, labels)
             if hasattr(h, "get_facecolor")}
    bars = {to_hex(p.get_facecolor()) for p in axes.patches if p.get_height() > 0}
    assert bars and bars <= set(named)              # every bar's colour is in the legend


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
    from matplotlib.image import imread

    assert imread(shot).std() > 0.05                # a page drawn, not a blank one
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
