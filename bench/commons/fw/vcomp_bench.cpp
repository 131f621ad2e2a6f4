// Rendering a page of twenty controls (text boxes, hidden fields, check boxes, radio buttons,
// a text area, a list box and select lists, half of them with posted values) against
// appending the same twenty lines to the same output in a plain loop.
#include "FakeContainer.h"

#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/vcomp/fwCheckBoxes.h"
#include "commons/fw/vcomp/fwSelectLists.h"
#include "commons/fw/vcomp/fwTextInputs.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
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
    qvtest::FakeRequest request;
    qvtest::FakeResponse response;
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

// The peer: the same twenty lines, made once, appended through the same output.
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
