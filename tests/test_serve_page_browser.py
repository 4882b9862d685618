"""``serve`` end to end in headless Chromium: the installed host page plays a
session from its Start button, draws its curve, and leaves the form record and
the session's files as the host and ``play`` do; Stop keeps a session so far.

Where Chromium is missing the test is skipped, except in CI, where it must run."""

import json
import os
import re

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

from serve_support import Server, curve, records
from test_installer_page_browser import CHROMEDRIVER, CHROMIUM
from test_installer_page_browser import driver  # noqa: F401  (the fixture)

IN_CI = os.environ.get("CI", "").lower() == "true"
HAVE_BROWSER = os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER)

pytestmark = pytest.mark.skipif(
    not HAVE_BROWSER and not IN_CI,
    reason="Chromium and its driver are not installed (tools/ensure_browser.sh installs "
           "them; in CI this test runs)")


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    assert HAVE_BROWSER, f"CI runs the page in Chromium: {CHROMIUM} and {CHROMEDRIVER} " \
                         "are missing (tools/ensure_browser.sh installs them)"
    running = Server(tmp_path_factory.mktemp("serve_page"))
    yield running
    running.close()


@pytest.fixture
def page(server, driver):  # noqa: F811
    driver.set_window_size(1000, 1400)
    driver.get(server.origin + "/")
    WebDriverWait(driver, 30, poll_frequency=0.05).until(
        lambda d: d.find_elements(By.ID, "serve_stop"))
    return driver


def fill(page, element_id, text):
    field = page.find_element(By.ID, element_id)
    field.clear()
    field.send_keys(text)


def choose(page, bet, percentage, goal, seed, pace):
    Select(page.find_element(By.ID, "option_menu_strategy")).select_by_value(
        "Graded Progression")
    Select(page.find_element(By.ID, "option_menu_graded_progression")).select_by_value(bet)
    fill(page, "graded_progression_prog_input", percentage)
    fill(page, "goal_input", goal)
    fill(page, "serve_seed", seed)
    fill(page, "serve_pace", pace)


def session_state(page):
    return page.find_element(By.TAG_NAME, "body").get_attribute("data-session-state")


def wait_for(page, states, timeout=120):
    WebDriverWait(page, timeout, poll_frequency=0.05).until(
        lambda d: session_state(d) in states)
    return session_state(page)


def spins_shown(page):
    """The spin the status line tells of while a session plays (0 before)."""
    found = re.search(r"\. Spin (\d+), balance ", page.find_element(By.ID, "serve_status").text)
    return int(found.group(1)) if found else 0


def curve_pixels(page):
    """How many pixels of the canvas the curve's blue holds."""
    return page.execute_script("""
        var canvas = document.getElementById('serve_curve');
        var data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        var count = 0;
        for (var i = 0; i < data.length; i += 4) {
            if (data[i] === 0x1f && data[i + 1] === 0x5f && data[i + 2] === 0xa8) count++;
        }
        return count;""")


def test_start_plays_a_session_and_saves_the_form_record_as_the_host_does(page, server):
    choose(page, "Graded Progression on Even", "25", "5", "11", "0")
    page.find_element(By.ID, "start_button").click()
    assert wait_for(page, ("ended", "stopped", "failed")) == "ended", \
        page.find_element(By.ID, "serve_status").text

    # The whole form by its fields' names, as the browser submits it: the
    # unchosen corner selector (its placeholder is disabled) is not in it.
    assert json.loads((server.data / "form_data.txt").read_text(encoding="ascii")) == {
        "base_bet": "1", "goal": "5", "max_loss": "50",
        "option_menu_strategy": "Graded Progression",
        "option_menu_graded_progression": "Graded Progression on Even",
        "chaseYourLuckyNumber_center": "", "graded_progression_prog": "25"}

    shown = [item.text for item in page.find_elements(By.CSS_SELECTOR, "#serve_files li")]
    sessions, details = records(server.data)
    [(key, record)] = sessions.items()
    detail = details[key]
    assert (detail["bet"], detail["percentage"], detail["seed"]) == ("even", "25.0", "11")
    status = page.find_element(By.ID, "serve_status").text
    assert status.startswith(f"{record['result']} after {detail['spins']} spins: ")
    assert {os.path.basename(path) for path in shown} >= {detail["curve"], detail["picture"],
                                                          detail["email"]}
    assert all((server.folder / path).is_file() for path in shown)
    spins, balances = curve(server.data / "records" / detail["curve"])
    assert float(detail["final_balance"]) == balances[-1] and spins[-1] == int(detail["spins"])
    assert curve_pixels(page) > 50


def test_stop_stops_the_session_and_keeps_it_so_far(page, server):
    choose(page, "Graded Progression on Red", "15", "100000", "12", "0.03")
    page.find_element(By.ID, "start_button").click()
    WebDriverWait(page, 60, poll_frequency=0.05).until(
        lambda d: spins_shown(d) >= 3 or session_state(d) in ("ended", "stopped", "failed"))
    assert session_state(page) == "running"
    assert not page.find_element(By.ID, "start_button").is_enabled()
    page.find_element(By.ID, "serve_stop").click()
    assert wait_for(page, ("ended", "stopped", "failed")) == "stopped"
    assert page.find_element(By.ID, "serve_status").text.endswith(
        "Stopped from the page: the session so far was saved.")
    sessions, details = records(server.data)
    stopped = [key for key, row in sessions.items() if row["result"] == "Stopped by the user"]
    assert len(stopped) == 1
    assert details[stopped[0]]["reason"] == \
        "the page's Stop button stopped the session before it ended"
    assert page.find_element(By.ID, "start_button").is_enabled()
