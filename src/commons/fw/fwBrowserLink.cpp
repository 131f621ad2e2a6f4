/*
 * Takes what a page needs from the request once, in the constructor, then answers lookups from
 * that copy and carries the page's output and bookkeeping. A null response pointer marks the
 * detached case: text then passes through a buffering writer into a string, which is later copied
 * to a live response. While the page runs, controls register end HTML, fields to clear and script
 * statements, and the print functions write these out when called. Those functions leave the lists
 * as they are, so calling one twice prints its block twice.
 */
#include "commons/fw/fwBrowserLink.h"

#include "commons/fw/fwPage.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"

namespace qorvel::fw {

namespace qc = commons::qorvelComn;

// Buffers text and appends it to the link's byte buffer when flushed or full. The buffer holds
// UTF-8, the process's default character set here; its bytes are later sent unchanged.
class fwBrowserLink::BufferedWriter : public fwOutput {
public:
    // Compared with the string's size, so it counts bytes of UTF-8 and not characters.
    static constexpr size_t kBufferChars = 8192;
    explicit BufferedWriter(std::string& target) : gTarget(target) {}
    void write(std::string_view text) override {
        // The text is appended before the size test, so a write is never split: 8000 bytes pending
        // plus 500 new ones go to the target as one block of 8500.
        gPending.append(text);
        if (gPending.size() >= kBufferChars)
            flush();
    }
    // There is no flush on destruction, so text still pending when the writer dies never reaches
    // the target.
    void flush() override {
        gTarget.append(gPending);
        gPending.clear();
    }

private:
    std::string& gTarget;
    std::string gPending;
};

namespace {

// Unbuffered counterpart of the writer above: text is in the target string as soon as write
// returns.
class StringSink : public fwOutput {
public:
    explicit StringSink(std::string& target) : gTarget(target) {}
    void write(std::string_view text) override { gTarget.append(text); }

private:
    std::string& gTarget;
};

}  // namespace

// The parameters are copied into the request buffer whether detached or not, which lets a
// background thread read them without the container's request.
fwBrowserLink::fwBrowserLink(ContainerRequest* request, ContainerResponse* response, bool detached,
                             std::string pageName)
    : gRequestBuffer(request), gPageName(std::move(pageName)) {
    // When detached, both pointers stay null; the output methods test gResponse to choose between
    // container and memory.
    if (!detached) {
        gRealHttpRequest = request;
        gResponse = response;
    }
    gSession = request->getSession(true);
    // Needs gSession to be set already. The markup type is read from the session here and then
    // held by pointer, so a later change to the session attribute alone does not alter this link.
    gPageMarkupType = &internalgetPageMarkupTypeFromSession(gSession.get());
    gRemoteAddr = request->getRemoteAddr();
    // Kept optional, unlike the host and scheme, so a caller can still tell that the header was
    // not sent.
    gHeader_UserAgent = request->getHeader("user-agent");
    gHostFromHeader = qc::ss(request->getHeader("Host"));
    gScheme = qc::ss(request->getScheme());
    gCookies = request->getCookies();
}

// Defined here because BufferedWriter is complete only in this file, and the unique_ptr that holds
// it needs the full type to delete it.
fwBrowserLink::~fwBrowserLink() = default;

std::string fwBrowserLink::getUserEnteredOnlyDomainName() const {
    // "example.com:8080" gives "example.com"; a host without a colon is returned whole.
    size_t colon = gHostFromHeader.find(':');
    return colon == std::string::npos ? gHostFromHeader : gHostFromHeader.substr(0, colon);
}

const ContainerCookie* fwBrowserLink::getCookie(const std::string& name) const {
    if (!gCookies)
        return nullptr;
    // The result points into gCookies, so it is valid only while this link lives. Names are
    // compared case-sensitively.
    for (const auto& c : *gCookies) {
        if (c.getName() == name)
            return &c;
    }
    return nullptr;
}

std::optional<std::string> fwBrowserLink::getCookieValue(const std::string& name) const {
    const ContainerCookie* c = getCookie(name);
    return c ? std::optional<std::string>(c->getValue()) : std::nullopt;
}

std::any fwBrowserLink::getSessionAttribute(const std::string& name) const {
    if (!gSession) {
        qc::showInternalError("Did not get a session object in fwBrowserLink.getSessionAttribute");
        return {};
    }
    return gSession->getAttribute(name);
}

void fwBrowserLink::setSessionAttribute(const std::string& name, std::any value) {
    if (!gSession) {
        qc::showInternalError("Did not get a session object in fwBrowserLink.setSessionAttribute");
        return;
    }
    gSession->setAttribute(name, std::move(value));
}

// The session holds a pointer to a markup type, not a copy of one. A missing session or attribute
// quietly means Html, while an attribute of another type or a null pointer is reported first and
// then also gives Html.
const EnPageMarkupType& fwBrowserLink::internalgetPageMarkupTypeFromSession(
    ContainerSession* session) {
    if (!session)
        return EnPageMarkupType::Html;
    std::any v = session->getAttribute(PAGE_MARKUP_TYPE_ATTR);
    if (!v.has_value())
        return EnPageMarkupType::Html;
    // any_cast matches the exact type, including the const, so whatever stores this attribute must
    // store a const EnPageMarkupType*, as setPageMarkupTypeForSession does.
    if (auto* t = std::any_cast<const EnPageMarkupType*>(&v); t && *t)
        return **t;
    qc::showInternalError("Found non-EnPageMarkupType in session");
    return EnPageMarkupType::Html;
}

// The object must outlive the session, since only its address is stored. The link's own pointer is
// updated too, because it is otherwise read only at construction; without a session, only this
// request sees the change.
void fwBrowserLink::setPageMarkupTypeForSession(const EnPageMarkupType& type) {
    setSessionAttribute(PAGE_MARKUP_TYPE_ATTR, std::any(&type));
    gPageMarkupType = &type;
}

// A parameter set on the link hides the request's parameter of that name, and its value is
// returned as stored. Only request values go through the conversion of encoded characters.
std::optional<std::string> fwBrowserLink::getLinkParameter(const std::string& name) const {
    if (gSetParamHolder) {
        if (const auto* p = gSetParamHolder->getParameterObjectForName(name))
            return p->gParameterValue;
    }
    return qc::convertEncodedValuesToRawUnicode(gRequestBuffer.getParameter(name));
}

void fwBrowserLink::setLinkParameter(const std::string& name, std::optional<std::string> value) {
    if (!gSetParamHolder)
        gSetParamHolder = std::make_unique<fwLinkSettedParameterHolder>();
    gSetParamHolder->addParameter(name, std::move(value));
}

// Returns the name endings, not the values: for "row", the parameters "row_V3" and "row_V7" give
// "3" and "7". Only the request is searched, so parameters added by setLinkParameter do not
// appear.
commons::StringList fwBrowserLink::getLinkParametersForNamedMulti(const std::string& name) const {
    commons::StringList out;
    const std::string prefix = name + "_V";
    for (const auto& item : gRequestBuffer.items()) {
        if (item.gName.starts_with(prefix))
            out.add(item.gName.substr(prefix.size()));
    }
    return out;
}

commons::StringList fwBrowserLink::getUngeneratedParams(const fwPage& page) {
    // Must come before the loops, which ask this holder which names belong to the page's
    // components.
    gComponentGeneratedParamsHolder.populateFromProc(page);
    commons::StringList out;
    for (const auto& item : gRequestBuffer.items()) {
        if (!gComponentGeneratedParamsHolder.wasComponentGenerated(item.gName))
            out.add(item.gName);
    }
    if (gSetParamHolder) {
        for (int32_t i = 0; i < gSetParamHolder->getNumberOfParameters(); ++i) {
            std::string n = gSetParamHolder->getParameterName(i);
            if (gComponentGeneratedParamsHolder.wasComponentGenerated(n))
                continue;
            // A set parameter may repeat a request parameter, so it is added only if no listed
            // name matches it when case is ignored: "id" is skipped when "Id" came with the
            // request.
            if (out.findIgnoreCase(n) < 0)
                out.add(n);
        }
    }
    return out;
}

void fwBrowserLink::registerComponentGenerateForParam(const std::string& fullName) {
    gComponentGeneratedParamsHolder.registerComponentGenerateForParam(fullName, false);
}

void fwBrowserLink::registerComponentGenerateForParamMultiNamed(const std::string& fullName) {
    gComponentGeneratedParamsHolder.registerComponentGenerateForParam(fullName, true);
}

void fwBrowserLink::setComponentPageCommonGenerated(const std::optional<std::string>& name) {
    if (!gPageCommonGeneratedComponentsSL)
        gPageCommonGeneratedComponentsSL = std::make_unique<commons::StringList>();
    // Names are kept once, ignoring case, in the same way the query below compares them.
    if (gPageCommonGeneratedComponentsSL->findIgnoreCase(qc::ss(name)) < 0)
        gPageCommonGeneratedComponentsSL->add(qc::ss(name));
}

bool fwBrowserLink::isComponentPageCommonGenerated(const std::string& name) const {
    return gPageCommonGeneratedComponentsSL &&
           gPageCommonGeneratedComponentsSL->findIgnoreCase(name) >= 0;
}

bool fwBrowserLink::isMultiComponentGenerated_AlsoRegisterGenerate(const void* component) {
    if (!gMultiComponentsGeneratedMap)
        gMultiComponentsGeneratedMap = std::make_unique<std::unordered_set<const void*>>();
    // insert reports true for a new element, so the first call for a component returns false and
    // later calls return true. Components are told apart by address alone.
    return !gMultiComponentsGeneratedMap->insert(component).second;
}

std::shared_ptr<void>& fwBrowserLink::componentRequestState(const void* component) {
    // Creates an empty entry on first access. References to map elements survive rehashing, so a
    // control may keep this one while others add theirs.
    return gComponentRequestState[component];
}

// The choice is made on first use and kept, so the response's writer is not requested before the
// page prints something.
fwOutput& fwBrowserLink::getCachedWriter() {
    if (!gCachedPrintWriter) {
        if (gResponse) {
            gCachedPrintWriter = &gResponse->getWriter();
        } else {
            gBufferedWriter = std::make_unique<BufferedWriter>(gCachedOutputBuffer);
            gCachedPrintWriter = gBufferedWriter.get();
        }
    }
    return *gCachedPrintWriter;
}

// When detached, this stream writes straight into the buffer and overtakes text still pending in
// the cached writer. Flush that writer before switching to this stream if the order matters.
fwOutput& fwBrowserLink::getOutputStream() {
    if (gResponse)
        return gResponse->getOutputStream();
    if (!gBufferStream)
        gBufferStream = std::make_unique<StringSink>(gCachedOutputBuffer);
    return *gBufferStream;
}

// Copies only what has reached the buffer, so the cached writer must be flushed first or the tail
// of the page is lost. The response passed in is a different one from gResponse, which is null for
// a detached link.
void fwBrowserLink::printCachedOutputToResponse(ContainerResponse& response) {
    response.getOutputStream().write(gCachedOutputBuffer);
}

// When detached, the value is only remembered; whoever sends the buffer reads it through
// getSpecifiedContentType and applies it.
void fwBrowserLink::setContentType(const std::string& type) {
    if (gResponse)
        gResponse->setContentType(type);
    else
        gContentType = type;
}

void fwBrowserLink::setCharacterEncoding(const std::string& encoding) {
    if (gResponse)
        gResponse->setCharacterEncoding(encoding);
    else
        gCharacterEncoding = encoding;
}

void fwBrowserLink::print(std::string_view text) {
    getCachedWriter().write(text);
}

void fwBrowserLink::println(std::string_view text) {
    fwOutput& w = getCachedWriter();
    w.write(text);
    w.write("\n");
}

void fwBrowserLink::println(const commons::StringList& list) {
    for (int32_t i = 0; i < list.count(); ++i)
        println(list.item(i));
}

void fwBrowserLink::addEndHtml(const std::optional<std::string>& html) {
    gPendingEndHtml.add(qc::ss(html));
}

void fwBrowserLink::printPendingEndHtml() {
    println(gPendingEndHtml);
}

void fwBrowserLink::registerComponentForOnLoadClearing(const std::optional<std::string>& fullName,
                                                       const std::optional<std::string>& value) {
    // The two lists run in parallel: entry i of one belongs to entry i of the other, so always add
    // to both together.
    gComponentsRequiringOnLoadClearing_FullNames.add(qc::ss(fullName));
    gComponentsRequiringOnLoadClearing_Values.add(qc::ss(value));
}

// The function is printed even when nothing was registered, with an empty body, so a script
// calling it still finds it.
void fwBrowserLink::printOnLoadFunction() {
    println("<script language=\"javascript\">");
    println("<!--");
    println("function fwClearHiddens()");
    println("{");
    for (int32_t i = 0; i < gComponentsRequiringOnLoadClearing_FullNames.count(); ++i) {
        println("   document.Form1." + gComponentsRequiringOnLoadClearing_FullNames.item(i) +
                ".value='" +
                qc::getStringForJavaScript(gComponentsRequiringOnLoadClearing_Values.item(i)) +
                "';" + "\n");
    }
    println("}");
    println("//-->");
    println("</script>");
}

void fwBrowserLink::addJavascriptToPendingEndForSetAll(
    const std::string& componentFullName, const std::optional<std::string>& statement) {
    // Statements for one component gather in a single record, in call order, and end up in the
    // body of one script function.
    findOrAddPendingEndObjectForComponent(componentFullName)
        .gPendingEndJavascriptForSetAll.add(qc::ss(statement));
}

void fwBrowserLink::addJavascriptToPendingEndForClearAll(
    const std::string& componentFullName, const std::optional<std::string>& statement) {
    findOrAddPendingEndObjectForComponent(componentFullName)
        .gPendingEndJavascriptForClearAll.add(qc::ss(statement));
}

fwPendingEndForComponent& fwBrowserLink::findOrAddPendingEndObjectForComponent(
    const std::string& componentFullName) {
    if (auto* r = findPendingEndObjectForComponent(componentFullName))
        return *r;
    // Records are held by pointer so that references already handed out stay valid when the vector
    // grows.
    gPendingEndForComponents.push_back(std::make_unique<fwPendingEndForComponent>());
    gPendingEndForComponents.back()->gComponentFullName = componentFullName;
    return *gPendingEndForComponents.back();
}

fwPendingEndForComponent* fwBrowserLink::findPendingEndObjectForComponent(
    const std::string& componentFullName) {
    for (auto& r : gPendingEndForComponents) {
        if (r->gComponentFullName == componentFullName)
            return r.get();
    }
    return nullptr;
}

void fwBrowserLink::printSetAndClearAllFns(const fwPendingEndForComponent& record) {
    println("<script language=\"javascript\">");
    println("//<!--");
    // The component's full name becomes part of the function name: "Parts" gives
    // fwMultiCompSetAll_Parts, which is the name the page's script has to call.
    println("function fwMultiCompSetAll_" + record.gComponentFullName + "()");
    println("{");
    println(record.gPendingEndJavascriptForSetAll.asString());
    println("}");
    println("");
    println("function fwMultiCompClearAll_" + record.gComponentFullName + "()");
    println("{");
    println(record.gPendingEndJavascriptForClearAll.asString());
    println("}");
    println("//-->");
    println("</script>");
}

void fwBrowserLink::printSetAndClearAllFnsForAllComponents() {
    for (const auto& r : gPendingEndForComponents)
        printSetAndClearAllFns(*r);
}

// Null can mean that no runner is set, which is reported here, or that the runner has no tracker,
// which is left to the caller to handle.
fwLinkProgressTracker* fwBrowserLink::getProgressTracker() {
    if (!gRunner) {
        qc::showInternalError("Did not find runner in fwBrowserLink.getProgressTracker");
        return nullptr;
    }
    return gRunner->getProgressTracker();
}

fwLinkProgressTracker* fwBrowserLink::startProgressTracking(int32_t total) {
    if (!gRunner) {
        qc::showInternalError("Did not find runner in fwBrowserLink.startProgressTracking");
        return nullptr;
    }
    return gRunner->startProgressTracking(total);
}

// Without a runner, two errors are reported: one by getProgressTracker and one here.
void fwBrowserLink::progressInc() {
    if (auto* t = getProgressTracker())
        t->inc();
    else
        qc::showInternalError("Did not find progress tracker in fwBrowserLink.progressInc");
}

void fwBrowserLink::progressFinish() {
    if (auto* t = getProgressTracker())
        t->finish();
    else
        qc::showInternalError("Did not find progress tracker in fwBrowserLink.progressFinish.");
}

void fwBrowserLink::debugMessage(std::string_view text) {
    qc::debugMessage(qc::escapeForLog(text));
}

void fwBrowserLink::debugDump() {
    if (gSetParamHolder)
        (void)gSetParamHolder->debugDump();
}

// Lists the request's parameters only, not those set on the link. Names and values are escaped for
// the page's markup type, and values are numbered from 0, as in 0: "abc".
std::string fwBrowserLink::debugGetAllParams() const {
    std::string out;
    for (const auto& item : gRequestBuffer.items()) {
        out += "NAME:\"" + qc::formatForHtml(gPageMarkupType, item.gName) + "\"<br>\n";
        out += "VALUES:<br>\n";
        // A parameter without a value list still gets its name and the VALUES heading.
        if (item.gValues) {
            for (size_t i = 0; i < item.gValues->size(); ++i) {
                out += std::to_string(i) + ": \"" +
                       qc::formatForHtml(gPageMarkupType, (*item.gValues)[i]) + "\"<br>\n";
            }
        }
        out += "<br>\n<br>\n";
    }
    return out;
}

}  // namespace qorvel::fw
