"""The demonstration web application in headless Chromium: forms typed and posted by a real
browser, read back by the server. FWDEMO names the fwdemo program; every test starts its own
on a free loopback port."""

import os
import subprocess
import tempfile
import urllib.error
import urllib.request

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

FWDEMO = os.environ["FWDEMO"]


class Demo:
    def __init__(self, *extra, conf_lines=()):
        self.dir = tempfile.TemporaryDirectory()
        conf = os.path.join(self.dir.name, "fw.conf")
        with open(conf, "w") as f:
            f.write("NotLoggedInPageName=norvane::fwdemo::DemoLoginPage\n")
            f.write("WebMaxRequestBodyBytes=65536\n")
            for line in conf_lines:
                f.write(line + "\n")
        self.proc = subprocess.Popen(
            [FWDEMO, "--bind", "127.0.0.1", "--port", "0", "--conf", conf, *extra],
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("listening on http://127.0.0.1:"), line
        self.url = line.split(" ", 2)[2].strip()

    def stop(self):
        self.proc.terminate()
        assert self.proc.wait(timeout=10) == 0
        self.dir.cleanup()


def fetch(url, data=None, headers=None):
    req = urllib.request.Request(url, data=data, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, dict(r.headers), r.read().decode("utf-8")
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read().decode("utf-8")


@pytest.fixture(scope="module")
def demo():
    d = Demo()
    yield d
    d.stop()


@pytest.fixture(scope="module")
def browser():
    profile = tempfile.TemporaryDirectory()
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu",
                 "--user-data-dir=" + profile.name):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    yield driver
    driver.quit()
    profile.cleanup()


def text_of(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def control_name(page, kind, name):
    """The request name of a control of a demonstration page: kind, page class, own name."""
    return "%s_norvane__fwdemo__%s_%s" % (kind, page, name)


def by_name(driver, name):
    return driver.find_element(By.NAME, name)


def open_in_new_session(demo, driver, page):
    driver.delete_all_cookies()
    driver.get(demo.url + "fw?to=" + page)


def read_back(driver):
    """What the server read from the last post, as the page shows it: name to value."""
    text = driver.find_element(By.ID, "readback").text
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def type_into(driver, element_id, text):
    # ChromeDriver types only characters of the Basic Multilingual Plane; the rest goes in
    # through the editing command a keyboard's input method uses.
    field = driver.find_element(By.ID, element_id)
    field.click()
    for ch in text:
        if ord(ch) < 0x10000:
            field.send_keys(ch)
        else:
            driver.execute_script("document.execCommand('insertText', false, arguments[0])", ch)


def new_document(driver, action, timeout=20):
    """Runs the action and waits for the next document to be loaded. A mark left on the old
    window tells the documents apart (ChromeDriver may fail on an element of a document being
    replaced instead of reporting it stale)."""
    driver.execute_script("window.fwdemoOld = true")
    action()
    WebDriverWait(driver, timeout).until(lambda d: d.execute_script(
        "return !window.fwdemoOld && document.readyState === 'complete'"))


def send(driver):
    new_document(driver, driver.find_element(By.ID, "send").click)


def test_text_arrives_intact_from_a_fetched_and_a_regenerated_page(demo, browser):
    browser.delete_all_cookies()
    browser.get(demo.url + "fw?to=DemoEchoPage")
    type_into(browser, "text", "é😀 x")
    send(browser)
    assert text_of(browser, "posts") == "1"
    assert text_of(browser, "echoCodes") == "U+00E9 U+1F600 U+0020 U+0078"
    assert text_of(browser, "echo").startswith("é")
    # The regenerated page is the form's own answer: type again there.
    type_into(browser, "text", "😀é")
    send(browser)
    assert text_of(browser, "posts") == "2"
    assert text_of(browser, "echoCodes") == "U+1F600 U+00E9"


def test_session_cookie_is_http_only_and_same_site_lax(demo, browser):
    browser.delete_all_cookies()
    browser.get(demo.url + "fw?to=DemoEchoPage")
    cookies = {c["name"]: c for c in browser.get_cookies()}
    c = cookies["FWSESSIONID"]
    assert c["httpOnly"] is True
    assert c["sameSite"] == "Lax"
    assert c["path"] == "/"
    assert len(c["value"]) == 32
    assert browser.execute_script("return document.cookie") == ""


def test_a_9000_byte_form_posts(demo, browser):
    browser.get(demo.url + "fw?to=DemoEchoPage")
    big = browser.find_element(By.ID, "big")
    browser.execute_script("arguments[0].value = arguments[1]", big, "é" * 4500)
    type_into(browser, "text", "big")
    send(browser)
    assert text_of(browser, "bigLength") == "9000"
    assert text_of(browser, "echoCodes") == "U+0062 U+0069 U+0067"


def test_password_never_passes_through_but_foreign_fields_do(demo, browser):
    browser.get(demo.url + "fw?to=DemoEchoPage&foreign=a%22b&KVEP_other=leak1&kvep_x=leak2")
    hidden = {e.get_attribute("name"): e.get_attribute("value")
              for e in browser.find_elements(By.CSS_SELECTOR, "input[type=hidden]")}
    assert hidden == {"foreign": 'a"b'}
    type_into(browser, "secret", "hunter2")
    type_into(browser, "text", "p")
    send(browser)
    assert text_of(browser, "secretLength") == "7"
    assert "hunter2" not in browser.page_source
    assert "leak1" not in browser.page_source


def test_validation_error_regenerates_the_page(demo, browser):
    browser.get(demo.url + "fw?to=DemoEchoPage")
    type_into(browser, "text", "error")
    send(browser)
    assert text_of(browser, "error") == 'The text must not be "error"'


def test_not_logged_in_visitor_gets_the_login_page(demo, browser):
    browser.delete_all_cookies()
    browser.get(demo.url + "fw?to=DemoPrivatePage")
    assert text_of(browser, "state") == "not logged in"
    browser.get(demo.url + "fw?to=DemoLoginPage")
    new_document(browser, browser.find_element(By.ID, "login").click)
    assert text_of(browser, "state") == "logged in"
    browser.find_element(By.ID, "private").click()
    assert text_of(browser, "private") == "private content"


def test_login_gives_a_new_session_id_and_logout_ends_the_login(demo, browser):
    browser.delete_all_cookies()
    browser.get(demo.url + "fw?to=DemoLoginPage")
    before = browser.get_cookie("FWSESSIONID")["value"]
    new_document(browser, browser.find_element(By.ID, "login").click)
    assert text_of(browser, "state") == "logged in"
    after = browser.get_cookie("FWSESSIONID")["value"]
    assert after != before
    # The id known before the login leads nowhere.
    _, _, body = fetch(demo.url + "fw?to=DemoPrivatePage",
                            headers={"Cookie": "FWSESSIONID=" + before})
    assert 'id="state">not logged in' in body
    new_document(browser, browser.find_element(By.ID, "logout").click)
    assert text_of(browser, "state") == "not logged in"
    browser.get(demo.url + "fw?to=DemoPrivatePage")
    assert text_of(browser, "state") == "not logged in"


# Wider than the narrow window below, so that a frame must wrap.
NO_OVERFLOW = "return arguments[0].scrollWidth <= arguments[0].clientWidth;"


@pytest.mark.parametrize("development", [False, True])
def test_internal_error_page_shows_the_failure_and_its_trace_only_in_development(
        demo, browser, development):
    d = Demo("--development") if development else demo
    size = browser.get_window_size()
    try:
        browser.set_window_size(640, 800)
        browser.get(d.url + "fw?to=DemoFailPage")
        body = browser.find_element(By.TAG_NAME, "body")
        assert 'An error has occurred: The page "Failing page" failed' in body.text
        # The page's own name (its class's) only in the trace of development.
        assert ("DemoFailPage" in body.text) == development
        assert browser.find_elements(By.TAG_NAME, "b") == []
        assert "partial output" not in body.text
        # The failure's own text heads its trace.
        assert ("Failure <b>bold</b> & co" in body.text) == development
        assert ("DemoFailPage::writeBody(qorvel::fw::fwBrowserLink&)" in body.text) == development
        traces = browser.find_elements(By.CSS_SELECTOR, "pre.trace")
        assert len(traces) == (1 if development else 0)
        # Long frames wrap inside the box.
        for trace in traces:
            assert browser.execute_script(NO_OVERFLOW, trace)
    finally:
        browser.set_window_size(size["width"], size["height"])
        if development:
            d.stop()


def test_title_is_escaped(demo, browser):
    browser.get(demo.url + "fw?to=DemoEchoPage")
    assert browser.title == "Echo <demo> & read-back"


@pytest.mark.parametrize("method,query,headers,status", [
    ("GET", "fw?to=DemoForbiddenPage", {}, 403),
    ("GET", "fw?from=DemoEchoPage", {}, 405),
    ("POST", "fw?from=DemoEchoPage", {}, 403),
    ("POST", "fw?from=DemoEchoPage", {"Origin": "http://evil.example"}, 403),
    ("GET", "fw?to=NoSuchPage", {}, 404),
    ("GET", "elsewhere", {}, 404),
])
def test_dispatcher_denies(demo, method, query, headers, status):
    data = b"a=1" if method == "POST" else None
    got, _, _ = fetch(demo.url + query, data, headers)
    assert got == status


def test_anti_framing_header_unless_allowed(demo):
    _, headers, _ = fetch(demo.url + "fw?to=DemoFastPage")
    assert headers.get("X-FRAME-OPTIONS") == "SAMEORIGIN"
    framed = Demo("--allow-framing")
    try:
        _, headers, _ = fetch(framed.url + "fw?to=DemoFastPage")
        assert "X-FRAME-OPTIONS" not in headers
    finally:
        framed.stop()


def test_body_over_the_cap_is_refused(demo):
    status, _, _ = fetch(demo.url + "fw?from=DemoEchoPage", b"a=" + b"x" * 70000,
                         {"Origin": demo.url.rstrip("/")})
    assert status == 413


def test_a_form_too_large_and_an_unknown_host_are_small_pages(demo, browser):
    browser.get(demo.url + "fw?to=DemoEchoPage")
    browser.execute_script("arguments[0].value = arguments[1]",
                           browser.find_element(By.ID, "big"), "x" * 70000)
    send(browser)
    assert browser.title == "Request too large"
    assert browser.find_element(By.TAG_NAME, "h1").text == "Request too large"
    status, headers, _ = fetch(demo.url + "fw?from=DemoEchoPage", b"a=" + b"x" * 70000,
                               {"Origin": demo.url.rstrip("/")})
    assert (status, headers["Content-Type"]) == (413, "text/html; charset=UTF-8")

    named = Demo(conf_lines=["WebServerHostNames=127.0.0.1"])
    try:
        elsewhere = named.url.replace("127.0.0.1", "localhost") + "fw"
        browser.get(elsewhere)
        assert browser.title == "Unknown host"
        assert browser.find_element(By.TAG_NAME, "h1").text == "Unknown host"
        status, headers, _ = fetch(elsewhere)
        assert (status, headers["Content-Type"]) == (421, "text/html; charset=UTF-8")
    finally:
        named.stop()


@pytest.mark.parametrize("args,expected", [
    (["--startup-delay-ms", "60000"], "The server is starting up. Please try again later."),
    (["--startup-error", "disk <full> & gone"],
     "The server failed on startup due to error:<br><br>disk &lt;full&gt; &amp; gone<br><br>"),
])
def test_start_up_gate(args, expected):
    gated = Demo(*args)
    try:
        for _ in range(50):
            status, _, body = fetch(gated.url + "fw?to=DemoFastPage")
            if expected in body or "--startup-error" not in args:
                break
        assert status == 503
        assert expected in body
    finally:
        gated.stop()
