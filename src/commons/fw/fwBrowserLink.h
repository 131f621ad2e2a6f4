// The per-request context of the web framework: built from the container's request and
// response before a page runs, handed to every page operation, control and page-state holder.
// It holds a snapshot of the request (parameters, session, client address, headers, scheme,
// cookies), the page's output channel (the container's writer, or an in-memory buffer when
// detached for a background thread), and the bookkeeping of what the page generated.
//
// Ownership: the link owns its lists, holders and buffer; it refers to the container's request
// and response (which must outlive it while it is not detached) and shares the session.
// Threads: one at a time: the container thread while building, then that thread or a runner
// thread; it takes no lock of its own.
#pragma once

#include "commons/StringList.h"
#include "commons/fw/fwContainer.h"
#include "commons/fw/fwLinkSettedParameterHolder.h"
#include "commons/fw/fwRequestBuffer.h"
#include "commons/fw/fwValidation.h"
#include "commons/fw/types/EnPageMarkupType.h"

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qorvel::fw {

class fwPage;

// What the link needs of a progress tracker and of the runner that executes the request.
class fwLinkProgressTracker {
public:
    virtual ~fwLinkProgressTracker() = default;
    virtual void inc() = 0;
    virtual void finish() = 0;
};

class fwLinkRunner {
public:
    virtual ~fwLinkRunner() = default;
    // The current tracker or null; owned by the runner.
    virtual fwLinkProgressTracker* getProgressTracker() = 0;
    virtual fwLinkProgressTracker* startProgressTracking(int32_t total) = 0;
};

class fwBrowserLink {
public:
    static constexpr const char* PAGE_MARKUP_TYPE_ATTR = "FW_PAGEMARKUPTYPE";

    // request is always read (parameters, session, headers); with detached neither it nor the
    // response is kept, and output goes to the in-memory buffer.
    fwBrowserLink(ContainerRequest* request, ContainerResponse* response, bool detached,
                  std::string pageName);
    ~fwBrowserLink();
    fwBrowserLink(const fwBrowserLink&) = delete;
    fwBrowserLink& operator=(const fwBrowserLink&) = delete;

    bool gIsPost = false;
    std::unique_ptr<commons::StringList> gPageCommonGeneratedComponentsSL;
    int32_t gQueryPager_NoOfLinesGenerated = 0;
    int32_t gQueryPager_NoOfLinesPerPage = 0;
    int32_t gQueryPager_NoOfPages = 0;
    int32_t gQueryPager_CurrentPageNo = 0;

    // ---- request snapshot
    [[nodiscard]] ContainerRequest* getRealHttpRequest() const { return gRealHttpRequest; }
    [[nodiscard]] ContainerResponse* getRealHttpResponse() const { return gResponse; }
    [[nodiscard]] const std::shared_ptr<ContainerSession>& getSession() const { return gSession; }
    [[nodiscard]] const std::string& getRemoteAddr() const { return gRemoteAddr; }
    [[nodiscard]] const std::optional<std::string>& getHeader_UserAgent() const {
        return gHeader_UserAgent;
    }
    [[nodiscard]] const std::string& getHostFromHeader() const { return gHostFromHeader; }
    [[nodiscard]] const std::string& getScheme() const { return gScheme; }
    [[nodiscard]] const std::string& getPageName() const { return gPageName; }
    [[nodiscard]] const fwRequestBuffer& getRequestBuffer() const { return gRequestBuffer; }
    // The Host header cut before its first ':'.
    [[nodiscard]] std::string getUserEnteredOnlyDomainName() const;
    // The first cookie of exactly that name; null when none.
    [[nodiscard]] const ContainerCookie* getCookie(const std::string& name) const;
    [[nodiscard]] std::optional<std::string> getCookieValue(const std::string& name) const;

    // ---- session
    [[nodiscard]] std::any getSessionAttribute(const std::string& name) const;
    void setSessionAttribute(const std::string& name, std::any value);
    [[nodiscard]] static const EnPageMarkupType& internalgetPageMarkupTypeFromSession(
        ContainerSession* session);
    [[nodiscard]] const EnPageMarkupType& getPageMarkupType() const { return *gPageMarkupType; }
    void setPageMarkupTypeForSession(const EnPageMarkupType& type);

    // ---- link parameters
    [[nodiscard]] std::optional<std::string> getLinkParameter(const std::string& name) const;
    void setLinkParameter(const std::string& name, std::optional<std::string> value);
    [[nodiscard]] commons::StringList getLinkParametersForNamedMulti(const std::string& name) const;
    [[nodiscard]] commons::StringList getUngeneratedParams(const fwPage& page);

    // ---- component registration
    void registerComponentGenerateForParam(const std::string& fullName);
    void registerComponentGenerateForParamMultiNamed(const std::string& fullName);
    void setComponentPageCommonGenerated(const std::optional<std::string>& name);
    [[nodiscard]] bool isComponentPageCommonGenerated(const std::string& name) const;
    bool isMultiComponentGenerated_AlsoRegisterGenerate(const void* component);
    // What a control keeps for the rest of this request under its own identity (so that its
    // later rows need not look the session up again); empty until the control sets it.
    [[nodiscard]] std::shared_ptr<void>& componentRequestState(const void* component);

    // ---- output
    // The response's writer, or the buffered writer of the in-memory buffer when detached
    // (text reaches the buffer when it is flushed). A failure of the container propagates.
    fwOutput& getCachedWriter();
    fwOutput& getOutputStream();
    [[nodiscard]] const std::string& getCachedOutputBuffer() const { return gCachedOutputBuffer; }
    void printCachedOutputToResponse(ContainerResponse& response);
    void setContentType(const std::string& type);
    void setCharacterEncoding(const std::string& encoding);
    [[nodiscard]] const std::optional<std::string>& getSpecifiedContentType() const {
        return gContentType;
    }
    [[nodiscard]] const std::optional<std::string>& getSpecifiedCharacterEncoding() const {
        return gCharacterEncoding;
    }
    void print(std::string_view text);
    void println(std::string_view text);
    void println(const commons::StringList& list);

    // ---- end of page
    void addEndHtml(const std::optional<std::string>& html);
    void printPendingEndHtml();
    void registerComponentForOnLoadClearing(const std::optional<std::string>& fullName,
                                            const std::optional<std::string>& value);
    void printOnLoadFunction();
    void addJavascriptToPendingEndForSetAll(const std::string& componentFullName,
                                            const std::optional<std::string>& statement);
    void addJavascriptToPendingEndForClearAll(const std::string& componentFullName,
                                              const std::optional<std::string>& statement);
    fwPendingEndForComponent& findOrAddPendingEndObjectForComponent(
        const std::string& componentFullName);
    [[nodiscard]] fwPendingEndForComponent* findPendingEndObjectForComponent(
        const std::string& componentFullName);
    void printSetAndClearAllFns(const fwPendingEndForComponent& record);
    void printSetAndClearAllFnsForAllComponents();

    // ---- validation errors
    void registerError(const fwPageComponent* component, std::string message) {
        gErrorList.registerError(component, std::move(message));
    }
    [[nodiscard]] const fwValidationError* getErrorObjectForComponent(
        const fwPageComponent* component) const {
        return gErrorList.getErrorObjectForComponent(component);
    }
    [[nodiscard]] bool validationErrorsPresent() const {
        return gErrorList.validationErrorsPresent();
    }

    // ---- progress
    void setRunnerPointer(fwLinkRunner* runner) { gRunner = runner; }
    fwLinkProgressTracker* getProgressTracker();
    fwLinkProgressTracker* startProgressTracking(int32_t total);
    void progressInc();
    void progressFinish();

    // ---- debugging
    void debugMessage(std::string_view text);
    void debugDump();
    [[nodiscard]] std::string debugGetAllParams() const;

private:
    class BufferedWriter;

    ContainerRequest* gRealHttpRequest = nullptr;
    fwRequestBuffer gRequestBuffer;
    ContainerResponse* gResponse = nullptr;
    fwValidationErrorList gErrorList;
    fwOutput* gCachedPrintWriter = nullptr;
    std::unique_ptr<BufferedWriter> gBufferedWriter;
    fwLinkComponentGeneratedParamHolder gComponentGeneratedParamsHolder;
    std::unique_ptr<fwLinkSettedParameterHolder> gSetParamHolder;
    std::shared_ptr<ContainerSession> gSession;
    std::string gRemoteAddr;
    std::optional<std::string> gHeader_UserAgent;
    std::string gHostFromHeader;
    commons::StringList gPendingEndHtml;
    commons::StringList gComponentsRequiringOnLoadClearing_FullNames;
    commons::StringList gComponentsRequiringOnLoadClearing_Values;
    std::vector<std::unique_ptr<fwPendingEndForComponent>> gPendingEndForComponents;
    std::string gCachedOutputBuffer;
    std::unique_ptr<fwOutput> gBufferStream;
    std::optional<std::string> gContentType;
    std::optional<std::string> gCharacterEncoding;
    fwLinkRunner* gRunner = nullptr;
    // Made on first use; the link stays a small allocation (below glibc's large-request size,
    // whose every use consolidates the freed small chunks).
    std::unique_ptr<std::unordered_set<const void*>> gMultiComponentsGeneratedMap;
    std::unordered_map<const void*, std::shared_ptr<void>> gComponentRequestState;
    std::string gScheme;
    std::optional<std::vector<ContainerCookie>> gCookies;
    std::string gPageName;
    const EnPageMarkupType* gPageMarkupType = &EnPageMarkupType::Html;
};

}  // namespace qorvel::fw
