"""The whole demonstration application on a real PostgreSQL server (the pg_server fixture, read
from NV_PG_ENV) in headless Chromium: the pager over the 25,000 demo rows paged through by
clicks, with what the server read checked against the database itself, and every page of the
start page visited once."""

import os
import re
import subprocess
import tempfile
import time
import urllib.parse

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import Select, WebDriverWait

from fw_browser_test import (  # noqa: F401 (fixtures)
    Demo, browser, fetch, new_document, read_back, text_of)

OWNER = "norvane__fwdemo__DemoPgPagerPage"
ROWS = 25000


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            if "=" in line:
                k, v = line.rstrip("\n").split("=", 1)
                env[k] = v
    return env


@pytest.fixture(scope="module")
def pg():
    return read_env(os.environ["NV_PG_ENV"])


@pytest.fixture(scope="module")
def app(pg):
    # As scripts/fwdemo.sh starts it.
    d = Demo("--development", conf_lines=[
        "DatabaseType=Postgres",
        "DBCONNECTIONSTRING=jdbc:postgresql://%s:%s/%s" % (
            pg["NV_PG_HOST"], pg["NV_PG_PORT"], pg["NV_PG_DATABASE"]),
        "DBUSERNAME=" + pg["NV_PG_USER"],
        "DBPASSWORD=" + pg["NV_PG_PASSWORD"],
    ])
    # The start-up gate answers 503 until the demo tables are ready.
    deadline = time.time() + 60
    while fetch(d.url + "fw")[0] == 503 and time.time() < deadline:
        time.sleep(0.1)
    yield d
    d.stop()


def psql(pg, sql):
    """The database's own answer, one line per row."""
    env = dict(os.environ, PGPASSWORD=pg["NV_PG_PASSWORD"])
    out = subprocess.run(
        ["psql", "-X", "-At", "-h", pg["NV_PG_HOST"], "-p", pg["NV_PG_PORT"],
         "-U", pg["NV_PG_USER"], "-d", pg["NV_PG_DATABASE"], "-c", sql],
        env=env, check=True, capture_output=True, text=True).stdout
    return out.splitlines()


def db_read(driver):
    # Behind a closed disclosure: not shown, but there.
    text = driver.find_element(By.ID, "dbread").get_attribute("textContent")
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def ids(driver):
    return [int(e.text) for e in driver.find_elements(By.CSS_SELECTOR, "tr.row td.id")]


def positions(driver):
    return [int(e.text) for e in driver.find_elements(By.CSS_SELECTOR, "tr.row td.pos")]


def posts(driver, element):
    new_document(driver, element.click)


def button(driver, caption):
    return driver.find_element(By.CSS_SELECTOR, "input[type=button][value='%s']" % caption)


def open_pager(app, driver):
    driver.delete_all_cookies()
    driver.get(app.url + "fw?to=DemoPgPagerPage")


def page_is(driver, page, first_id, count=10):
    got = db_read(driver)
    assert got["page"] == str(page), got
    assert got["offset"] == str(page * 10), got
    assert got["read"] == str(count), got
    assert ids(driver) == list(range(first_id, first_id + count))
    # Rows are counted from 1, as the ids of the unsorted table are.
    assert positions(driver) == list(range(page * 10 + 1, page * 10 + count + 1))


def test_pager_pages_through_the_database_rows(app, browser, pg):
    open_pager(app, browser)
    assert psql(pg, "SELECT count(*) FROM fwdemo_rows") == [str(ROWS)]
    got = db_read(browser)
    assert (got["total"], got["pages"], got["limit"]) == (str(ROWS), "2500", "10")
    page_is(browser, 0, 1)
    posts(browser, browser.find_element(By.LINK_TEXT, "Next >>"))
    assert read_back(browser)["pager"] == "clicked"
    page_is(browser, 1, 11)
    posts(browser, button(browser, "Last"))
    page_is(browser, 2499, 24991)
    assert "Next >>" not in [a.text for a in browser.find_elements(By.TAG_NAME, "a")]
    posts(browser, browser.find_element(By.LINK_TEXT, "<< Previous"))
    page_is(browser, 2498, 24981)
    posts(browser, button(browser, "First"))
    page_is(browser, 0, 1)
    # A page number shown in the bar.
    posts(browser, browser.find_element(By.LINK_TEXT, "7"))
    page_is(browser, 6, 61)


def test_a_pager_form_whose_session_is_gone_shows_the_first_page(app, browser):
    open_pager(app, browser)
    posts(browser, browser.find_element(By.LINK_TEXT, "Next >>"))
    page_is(browser, 1, 11)
    # The session is gone (its idle time passed, or the cookie was dropped).
    browser.delete_all_cookies()
    posts(browser, browser.find_element(By.LINK_TEXT, "Next >>"))
    assert browser.find_element(By.TAG_NAME, "h1").text == "25,000 rows from PostgreSQL"
    page_is(browser, 0, 1)
    # The page goes on from there in its new session.
    posts(browser, browser.find_element(By.LINK_TEXT, "Next >>"))
    page_is(browser, 1, 11)


@pytest.mark.parametrize("typed,page", [
    ("1234", 1233),
    ("abc", 0),                      # no number: the first page
    ("99999999999999999999", 2499),  # far beyond: the last page
    ("-5", 0),
])
def test_typed_page_number(app, browser, typed, page):
    open_pager(app, browser)
    field = browser.find_element(By.NAME, "KVEB_%s_gotoPage" % OWNER)
    field.send_keys(typed)
    posts(browser, button(browser, "Go"))
    assert read_back(browser)["typed"] == typed
    page_is(browser, page, page * 10 + 1)


def test_lists_come_from_queries_and_filter_and_sort_the_rows(app, browser, pg):
    open_pager(app, browser)
    city = Select(browser.find_element(By.NAME, "KVLX_%s_city" % OWNER))
    assert [o.text for o in city.options][1:] == psql(pg, "SELECT name FROM fwdemo_cities ORDER BY id")
    sort = Select(browser.find_element(By.NAME, "KVLB_%s_sort" % OWNER))
    assert [o.text for o in sort.options] == ["id", "name", "city_id", "amount"]
    city.select_by_visible_text("København")
    sort.select_by_visible_text("amount")
    posts(browser, browser.find_element(By.ID, "send"))
    assert read_back(browser)["city"] == "København"
    where = "FROM fwdemo_rows WHERE city_id = 3"
    got = db_read(browser)
    assert (got["cityId"], got["sort"]) == ("3", "amount")
    assert got["total"] == psql(pg, "SELECT count(*) " + where)[0]
    expected = psql(pg, "SELECT id %s ORDER BY amount, id LIMIT 10" % where)
    assert ids(browser) == [int(i) for i in expected]
    assert {e.text for e in browser.find_elements(By.CSS_SELECTOR, "tr.row td.city")} == \
        {"København"}
    # The total box and the list of largest amounts are filled from queries of this request.
    total = browser.find_element(By.NAME, "KVEB_%s_total" % OWNER).get_attribute("value")
    assert total == psql(pg, "SELECT sum(amount) " + where)[0]
    top = Select(browser.find_element(By.NAME, "KVDL_%s_top" % OWNER))
    expected = psql(pg, "SELECT id, name || ': ' || amount %s ORDER BY amount DESC, id LIMIT 5"
                    % where)
    assert [o.text for o in top.options] == [line.split("|")[1] for line in expected]
    top.select_by_index(2)
    posts(browser, browser.find_element(By.ID, "send"))
    assert read_back(browser)["top"] == expected[2].split("|")[0]
    posts(browser, browser.find_element(By.LINK_TEXT, "Next >>"))
    expected = psql(pg, "SELECT id %s ORDER BY amount, id LIMIT 10 OFFSET 10" % where)
    assert ids(browser) == [int(i) for i in expected]
    # A bigger page size reads a bigger page.
    size = Select(browser.find_element(By.NAME, "KVLX_KQPG_%s_pager_NoOfLinesPerPageLCBX" % OWNER))
    new_document(browser, lambda: size.select_by_visible_text("500"))
    got = db_read(browser)
    assert (got["limit"], got["read"]) == ("500", "500")


# Each page of the start page once: the element it shows (or the text of the page).
START_PAGE = {
    "DemoWidgetsPage": "readback",
    "DemoControls2Page": "readback",
    "DemoPgPagerPage": "dbread",
    "DemoControlsPage": "send",
    "DemoEchoPage": "echo",
    "DemoWaitPage": "result",
    "DemoSlowPage": "slow",
    "DemoFastPage": "fast",
    "DemoLoginPage": "state",
    "DemoPrivatePage": "state",          # not logged in: the login page
    "DemoRightsLoginPage": "user",
    "DemoRightPage": "state",            # not logged in: the login page
    "DemoForbiddenPage": "Forbidden",
    "DemoUploadPage": "uploadResult",
    "DemoViewDataPage": "make",
    "DemoLanguagePage": "greeting",
    "DemoFailPage": "Failure <b>bold</b> & co",
}


def test_start_page_reaches_every_page(app, browser):
    browser.delete_all_cookies()
    browser.get(app.url + "fw")
    links = browser.find_elements(By.CSS_SELECTOR, "#pages a")
    pages = [a.get_attribute("id")[2:] for a in links]
    assert sorted(pages) == sorted(START_PAGE)
    for page in pages:
        browser.get(app.url + "fw")
        posts(browser, browser.find_element(By.ID, "to" + page))
        if page == "DemoWaitPage":
            # Long enough for the wait page, which hands over to the result.
            assert browser.title == "Please Wait"
            WebDriverWait(browser, 30).until(
                expected_conditions.presence_of_element_located((By.ID, "result")))
        mark = START_PAGE[page]
        if mark[0].isupper():
            assert mark in browser.find_element(By.TAG_NAME, "body").text, page
        else:
            assert browser.find_elements(By.ID, mark), page


def click(driver, element_id):
    posts(driver, driver.find_element(By.ID, element_id))


def test_rights_upload_language_and_slow_page_with_the_database(app, browser):
    browser.delete_all_cookies()
    # A right refused, then granted.
    browser.get(app.url + "fw?to=DemoRightsLoginPage")
    click(browser, "withoutRight")
    browser.get(app.url + "fw?to=DemoRightPage")
    assert "Forbidden" in browser.page_source and not browser.find_elements(By.ID, "granted")
    browser.get(app.url + "fw?to=DemoRightsLoginPage")
    click(browser, "withRight")
    click(browser, "toRight")
    assert text_of(browser, "granted") == "right 1 granted"
    # Upload.
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "rows.csv")
        with open(path, "wb") as f:
            f.write(b"id\n" * 500)
        browser.get(app.url + "fw?to=DemoUploadPage")
        browser.find_element(By.ID, "file1").send_keys(path)
        click(browser, "send")
        assert [li.text for li in browser.find_elements(By.CLASS_NAME, "file")] == \
            ["rows.csv (1500 bytes)"]
    # Language switch.
    browser.get(app.url + "fw?to=DemoLanguagePage")
    click(browser, "switch")
    assert text_of(browser, "language") == "Arabic"
    click(browser, "switch")
    assert text_of(browser, "greeting") == "Good morning Erin"
    # The slow page: the wait page hands over to the result.
    browser.get(app.url + "fw?to=DemoWaitPage&ms=4000")
    assert browser.title == "Please Wait"
    WebDriverWait(browser, 20).until(
        expected_conditions.presence_of_element_located((By.ID, "result")))
    assert text_of(browser, "result") == "finished after 4000 ms"


def test_forged_list_positions_and_page_numbers_read_the_first_page(app):
    _, headers, _ = fetch(app.url + "fw?to=DemoPgPagerPage")
    cookie = headers["Set-Cookie"].split(";")[0]
    form = urllib.parse.urlencode({
        "KVLX_%s_city" % OWNER: "99",
        "KVLB_%s_sort" % OWNER: "-7",
        "KVDL_%s_top" % OWNER: "1e9",
        "KVHB_KQPG_%s_pager_LastGeneratedPageNoHSH" % OWNER: "1'; DROP TABLE fwdemo_rows",
    }).encode()
    status, _, text = fetch(app.url + "fw?from=DemoPgPagerPage", data=form,
                            headers={"Cookie": cookie, "Origin": app.url.rstrip("/")})
    assert status == 200
    got = dict(re.findall(r"(\w+)=([^<\n]*)", text.split('id="dbread">')[1].split("</pre>")[0]))
    assert got == {"total": str(ROWS), "page": "0", "pages": "2500", "offset": "0", "limit": "10",
                   "read": "10", "firstId": "1", "lastId": "10", "sort": "id", "cityId": "0"}
