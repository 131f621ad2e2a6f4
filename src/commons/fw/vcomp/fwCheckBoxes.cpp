/*
 * Turns check boxes and radio buttons into input tags and reads their state back from the request
 * parameters. The constructors of each class funnel into its RealConstructor, which fixes the
 * request name and the caption. The checked state is not kept in the controls: setters write the
 * link's parameter, and checked, itemIndex and the one-argument generateHtml read it, so a setter
 * must run before the output it is to affect. The row boxes go through public ids instead, which
 * are made while writing and resolved to row keys when the form comes back.
 */
#include "commons/fw/vcomp/fwCheckBoxes.h"

#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"

namespace qorvel::fw::vcomp {

namespace qc = commons::qorvelComn;

namespace {

// Text id 0 marks the caption as never translated, so a control built from plain text keeps that
// wording; a translatable label needs the constructors that take a fwCaptionPtr.
fwCaptionPtr captionOf(const std::string& text) {
    return std::make_shared<const fwCaption>(0, text);
}

}  // namespace

// ---- fwCheckBox

fwCheckBox::fwCheckBox(const fwPage& page, const std::string& name, fwCaptionPtr caption,
                       bool defaultValue) {
    RealConstructor(ownerOfPage(page), name, std::move(caption), defaultValue);
}
fwCheckBox::fwCheckBox(const fwPage& page, const std::string& name, const std::string& caption,
                       bool defaultValue) {
    RealConstructor(ownerOfPage(page), name, captionOf(caption), defaultValue);
}
fwCheckBox::fwCheckBox(const fwPage& page, const std::string& name, const std::string& caption,
                       bool defaultValue, bool /*unused*/) {
    RealConstructor(ownerOfPage(page), name, captionOf(caption), defaultValue);
}
fwCheckBox::fwCheckBox(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                       bool defaultValue) {
    RealConstructor(owner, name, std::move(caption), defaultValue);
}
fwCheckBox::fwCheckBox(const std::string& owner, const std::string& name,
                       const std::string& caption, bool defaultValue) {
    RealConstructor(owner, name, captionOf(caption), defaultValue);
}
fwCheckBox::fwCheckBox(const std::string& owner, const std::string& name,
                       const std::string& caption, bool defaultValue, bool /*unused*/) {
    RealConstructor(owner, name, captionOf(caption), defaultValue);
}

void fwCheckBox::RealConstructor(const std::string& owner, const std::string& name,
                                 fwCaptionPtr caption, bool defaultValue) {
    setFullName("KVCB_", owner, name);
    gCaption = std::move(caption);
    gDefaultValue = defaultValue;
    // No constructor takes this flag; page set-up changes the public field afterwards.
    gDisabled = false;
}

bool fwCheckBox::checked(fwBrowserLink& link) {
    std::optional<std::string> v = link.getLinkParameter(gFullName);
    return v && qc::equalsIgnoreCase(*v, "on");
}

void fwCheckBox::setChecked(fwBrowserLink& link, bool checked) {
    // Unchecking removes the parameter instead of storing an "off" value, which matches what a
    // browser submits for an unchecked box, so checked needs no second case.
    link.setLinkParameter(gFullName, checked ? std::optional<std::string>("on") : std::nullopt);
}

void fwCheckBox::generateHtml(fwBrowserLink& link) {
    // With a default of true, setChecked(link, false) makes checked return false, yet false ||
    // true still draws the box checked. To draw such a box unchecked, call the overload below with
    // false.
    generateHtml(link, checked(link) || gDefaultValue);
}

void fwCheckBox::generateHtml(fwBrowserLink& link, bool isChecked) {
    const bool xml = xmlOf(link);
    std::string& out = lineBuffer();
    out += "<input type=\"checkbox\" name=\"";
    out += gFullNameAttr;
    out += '"';
    if (isChecked)
        appendBooleanAttr(out, xml, "checked");
    if (gDisabled)
        appendBooleanAttr(out, xml, "disabled");
    out += " value=\"on\"";
    if (gOnClickCode && !gOnClickCode->empty()) {
        // The semicolon is added here, so the code is given without one: go() comes out as
        // onclick="go();".
        out += " onclick=\"";
        out += *gOnClickCode;
        out += ";\"";
    }
    appendTagEnd(out, xml);
    appendCaption(out, link, gCaption);
    appendErrorTail(out, link);
    writeLine(link, out);
    link.registerComponentGenerateForParam(gFullName);
}

// ---- fwCheckBoxMulti

fwCheckBoxMulti::fwCheckBoxMulti(const fwPage& page, const std::string& name, fwCaptionPtr caption,
                                 bool disabled) {
    // RealConstructor is virtual, but a call made during construction never reaches a subclass's
    // override; the qualified name makes that plain. A subclass needing its own set-up must run it
    // from its own constructor.
    fwCheckBoxMulti::RealConstructor(ownerOfPage(page), name, std::move(caption), disabled);
}
fwCheckBoxMulti::fwCheckBoxMulti(const fwPage& page, const std::string& name,
                                 const std::string& caption, bool disabled) {
    fwCheckBoxMulti::RealConstructor(ownerOfPage(page), name, captionOf(caption), disabled);
}
fwCheckBoxMulti::fwCheckBoxMulti(const std::string& owner, const std::string& name,
                                 fwCaptionPtr caption, bool disabled) {
    fwCheckBoxMulti::RealConstructor(owner, name, std::move(caption), disabled);
}
fwCheckBoxMulti::fwCheckBoxMulti(const std::string& owner, const std::string& name,
                                 const std::string& caption, bool disabled) {
    fwCheckBoxMulti::RealConstructor(owner, name, captionOf(caption), disabled);
}

void fwCheckBoxMulti::RealConstructor(const std::string& owner, const std::string& name,
                                      fwCaptionPtr caption, bool disabled) {
    setFullName("KVCM_", owner, name);
    gCaption = std::move(caption);
    gDisabled = disabled;
}

// Reverses the naming done in generateHtml: the ids found behind the group's name are turned back
// into row keys. An entry can be empty, so callers test each one before using it.
std::vector<std::optional<fwRowKey>> fwCheckBoxMulti::checkedItemObjectIDs(fwBrowserLink& link) {
    return getObjectIDListForPublicIDList(link, link.getLinkParametersForNamedMulti(gFullName));
}

void fwCheckBoxMulti::generateHtml(fwBrowserLink& link, const fwRowKey& rowKey) {
    generateHtml(link, rowKey, false, false);
}

void fwCheckBoxMulti::generateHtml(fwBrowserLink& link, const fwRowKey& rowKey, bool checked) {
    generateHtml(link, rowKey, checked, false);
}

void fwCheckBoxMulti::generateHtml(fwBrowserLink& link, const fwRowKey& rowKey, bool checked,
                                   bool rowDisabled) {
    const bool xml = xmlOf(link);
    // The field name carries this generated number and not the row key itself. For id 7 the name
    // ends in "_V7", and the script lines below must use the same suffix.
    const std::string id = std::to_string(generatePublicIDForObjectID(link, rowKey));
    // Either flag is enough: a group that is disabled as a whole cannot have single rows enabled
    // again by rowDisabled = false.
    const bool disabled = gDisabled || rowDisabled;
    std::string& out = lineBuffer();
    out += "<input type=\"checkbox\" name=\"";
    out += gFullNameAttr;
    out += "_V";
    out += id;
    out += '"';
    // HTML ignores the case of attribute names, so the capital letter is harmless in plain pages;
    // XML does not, hence the lower-case form with a value.
    if (disabled)
        out += xml ? " disabled=\"disabled\"" : " Disabled";
    out += " value=\"on\"";
    if (checked)
        appendBooleanAttr(out, xml, "checked");
    appendTagEnd(out, xml);
    appendCaption(out, link, gCaption);
    writeLine(link, out);
    link.registerComponentGenerateForParamMultiNamed(gFullName);
    // Disabled rows are left out of the set-all and clear-all scripts, so those never change a box
    // the user cannot change. The scripts address the box through document.Form1, so the page's
    // form must carry that name.
    if (!disabled) {
        const std::string field = "document.Form1." + gFullName + "_V" + id;
        link.addJavascriptToPendingEndForSetAll(gFullName, field + ".checked=true;");
        link.addJavascriptToPendingEndForClearAll(gFullName, field + ".checked=false;");
    }
}

// ---- fwRadioButton

fwRadioButton::fwRadioButton(const fwPage& page, const std::string& name,
                             std::optional<std::string> value, fwCaptionPtr caption,
                             bool disabled) {
    fwRadioButton::RealConstructor(ownerOfPage(page), name, std::move(value), std::move(caption),
                                   disabled);
}
fwRadioButton::fwRadioButton(const fwPage& page, const std::string& name,
                             std::optional<std::string> value, const std::string& caption,
                             bool disabled) {
    fwRadioButton::RealConstructor(ownerOfPage(page), name, std::move(value), captionOf(caption),
                                   disabled);
}
fwRadioButton::fwRadioButton(const std::string& owner, const std::string& name,
                             std::optional<std::string> value, fwCaptionPtr caption,
                             bool disabled) {
    fwRadioButton::RealConstructor(owner, name, std::move(value), std::move(caption), disabled);
}
fwRadioButton::fwRadioButton(const std::string& owner, const std::string& name,
                             std::optional<std::string> value, const std::string& caption,
                             bool disabled) {
    fwRadioButton::RealConstructor(owner, name, std::move(value), captionOf(caption), disabled);
}

void fwRadioButton::RealConstructor(const std::string& owner, const std::string& name,
                                    std::optional<std::string> value, fwCaptionPtr caption,
                                    bool disabled) {
    setFullName("KVRB_", owner, name);
    gValue = std::move(value);
    gCaption = std::move(caption);
    gDisabled = disabled;
}

bool fwRadioButton::checked(fwBrowserLink& link) {
    std::optional<std::string> v = link.getLinkParameter(gFullName);
    // A button without a value never counts as checked, even when the request field is absent too.
    return v && gValue && qc::equalsIgnoreCase(*v, *gValue);
}

void fwRadioButton::setChecked(fwBrowserLink& link) {
    // Buttons of one group share the request field, so storing this value also unchecks the
    // others. A button without a value clears the field.
    link.setLinkParameter(gFullName, gValue);
}

void fwRadioButton::generateHtml(fwBrowserLink& link) {
    // Unlike fwCheckBox there is no default: without a request value the button is drawn
    // unchecked, so a preselection needs setChecked or setItemIndex first.
    generateHtml(link, checked(link));
}

void fwRadioButton::generateHtml(fwBrowserLink& link, bool isChecked) {
    const bool xml = xmlOf(link);
    std::string& out = lineBuffer();
    out += "<input type=\"radio\" name=\"";
    out += gFullNameAttr;
    out += '"';
    // An absent value leaves the attribute out, while an empty one is written as value="".
    // Browsers submit "on" for a radio button without the attribute, which checked does not match.
    if (gValue) {
        out += " value=\"";
        qc::appendHtmlAttribute(out, *gValue);
        out += '"';
    }
    if (isChecked)
        appendBooleanAttr(out, xml, "checked");
    if (gDisabled)
        appendBooleanAttr(out, xml, "disabled");
    appendTagEnd(out, xml);
    appendCaption(out, link, gCaption);
    appendErrorTail(out, link);
    writeLine(link, out);
    link.registerComponentGenerateForParam(gFullName);
}

// ---- fwRadioGroup

fwRadioGroup::fwRadioGroup(const fwPage& page, const std::string& name,
                           std::shared_ptr<fwRadioButton> b1, std::shared_ptr<fwRadioButton> b2,
                           std::shared_ptr<fwRadioButton> b3) {
    fwRadioGroup::RealConstructor(ownerOfPage(page), name, std::move(b1), std::move(b2),
                                  std::move(b3));
}

fwRadioGroup::fwRadioGroup(const fwPage& page, const std::string& name,
                           const std::optional<std::string>& c1,
                           const std::optional<std::string>& c2,
                           const std::optional<std::string>& c3) {
    const std::optional<std::string>* captions[3] = {&c1, &c2, &c3};
    std::shared_ptr<fwRadioButton> b[3];
    // The value is the caption's position, not a running count: with c2 absent, the buttons get
    // "0" and "2" and slot 1 stays null, so indexes keep their meaning.
    for (int k = 0; k < 3; ++k)
        if (*captions[k])
            b[k] = std::make_shared<fwRadioButton>(page, name, std::to_string(k), **captions[k],
                                                   false);
    fwRadioGroup::RealConstructor(ownerOfPage(page), name, b[0], b[1], b[2]);
}

void fwRadioGroup::RealConstructor(const std::string& owner, const std::string& name,
                                   std::shared_ptr<fwRadioButton> b1,
                                   std::shared_ptr<fwRadioButton> b2,
                                   std::shared_ptr<fwRadioButton> b3) {
    // Same prefix as fwRadioButton: buttons made with the group's owner and name share its request
    // field, which is how the group reads their choice.
    setFullName("KVRB_", owner, name);
    gChildRadioButtons = {std::move(b1), std::move(b2), std::move(b3)};
}

void fwRadioGroup::generateHtml(fwBrowserLink& link) {
    for (auto& b : gChildRadioButtons)
        if (b)
            b->generateHtml(link);
}

int32_t fwRadioGroup::itemIndex(fwBrowserLink& link) {
    // The number is not checked against the three slots: "2" gives 2 even if that slot is null,
    // and "7" gives 7. Callers test the range before indexing gChildRadioButtons.
    return parseDecimalInt32(link.getLinkParameter(gFullName)).value_or(-1);
}

void fwRadioGroup::setItemIndex(fwBrowserLink& link, int32_t index) {
    // Negative values are handled first, which also keeps the cast to size_t below from wrapping.
    // Passing back the -1 from itemIndex therefore means no choice.
    if (index < 0) {
        link.setLinkParameter(gFullName, std::nullopt);
    } else if (index >= 3) {
        qc::showInternalError("Value out of range in fwRadioGroup-" + gFullName + ".setItemIndex");
    } else if (!gChildRadioButtons[static_cast<size_t>(index)]) {
        // Both error branches leave the parameter untouched, so the earlier choice stays.
        qc::showInternalError("Button not found for index " + std::to_string(index) +
                              " in fwRadioGroup-" + gFullName);
    } else {
        // Stores the position, not the button's gValue. The two agree for buttons built from
        // caption texts; buttons passed in by a caller need the values "0", "1" and "2" in slot
        // order to be drawn checked.
        link.setLinkParameter(gFullName, std::to_string(index));
    }
}

}  // namespace qorvel::fw::vcomp
