"""The stand-in host page after installation, opened in headless Chromium: the
strategy's inputs appear, become required and go into the submitted form only
when the strategy selector names it."""

import os
from urllib.parse import parse_qs, urlsplit

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common import selenium_manager
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

from installer_support import copy_page, run_import

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

pytestmark = pytest.mark.skipif(
    not (os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER)),
    reason="Chromium and its driver are installed by tools/ensure_browser.sh")

CONTAINERS = ("graded_progression_container", "graded_progression_prog_container")
REQUIRED_FIELDS = ("option_menu_graded_progression", "graded_progression_prog_input")


@pytest.fixture(scope="module")
def page_url(tmp_path_factory):
    folder = copy_page(tmp_path_factory.mktemp("host_page"))
    result = run_import(meipass=folder)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    return (folder / "index.html").as_uri()


def browser_env():
    """The environment for the driver and the browser, without the sanitizer
    runtimes that a sanitized test run preloads into every process."""
    return {k: v for k, v in os.environ.items()
            if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}


def _no_browser_download(*args, **kwargs):
    raise AssertionError("the driver must come from the given path, not be looked up")


@pytest.fixture(scope="module")
def driver(tmp_path_factory):
    options = Options()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--disable-gpu",
                     f"--user-data-dir={tmp_path_factory.mktemp('chromium_profile')}"):
        options.add_argument(argument)
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(selenium_manager.SeleniumManager, "binary_paths", _no_browser_download)
        service = Service(executable_path=CHROMEDRIVER, env=browser_env())
        browser = webdriver.Chrome(service=service, options=options)
    try:
        yield browser
    finally:
        browser.quit()


@pytest.fixture
def page(driver, page_url):
    driver.get(page_url)
    return driver


def choose_strategy(page, value):
    Select(page.find_element(By.ID, "option_menu_strategy")).select_by_value(value)


def shown(page):
    return [page.find_element(By.ID, c).is_displayed() for c in CONTAINERS]


def required(page):
    """The value of each field's "required" attribute (None when it has none)."""
    return [page.execute_script("return arguments[0].getAttribute('required');",
                                page.find_element(By.ID, f)) for f in REQUIRED_FIELDS]


def form_is_valid(page):
    return page.execute_script("return document.getElementById('strategy_form').checkValidity();")


def test_inputs_start_hidden_and_optional(page):
    assert shown(page) == [False, False]
    assert required(page) == [None, None]


@pytest.mark.parametrize("other", ["Silver Compass", "Squares", "Chase Your Lucky Number"])
def test_the_strategy_shows_its_inputs_and_requires_them(page, other):
    choose_strategy(page, "Graded Progression")
    assert shown(page) == [True, True]
    assert required(page) == ["required", "required"]
    # Neither the bet option nor the percentage is filled in yet.
    assert not form_is_valid(page)

    choose_strategy(page, other)
    assert shown(page) == [False, False]
    assert required(page) == [None, None]
    assert form_is_valid(page)


def test_the_submitted_form_carries_the_strategys_fields(page, page_url):
    choose_strategy(page, "Squares")
    choose_strategy(page, "Graded Progression")
    Select(page.find_element(By.ID, "option_menu_graded_progression")).select_by_value(
        "Graded Progression on 19-36")
    page.find_element(By.ID, "graded_progression_prog_input").send_keys("25")
    assert form_is_valid(page)

    page.find_element(By.ID, "start_button").click()
    WebDriverWait(page, 10, poll_frequency=0.05).until(lambda d: urlsplit(d.current_url).query)
    submitted = urlsplit(page.current_url)
    assert submitted._replace(query="").geturl() == page_url
    fields = parse_qs(submitted.query, keep_blank_values=True)
    assert fields["option_menu_strategy"] == ["Graded Progression"]
    assert fields["option_menu_graded_progression"] == ["Graded Progression on 19-36"]
    assert fields["graded_progression_prog"] == ["25"]
