// A list page of 25,000 rows shown on one page by the pager (rows handed out by the pager
// instance, one line per row made in the instance's row text, then the pager bar) against
// appending the same lines to the same output in a plain loop. Both make a new request context
// per page, as a request does.
#include "support/FakeContainer.h"

#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/pager2/fwPager.h"
#include "commons/fw/pager2/fwRowText.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qorvel::fw;
using qorvel::fw::pager2::fwPager_IndexBased;
using qorvel::fw::pager2::fwRowText;

constexpr int32_t kRows = 25000;
const char* kOwner = "norvane__bench__ListPage";

std::string rowLine(int32_t i) {
    return "<tr><td>" + std::to_string(i) + "</td><td>Item " + std::to_string(i) +
           "</td><td>example row text</td></tr>";
}

struct Fixture {
    norvane::testsupport::FakeRequest request;
    norvane::testsupport::FakeResponse response;
    fwPager_IndexBased pager{kOwner, "list", {25000, 10, -1}};

    // Page code as a list page writes it: the rows through a row text.
    static void writeRow(fwRowText& row, int32_t i) {
        row.row("<tr><td>", i, "</td><td>Item ", i, "</td><td>example row text</td></tr>");
    }
    // The same row through a reused std::string line.
    static void writeRowStringLine(fwOutput& out, std::string& line, int32_t i) {
        char number[16];
        const auto end = std::to_chars(number, number + sizeof number, i).ptr;
        const std::string_view n(number, static_cast<size_t>(end - number));
        line.assign("<tr><td>");
        line.append(n);
        line.append("</td><td>Item ");
        line.append(n);
        line.append("</td><td>example row text</td></tr>\n");
        out.write(line);
    }
    void page() {
        fwBrowserLink link(&request, &response, false, "ListPage");
        auto inst = pager.begin(link, kRows);
        fwRowText& row = inst->rowText();
        while (inst->hasNext())
            writeRow(row, inst->index());
        inst->end();
    }
    void pageStringLine() {
        fwBrowserLink link(&request, &response, false, "ListPage");
        auto inst = pager.begin(link, kRows);
        fwOutput& out = link.getCachedWriter();
        std::string line;
        while (inst->hasNext())
            writeRowStringLine(out, line, inst->index());
        inst->end();
    }
};

void BM_PagerPage25000Rows(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.response.body.text_.clear();
        f.page();
        benchmark::DoNotOptimize(f.response.body.text_.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(f.response.body.text_.size()));
}
BENCHMARK(BM_PagerPage25000Rows)->Unit(benchmark::kMicrosecond);

// The same page with its rows made in a std::string line: the row text's share of the page.
void BM_PagerPage25000RowsStringLine(benchmark::State& state) {
    Fixture f;
    f.page();
    const std::string whole = f.response.body.text_;
    for (auto _ : state) {
        f.response.body.text_.clear();
        f.pageStringLine();
        benchmark::DoNotOptimize(f.response.body.text_.data());
    }
    if (f.response.body.text_ != whole)
        state.SkipWithError("the string line wrote other bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(whole.size()));
}
BENCHMARK(BM_PagerPage25000RowsStringLine)->Unit(benchmark::kMicrosecond);

// The peer: the rows' lines and the pager bar, made once, appended through the same output.
void BM_AppendSameBytesPlainLoop(benchmark::State& state) {
    Fixture f;
    f.page();
    const std::string whole = f.response.body.text_;
    std::vector<std::string> lines;
    size_t bytes = 0;
    for (int32_t i = 0; i < kRows; ++i) {
        lines.push_back(rowLine(i) + "\n");
        bytes += lines.back().size();
    }
    const std::string bar = whole.substr(bytes);
    for (auto _ : state) {
        f.response.body.text_.clear();
        fwBrowserLink link(&f.request, &f.response, false, "ListPage");
        fwOutput& out = link.getCachedWriter();
        for (const auto& l : lines)
            out.write(l);
        out.write(bar);
        benchmark::DoNotOptimize(f.response.body.text_.data());
    }
    if (f.response.body.text_ != whole)
        state.SkipWithError("the peer wrote other bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(whole.size()));
}
BENCHMARK(BM_AppendSameBytesPlainLoop)->Unit(benchmark::kMicrosecond);

// A second peer: the same rows formatted in a plain loop, without the pager, and the bar's
// bytes appended; the difference to the pager page is the pager's own cost.
void BM_SameRowsWithoutPager(benchmark::State& state) {
    Fixture f;
    f.page();
    const std::string whole = f.response.body.text_;
    size_t rowBytes = 0;
    for (int32_t i = 0; i < kRows; ++i)
        rowBytes += rowLine(i).size() + 1;
    const std::string bar = whole.substr(rowBytes);
    for (auto _ : state) {
        f.response.body.text_.clear();
        fwBrowserLink link(&f.request, &f.response, false, "ListPage");
        fwOutput& out = link.getCachedWriter();
        {
            fwRowText row(out);
            for (int32_t i = 0; i < kRows; ++i)
                Fixture::writeRow(row, i);
        }
        out.write(bar);
        benchmark::DoNotOptimize(f.response.body.text_.data());
    }
    if (f.response.body.text_ != whole)
        state.SkipWithError("the peer wrote other bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(whole.size()));
}
BENCHMARK(BM_SameRowsWithoutPager)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
