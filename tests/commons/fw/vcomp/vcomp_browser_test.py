"""Every web control of the demonstration application in headless Chromium: typed, ticked,
chosen and submitted by a real browser, and read back by the server."""

import functools
import os
import sys

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from fw_browser_test import (  # noqa: E402,F401 (fixtures)
    browser, by_name, control_name, demo, fetch, new_document, open_in_new_session, read_back,
    send, type_into)

PAGE = "DemoWidgetsPage"
name = functools.partial(control_name, PAGE)


def open_page(demo, driver):
    open_in_new_session(demo, driver, PAGE)


def radio(driver, n, value):
    for e in driver.find_elements(By.NAME, name("KVRB", n)):
        if e.get_attribute("value") == value:
            return e
    raise AssertionError(value)


def test_every_control_is_read_back(demo, browser):
    open_page(demo, browser)
    by_name(browser, name("KVEB", "edit")).send_keys("\u00e9t\u00e9 <&> \"q\"")
    by_name(browser, name("KVEP", "password")).send_keys("s3cr\u00e9t")
    by_name(browser, name("KVMO", "memo")).send_keys("line 1\nZ\u00fcrich")
    by_name(browser, name("KVCB", "agree")).click()
    rows = browser.find_elements(By.CSS_SELECTOR, "input[name^='%s_V']" % name("KVCM", "rows"))
    assert len(rows) == 3
    rows[0].click()
    rows[2].click()
    radio(browser, "colour", "gr\u00fcn").click()
    radio(browser, "answer", "2").click()
    lst = Select(by_name(browser, name("KVLB", "list")))
    lst.select_by_index(1)
    lst.select_by_index(2)
    Select(by_name(browser, name("KVLX", "select"))).select_by_index(1)
    Select(by_name(browser, name("KVDL", "dyn"))).select_by_index(1)
    send(browser)
    got = read_back(browser)
    assert got["edit"] == "\u00e9t\u00e9 <&> \"q\""
    assert got["passwordLength"] == str(len("s3cr\u00e9t".encode()))
    assert got["memo"] == "line 1\\r\\nZ\u00fcrich"
    assert got["hidden"] == "0"
    assert got["passback"] == ""
    assert got["agree"] == "on"
    assert got["news"] == "on"
    assert got["rows"] == "r-\u03b1,r-\u03b3"
    assert got["colour"] == "gr\u00fcn"
    assert got["answer"] == "2"
    assert got["list"] == "Tw\u00f6"
    assert got["select"] == "Beta & <b>"
    assert got["dyn"] == "K\u00f8benhavn & <co>/CPH"
    # The regenerated page shows the choices again (the password excepted).
    assert by_name(browser, name("KVEB", "edit")).get_attribute("value") == "\u00e9t\u00e9 <&> \"q\""
    assert by_name(browser, name("KVEP", "password")).get_attribute("value") == ""
    assert "s3cr" not in browser.page_source
    assert by_name(browser, name("KVHB", "hidden")).get_attribute("value") == "1"
    assert radio(browser, "colour", "gr\u00fcn").is_selected()
    assert radio(browser, "answer", "2").is_selected()
    assert Select(by_name(browser, name("KVLX", "select"))).first_selected_option.text == "Beta & <b>"
    assert Select(by_name(browser, name("KVDL", "dyn"))).first_selected_option.text.startswith("K\u00f8")
    assert [o.text for o in lst_options(browser)] == ["Tw\u00f6"]


def lst_options(driver):
    return Select(by_name(driver, name("KVLB", "list"))).all_selected_options


def test_unticked_default_box_and_validation_error(demo, browser):
    open_page(demo, browser)
    news = by_name(browser, name("KVCB", "news"))
    assert news.is_selected()
    news.click()
    by_name(browser, name("KVEB", "edit")).send_keys("error")
    send(browser)
    got = read_back(browser)
    assert got["news"] == "off"
    assert got["answer"] == "-1"
    body = browser.find_element(By.ID, "f").text
    assert "Not <error>" in body
    assert "Choose an answer" in body
    # A default-true box shows checked again when the page is regenerated.
    assert by_name(browser, name("KVCB", "news")).is_selected()


def test_set_all_and_clear_all_rows(demo, browser):
    open_page(demo, browser)
    rows = browser.find_elements(By.CSS_SELECTOR, "input[name^='%s_V']" % name("KVCM", "rows"))
    # A javascript: link runs its script after the click returns.
    browser.find_element(By.ID, "setAll").click()
    WebDriverWait(browser, 10).until(lambda d: all(r.is_selected() for r in rows))
    browser.find_element(By.ID, "clearAll").click()
    WebDriverWait(browser, 10).until(lambda d: not any(r.is_selected() for r in rows))
    rows[1].click()
    send(browser)
    assert read_back(browser)["rows"] == "r-\u03b2"
    # The rows were written again with new ids: an old id no longer resolves.
    rows = browser.find_elements(By.CSS_SELECTOR, "input[name^='%s_V']" % name("KVCM", "rows"))
    rows[0].click()
    send(browser)
    assert read_back(browser)["rows"] == "r-\u03b1"


def test_control_script_runs_and_posts(demo, browser):
    open_page(demo, browser)
    new_document(browser, by_name(browser, name("KVCB", "autopost")).click)
    got = read_back(browser)
    assert got["passback"] == "clicked"
    assert got["edit"] == "viaScript"
    # The pass-back field is emptied again when the page loads.
    assert by_name(browser, name("KCVP", "passback")).get_attribute("value") == ""


def test_posted_password_is_not_in_the_response_bytes(demo):
    data = ("%s=hunter2&%s=0" % (name("KVEP", "password"), name("KVRB", "answer"))).encode()
    status, _, body = fetch(demo.url + "fw?from=DemoWidgetsPage", data,
                            {"Origin": demo.url.rstrip("/")})
    assert status == 200
    assert "passwordLength=7" in body
    assert "hunter2" not in body
