// Page-text escaping and parameter lookups of the framework:
// - formatForHtml on 1 MiB of mixed text beside a plain table-driven escape loop with the
//   same output;
// - the request buffer with 10,000 and 100,000 posted fields, each looked up once.
#include "commons/fw/fwOrderedFormParser.h"
#include "commons/fw/fwRequestBuffer.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"

#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace {

namespace qc = qorvel::commons::qorvelComn;

// Repeats the six pieces (72 bytes a round) up to the wanted size, cuts there and drops a
// multi-byte character at the end, so no broken UTF-8 is left. The result can therefore be a few
// bytes shorter than asked.
std::string mixedText(size_t bytes) {
    static const char* pieces[] = {"plain words and more ", "a < b && c > d ", "caf\xC3\xA9 ",
                                   "line\r\nnext\n",        "tab\there  two ", "\xF0\x9F\x98\x80 "};
    std::string s;
    for (size_t i = 0; s.size() < bytes; ++i)
        s += pieces[i % 6];
    s.resize(bytes);
    // Continuation bytes (0x80 to 0xBF) go first, then the lead byte they belonged to. For 1 << 20
    // bytes the cut falls 40 bytes into a round, between the two bytes of the accented e; only
    // 0xC3 is left of it and is removed, giving 1,048,575 bytes.
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80)
        s.pop_back();
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0)
        s.pop_back();
    return s;
}

// The peer: one table of replacements for the ASCII bytes, numeric references above 127.
std::string tableEscape(const std::string& text) {
    // Built once, on the first call. A null entry means that the byte is copied unchanged; the c <
    // 128 test below keeps the index in range.
    static const auto table = [] {
        std::array<const char*, 128> t{};
        t['&'] = "&amp;";
        t['<'] = "&lt;";
        t['>'] = "&gt;";
        t['\t'] = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
        return t;
    }();
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 128) {
            if (c == '\r' || c == '\n') {
                out += "<br>";
                // A CR LF pair is consumed as one break, while a lone CR or LF also gives one.
                i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            } else if (c == ' ' && i + 1 < text.size() && text[i + 1] == ' ') {
                // Blanks are taken in pairs from the left, so three in a row become two "&nbsp;"
                // and one plain blank.
                out += "&nbsp;&nbsp;";
                i += 2;
            } else {
                if (table[c])
                    out += table[c];
                else
                    out.push_back(static_cast<char>(c));
                ++i;
            }
            continue;
        }
        // This branch has no step of its own: it relies on utf8Next to move i past the character.
        char32_t cp = qc::utf8Next(text, i);
        auto ref = [&out](unsigned v) {
            out += "&#";
            out += std::to_string(v);
            out += ';';
        };
        // Characters above U+FFFF are written as two references, one per UTF-16 surrogate. U+1F600
        // leaves 0xF600, whose upper part 0x3D gives 0xD83D and lower ten bits 0x200 give 0xDE00,
        // so the output is "&#55357;&#56832;".
        if (cp >= 0x10000) {
            cp -= 0x10000;
            ref(0xD800 + (cp >> 10));
            ref(0xDC00 + (cp & 0x3FF));
        } else {
            ref(cp);
        }
    }
    return out;
}

void BM_formatForHtml_1MiB(benchmark::State& state) {
    const std::string text = mixedText(1 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(qc::formatForHtml(nullptr, text));
    // Counts input bytes, not the longer escaped output, so the rates of the two escaping
    // benchmarks compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_formatForHtml_1MiB)->Unit(benchmark::kMillisecond);

void BM_TableEscapeLoop_1MiB(benchmark::State& state) {
    const std::string text = mixedText(1 << 20);
    // Checked ahead of the timing, as the comparison only means something for equal output. After
    // SkipWithError the loop below runs no iterations.
    if (tableEscape(text) != qc::formatForHtml(nullptr, text))
        state.SkipWithError("the peer's output differs");
    for (auto _ : state)
        benchmark::DoNotOptimize(tableEscape(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_TableEscapeLoop_1MiB)->Unit(benchmark::kMillisecond);

// The parsed fields as a container request lists them.
class ParsedRequest : public qorvel::fw::ContainerRequest {
public:
    // Groups repeated names: a=1, b=2, a=3 gives the names a, b and the values 1, 3 under a. The
    // separate name list keeps the order of first appearance, which the unordered map does not.
    explicit ParsedRequest(const std::vector<qorvel::fw::fwFormField>& fields) {
        for (const auto& [name, value] : fields) {
            auto [it, added] = values.try_emplace(name);
            if (added)
                names.push_back(name);
            it->second.push_back(value);
        }
    }
    // Session, headers and cookies are all reported as absent, so only the parameters carry data.
    std::shared_ptr<qorvel::fw::ContainerSession> getSession(bool) override { return nullptr; }
    std::string getRemoteAddr() override { return {}; }
    std::optional<std::string> getHeader(const std::string&) override { return {}; }
    std::optional<std::string> getScheme() override { return {}; }
    std::optional<std::vector<qorvel::fw::ContainerCookie>> getCookies() override { return {}; }
    std::optional<std::vector<std::string>> getParameterNames() override { return names; }
    std::optional<std::vector<std::string>> getParameterValues(const std::string& n) override {
        // at() throws std::out_of_range for a name that was not posted, so ask only for names that
        // getParameterNames lists.
        return values.at(n);
    }
    std::vector<std::string> names;
    std::unordered_map<std::string, std::vector<std::string>> values;
};

// Copying a request of n posted fields into the buffer and looking every name up once.
void BM_RequestBuffer_PostedFields(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::string body;
    for (int i = 0; i < n; ++i) {
        // No separator before the first field: n = 2 gives "KVEB_Page_f0=v&KVEB_Page_f1=v".
        if (i)
            body += '&';
        body += "KVEB_Page_f";
        body += std::to_string(i);
        body += "=v";
    }
    std::vector<qorvel::fw::fwFormField> fields;
    qorvel::fw::fwOrderedFormParser::parse(body, fields);
    ParsedRequest request(fields);
    for (auto _ : state) {
        // Made anew in each iteration, so building and destroying the buffer are timed along with
        // the n lookups. Parsing the body stays outside.
        qorvel::fw::fwRequestBuffer buffer(&request);
        for (auto& f : fields)
            benchmark::DoNotOptimize(buffer.getParameter(f.first));
    }
    // Gives Complexity() the n against which it fits the growth of the measured times.
    state.SetComplexityN(n);
}
// The peer: the same names copied into a plain std::unordered_set and looked up once each;
// shows what the machine's memory does to the same work at both sizes.
void BM_PlainHashSet_PostedFields(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back("KVEB_Page_f" + std::to_string(i));
    for (auto _ : state) {
        std::vector<std::string> copy = names;
        // The set makes its own strings from the copy, so each name is copied twice per iteration.
        std::unordered_set<std::string> set(copy.begin(), copy.end());
        for (const auto& name : names)
            benchmark::DoNotOptimize(set.count(name));
    }
    state.SetComplexityN(n);
}
// The same four sizes as for the request buffer, so the two can be compared row by row and by
// fitted growth.
BENCHMARK(BM_PlainHashSet_PostedFields)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_RequestBuffer_PostedFields)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
