/*
 * Names the controls, appends the markup pieces they share, and translates between row keys and
 * the public ids sent to the browser. While a page is written, generatePublicIDForObjectID draws
 * an id from the process-wide counter and records it with its row key in a map held by the
 * session. A later request sends the id back, and getObjectIDForPublicID looks it up in the map
 * the session holds then. The first row of a rendering puts a new map in place of the previous
 * one, so ids from an earlier rendering stop resolving. Map access is locked because requests of
 * one session can overlap.
 */
#include "commons/fw/vcomp/fwComponent.h"

#include "commons/ByRefInt.h"
#include "commons/fw/fwPage.h"
#include "commons/fw/vlanguage/fwVLanguageComn.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Values.h"
#include "commons/qvLifetime.h"

#include <boost/core/demangle.hpp>

#include <charconv>
#include <cstdio>
#include <typeinfo>

namespace qorvel::fw::vcomp {

namespace qc = commons::qorvelComn;

std::string fwComponent::ownerOfPage(const fwPage& page) {
    std::string owner = page.getFullClassName();
    // The test is on bytes, so a character outside ASCII becomes one underscore for each of its
    // bytes.
    for (char& c : owner) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '$';
        if (!ok)
            c = '_';
    }
    return owner;
}

void fwComponent::setFullName(std::string_view prefix, const std::string& owner,
                              const std::string& name) {
    gFullName.assign(prefix);
    gFullName += owner;
    gFullName += '_';
    gFullName += name;
    // Derived from gFullName, so it has to be recomputed whenever the name changes.
    gFullNameAttr = qc::formatForHtmlAttribute(gFullName);
}

void fwVisualComponent::appendBooleanAttr(std::string& out, bool xml, std::string_view name) {
    out += ' ';
    out += name;
    if (xml) {
        out += "=\"";
        out += name;
        out += '"';
    }
}

void fwVisualComponent::appendTagEnd(std::string& out, bool xml) {
    out += xml ? " />" : ">";
}

// Both texts are appended unchanged, value between single quotes, so the caller must pass text
// that already fits inside a script string.
void fwVisualComponent::appendSubmitScript(std::string& out, const std::string& fullName,
                                           std::string_view value) {
    out += "document.Form1.";
    out += fullName;
    out += ".value='";
    out += value;
    out += "';document.Form1.submit();";
}

void fwVisualComponent::appendDecimal(std::string& out, int64_t value) {
    // The longest 64-bit value, the lowest negative one, takes 20 characters, so the conversion
    // cannot run out of room and its error code needs no check.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void fwVisualComponent::appendErrorTail(std::string& out, const fwBrowserLink& link) const {
    const fwValidationError* e = link.getErrorObjectForComponent(this);
    if (!e)
        return;
    out += xmlOf(link) ? "<br />" : "<br>";
    out += gErrorTagPrefix;
    qc::appendHtml(out, &link, e->gErrorMessage);
    out += gErrorTagSuffix;
}

void fwVisualComponent::appendCaption(std::string& out, fwBrowserLink& link,
                                      const fwCaptionPtr& caption) {
    std::optional<std::string> text =
        vlanguage::fwVLanguageComn::translateTextForLanguage(link, caption.get());
    if (text)
        qc::appendHtml(out, &link, *text);
}

std::string& fwVisualComponent::lineBuffer() {
    thread_local std::string buffer;
    // A very long line (a huge text area) is not kept for the thread's lifetime.
    if (buffer.capacity() > 65536)
        std::string().swap(buffer);
    // clear() keeps the storage for the next line, whereas the swap above gives it back.
    buffer.clear();
    return buffer;
}

void fwVisualComponent::writeLine(fwBrowserLink& link, std::string& line) const {
    line += '\n';
    link.getCachedWriter().write(line);
}

// ---- public ids

void fwMultiValueMap::put(int32_t id, const fwRowKey& key) {
    commons::qvLockGuard lock(gMutex);
    gMap[id] = key;
}

// Returns a copy taken under the lock, so the caller holds no reference into the map while another
// request adds rows.
std::optional<fwRowKey> fwMultiValueMap::get(int32_t id) const {
    commons::qvLockGuard lock(gMutex);
    auto it = gMap.find(id);
    if (it == gMap.end())
        return std::nullopt;
    return it->second;
}

size_t fwMultiValueMap::size() const {
    commons::qvLockGuard lock(gMutex);
    return gMap.size();
}

std::shared_ptr<fwMultiValueMap> fwVisualComponentMulti::sessionMap(
    const fwBrowserLink& link) const {
    std::any v = link.getSessionAttribute(getSessionMapKey());
    // The pointer form of any_cast gives null for an absent attribute or another type instead of
    // throwing. The type named here must match exactly what generatePublicIDForObjectID stores.
    if (auto* p = std::any_cast<std::shared_ptr<fwMultiValueMap>>(&v))
        return *p;
    return nullptr;
}

int32_t fwVisualComponentMulti::generatePublicIDForObjectID(fwBrowserLink& link,
                                                            const fwRowKey& rowKey) {
    // The first row of this request stores a new map in the session; later rows add to the
    // request's own map without a session lookup, and a concurrent request of the same session
    // that replaces the attribute cannot mix its rows into this request's map.
    std::shared_ptr<fwMultiValueMap>& map = requestState(link).gMap;
    if (!map) {
        map = std::make_shared<fwMultiValueMap>();
        // The session receives the shared pointer while the map is still empty; rows put in later
        // are visible through it without storing the attribute again.
        link.setSessionAttribute(getSessionMapKey(), map);
    }
    const int32_t id = fwInternalCommonPublicIDGenerator::getObj().getNextID();
    map->put(id, rowKey);
    return id;
}

fwMultiRequestState& fwVisualComponentMulti::requestState(fwBrowserLink& link) const {
    // A reference to the link's own slot, so filling it here is what makes the state last for
    // later rows. The cast below relies on this control's slot holding no other type.
    std::shared_ptr<void>& slot = link.componentRequestState(this);
    if (!slot)
        slot = std::make_shared<fwMultiRequestState>();
    return *static_cast<fwMultiRequestState*>(slot.get());
}

std::optional<fwRowKey> fwVisualComponentMulti::getObjectIDForPublicID(fwBrowserLink& link,
                                                                       int32_t id) {
    auto map = sessionMap(link);
    return map ? map->get(id) : std::nullopt;
}

// Absent or blank text gives no row quietly, as when nothing was clicked; text that is not a
// number is also logged.
std::optional<fwRowKey> fwVisualComponentMulti::getObjectIDForPublicID(
    fwBrowserLink& link, const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    size_t b = 0, e = text->size();
    // The unsigned comparison keeps bytes above 127, which a signed char would treat as negative
    // and trim away.
    while (b < e && static_cast<unsigned char>((*text)[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>((*text)[e - 1]) <= 32)
        --e;
    if (b == e)
        return std::nullopt;
    std::string trimmed = text->substr(b, e - b);
    std::optional<int32_t> id = parseDecimalInt32(trimmed);
    if (!id) {
        // The text can come straight from a request, so control characters must not reach the log
        // as they are.
        const std::string logged = qc::escapeForLog(trimmed);
        qc::ierr("Invalid public value " + logged + " in object " +
                 boost::core::demangle(typeid(*this).name()));
        std::fprintf(stderr, "NumberFormatException: For input string: \"%s\"\n", logged.c_str());
        return std::nullopt;
    }
    return getObjectIDForPublicID(link, *id);
}

// The result has one entry per id in the same order; an id that does not resolve leaves an empty
// entry, so positions still match the input.
std::vector<std::optional<fwRowKey>> fwVisualComponentMulti::getObjectIDListForPublicIDList(
    fwBrowserLink& link, const commons::StringList& ids) {
    std::vector<std::optional<fwRowKey>> out;
    out.reserve(static_cast<size_t>(ids.count()));
    for (int32_t i = 0; i < ids.count(); ++i)
        out.push_back(getObjectIDForPublicID(link, std::optional<std::string>(ids.item(i))));
    return out;
}

fwInternalCommonPublicIDGenerator& fwInternalCommonPublicIDGenerator::getObj() {
    return commons::qvSingleton<fwInternalCommonPublicIDGenerator>();
}

// fetch_add returns the value before the addition, hence the second + 1: the first call gives 1.
// Relaxed order is enough because just the uniqueness of the number matters and no other data is
// published through it.
int32_t fwInternalCommonPublicIDGenerator::getNextID() {
    // Wraps to the lowest value after the highest, as a 32-bit counter does: unsigned addition
    // wraps, and the id is its two's-complement reading.
    return static_cast<int32_t>(gLastGivenID.fetch_add(1u, std::memory_order_relaxed) + 1u);
}

std::optional<int32_t> parseDecimalInt32(const std::optional<std::string>& text) {
    commons::ByRefInt v;
    if (!text || !qc::tryStrToInt(*text, v))
        return std::nullopt;
    return v.value;
}

}  // namespace qorvel::fw::vcomp
