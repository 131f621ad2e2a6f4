// The component model of the web controls: the base classes, request names (kind prefix +
// owner + "_" + name), the pieces every control writes (void-element end, boolean attributes,
// the validation error tail, captions) and the per-row public ids kept in the session.
//
// A control holds configuration only and is shared by every request and user of its page;
// per-request state lives in the fwBrowserLink, per-user state in the session. Setters are
// for page set-up; everything else may run on many request threads at once.
#pragma once

#include "commons/StringList.h"
#include "commons/fw/fwBrowserLink.h"
#include "commons/fw/fwPageComponent.h"
#include "commons/fw/types/fwCaption.h"
#include "commons/qvThreadSafety.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qorvel::fw {
class fwPage;
}

namespace qorvel::fw::vcomp {

// A row of a per-row control as page code identifies it (a database key, for instance);
// handed back unchanged.
using fwRowKey = std::string;

class fwComponent : public fwPageComponent {
public:
    [[nodiscard]] std::string getFullName() const override { return gFullName; }

    // The owner text of the page family: the page's full class name with every character that
    // cannot stand in a script identifier replaced by "_", so that document.Form1.<name>
    // addresses the field ("a::b::Page" gives "a__b__Page").
    [[nodiscard]] static std::string ownerOfPage(const fwPage& page);

protected:
    fwComponent() = default;
    // gFullName = prefix + owner + "_" + name; gFullNameAttr is its attribute-escaped form.
    void setFullName(std::string_view prefix, const std::string& owner, const std::string& name);

    std::string gFullName;
    std::string gFullNameAttr;
};

// Whether the link's page is well-formed XML: empty tags close with " />" and boolean
// attributes carry a value.
[[nodiscard]] inline bool xmlOf(const fwBrowserLink& link) {
    return link.getPageMarkupType().getRequiresWellFormedXml();
}

class fwVisualComponent : public fwComponent {
public:
    static constexpr const char* gErrorTagPrefix = "<font color=\"#FF0000\">";
    static constexpr const char* gErrorTagSuffix = "</font>";

    // The number in decimal, appended.
    static void appendDecimal(std::string& out, int64_t value);

protected:
    // With well-formed XML: " name=\"name\"", else " name".
    static void appendBooleanAttr(std::string& out, bool xml, std::string_view name);
    // " />" with XML, else ">".
    static void appendTagEnd(std::string& out, bool xml);
    // "document.Form1.<fullName>.value='<value>';document.Form1.submit();", appended.
    static void appendSubmitScript(std::string& out, const std::string& fullName,
                                   std::string_view value);
    // The line break and the error message when the link holds an error for this control.
    void appendErrorTail(std::string& out, const fwBrowserLink& link) const;
    // The caption's text for the session, escaped as page text; nothing for an absent one.
    static void appendCaption(std::string& out, fwBrowserLink& link, const fwCaptionPtr& caption);
    // The calling thread's empty line buffer. One buffer per thread, reused: a page writes
    // many controls, and building each line in fresh storage costs an allocation or more.
    // Valid until the next call on the same thread.
    [[nodiscard]] static std::string& lineBuffer();
    // The line and the line separator in one write.
    void writeLine(fwBrowserLink& link, std::string& line) const;
};

class fwVisualComponentSingle : public fwVisualComponent {
public:
    virtual void generateHtml(fwBrowserLink& link) = 0;
};

// The public-id map of one per-row control in one session: public id → row key. Requests of
// one session may share it at the same time.
class fwMultiValueMap {
public:
    void put(int32_t id, const fwRowKey& key);
    [[nodiscard]] std::optional<fwRowKey> get(int32_t id) const;
    [[nodiscard]] size_t size() const;

private:
    mutable commons::qvMutex gMutex;
    std::unordered_map<int32_t, fwRowKey> gMap QV_GUARDED_BY(gMutex);
};

// What a per-row control remembers for the rest of one request, so that its later rows skip
// the session: the map its first row stored, and the session values it read or set.
struct fwMultiRequestState {
    std::shared_ptr<fwMultiValueMap> gMap;
    std::optional<bool> gDisabled;
    std::optional<std::string> gLocalCaption;
};

class fwVisualComponentMulti : public fwVisualComponent {
public:
    virtual void generateHtml(fwBrowserLink& link, const fwRowKey& rowKey) = 0;
    // The session attribute of the map: getFullName() + "_MVALUES".
    [[nodiscard]] std::string getSessionMapKey() const { return gFullName + "_MVALUES"; }

protected:
    [[nodiscard]] virtual int32_t generatePublicIDForObjectID(fwBrowserLink& link,
                                                              const fwRowKey& rowKey);
    [[nodiscard]] virtual std::optional<fwRowKey> getObjectIDForPublicID(fwBrowserLink& link,
                                                                         int32_t id);
    [[nodiscard]] virtual std::optional<fwRowKey> getObjectIDForPublicID(
        fwBrowserLink& link, const std::optional<std::string>& text);
    [[nodiscard]] virtual std::vector<std::optional<fwRowKey>> getObjectIDListForPublicIDList(
        fwBrowserLink& link, const commons::StringList& ids);

    // This control's state in this request's link; created empty at the first call.
    [[nodiscard]] fwMultiRequestState& requestState(fwBrowserLink& link) const;

private:
    [[nodiscard]] std::shared_ptr<fwMultiValueMap> sessionMap(const fwBrowserLink& link) const;
};

// Per-row controls whose every row is a form field named getFullName() + "_V" + public id.
class fwVisualComponentMultiNamed : public fwVisualComponentMulti {
public:
    [[nodiscard]] bool isMultiNamedComponent() const override { return true; }
};

class fwContainerComponent : public fwComponent {
public:
    [[nodiscard]] bool isContainerComponent() const override { return true; }
    void onRegisterComponents(fwLinkComponentGeneratedParamHolder& holder) const override = 0;
};

// The one source of public ids of the process: 1, 2, ... wrapping at the 32-bit limit.
// Any thread.
class fwInternalCommonPublicIDGenerator {
public:
    [[nodiscard]] static fwInternalCommonPublicIDGenerator& getObj();
    [[nodiscard]] virtual int32_t getNextID();
    virtual ~fwInternalCommonPublicIDGenerator() = default;

private:
    // The last id handed out, as the unsigned form of the 32-bit signed id. Atomic rather than
    // locked: every row of every page in the process takes an id, and a lock here queues all
    // request threads.
    std::atomic<uint32_t> gLastGivenID{0};
};

// Table definition records: plain values for page code.
struct fwTableColDefn {
    fwTableColDefn(int32_t width, bool widthIsPercentage, std::string title)
        : gWidth(width), gTitle(std::move(title)), gWidthTypeIsPercentage(widthIsPercentage) {}
    int32_t gWidth;
    std::string gTitle;
    bool gWidthTypeIsPercentage;
};

struct fwTableDefnCol {
    fwTableDefnCol(int32_t width, std::string title)
        : gColWidth(width), gColTitle(std::move(title)) {}
    int32_t gColWidth;
    std::string gColTitle;
};

struct fwTableDefn3Col {
    fwTableDefn3Col(int32_t w1, std::string t1, int32_t w2, std::string t2, int32_t w3,
                    std::string t3)
        : gCol1Width(w1),
          gCol1Title(std::move(t1)),
          gCol2Width(w2),
          gCol2Title(std::move(t2)),
          gCol3Width(w3),
          gCol3Title(std::move(t3)) {}
    int32_t gCol1Width;
    std::string gCol1Title;
    int32_t gCol2Width;
    std::string gCol2Title;
    int32_t gCol3Width;
    std::string gCol3Title;
};

class fwTable {};
class fwTable1Col {};

// A decimal 32-bit integer (optional sign and digits, nothing else), or absent.
[[nodiscard]] std::optional<int32_t> parseDecimalInt32(const std::optional<std::string>& text);

}  // namespace qorvel::fw::vcomp
