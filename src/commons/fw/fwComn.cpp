/*
 * Stateless helpers for framework pages, each working only on its arguments and the page registry.
 * The two key functions are a pair: one joins up to four parts with a "$" before each, the other
 * splits such a key into slots. The rest parse integer lists, decide which parameters may be
 * passed on, find page instances and prepare error and header output.
 */
#include "commons/fw/fwComn.h"

#include "commons/Lex3.h"
#include "commons/fw/fwPage.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_ErrorKinds.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"

#include <stdexcept>

namespace qorvel::fw {

namespace qc = commons::qorvelComn;

std::string fwComn::createCompositeKey(const OptString& a, const OptString& b, const OptString& c,
                                       const OptString& d) {
    std::string key;
    // Parts after the first absent one are dropped even if present: "1", absent, "3" gives "$1".
    // An empty part is kept, so "" and "b" give "$$b". A part must not contain "$" itself, or it
    // splits in two when read back.
    for (const OptString* part : {&a, &b, &c, &d}) {
        if (!*part)
            break;
        key += "$";
        key += **part;
    }
    return key;
}

std::array<fwComn::OptString, fwComn::kCompositeKeySlots> fwComn::extractCompositeKey(
    const OptString& key) {
    std::array<OptString, kCompositeKeySlots> slots;
    if (!key)
        return slots;
    commons::Lex3 lex(*key, "$", true);
    std::string first = lex.getToken();
    // A key that does not start with "$" is not composite and goes whole into the first slot.
    if (first != "$") {
        slots[0] = *key;
        return slots;
    }
    // Put back so that the loop sees the "$" before every part, including the first.
    lex.returnToken(first);
    size_t next = 0;
    for (;;) {
        std::string token = lex.getToken();
        if (token.empty())
            break;
        if (token != "$")
            continue;
        std::string part = lex.getToken();
        // Two "$" in a row mean an empty part. The second one opens the next part, so it is
        // returned to the lexer: "$$b" fills the slots with "" and "b".
        if (part == "$") {
            lex.returnToken(part);
            part.clear();
        }
        // Tested before the write, so an eleventh part throws and never writes past the array.
        if (next >= slots.size())
            throw std::out_of_range("fwComn.extractCompositeKey: more than ten parts");
        slots[next++] = part;
    }
    return slots;
}

std::vector<int32_t> fwComn::getIntArrayFromString(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        pieces.push_back(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Only empty pieces at the end are dropped: "1,2,," gives 1 and 2, whereas the gap in "1,,2"
    // stays and is parsed like any other piece.
    while (!pieces.empty() && pieces.back().empty())
        pieces.pop_back();
    // Reached for empty text and for text of commas only; the message then quotes the whole input
    // rather than one piece.
    if (pieces.empty())
        throw qc::NumberFormatError("For input string: \"" + text + "\"");
    std::vector<int32_t> out;
    out.reserve(pieces.size());
    for (const std::string& p : pieces) {
        commons::ByRefInt v;
        if (!qc::tryStrToInt(p, v))
            throw qc::NumberFormatError("For input string: \"" + p + "\"");
        out.push_back(v.value);
    }
    return out;
}

bool fwComn::isFrameworkParamRegeneratable(const std::string& name) {
    return !qc::equalsIgnoreCase(name, "to") && !qc::equalsIgnoreCase(name, "from");
}

// Names without the prefix, and an absent name, pass whatever the value is. "KVCM_x" passes with
// "on" but not with "ON" or an absent value, as both comparisons respect case.
bool fwComn::isFrameworkParamWithValueRegeneratable(const OptString& name, const OptString& value) {
    if (!name || name->size() < 5 || !name->starts_with("KVCM_"))
        return true;
    return value && *value == "on";
}

fwPage* fwComn::getProcObject_UsingLink(fwBrowserLink& link, const std::string& className) {
    fwPage* page = nullptr;
    if (!fwPageRegistry::find(className, page)) {
        // The page shows only a general message; the class name goes to the error report, escaped
        // for the log.
        link.println("Internal Error: Class not found");
        qc::ierr("Internal Error: Class " + qc::escapeForLog(className) +
                 " not found:" + "no page class is registered under that name");
        return nullptr;
    }
    return page;
}

std::string fwComn::getStackTraceAsHtmlString(const std::exception& e) {
    std::string trace = qc::getStackTraceAsString(e);
    std::string out;
    size_t start = 0;
    while (start < trace.size()) {
        size_t nl = trace.find('\n', start);
        if (nl == std::string::npos)
            nl = trace.size();
        std::string_view line(trace.data() + start, nl - start);
        // Stops at the first cause, so only the outermost exception's frames are shown.
        if (line.starts_with("Caused by:"))
            break;
        // Other lines, such as the exception's message, are left out. The four characters cut off
        // are the tab and "at ".
        if (line.starts_with("\tat ")) {
            out += qc::formatForHtml(nullptr, std::string(line.substr(4)));
            out += "<br>";
        }
        // If the last line has no newline, nl is the trace's size, so start moves past the end and
        // the loop finishes.
        start = nl + 1;
    }
    return out;
}

void fwComn::setFrameKiller(ContainerResponse& response) {
    // Browsers that honour this header refuse to show the page inside a frame on a page of another
    // origin.
    response.addHeader("X-FRAME-OPTIONS", "SAMEORIGIN");
}

}  // namespace qorvel::fw
