// formatForHtml and formatForHtmlAttribute over 1 MB of mixed ASCII and Arabic text, against
// a plain loop that escapes through a table of replacement texts.
#include "commons/qorvelComn_Values.h"

#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <string>

namespace qc = qorvel::commons::qorvelComn;

namespace {

// Built on first use and then shared by all four benchmarks. One round is 46 ASCII bytes plus
// twice 26 bytes of Arabic, 98 in total. Whole rounds are added until 1,048,576 bytes are reached,
// which takes 10,700 rounds or 1,048,600 bytes, so no character is cut at the end.
const std::string& sampleText() {
    static const std::string text = [] {
        const std::string ascii = "Order <42> & \"friends\" paid 10/12,  ok\tdone.\r\n";
        const std::string arabic =
            "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 "
            "\xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85 ";
        std::string s;
        while (s.size() < (1u << 20))
            s += ascii + arabic + arabic;
        return s;
    }();
    return text;
}

// The reference: one table lookup per ASCII byte, a numeric reference per other character.
std::string tableLoop(const std::string& s, const std::array<const char*, 128>& table) {
    std::string out;
    // Only a starting size: a 98-byte round reserves 196 bytes but grows to 259 with the page
    // table, so the string still reallocates.
    out.reserve(s.size() * 2);
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            // A null entry means the byte is copied as it is, while an empty text drops it, as the
            // page table does with '\r'.
            if (const char* r = table[c]) {
                out += r;
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        char32_t cp;
        // Lead bytes below 0xE0 are taken as two-byte characters and the rest as three-byte ones,
        // so the text must be valid UTF-8 without four-byte characters. D9 85 gives (0x19 << 6) |
        // 0x05 = 0x645, written as decimal 1605.
        if (c < 0xE0) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            i += 2;
        } else {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            i += 3;
        }
        char buf[16];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(cp));
        out += "&#";
        // to_chars adds no terminating null, so the length comes from r.ptr.
        out.append(buf, r.ptr);
        out += ';';
    }
    return out;
}

// The empty braces set the other entries to null, which tableLoop reads as "copy unchanged".
std::array<const char*, 128> pageTable() {
    std::array<const char*, 128> t{};
    t['&'] = "&amp;";
    t['<'] = "&lt;";
    t['>'] = "&gt;";
    t['\t'] = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
    t['\r'] = "";
    t['\n'] = "<br>";
    return t;
}

// Quotes and the slash are replaced here, while tab and line breaks pass through, unlike in the
// page table.
std::array<const char*, 128> attributeTable() {
    std::array<const char*, 128> t{};
    t['&'] = "&amp;";
    t['<'] = "&lt;";
    t['>'] = "&gt;";
    t['"'] = "&quot;";
    t['\''] = "&#x27;";
    t['/'] = "&#x2F;";
    return t;
}

void BM_formatForHtml(benchmark::State& state) {
    // The copy into the optional is made before the loop, so it is not timed.
    const qc::OptString text = sampleText();
    for (auto _ : state)
        benchmark::DoNotOptimize(qc::formatForHtml(nullptr, text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void BM_tableLoop_page(benchmark::State& state) {
    const auto table = pageTable();
    for (auto _ : state)
        benchmark::DoNotOptimize(tableLoop(sampleText(), table));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sampleText().size()));
}

void BM_formatForHtmlAttribute(benchmark::State& state) {
    const qc::OptString text = sampleText();
    for (auto _ : state)
        benchmark::DoNotOptimize(qc::formatForHtmlAttribute(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void BM_tableLoop_attribute(benchmark::State& state) {
    const auto table = attributeTable();
    for (auto _ : state)
        benchmark::DoNotOptimize(tableLoop(sampleText(), table));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sampleText().size()));
}

}  // namespace

BENCHMARK(BM_formatForHtml)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tableLoop_page)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_formatForHtmlAttribute)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tableLoop_attribute)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
