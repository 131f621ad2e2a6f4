"""The demonstration's background, login, upload, view data and language pages in headless
Chromium, started like the other browser tests (one fwdemo per module, free loopback port)."""

import http.client
import os
import tempfile
import threading
import time
import urllib.parse

import pytest

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from fw_browser_test import Demo, browser, demo, fetch, new_document, text_of  # noqa: F401


def click(driver, element_id):
    new_document(driver, driver.find_element(By.ID, element_id).click)


def session_cookie(driver):
    cookie = driver.get_cookie("FWSESSIONID")
    return cookie["value"] if cookie else None


def start_slow_page(demo, driver, ms):
    # Longer than the wait before the wait page (3000 ms by default).
    driver.get(demo.url + "fw?to=DemoWaitPage&ms=%d" % ms)
    assert driver.title == "Please Wait"
    runner_id = driver.find_element(By.NAME, "runnerid").get_attribute("value")
    frame = driver.find_element(By.TAG_NAME, "iframe")
    assert frame.get_attribute("src").endswith("fwRunnerProgressBar?RunnerID=" + runner_id)
    return runner_id


# Where the percentage label sits in the progress frame's own window.
LABEL_IN_FRAME = """
const r = document.getElementById('perc').getBoundingClientRect();
return [r.top >= 0, r.bottom <= window.innerHeight, r.right <= window.innerWidth];
"""
STYLE_SHEETS = "return [...document.styleSheets].map(s => new URL(s.href).pathname);"


def test_wait_page_shows_progress_and_hands_over_to_the_result(demo, browser):
    browser.delete_all_cookies()
    start_slow_page(demo, browser, 5000)
    # The application's stylesheet, and the wait page's words as a heading it styles.
    assert browser.execute_script(STYLE_SHEETS) == ["/fwdemo.css"]
    heading = browser.find_element(By.CSS_SELECTOR, "h1.fwPleaseWait")
    assert heading.text == "Please wait"
    assert heading.value_of_css_property("text-align") == "center"
    browser.switch_to.frame(browser.find_element(By.TAG_NAME, "iframe"))
    percentage = int(browser.find_element(By.ID, "perc").text.rstrip("%"))
    assert 0 <= percentage <= 100
    assert browser.execute_script(LABEL_IN_FRAME) == [True, True, True]
    browser.switch_to.default_content()
    WebDriverWait(browser, 20).until(
        expected_conditions.presence_of_element_located((By.ID, "result")))
    assert text_of(browser, "result") == "finished after 5000 ms"


def test_the_start_page_link_shows_the_wait_page(demo, browser):
    browser.delete_all_cookies()
    browser.get(demo.url + "fw")
    new_document(browser, browser.find_element(By.ID, "toDemoWaitPage").click)
    assert browser.title == "Please Wait"
    WebDriverWait(browser, 30).until(
        expected_conditions.presence_of_element_located((By.ID, "result")))
    assert text_of(browser, "result") == "finished after 8000 ms"


def test_the_wait_page_says_what_it_waits_for_and_leads_back(demo, browser):
    browser.delete_all_cookies()
    start_slow_page(demo, browser, 60000)
    waiting = browser.find_element(By.CSS_SELECTOR, "p.fwWaitingFor").text
    assert "\u201cBackground work\u201d" in waiting, waiting
    click(browser, "fwWayBack")
    assert browser.find_element(By.TAG_NAME, "h1").text == "Web framework demonstration"


def test_a_runner_id_is_useless_from_another_session(demo, browser):
    browser.delete_all_cookies()
    runner_id = start_slow_page(demo, browser, 4000)
    body = urllib.parse.urlencode({"runnerid": runner_id}).encode()
    status, _, text = fetch(demo.url + "fwGetPostWaitPage", data=body)
    assert status == 403 and "<h1>Unknown runner</h1>" in text
    status, _, text = fetch(demo.url + "fwRunnerProgressBar?RunnerID=" + runner_id)
    assert status == 403 and "<h1>Unknown runner</h1>" in text
    # The owner still gets the result, once.
    WebDriverWait(browser, 20).until(
        expected_conditions.presence_of_element_located((By.ID, "result")))
    cookie = "FWSESSIONID=" + session_cookie(browser)
    status, _, text = fetch(demo.url + "fwGetPostWaitPage", data=body, headers={"Cookie": cookie})
    assert status == 410 and "<h1>Result already shown</h1>" in text


def test_a_page_needing_a_right_is_refused_without_it(demo, browser):
    browser.delete_all_cookies()
    browser.get(demo.url + "fw?to=DemoRightPage")
    assert text_of(browser, "state") == "not logged in"
    browser.get(demo.url + "fw?to=DemoRightsLoginPage")
    assert text_of(browser, "user") == "nobody"
    assert text_of(browser, "owner") == "(1=0)"
    before = session_cookie(browser)
    click(browser, "withoutRight")
    assert text_of(browser, "user") == "Erin"
    assert text_of(browser, "right1") == "no"
    assert text_of(browser, "owner") == "( OrgNo=12 AND UserNo=34)"
    assert session_cookie(browser) != before
    browser.get(demo.url + "fw?to=DemoRightPage")
    assert "Forbidden" in browser.page_source
    assert not browser.find_elements(By.ID, "granted")
    browser.get(demo.url + "fw?to=DemoRightsLoginPage")
    click(browser, "withRight")
    assert text_of(browser, "right1") == "yes"
    browser.find_element(By.ID, "toRight").click()
    assert text_of(browser, "granted") == "right 1 granted"
    browser.get(demo.url + "fw?to=DemoRightsLoginPage")
    click(browser, "logout")
    assert text_of(browser, "user") == "nobody"


def test_upload_page_takes_files(demo, browser):
    browser.delete_all_cookies()
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "notes <1>.txt")
        with open(path, "wb") as f:
            f.write(b"x" * 1234)
        browser.get(demo.url + "fw?to=DemoUploadPage")
        click(browser, "send")
        assert text_of(browser, "uploadResult") == "FilesNotSpecified: No files were specified"
        browser.find_element(By.ID, "file2").send_keys(path)
        click(browser, "send")
        assert (text_of(browser, "uploadResult") ==
                "Ok_FilesPresent: 1 file uploaded")
        files = [li.text for li in browser.find_elements(By.CLASS_NAME, "file")]
        assert files == ["notes <1>.txt (1234 bytes)"]
        big = os.path.join(d, "big.bin")
        with open(big, "wb") as f:
            f.write(b"y" * 40000)
        browser.find_element(By.ID, "file1").send_keys(big)
        click(browser, "send")
        assert text_of(browser, "uploadResult").startswith("CommunicationErrorOrTooLarge: ")


def test_view_data_is_served_to_its_own_session_only(demo, browser):
    browser.delete_all_cookies()
    browser.get(demo.url + "fw?to=DemoViewDataPage")
    click(browser, "make")
    href = browser.find_element(By.ID, "doc").get_attribute("href")
    text = browser.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "fetch(arguments[0]).then(r => r.text()).then(done);", href)
    assert text == "user,clicks\n,1\n"
    status, _, _ = fetch(href)
    assert status == 404


def test_language_switch_translates_the_caption(demo, browser):
    browser.delete_all_cookies()
    browser.get(demo.url + "fw?to=DemoLanguagePage")
    assert text_of(browser, "greeting") == "Good morning Erin"
    click(browser, "switch")
    assert text_of(browser, "language") == "Arabic"
    greeting = browser.find_element(By.ID, "greeting")
    assert greeting.get_attribute("dir") == "rtl"
    assert greeting.text == "صباح الخير Erin"
    click(browser, "switch")
    assert text_of(browser, "greeting") == "Good morning Erin"


# A small table, so that one client can fill it quickly.
TABLE, SHARE = 300, 100


@pytest.fixture(scope="module")
def small_table():
    d = Demo(conf_lines=["WebMaxSessions=%d" % TABLE, "WebMaxSessionsPerClient=%d" % SHARE])
    # The start-up gate answers 503 (and makes no session) until the demo has started.
    deadline = time.monotonic() + 60
    while fetch(d.url + "fw")[0] == 503 and time.monotonic() < deadline:
        time.sleep(0.05)
    yield d
    d.stop()


def flood(url, source, sessions, may_go_on=lambda: True, made=lambda: None):
    """From the source address: makes that many sessions and comes back with each cookie once,
    as a client that keeps its sessions alive does; asks may_go_on() before each session (and
    stops when it says no) and calls made() after each. The ids it got kept."""
    parsed = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parsed.hostname, parsed.port, timeout=10,
                                            source_address=(source, 0))
    kept = []
    try:
        for _ in range(sessions):
            if not may_go_on():
                break
            connection.request("GET", "/fw?to=DemoFastPage")
            response = connection.getresponse()
            response.read()
            cookie = response.getheader("Set-Cookie").split(";")[0]
            connection.request("GET", "/fw?to=DemoFastPage", headers={"Cookie": cookie})
            response = connection.getresponse()
            response.read()
            if response.getheader("Set-Cookie") is None:
                kept.append(cookie)
            made()
    finally:
        connection.close()
    return kept


def test_a_flood_from_one_address_leaves_other_visitors_their_sessions(small_table, browser):
    # One client fills the whole table with sessions it has joined: it keeps only its share.
    assert len(flood(small_table.url, "127.0.0.2", TABLE)) == SHARE
    # A visitor from another address logs in, and stays logged in from page to page.
    browser.delete_all_cookies()
    browser.get(small_table.url + "fw?to=DemoLoginPage")
    click(browser, "login")
    assert text_of(browser, "state") == "logged in"
    for page, element, text in [("DemoPrivatePage", "private", "private content"),
                                ("DemoLoginPage", "state", "logged in"),
                                ("DemoPrivatePage", "private", "private content")]:
        # The flood goes on.
        flood(small_table.url, "127.0.0.2", 20)
        browser.get(small_table.url + "fw?to=" + page)
        assert text_of(browser, element) == text, page


class ManyAddressFlood:
    """100 addresses at once, each making and joining sessions as flood() does, as many as the
    test grants, at most `most` each (far within its share), until stopped."""

    ADDRESSES = ["127.0.0.%d" % (10 + n) for n in range(100)]

    def __init__(self, url, most):
        self.granted = self.taken = self.made = 0
        self.stopped = False
        self.changed = threading.Condition()
        self.threads = [threading.Thread(target=flood,
                                         args=(url, source, most, self.take, self.one_made))
                        for source in self.ADDRESSES]
        for thread in self.threads:
            thread.start()

    def take(self):
        with self.changed:
            self.changed.wait_for(lambda: self.taken < self.granted or self.stopped)
            self.taken += 1
            return not self.stopped

    def one_made(self):
        with self.changed:
            self.made += 1
            self.changed.notify_all()

    def grant(self, sessions):
        """Lets the flood make that many more sessions, in the background."""
        with self.changed:
            self.granted += sessions
            self.changed.notify_all()

    def wait(self):
        """Until every session granted so far has been made."""
        with self.changed:
            assert self.changed.wait_for(lambda: self.made >= self.granted, 120), (
                "the flood made %d of %d sessions" % (self.made, self.granted))

    def stop(self):
        with self.changed:
            self.stopped = True
            self.changed.notify_all()
        for thread in self.threads:
            thread.join()


def test_a_flood_from_many_addresses_leaves_a_new_visitor_its_session(small_table, browser):
    flood = ManyAddressFlood(small_table.url, 40)
    try:
        # The table is full of joined sessions, none beyond its address's share; the flood goes
        # on while a visitor logs in and opens three pages, and between them.
        flood.grant(2 * TABLE)
        flood.wait()
        browser.delete_all_cookies()
        flood.grant(TABLE)
        browser.get(small_table.url + "fw?to=DemoLoginPage")
        flood.wait()
        cookie = session_cookie(browser)
        flood.grant(TABLE)
        click(browser, "login")
        assert text_of(browser, "state") == "logged in"
        logged_in = session_cookie(browser)
        assert logged_in != cookie
        for page, element, text in [("DemoPrivatePage", "private", "private content"),
                                    ("DemoLoginPage", "state", "logged in"),
                                    ("DemoPrivatePage", "private", "private content")]:
            flood.wait()
            flood.grant(TABLE)
            browser.get(small_table.url + "fw?to=" + page)
            assert text_of(browser, element) == text, page
            assert session_cookie(browser) == logged_in, page
    finally:
        flood.stop()
