"""What a visitor of the demonstration sees, in headless Chromium with its PostgreSQL server (the
pg_server fixture): every page of the start page has its heading, a sentence on what it shows,
the stylesheet, a link back to the start page, a label beside each control and images that
load; refusals and failures are short HTML pages of their own."""

import urllib.parse

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from fw_app_browser_test import app, pg  # noqa: F401 (fixtures)
from fw_browser_test import browser, fetch, new_document  # noqa: F401 (fixtures)

# Form fields with no label, group caption or text of their own just before them (the pager
# writes "Show" before its list), and images not loaded.
UNLABELLED = """
return [...document.querySelectorAll('input, select, textarea')]
    .filter(e => !['hidden', 'submit', 'button', 'image'].includes(e.type))
    .filter(e => !e.closest('label') && !e.closest('fieldset')?.querySelector('legend')
                 && !e.previousSibling?.textContent.trim())
    .map(e => e.name || e.id);
"""
UNCAPTIONED = """
return [...document.querySelectorAll('div.field')]
    .filter(f => !f.querySelector('.caption')?.textContent.trim()).length;
"""
BROKEN_IMAGES = """
return [...document.images].filter(i => !i.complete || i.naturalWidth <= 1).map(i => i.src);
"""
STYLED = """
return [...document.styleSheets].some(s => s.href && s.href.endsWith('/fwdemo.css')
                                           && s.cssRules.length > 0);
"""


def start_link(driver):
    links = driver.find_elements(By.ID, "startPage")
    return links[0].get_attribute("href") if links else None


def test_every_page_has_heading_intro_labels_images_and_a_way_back(app, browser):
    browser.delete_all_cookies()
    browser.get(app.url + "fw")
    assert browser.find_element(By.TAG_NAME, "h1").text == "Web framework demonstration"
    assert browser.execute_script(STYLED)
    pages = [a.get_attribute("id")[2:]
             for a in browser.find_elements(By.CSS_SELECTOR, "#pages a")]
    assert pages
    for page in pages:
        browser.get(app.url + "fw")
        new_document(browser, browser.find_element(By.ID, "to" + page).click)
        if page == "DemoWaitPage":
            # The wait page first, then the page itself.
            WebDriverWait(browser, 30).until(
                expected_conditions.presence_of_element_located((By.ID, "result")))
        assert browser.find_element(By.TAG_NAME, "h1").text.strip(), page
        assert start_link(browser) == app.url + "fw", page
        assert browser.execute_script(STYLED), page
        assert browser.execute_script(BROKEN_IMAGES) == [], page
        # A page's sentence on what it shows, or a refusal's or failure's message.
        assert browser.find_element(By.CSS_SELECTOR, "p.intro, p.message").text.strip(), page
        assert browser.execute_script(UNLABELLED) == [], page
        assert browser.execute_script(UNCAPTIONED) == 0, page


def test_image_controls_show_real_pictures(app, browser):
    browser.get(app.url + "fw?to=DemoControls2Page")
    images = browser.find_elements(By.TAG_NAME, "img")
    assert len(images) >= 8
    assert all(i.get_attribute("src").endswith(".png") for i in images)
    assert browser.execute_script(BROKEN_IMAGES) == []


def test_the_pager_page_labels_its_database_controls(app, browser):
    browser.get(app.url + "fw?to=DemoPgPagerPage")
    captions = [c.text for c in browser.find_elements(By.CSS_SELECTOR, "label .caption")]
    assert captions == ["City", "Sort by", "Largest amounts", "Sum of amounts", "Page number"]
    assert browser.execute_script(UNLABELLED) == []
    # What the page read is a closed disclosure at its foot.
    details = browser.find_element(By.ID, "dbdetails")
    assert details.get_attribute("open") is None
    assert not browser.find_element(By.ID, "dbread").is_displayed()
    details.find_element(By.TAG_NAME, "summary").click()
    assert browser.find_element(By.ID, "dbread").text.startswith("total=25000")


# The left edge of the first control of each captioned row, by its fieldset's legend ("page"
# outside any) and its caption.
CONTROL_EDGES = """
const edges = {};
for (const row of document.querySelectorAll('div.field')) {
    const control = row.querySelector('input:not([type=hidden]), select, textarea, img, a');
    const box = row.closest('fieldset')?.querySelector('legend')?.textContent || 'page';
    (edges[box] = edges[box] || {})[row.querySelector('.caption').textContent] =
        Math.round(control.getBoundingClientRect().left);
}
return edges;
"""


def test_every_control_sits_in_the_column_beside_its_caption(app, browser):
    browser.get(app.url + "fw?to=DemoWidgetsPage")
    edges = browser.execute_script(CONTROL_EDGES)
    assert {"Select list of the session", "Check box posting by script"} <= set(edges["page"])
    # One column for all, in a fieldset or not.
    assert len({edge for rows in edges.values() for edge in rows.values()}) == 1, edges
    # Each button of the radio group has a caption of its own, as the radio buttons do.
    assert set(edges["Radio group (one must be chosen)"]) == {"Answer yes", "Answer no"}


# Where the pager's links and rows are, and whether its "rows per page." shares the line of
# its list.
PAGER_PLACES = """
const size = document.querySelector('select[name$=NoOfLinesPerPageLCBX]');
const text = [...size.parentElement.childNodes].find(n => n.nodeType === 3
                                                      && n.textContent.includes('rows per page'));
const range = document.createRange();
range.selectNodeContents(text);
const words = range.getBoundingClientRect(), list = size.getBoundingClientRect();
const middle = words.top + words.height / 2;
return {rows: Math.round(document.getElementById('rows').getBoundingClientRect().top),
        links: Math.round(size.parentElement.getBoundingClientRect().top),
        sameLine: middle > list.top && middle < list.bottom};
"""


def test_the_pager_stays_put_and_keeps_its_size_words_by_their_list(app, browser):
    browser.get(app.url + "fw?to=DemoPgPagerPage")
    before = browser.execute_script(PAGER_PLACES)
    assert before["sameLine"]
    new_document(browser, browser.find_element(By.LINK_TEXT, "2").click)
    # What the server read is shown, below the pager: the rows and links have not moved.
    assert "pager=clicked" in browser.find_element(By.ID, "readback").text
    after = browser.execute_script(PAGER_PLACES)
    assert after == before
    # Far pages have longer numbers: the words still stay by their list.
    browser.get(app.url + "fw?to=DemoPgPagerPage")
    new_document(browser, browser.find_element(By.CSS_SELECTOR, "input[value=Last]").click)
    assert browser.execute_script(PAGER_PLACES)["sameLine"]


@pytest.mark.parametrize("method,path,headers,status,heading", [
    ("GET", "elsewhere", {}, 404, "Not found"),
    ("GET", "fw?to=NoSuchPage", {}, 404, "Not found"),
    ("GET", "fw?from=DemoEchoPage", {}, 405, "Method not allowed"),
    ("POST", "fw?from=DemoEchoPage", {"Origin": "http://evil.example"}, 403,
     "Cross-origin form refused"),
    ("GET", "fw?to=DemoForbiddenPage", {}, 403, "Forbidden"),
    ("GET", "viewdata?id=7", {}, 404, "No such document"),
    ("GET", "fwRunnerProgressBar?RunnerID=7", {}, 403, "Unknown runner"),
])
def test_refusals_are_short_html_pages(app, method, path, headers, status, heading):
    data = b"a=1" if method == "POST" else None
    got, answer_headers, body = fetch(app.url + path, data, headers)
    assert got == status
    assert answer_headers["Content-Type"].startswith("text/html")
    assert "<h1>%s</h1>" % heading in body
    assert 'id="startPage" href="/fw"' in body and 'href="/fwdemo.css"' in body


def test_refusal_pages_escape_what_the_visitor_sent(app):
    _, _, body = fetch(app.url + "fw?to=" + urllib.parse.quote("<b>x</b>"))
    assert "Unknown page: &lt;b&gt;x&lt;/b&gt;" in body and "<b>x" not in body


def test_internal_error_page_keeps_the_lines_of_its_trace(app, browser):
    browser.get(app.url + "fw?to=DemoFailPage")
    assert browser.find_element(By.TAG_NAME, "h1").text == "Internal error"
    trace = browser.find_element(By.CSS_SELECTOR, "pre.trace").text.splitlines()
    assert trace[0] == "qorvel::commons::qorvelException: Failure <b>bold</b> & co"
    assert any("DemoFailPage::writeBody" in line for line in trace[1:])


def test_a_result_sent_again_says_it_was_already_shown(app, browser):
    browser.delete_all_cookies()
    # Past the three seconds before the wait page.
    browser.get(app.url + "fw?to=DemoWaitPage&ms=3500")
    runner_id = browser.find_element(By.NAME, "runnerid").get_attribute("value")
    WebDriverWait(browser, 20).until(
        expected_conditions.presence_of_element_located((By.ID, "result")))
    # What a refresh of the result sends: the wait page's form once more.
    new_document(browser, lambda: browser.execute_script(
        "const f = document.createElement('form'); f.method = 'post';"
        "f.action = 'fwGetPostWaitPage'; const i = document.createElement('input');"
        "i.name = 'runnerid'; i.value = arguments[0]; f.appendChild(i);"
        "document.body.appendChild(f); f.submit();", runner_id))
    assert browser.find_element(By.TAG_NAME, "h1").text == "Result already shown"
    assert start_link(browser) == app.url + "fw"
    new_document(browser, browser.find_element(By.ID, "again").click)
    assert browser.title == "Background work"
