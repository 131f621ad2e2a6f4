// Rendering a page of twenty controls (text boxes, hidden fields, check boxes, radio buttons,
// a text area, a list box and select lists, half of them with posted values), on a fresh link
// as a request does (making and dropping the link timed too) and on one link reused (every
// name already registered), against two peers: a plain renderer doing the same work (it looks
// the twenty values up in the request's parameters, parsed per call beside the fresh-link row,
// escapes them with the same rules and appends the same bytes, checked equal), and appending
// the finished twenty lines to the same output in a plain loop.
#include "support/FakeContainer.h"

#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/fwRequestBuffer.h"
#include "commons/fw/vcomp/fwCheckBoxes.h"
#include "commons/fw/vcomp/fwSelectLists.h"
#include "commons/fw/vcomp/fwTextInputs.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace qorvel::fw;
using namespace qorvel::fw::vcomp;

const char* kOwner = "norvane__bench__TwentyControlsPage";

struct TwentyControls {
    std::vector<std::unique_ptr<fwVisualComponentSingle>> controls;

    TwentyControls() {
        for (int i = 0; i < 8; ++i)
            controls.push_back(std::make_unique<fwEdit>(kOwner, "edit" + std::to_string(i),
                                                        "Value " + std::to_string(i), 30));
        for (int i = 0; i < 2; ++i)
            controls.push_back(std::make_unique<fwHidden>(kOwner, "hid" + std::to_string(i), "h"));
        for (int i = 0; i < 3; ++i)
            controls.push_back(std::make_unique<fwCheckBox>(
                kOwner, "cb" + std::to_string(i), "Caption \xC3\xA9 " + std::to_string(i)));
        controls.push_back(std::make_unique<fwRadioButton>(kOwner, "r", "a", "Option A", false));
        controls.push_back(std::make_unique<fwRadioButton>(kOwner, "r", "b", "Option B", false));
        controls.push_back(
            std::make_unique<fwMemo>(kOwner, "memo", "Some text\nover lines", 3, 40, false, false));
        controls.push_back(std::make_unique<fwListBox>(
            kOwner, "lb", OptionTexts{"One", "Two", "Three", "Four"}, 4, false, 1, false));
        controls.push_back(std::make_unique<fwLCBX>(
            kOwner, "lx1", OptionTexts{"Red", "Green", "Blue & <co>"}, 0, false));
        controls.push_back(
            std::make_unique<fwLCBX>(kOwner, "lx2", OptionTexts{"Yes", "No"}, -1, false));
        controls.push_back(std::make_unique<fwEditPassword>(kOwner, "pw", std::nullopt, 12));
    }
};

struct Fixture {
    norvane::testsupport::FakeRequest request;
    norvane::testsupport::FakeResponse response;
    std::unique_ptr<fwBrowserLink> link;
    TwentyControls page;

    Fixture() {
        // Half of the controls arrive with a posted value.
        for (int i = 0; i < 8; i += 2)
            request.add(std::string("KVEB_") + kOwner + "_edit" + std::to_string(i),
                        "posted \xC3\xBC <" + std::to_string(i) + ">");
        request.add(std::string("KVCB_") + kOwner + "_cb1", "on");
        request.add(std::string("KVRB_") + kOwner + "_r", "b");
        request.add(std::string("KVLB_") + kOwner + "_lb", "2");
        request.add(std::string("KVLX_") + kOwner + "_lx2", "1");
        request.add(std::string("KVMO_") + kOwner + "_memo", "posted memo & more");
        request.add(std::string("KVHB_") + kOwner + "_hid1", "42");
        link = std::make_unique<fwBrowserLink>(&request, &response, false, "TwentyControlsPage");
    }
    void render() {
        for (auto& c : page.controls)
            c->generateHtml(*link);
    }
};

void BM_RenderTwentyControls(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.response.body.text_.clear();
        f.render();
        benchmark::DoNotOptimize(f.response.body.text_.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(f.response.body.text_.size()));
}
BENCHMARK(BM_RenderTwentyControls);

// As a request renders it, timed whole: a link of its own is made (so each control registers
// its name in an empty set), the page rendered and the link dropped (freeing the
// registrations).
void BM_RenderTwentyControlsFreshLink(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.response.body.text_.clear();
        {
            fwBrowserLink link(&f.request, &f.response, false, "TwentyControlsPage");
            for (auto& c : f.page.controls)
                c->generateHtml(link);
        }
        benchmark::DoNotOptimize(f.response.body.text_.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(f.response.body.text_.size()));
}
BENCHMARK(BM_RenderTwentyControlsFreshLink);

// ---- the plain renderer ----

// The library's two escaping rules, written out: page text (& < > escaped, line breaks as
// "<br>", a tab as five "&nbsp;", a blank pair as "&nbsp;&nbsp;") and attribute text (& < > " '
// / escaped); characters above U+007F as decimal references in both.
void appendReference(std::string& out, uint32_t unit) {
    char digits[12];
    auto end = std::to_chars(digits, digits + sizeof digits, unit).ptr;
    out += "&#";
    out.append(digits, end);
    out += ';';
}

// Decodes a well-formed sequence of two or three bytes (all this page holds) at s[i].
uint32_t decodeAt(std::string_view s, size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0xE0) {
        uint32_t u = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        i += 2;
        return u;
    }
    uint32_t u = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    i += 3;
    return u;
}

// Whether a byte is copied as it is (runs of such bytes are appended at once).
bool plainByte(unsigned char c, bool attribute) {
    if (c >= 0x80 || c == '&' || c == '<' || c == '>')
        return false;
    if (attribute)
        return c != '"' && c != '\'' && c != '/';
    return c != '\r' && c != '\n' && c != '\t' && c != ' ';
}

void appendEscaped(std::string& out, std::string_view s, bool attribute) {
    for (size_t i = 0; i < s.size();) {
        size_t run = i;
        while (run < s.size() && plainByte(static_cast<unsigned char>(s[run]), attribute))
            ++run;
        out.append(s.data() + i, run - i);
        if (run == s.size())
            return;
        i = run;
        const char c = s[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            appendReference(out, decodeAt(s, i));
            continue;
        }
        ++i;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            case '/':
                out += "&#x2F;";
                break;
            case '\r':
            case '\n':
                if (c == '\r' && i < s.size() && s[i] == '\n')
                    ++i;
                out += "<br>";
                break;
            case '\t':
                out += "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
                break;
            default:  // a blank: a pair is two non-breaking spaces
                if (i < s.size() && s[i] == ' ') {
                    out += "&nbsp;&nbsp;";
                    ++i;
                } else {
                    out += ' ';
                }
        }
    }
}

// The twenty controls as the page above declares them.
struct PlainControl {
    enum Kind { Edit, Hidden, CheckBox, Radio, Memo, ListBox, Select, Password } kind;
    std::string name;                  // the request name
    std::string value;                 // default value, radio value or caption
    std::string caption;               // check box and radio caption
    std::vector<std::string> options;  // list options
    int selected = -1;                 // default selection of a list
};

std::vector<PlainControl> plainControls() {
    const std::string owner = kOwner;
    std::vector<PlainControl> c;
    for (int i = 0; i < 8; ++i)
        c.push_back({PlainControl::Edit, "KVEB_" + owner + "_edit" + std::to_string(i),
                     "Value " + std::to_string(i)});
    for (int i = 0; i < 2; ++i)
        c.push_back({PlainControl::Hidden, "KVHB_" + owner + "_hid" + std::to_string(i), "h"});
    for (int i = 0; i < 3; ++i)
        c.push_back({PlainControl::CheckBox, "KVCB_" + owner + "_cb" + std::to_string(i), "",
                     "Caption \xC3\xA9 " + std::to_string(i)});
    c.push_back({PlainControl::Radio, "KVRB_" + owner + "_r", "a", "Option A"});
    c.push_back({PlainControl::Radio, "KVRB_" + owner + "_r", "b", "Option B"});
    c.push_back({PlainControl::Memo, "KVMO_" + owner + "_memo", "Some text\nover lines"});
    c.push_back({PlainControl::ListBox,
                 "KVLB_" + owner + "_lb",
                 "",
                 "",
                 {"One", "Two", "Three", "Four"},
                 1});
    c.push_back({PlainControl::Select,
                 "KVLX_" + owner + "_lx1",
                 "",
                 "",
                 {"Red", "Green", "Blue & <co>"},
                 0});
    c.push_back({PlainControl::Select, "KVLX_" + owner + "_lx2", "", "", {"Yes", "No"}, -1});
    c.push_back({PlainControl::Password, "KVEP_" + owner + "_pw"});
    return c;
}

// The posted value of a name: the first value in the request's parameters.
const std::string* posted(const fwRequestBuffer& params, const std::string& name) {
    const std::vector<std::string>* v = params.getParameterValues(name);
    return v && !v->empty() ? &v->front() : nullptr;
}

bool equalsOnIgnoringCase(const std::string& v) {
    return v.size() == 2 && (v[0] | 0x20) == 'o' && (v[1] | 0x20) == 'n';
}

void renderPlain(const std::vector<PlainControl>& controls, const fwRequestBuffer& params,
                 std::string& out) {
    for (const PlainControl& c : controls) {
        const std::string* v = posted(params, c.name);
        switch (c.kind) {
            case PlainControl::Edit:
            case PlainControl::Hidden:
                out += c.kind == PlainControl::Edit ? "<input type=\"text\" name=\""
                                                    : "<input type=\"hidden\" name=\"";
                out += c.name;
                out += "\" value=\"";
                appendEscaped(out, v ? *v : c.value, true);
                out += c.kind == PlainControl::Edit ? "\" size=\"30\">\n" : "\">\n";
                break;
            case PlainControl::CheckBox:
                out += "<input type=\"checkbox\" name=\"";
                out += c.name;
                out +=
                    v && equalsOnIgnoringCase(*v) ? "\" checked value=\"on\">" : "\" value=\"on\">";
                appendEscaped(out, c.caption, false);
                out += '\n';
                break;
            case PlainControl::Radio:
                out += "<input type=\"radio\" name=\"";
                out += c.name;
                out += "\" value=\"";
                out += c.value;
                out += v && *v == c.value ? "\" checked>" : "\">";
                appendEscaped(out, c.caption, false);
                out += '\n';
                break;
            case PlainControl::Memo:
                out += "<textarea name=\"";
                out += c.name;
                out += "\" cols=\"40\" rows=\"3\" onkeydown=\"\" onkeyup=\"\">";
                appendEscaped(out, v ? *v : c.value, true);  // a text area's text: attribute rule
                out += "</textarea>\n";
                break;
            case PlainControl::ListBox:
            case PlainControl::Select: {
                int selected = c.selected;
                if (v)
                    std::from_chars(v->data(), v->data() + v->size(), selected);
                out += "<select name=\"";
                out += c.name;
                out += c.kind == PlainControl::ListBox ? "\" size=\"4\">" : "\"> ";
                for (size_t i = 0; i < c.options.size(); ++i) {
                    out += static_cast<int>(i) == selected ? " <option selected value=\""
                                                           : " <option value=\"";
                    out += static_cast<char>('0' + i);
                    out += "\">";
                    appendEscaped(out, c.options[i], false);
                    out += "</option>";
                }
                out += " </select>\n";
                break;
            }
            case PlainControl::Password:
                out += "<input type=\"password\" name=\"";
                out += c.name;
                out += "\" size=\"12\">\n";
                break;
        }
    }
}

// perRequest: the request's parameters are parsed on every call, as a request must (the peer
// of the fresh-link row); otherwise once.
void plainRenderer(benchmark::State& state, bool perRequest) {
    Fixture f;
    f.render();
    const std::string expected = f.response.body.text_;
    const fwRequestBuffer params(&f.request);
    const std::vector<PlainControl> controls = plainControls();
    std::string out;
    renderPlain(controls, params, out);
    if (out != expected) {
        state.SkipWithError("the plain renderer's bytes differ from the page's");
        return;
    }
    for (auto _ : state) {
        f.response.body.text_.clear();
        out.clear();
        if (perRequest) {
            const fwRequestBuffer parsed(&f.request);
            renderPlain(controls, parsed, out);
        } else {
            renderPlain(controls, params, out);
        }
        f.link->getCachedWriter().write(out);
        benchmark::DoNotOptimize(f.response.body.text_.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(expected.size()));
}
void BM_PlainRendererSameWork(benchmark::State& state) {
    plainRenderer(state, false);
}
void BM_PlainRendererPerRequest(benchmark::State& state) {
    plainRenderer(state, true);
}
BENCHMARK(BM_PlainRendererPerRequest);
BENCHMARK(BM_PlainRendererSameWork);

// The other peer: the same twenty lines, made once, appended through the same output.
void BM_AppendSameBytesPlainLoop(benchmark::State& state) {
    Fixture f;
    std::vector<std::string> lines;
    for (auto& c : f.page.controls) {
        f.response.body.text_.clear();
        c->generateHtml(*f.link);
        lines.push_back(f.response.body.text_);
    }
    size_t bytes = 0;
    for (auto _ : state) {
        f.response.body.text_.clear();
        fwOutput& out = f.link->getCachedWriter();
        for (const auto& l : lines)
            out.write(l);
        benchmark::DoNotOptimize(f.response.body.text_.data());
        bytes = f.response.body.text_.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_AppendSameBytesPlainLoop);

}  // namespace

BENCHMARK_MAIN();
