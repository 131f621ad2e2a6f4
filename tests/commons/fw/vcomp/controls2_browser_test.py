"""The choosers, links, submit controls, buttons and the pager of the demonstration application in
headless Chromium: each control clicked or chosen by a real browser and read back by the server,
and the pager paged through first, previous, next, last and a typed page number."""

import functools
import os
import sys

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from fw_browser_test import (  # noqa: E402,F401 (fixtures)
    browser, by_name, control_name, demo, new_document, open_in_new_session, read_back, send)

PAGE = "DemoControls2Page"
OWNER = "norvane__fwdemo__" + PAGE
name = functools.partial(control_name, PAGE)
PAGER = "KQPG_%s_pager" % OWNER


def open_page(demo, driver):
    open_in_new_session(demo, driver, PAGE)


def pager_part(kind, n):
    return "%s_%s_%s" % (kind, PAGER, n)


def posts(driver, element):
    """Clicks an element that submits the form and waits for the new page."""
    new_document(driver, element.click)


def flag_value(driver, n):
    return by_name(driver, n).get_attribute("value")


def chooser(driver, kind, list_name):
    return Select(by_name(driver, "KVLX_KVDS_%s_%s_%s" % (OWNER, kind, list_name)))


def rows(driver):
    return [e.text for e in driver.find_elements(By.CSS_SELECTOR, "li.row")]


def test_date_and_time_are_read_back(demo, browser):
    open_page(demo, browser)
    chooser(browser, "date", "DayLCBX").select_by_visible_text("31")
    chooser(browser, "date", "MonthLCBX").select_by_visible_text("Apr")
    year = chooser(browser, "date", "YearLCBX")
    year.select_by_index(3)
    chosen_year = int(year.first_selected_option.text)
    chooser(browser, "time", "HourLCBX").select_by_visible_text("00 Midnight")
    chooser(browser, "time", "MinLCBX").select_by_visible_text("35")
    send(browser)
    got = read_back(browser)
    # 31 April carries over into 1 May.
    assert got["date"] == "trTrue %d-05-01" % chosen_year
    assert got["time"] == "trTrue 00:35"
    # The chosen options are shown again.
    assert chooser(browser, "date", "MonthLCBX").first_selected_option.text == "Apr"
    assert chooser(browser, "time", "MinLCBX").first_selected_option.text == "35"


# The word above each list of a chooser, by the list's name.
LIST_WORDS = """
return Object.fromEntries([...document.querySelectorAll('select')]
    .filter(s => s.name.startsWith('KVLX_KVDS_'))
    .map(s => [s.name.split('_').pop(),
               s.closest('label')?.querySelector('.hint')?.textContent ?? '']));
"""


def test_every_chooser_list_says_what_it_chooses_and_script_output_has_its_place(demo, browser):
    open_page(demo, browser)
    assert browser.execute_script(LIST_WORDS) == {
        "DayLCBX": "Day", "MonthLCBX": "Month", "YearLCBX": "Year", "HourLCBX": "Hour",
        "MinLCBX": "Minute"}
    # Beside the caption, before any script ran: what will be written there.
    assert browser.find_element(By.ID, "jsout").text == "nothing yet: the script links write here"
    browser.find_element(By.LINK_TEXT, "Script link").click()
    WebDriverWait(browser, 10).until(lambda d: d.find_element(By.ID, "jsout").text == "ran")


def test_incomplete_date_shows_the_error(demo, browser):
    open_page(demo, browser)
    chooser(browser, "date", "DayLCBX").select_by_visible_text("5")
    send(browser)
    assert read_back(browser)["date"] == "trOther"
    assert "Choose a whole date <or none>" in browser.find_element(By.ID, "f").text


@pytest.mark.parametrize("what,find,line", [
    ("submit link", lambda d: d.find_element(By.LINK_TEXT, "Submit & go"), "submitLink"),
    ("submit button", lambda d: by_name(d, name("KVSB", "submit")), "submit"),
    ("submit image", lambda d: d.find_element(
        By.CSS_SELECTOR, "a[href*='%s'] img" % name("KVSI", "submitImg")), "submitImg"),
    ("push button with page code", lambda d: d.find_element(
        By.CSS_SELECTOR, "input[type=button][value=Push]"), "button"),
    ("submit link with image", lambda d: d.find_element(By.LINK_TEXT, "Submit with image"),
     "submitLinkImg"),
    ("submit zone", lambda d: d.find_element(By.CSS_SELECTOR, "a.zone span.zonebox"), "zone"),
])
def test_submitting_controls_are_read_back(demo, browser, what, find, line):
    open_page(demo, browser)
    posts(browser, find(browser))
    got = read_back(browser)
    assert got[line] == "clicked", what
    others = [k for k in ("submitLink", "submit", "submitImg", "button", "link", "linkImg",
                          "buttonImg", "submitLinkImg", "zone") if k != line]
    assert all(got[k] == "" for k in others), got
    # Every flag is idle again on the new page.
    assert flag_value(browser, name("KVSL", "submitLink")) == "F"
    assert flag_value(browser, name("KVSI", "submitImg")) == "F"


def test_flag_links_and_image_button_travel_with_the_next_post(demo, browser):
    open_page(demo, browser)
    browser.find_element(By.LINK_TEXT, "Flag <link>").click()
    WebDriverWait(browser, 10).until(lambda d: flag_value(d, name("KVJL", "link")) == "T")
    browser.find_element(By.CSS_SELECTOR, "a[class=zpv_a_style] img[width='16']").click()
    WebDriverWait(browser, 10).until(lambda d: flag_value(d, name("KVJY", "linkImg")) == "T")
    browser.find_element(By.CSS_SELECTOR, "img[onclick*='%s']" % name("KVSI", "buttonImg")).click()
    WebDriverWait(browser, 10).until(lambda d: flag_value(d, name("KVSI", "buttonImg")) == "T")
    browser.find_element(By.LINK_TEXT, "Script link").click()
    WebDriverWait(browser, 10).until(lambda d: d.find_element(By.ID, "jsout").text == "ran")
    send(browser)
    got = read_back(browser)
    assert got["link"] == "clicked"
    assert got["linkImg"] == "clicked"
    assert got["buttonImg"] == "clicked"
    assert got["submitLink"] == ""


ROW_CONTROLS = {
    # line: how to find the two rows' controls, the row keys they were written with
    "rowLink": (lambda d: d.find_elements(By.LINK_TEXT, "Open row"), ["row-a", "row-b"]),
    "rowButton": (lambda d: d.find_elements(By.CSS_SELECTOR, "input.fwSubmitMultiBtn"),
                  ["btn-1", "btn-2"]),
    "rowLinkImg": (lambda d: d.find_elements(By.LINK_TEXT, "Open image row"), ["img-a", "img-b"]),
    "rowImg": (lambda d: d.find_elements(
        By.CSS_SELECTOR, "a[href*='%s'] img[width='24']" % name("KVIM", "rowImgs")),
        ["pic-1", "pic-2"]),
}


@pytest.mark.parametrize("line", sorted(ROW_CONTROLS))
def test_row_controls_give_back_their_rows(demo, browser, line):
    find, keys = ROW_CONTROLS[line]
    open_page(demo, browser)
    # The second row, then the first on the page written again (with new public ids).
    for row in (1, 0):
        controls = find(browser)
        assert len(controls) == 2
        posts(browser, controls[row])
        got = read_back(browser)
        assert got[line] == keys[row]
        assert all(got[other] == "" for other in ROW_CONTROLS if other != line), got


def test_script_image_link_runs_its_code_and_posts_nothing(demo, browser):
    open_page(demo, browser)
    link = browser.find_element(By.LINK_TEXT, "Script image link")
    titles = browser.execute_script(
        "return Array.from(document.querySelectorAll('[title]'), e => e.title)")
    assert "Runs <a> script" in titles
    link.click()
    WebDriverWait(browser, 10).until(lambda d: d.find_element(By.ID, "jsout").text == "image ran")
    send(browser)
    got = read_back(browser)
    assert all(got[k] == "" for k in ("submitLinkImg", "zone", "rowLinkImg", "rowImg")), got


def test_tooltip_is_escaped(demo, browser):
    open_page(demo, browser)
    link = browser.find_element(By.LINK_TEXT, "Submit & go")
    assert link.get_attribute("title") == 'Posts "now"'


def page_link(driver, number):
    return driver.find_element(
        By.XPATH, "//a[contains(@href, '%s') and text()='%d']"
        % (pager_part("KVLM", "PageNumbersBtn"), number))


def current_page(driver):
    return int(flag_value(driver, pager_part("KVHB", "LastGeneratedPageNoHSH")))


def test_pager_pages_through_the_list(demo, browser):
    open_page(demo, browser)
    # 95 rows, 10 a page: 10 pages.
    assert rows(browser) == ["Item %d" % i for i in range(10)]
    assert current_page(browser) == 0
    posts(browser, browser.find_element(By.LINK_TEXT, "Next >>"))
    assert read_back(browser)["pager"] == "clicked"
    assert rows(browser)[0] == "Item 10" and current_page(browser) == 1
    # Last: the highest page number shown.
    posts(browser, page_link(browser, 10))
    assert rows(browser) == ["Item %d" % i for i in range(90, 95)]
    assert "Next >>" not in [a.text for a in browser.find_elements(By.TAG_NAME, "a")]
    posts(browser, browser.find_element(By.LINK_TEXT, "<< Previous"))
    assert rows(browser)[0] == "Item 80"
    # First.
    posts(browser, page_link(browser, 1))
    assert rows(browser)[0] == "Item 0" and current_page(browser) == 0
    # A typed page number: the hidden field set by script, then the form sent.
    hidden = pager_part("KVHB", "LastGeneratedPageNoHSH")
    browser.execute_script("document.Form1.%s.value='6'" % hidden)
    send(browser)
    assert rows(browser)[0] == "Item 60" and current_page(browser) == 6
    # A page number that is no number, or far beyond the list, is read as outside input.
    browser.execute_script("document.Form1.%s.value='x'" % hidden)
    send(browser)
    assert current_page(browser) == 0
    browser.execute_script("document.Form1.%s.value='99999999999999999999'" % hidden)
    send(browser)
    assert current_page(browser) == 9 and rows(browser)[-1] == "Item 94"


def test_pager_page_size_change_posts(demo, browser):
    open_page(demo, browser)
    size = Select(by_name(browser, pager_part("KVLX", "NoOfLinesPerPageLCBX")))
    new_document(browser, lambda: size.select_by_visible_text("25"))
    assert read_back(browser)["pager"] == "clicked"
    assert len(rows(browser)) == 25
    size = Select(by_name(browser, pager_part("KVLX", "NoOfLinesPerPageLCBX")))
    new_document(browser, lambda: size.select_by_visible_text("All"))
    assert len(rows(browser)) == 95
