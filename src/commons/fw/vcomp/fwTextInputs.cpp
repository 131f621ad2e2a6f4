/*
 * Renders one-line text, password, text area and hidden inputs as HTML, and reads their submitted
 * values back by the same request name. Constructors funnel into a RealConstructor that passes a
 * kind-specific prefix to setFullName, and the resulting names serve both output and read-back.
 * For the kinds with a default, other than the password box, the one-argument generateHtml picks
 * the request's value or else the default, and its two-argument overload builds the markup. Values
 * live in the request's fwBrowserLink rather than in the component, so read-back and setText leave
 * the shared configuration untouched.
 */
#include "commons/fw/vcomp/fwTextInputs.h"

#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"

namespace qorvel::fw::vcomp {

namespace qc = commons::qorvelComn;

namespace {

// Absent and empty count alike here, so an optional attribute guarded by this test is left out in
// both cases.
bool presentNotEmpty(const OptString& s) {
    return s && !s->empty();
}

// The piece brings the attribute name and its opening quote; this adds the closing one. The value
// is copied unchanged, so it must already be fit for a double-quoted attribute. Use
// appendEscapedAttr for raw text.
void appendQuotedAttr(std::string& out, std::string_view piece, std::string_view value) {
    out += piece;
    out += value;
    out += '"';
}

// The piece, the text escaped for an attribute, and the closing quote.
void appendEscapedAttr(std::string& out, std::string_view piece, std::string_view text) {
    out += piece;
    qc::appendHtmlAttribute(out, text);
    out += '"';
}

void appendNumberAttr(std::string& out, std::string_view piece, int32_t value) {
    out += piece;
    fwVisualComponent::appendDecimal(out, value);
    out += '"';
}

}  // namespace

// ---- text box base

void fwTextBoxBase::init(std::string_view prefix, const std::string& owner, const std::string& name,
                         OptString defaultValue, int32_t size, int32_t maxLength, bool readonly,
                         bool disabled) {
    setFullName(prefix, owner, name);
    gDefaultValue = std::move(defaultValue);
    gSize = size;
    gMaxLength = maxLength;
    gReadonly = readonly;
    gDisabled = disabled;
}

// A present request value wins even when it is empty, so a box the user cleared stays empty
// instead of falling back to the default. The default appears when the request has no such
// parameter.
void fwTextBoxBase::generateHtml(fwBrowserLink& link) {
    OptString v = link.getLinkParameter(gFullName);
    generateHtml(link, v ? v : gDefaultValue);
}

// The maxlength attribute limits typing in the browser, so the limit is applied again on
// read-back. It counts UTF-8 characters, not bytes: with gMaxLength 3, "añbc" (5 bytes) advances
// pos to 1, 3 and 4, giving "añb" without splitting a character.
std::string fwTextBoxBase::text(fwBrowserLink& link) {
    std::string t = link.getLinkParameter(gFullName).value_or("");
    if (gMaxLength <= 0)
        return t;
    size_t pos = 0;
    // The size test ends the walk for a text shorter than the limit; pos then equals the size and
    // the resize changes nothing.
    for (int32_t n = 0; n < gMaxLength && pos < t.size(); ++n)
        (void)qc::utf8Next(t, pos);
    t.resize(pos);
    return t;
}

// Stores the text uncut under the name that generateHtml and text read, so it takes the place of
// the default for this request.
void fwTextBoxBase::setText(fwBrowserLink& link, const std::string& text) {
    link.setLinkParameter(gFullName, text);
}

// Works on the uncut value: with gMaxLength 2 and a posted "123", text gives "12" but this gives
// 123. A posted "-1" gives the same result as a failed parse; call isValidInteger to tell them
// apart.
int32_t fwTextBoxBase::textAsInteger(fwBrowserLink& link) {
    return parseDecimalInt32(link.getLinkParameter(gFullName)).value_or(-1);
}

// An absent parameter and an empty one both yield emptyIsValid. Anything else, blanks included, is
// left to the same parser textAsInteger uses, so a true result for non-empty input means
// textAsInteger returns the real number.
bool fwTextBoxBase::isValidInteger(fwBrowserLink& link, bool emptyIsValid) {
    OptString v = link.getLinkParameter(gFullName);
    if (!v || v->empty())
        return emptyIsValid;
    return parseDecimalInt32(v).has_value();
}

void fwTextBoxBase::appendValueSizeMaxLength(std::string& out, const OptString& value) const {
    // Tests presence, not emptiness: an empty value still writes value="", while an absent one
    // writes no attribute. For value "a", gSize 10 and gMaxLength 0 the result is value="a"
    // size="10".
    if (value)
        appendEscapedAttr(out, " value=\"", *value);
    if (gSize > 0)
        appendNumberAttr(out, " size=\"", gSize);
    if (gMaxLength > 0)
        appendNumberAttr(out, " maxlength=\"", gMaxLength);
}

// ---- fwEdit

fwEdit::fwEdit(const fwPage& page, const std::string& name, OptString defaultValue, int32_t size) {
    // The short forms pass 0 as maxLength, which means no limit both in the markup and in text().
    RealConstructor(ownerOfPage(page), name, std::move(defaultValue), size, 0, false, false);
}
fwEdit::fwEdit(const fwPage& page, const std::string& name, OptString defaultValue, int32_t size,
               int32_t maxLength, bool readonly, bool disabled) {
    RealConstructor(ownerOfPage(page), name, std::move(defaultValue), size, maxLength, readonly,
                    disabled);
}
fwEdit::fwEdit(const std::string& owner, const std::string& name, OptString defaultValue,
               int32_t size) {
    RealConstructor(owner, name, std::move(defaultValue), size, 0, false, false);
}
fwEdit::fwEdit(const std::string& owner, const std::string& name, OptString defaultValue,
               int32_t size, int32_t maxLength, bool readonly, bool disabled) {
    RealConstructor(owner, name, std::move(defaultValue), size, maxLength, readonly, disabled);
}

void fwEdit::RealConstructor(const std::string& owner, const std::string& name,
                             OptString defaultValue, int32_t size, int32_t maxLength, bool readonly,
                             bool disabled) {
    // The prefix goes into the request name, and each input kind in these classes passes a
    // different one. Changing it changes the name under which submitted values are looked up.
    init("KVEB_", owner, name, std::move(defaultValue), size, maxLength, readonly, disabled);
}

void fwEdit::generateHtml(fwBrowserLink& link, const OptString& value) {
    const bool xml = xmlOf(link);
    // The buffer is borrowed by reference and appended to without being cleared, so it has to
    // arrive empty.
    std::string& out = lineBuffer();
    // A size estimate to save reallocations: 96 bytes for the fixed markup plus name and value.
    // Escaping, styles or an error tail may exceed it, and the string then simply grows.
    out.reserve(96 + gFullNameAttr.size() + (value ? value->size() : 0));
    appendQuotedAttr(out, "<input type=\"text\" name=\"", gFullNameAttr);
    appendValueSizeMaxLength(out, value);
    if (gReadonly)
        appendBooleanAttr(out, xml, "readonly");
    if (gDisabled)
        appendBooleanAttr(out, xml, "disabled");
    // Script code goes into the attribute unescaped, unlike the class below. Code such as
    // check('x') fits, but a double quote inside it would end the attribute early.
    if (presentNotEmpty(gOnKeyDownCode))
        appendQuotedAttr(out, " onkeydown=\"", *gOnKeyDownCode);
    if (presentNotEmpty(gOnKeyUpCode))
        appendQuotedAttr(out, " onkeyup=\"", *gOnKeyUpCode);
    if (presentNotEmpty(gCSSStyle))
        appendQuotedAttr(out, " class=\"", qc::formatForHtmlAttribute(gCSSStyle));
    appendTagEnd(out, xml);
    appendErrorTail(out, link);
    writeLine(link, out);
    // Registration uses gFullName, the form used for parameter lookup, not the gFullNameAttr form
    // written into the markup.
    link.registerComponentGenerateForParam(gFullName);
}

// ---- fwEditPassword

fwEditPassword::fwEditPassword(const fwPage& page, const std::string& name, OptString defaultValue,
                               int32_t size) {
    RealConstructor(ownerOfPage(page), name, std::move(defaultValue), size, 0, false, false);
}
fwEditPassword::fwEditPassword(const fwPage& page, const std::string& name, OptString defaultValue,
                               int32_t size, int32_t maxLength, bool readonly, bool disabled) {
    RealConstructor(ownerOfPage(page), name, std::move(defaultValue), size, maxLength, readonly,
                    disabled);
}
fwEditPassword::fwEditPassword(const std::string& owner, const std::string& name,
                               OptString defaultValue, int32_t size) {
    RealConstructor(owner, name, std::move(defaultValue), size, 0, false, false);
}
fwEditPassword::fwEditPassword(const std::string& owner, const std::string& name,
                               OptString defaultValue, int32_t size, int32_t maxLength,
                               bool readonly, bool disabled) {
    RealConstructor(owner, name, std::move(defaultValue), size, maxLength, readonly, disabled);
}

void fwEditPassword::RealConstructor(const std::string& owner, const std::string& name,
                                     OptString defaultValue, int32_t size, int32_t maxLength,
                                     bool readonly, bool disabled) {
    init("KVEP_", owner, name, std::move(defaultValue), size, maxLength, readonly, disabled);
}

// Overrides the base version so that the request's value is not even looked up. The default passed
// on merely selects the overload, which ignores its value argument.
void fwEditPassword::generateHtml(fwBrowserLink& link) {
    generateHtml(link, gDefaultValue);
}

void fwEditPassword::generateHtml(fwBrowserLink& link, const OptString&) {
    // No password, neither the default nor one passed in, is ever written into the page.
    const bool xml = xmlOf(link);
    std::string& out = lineBuffer();
    out.reserve(96 + gFullNameAttr.size());
    appendQuotedAttr(out, "<input type=\"password\" name=\"", gFullNameAttr);
    // Passing an absent value suppresses the value attribute entirely while size and maxlength are
    // still written.
    appendValueSizeMaxLength(out, std::nullopt);
    if (presentNotEmpty(gCSSStyle))
        appendQuotedAttr(out, " class=\"", qc::formatForHtmlAttribute(gCSSStyle));
    if (gReadonly)
        out += " Readonly";
    if (gDisabled)
        out += " Disabled";
    appendTagEnd(out, xml);
    appendErrorTail(out, link);
    writeLine(link, out);
    link.registerComponentGenerateForParam(gFullName);
}

// ---- fwMemo

fwMemo::fwMemo(const fwPage& page, const std::string& name, OptString defaultValue, int32_t rows,
               int32_t cols, bool readonly, bool disabled) {
    // RealConstructor is virtual, but during construction the fwMemo version runs regardless; the
    // qualified name makes that plain. A subclass's override is not reached from here.
    fwMemo::RealConstructor(ownerOfPage(page), name, std::move(defaultValue), rows, cols, readonly,
                            disabled);
}
fwMemo::fwMemo(const std::string& owner, const std::string& name, OptString defaultValue,
               int32_t rows, int32_t cols, bool readonly, bool disabled) {
    fwMemo::RealConstructor(owner, name, std::move(defaultValue), rows, cols, readonly, disabled);
}

void fwMemo::RealConstructor(const std::string& owner, const std::string& name,
                             OptString defaultValue, int32_t rows, int32_t cols, bool readonly,
                             bool disabled) {
    setFullName("KVMO_", owner, name);
    gDefaultValue = std::move(defaultValue);
    gRows = rows;
    gCols = cols;
    gReadonly = readonly;
    gDisabled = disabled;
}

// The trailing ";" closes the statement, so an override can append another one: "grow(this)"
// becomes "grow(this);".
std::string fwMemo::getOnKeyDownJavascriptFunctionCall() const {
    return presentNotEmpty(gOnKeyDownCode) ? *gOnKeyDownCode + ";" : std::string();
}

std::string fwMemo::getOnKeyUpJavascriptFunctionCall() const {
    return presentNotEmpty(gOnKeyUpCode) ? *gOnKeyUpCode + ";" : std::string();
}

void fwMemo::generateHtml(fwBrowserLink& link) {
    OptString v = link.getLinkParameter(gFullName);
    generateHtml(link, v ? v : gDefaultValue);
}

void fwMemo::generateHtml(fwBrowserLink& link, const OptString& value) {
    const bool xml = xmlOf(link);
    std::string& out = lineBuffer();
    appendQuotedAttr(out, "<textarea name=\"", gFullNameAttr);
    if (gCols > 0)
        appendNumberAttr(out, " cols=\"", gCols);
    if (gRows > 0)
        appendNumberAttr(out, " rows=\"", gRows);
    if (presentNotEmpty(gCSSStyle))
        appendQuotedAttr(out, " class=\"", qc::formatForHtmlAttribute(gCSSStyle));
    if (gReadonly)
        appendBooleanAttr(out, xml, "readonly");
    if (gDisabled)
        appendBooleanAttr(out, xml, "disabled");
    // Both handlers are written even without code, as empty attributes. Their content comes from
    // virtual calls, so a subclass can supply script of its own.
    appendQuotedAttr(out, " onkeydown=\"", getOnKeyDownJavascriptFunctionCall());
    appendQuotedAttr(out, " onkeyup=\"", getOnKeyUpJavascriptFunctionCall());
    out += '>';
    // A text area holds its text as element content rather than in a value attribute. The
    // attribute escaper is used here too, and an absent value leaves the element empty.
    if (value)
        qc::appendHtmlAttribute(out, *value);
    out += "</textarea>";
    appendErrorTail(out, link);
    writeLine(link, out);
    link.registerComponentGenerateForParam(gFullName);
}

void fwMemo::setText(fwBrowserLink& link, const std::string& text) {
    link.setLinkParameter(gFullName, text);
}

// Returns the whole submitted text, since a memo has no length limit to apply; an absent parameter
// reads as empty.
std::string fwMemo::text(fwBrowserLink& link) {
    return link.getLinkParameter(gFullName).value_or("");
}

// ---- fwHidden

fwHidden::fwHidden(const fwPage& page, const std::string& name, OptString defaultValue) {
    fwHidden::RealConstructor(ownerOfPage(page), name, std::move(defaultValue));
}
fwHidden::fwHidden(const std::string& owner, const std::string& name, OptString defaultValue) {
    fwHidden::RealConstructor(owner, name, std::move(defaultValue));
}

void fwHidden::RealConstructor(const std::string& owner, const std::string& name,
                               OptString defaultValue) {
    setFullName("KVHB_", owner, name);
    gDefaultValue = std::move(defaultValue);
}

void fwHidden::generateHtml(fwBrowserLink& link) {
    OptString v = link.getLinkParameter(gFullName);
    generateHtml(link, v ? v : gDefaultValue);
}

// Unlike the visible inputs, this adds no error tail. An absent value omits the value attribute,
// whereas a present empty one is written as value="".
void fwHidden::generateHtml(fwBrowserLink& link, const OptString& value) {
    std::string& out = lineBuffer();
    appendQuotedAttr(out, "<input type=\"hidden\" name=\"", gFullNameAttr);
    if (value)
        appendEscapedAttr(out, " value=\"", *value);
    appendTagEnd(out, xmlOf(link));
    writeLine(link, out);
    link.registerComponentGenerateForParam(gFullName);
}

void fwHidden::setText(fwBrowserLink& link, const std::string& text) {
    link.setLinkParameter(gFullName, text);
}

std::string fwHidden::text(fwBrowserLink& link) {
    return link.getLinkParameter(gFullName).value_or("");
}

// ---- fwVarPassback

fwVarPassback::fwVarPassback(const std::string& owner, const std::string& name) {
    RealConstructor(owner, name);
}

void fwVarPassback::RealConstructor(const std::string& owner, const std::string& name) {
    setFullName("KCVP_", owner, name);
}

// The field is sent as "F" and blanked by the script right behind it. If the browser runs no
// script, "F" is what comes back, which tells that case apart from a field page script left empty.
void fwVarPassback::generateHtml(fwBrowserLink& link) {
    std::string& out = lineBuffer();
    appendQuotedAttr(out, "<input type=\"hidden\" name=\"", gFullNameAttr);
    out += " value=\"F\"";
    appendTagEnd(out, xmlOf(link));
    // The script must follow the input, because it runs as soon as it is parsed and the field has
    // to exist by then. It addresses the field through a form named Form1, and gFullName must work
    // as a script property name. The comment marks hide the code from browsers that do not know
    // the script element.
    out += "\n<script language=\"javascript\">\n<!--\n   document.Form1.";
    out += gFullName;
    out += ".value='';\n//-->\n</script>\n";
    writeLine(link, out);
    link.registerComponentGenerateForParam(gFullName);
    link.registerComponentForOnLoadClearing(gFullName, std::string());
}

// Writes a bare statement without script tags, so call it while a script block is open and where
// the field already exists. The value sits in single quotes, and the escaping keeps its own quotes
// from ending the string.
void fwVarPassback::generateJavascriptCodeToSetValue(fwBrowserLink& link,
                                                     const std::string& value) {
    link.println("   document.Form1." + gFullName + ".value='" + qc::getStringForJavaScript(value) +
                 "';\n");
}

// The result is an expression page script can both read and assign to.
std::string fwVarPassback::getJavascriptName() const {
    return "document.Form1." + gFullName + ".value";
}

// An absent parameter and a field left blank both read as empty text.
std::string fwVarPassback::text(fwBrowserLink& link) {
    return link.getLinkParameter(gFullName).value_or("");
}

}  // namespace qorvel::fw::vcomp
