/*
 * Renders single-choice HTML select elements and reads back which option the user chose. The
 * chosen option travels as a decimal position in the request parameter named by gFullName:
 * appendOption writes positions as option values, and itemIndex parses the one that comes back.
 * Texts, ids and additional info are then looked up by that position, so the options must keep the
 * same order between generating a page and reading its answer. fwListBox and fwLCBX hold their
 * options as members, while fwDynLCBX fetches an option table through the link on each call, so
 * setOptions has to come before its other uses.
 */
#include "commons/fw/vcomp/fwSelectLists.h"

#include "commons/fw/fwException.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/qorvelComn_Values.h"

#include <boost/core/demangle.hpp>

namespace qorvel::fw::vcomp {

namespace qc = commons::qorvelComn;

namespace {

// Leaves the tag open so that the caller can add size, multiple or onchange before closing it. The
// name is written as given, which is why callers pass gFullNameAttr and not gFullName.
void appendSelectStart(std::string& out, const std::string& nameAttr) {
    out += "<select name=\"";
    out += nameAttr;
    out += '"';
}

// The text at i, or "" and the report when i is past the end; "" for a negative i.
std::string textAt(const OptionTexts& texts, int32_t i, const char* outOfRange) {
    // A negative position means nothing was selected, which is normal and gives no report. With
    // three texts, -1 quietly yields "", 1 yields the second text, and 3 yields "" plus the
    // report.
    if (i < 0)
        return std::string();
    if (static_cast<size_t>(i) < texts.size())
        return texts[static_cast<size_t>(i)].value_or("");
    qc::showInternalError(outOfRange);
    return std::string();
}

}  // namespace

// ---- shared

int32_t fwPositionListBase::itemIndex(fwBrowserLink& link) {
    // A parameter that is absent or does not parse as a number becomes -1. gDefaultSelection is
    // deliberately not consulted here: with a default of 2 and no parameter, the page shows option
    // 2 as selected but this still returns -1.
    return parseDecimalInt32(link.getLinkParameter(gFullName)).value_or(-1);
}

void fwPositionListBase::setItemIndex(fwBrowserLink& link, int32_t position) {
    // Any negative position is stored as an absent value, not as "-1", so the next display falls
    // back to gDefaultSelection.
    link.setLinkParameter(gFullName, position < 0
                                         ? std::nullopt
                                         : std::optional<std::string>(std::to_string(position)));
}

int32_t fwPositionListBase::selectedForDisplay(const fwBrowserLink& link) const {
    // The default replaces only a missing or unparsable value. A number beyond the options, such
    // as 9 in a list of three, is kept and simply matches no option.
    return parseDecimalInt32(link.getLinkParameter(gFullName)).value_or(gDefaultSelection);
}

// The option's value is its position, never its text or database id; itemIndex relies on this. For
// i = 2, selected and xmlSelected, the result starts with <option selected="selected" value="2">.
// An absent text gives an option with an empty label, which keeps the later positions unshifted.
void fwPositionListBase::appendOption(std::string& out, const fwBrowserLink& link, int32_t i,
                                      bool selected, bool xmlSelected,
                                      const std::optional<std::string>& text) {
    out += " <option";
    if (selected)
        out += xmlSelected ? " selected=\"selected\"" : " selected";
    out += " value=\"";
    appendDecimal(out, i);
    out += "\">";
    if (text)
        qc::appendHtml(out, &link, *text);
    out += "</option>";
}

// Shared ending of the generateHtml methods. The error tail has to be appended before writeLine,
// since it belongs to the same output line as the select; the parameter name is registered after
// the line is written.
void fwPositionListBase::finishSelect(fwBrowserLink& link, std::string& out) const {
    out += " </select>";
    appendErrorTail(out, link);
    writeLine(link, out);
    link.registerComponentGenerateForParam(gFullName);
}

// ---- fwListBox

fwListBox::fwListBox(const fwPage& page, const std::string& name, OptionTexts options, int32_t rows,
                     bool multiSelect, int32_t defaultSelection, bool disabled) {
    fwListBox::RealConstructor(ownerOfPage(page), name, std::move(options), rows, multiSelect,
                               defaultSelection, disabled);
}
fwListBox::fwListBox(const fwPage& page, const std::string& name, OptionTexts options, int32_t rows,
                     bool multiSelect, bool disabled) {
    // -1 stands for no default: positions start at 0, so no option gets marked until the request
    // carries a selection.
    fwListBox::RealConstructor(ownerOfPage(page), name, std::move(options), rows, multiSelect, -1,
                               disabled);
}
fwListBox::fwListBox(const std::string& owner, const std::string& name, OptionTexts options,
                     int32_t rows, bool multiSelect, int32_t defaultSelection, bool disabled) {
    fwListBox::RealConstructor(owner, name, std::move(options), rows, multiSelect, defaultSelection,
                               disabled);
}
fwListBox::fwListBox(const std::string& owner, const std::string& name, OptionTexts options,
                     int32_t rows, bool multiSelect, bool disabled) {
    fwListBox::RealConstructor(owner, name, std::move(options), rows, multiSelect, -1, disabled);
}

void fwListBox::RealConstructor(const std::string& owner, const std::string& name,
                                OptionTexts options, int32_t rows, bool multiSelect,
                                int32_t defaultSelection, bool disabled) {
    // The prefix is part of the request parameter name as well as of the markup, so changing it
    // changes which parameter itemIndex reads.
    setFullName("KVLB_", owner, name);
    gOptions = std::move(options);
    gNoOfRows = rows;
    gMultiSelect = multiSelect;
    gDefaultSelection = defaultSelection;
    gDisabled = disabled;
}

void fwListBox::generateHtml(fwBrowserLink& link) {
    const int32_t sel = selectedForDisplay(link);
    std::string& out = lineBuffer();
    appendSelectStart(out, gFullNameAttr);
    out += " size=\"";
    appendDecimal(out, gNoOfRows);
    out += '"';
    if (gMultiSelect)
        appendBooleanAttr(out, xmlOf(link), "multiple");
    out += '>';
    for (size_t i = 0; i < gOptions.size(); ++i) {
        const auto pos = static_cast<int32_t>(i);
        // The list box's selected mark is bare in both markup types.
        appendOption(out, link, pos, pos == sel, false, gOptions[i]);
    }
    finishSelect(link, out);
}

std::string fwListBox::getSelectedItemText(fwBrowserLink& link) {
    // Uses the submitted position only, so a default that was displayed but not submitted gives
    // "".
    return textAt(gOptions, itemIndex(link), "fwListBox.getSelectedItemText was out of range");
}

// ---- fwLCBX

fwLCBX::fwLCBX(const fwPage& page, const std::string& name, OptionTexts options,
               int32_t defaultSelection, bool disabled) {
    // The constructors of this class pass no id list, which leaves gDBIDs unset; getSelectedItemID
    // needs one, while getSelectedItemText works without it.
    RealConstructor(ownerOfPage(page), name, std::move(options), std::nullopt, defaultSelection,
                    disabled);
}
fwLCBX::fwLCBX(const fwPage& page, const std::string& name, OptionTexts options, bool disabled) {
    RealConstructor(ownerOfPage(page), name, std::move(options), std::nullopt, -1, disabled);
}
fwLCBX::fwLCBX(const std::string& owner, const std::string& name, OptionTexts options,
               int32_t defaultSelection, bool disabled) {
    RealConstructor(owner, name, std::move(options), std::nullopt, defaultSelection, disabled);
}
fwLCBX::fwLCBX(const std::string& owner, const std::string& name, OptionTexts options,
               bool disabled) {
    RealConstructor(owner, name, std::move(options), std::nullopt, -1, disabled);
}

void fwLCBX::RealConstructor(const std::string& owner, const std::string& name, OptionTexts options,
                             std::optional<OptionTexts> ids, int32_t defaultSelection,
                             bool disabled) {
    setFullName("KVLX_", owner, name);
    gOptions = std::move(options);
    gDBIDs = std::move(ids);
    gDefaultSelection = defaultSelection;
    gDisabled = disabled;
    // A repeated call of RealConstructor also drops change code that was set earlier.
    gOnChangeCode.reset();
}

void fwLCBX::generateHtml(fwBrowserLink& link) {
    const bool xml = xmlOf(link);
    const int32_t sel = selectedForDisplay(link);
    std::string& out = lineBuffer();
    // A size estimate that saves reallocations: ten options and a 12-character name reserve 32 +
    // 12 + 400 = 444 bytes. Longer output still fits, as the string grows when needed.
    out.reserve(32 + gFullNameAttr.size() + gOptions.size() * 40);
    appendSelectStart(out, gFullNameAttr);
    // Tests for presence, not for content, so an empty code still produces an onchange attribute.
    // The closing semicolon is added here, unlike in fwDynLCBX, which writes its code unchanged.
    if (gOnChangeCode) {
        out += " onchange=\"javascript:";
        out += *gOnChangeCode;
        out += ";\"";
    }
    out += "> ";
    for (size_t i = 0; i < gOptions.size(); ++i) {
        const auto pos = static_cast<int32_t>(i);
        appendOption(out, link, pos, pos == sel, xml, gOptions[i]);
    }
    finishSelect(link, out);
}

std::string fwLCBX::getSelectedItemText(fwBrowserLink& link) {
    return textAt(gOptions, itemIndex(link), "fwLCBX.getSelectedItemText was out of range");
}

std::string fwLCBX::getSelectedItemID(fwBrowserLink& link) {
    // An absent id list is reported even when nothing is selected, because this check runs before
    // the position is read.
    if (!gDBIDs) {
        qc::showInternalError("fwLCBX.getSelectedItemID was called when gDBIDs was null");
        return std::string();
    }
    return textAt(*gDBIDs, itemIndex(link), "fwLCBX.getSelectedItemID was out of range");
}

// ---- fwSelectionOptionsHolder

void fwSelectionOptionsHolder::addOption(const std::optional<std::string>& text,
                                         const std::optional<std::string>& id,
                                         const AddInfo& addInfo) {
    // The three lists are parallel: entry i of each describes the same option. They must always
    // grow together, or a position would pair a text with another option's id or info.
    gOptions.add(text);
    gDBIDs.add(id);
    gAddInfo.push_back(addInfo);
}

fwSelectionOptionsHolder::AddInfo fwSelectionOptionsHolder::getAddInfoForIndex(
    int32_t position) const {
    // at() throws std::out_of_range for a bad position. A negative one turns into a huge size_t
    // and throws too, so callers check the range first.
    return gAddInfo.at(static_cast<size_t>(position));
}

// With duplicates the first match wins; -1 means that no option carries this info.
int32_t fwSelectionOptionsHolder::getIndexForAddInfo(const AddInfo& addInfo) const {
    for (size_t i = 0; i < gAddInfo.size(); ++i)
        if (gAddInfo[i] == addInfo)
            return static_cast<int32_t>(i);
    return -1;
}

// ---- fwDynLCBX

fwDynLCBX::fwDynLCBX(const fwPage& page, const std::string& name, int32_t defaultSelection) {
    RealConstructor(ownerOfPage(page), name, defaultSelection);
}
fwDynLCBX::fwDynLCBX(const std::string& owner, const std::string& name, int32_t defaultSelection) {
    RealConstructor(owner, name, defaultSelection);
}

void fwDynLCBX::RealConstructor(const std::string& owner, const std::string& name,
                                int32_t defaultSelection) {
    // The name has to be set first, because both holders below are built from gFullName.
    setFullName("KVDL_", owner, name);
    gOptionsOH.emplace(gFullName, "gOptionsOH");
    gDefaultSelection = defaultSelection;
    gOnChangeFunctionSH.emplace(gFullName, "gOnChangeFunctionSH");
}

// Fetches the option table or throws fwObjectNotFoundException, so callers never get a null
// pointer. The returned shared_ptr keeps the table alive for the whole call, even if setOptions
// installs another one meanwhile.
std::shared_ptr<fwSelectionOptionsHolder> fwDynLCBX::table(fwBrowserLink& link,
                                                           const char* operation) const {
    std::any v = gOptionsOH->getObject(link);
    if (!v.has_value())
        throw fwObjectNotFoundException(std::string("Object not found in fwDynLCBX.") + operation);
    // The pointer form of any_cast yields null on a type mismatch instead of throwing
    // std::bad_any_cast. It matches the exact type only, so a shared_ptr to a derived table would
    // be refused; a stored null pointer also ends in the exception below.
    if (auto* p = std::any_cast<std::shared_ptr<fwSelectionOptionsHolder>>(&v); p && *p)
        return *p;
    throw fwObjectNotFoundException(
        std::string("Incorrect object type found in fwDynLCBX.") + operation + ":" + "found " +
        boost::core::demangle(v.type().name()) + ", not an option table");
}

void fwDynLCBX::setOptions(fwBrowserLink& link, std::shared_ptr<fwSelectionOptionsHolder> t) {
    gOptionsOH->setObject(link, std::move(t));
}

void fwDynLCBX::setOnChangeFunctionCode(fwBrowserLink& link, const std::string& code) {
    gOnChangeFunctionSH->setString(link, code);
}

void fwDynLCBX::generateHtml(fwBrowserLink& link) {
    // Fetched before any markup is built, so a missing table throws without leaving a half-written
    // select.
    auto options = table(link, "generateHtml");
    const bool xml = xmlOf(link);
    const int32_t sel = selectedForDisplay(link);
    const std::string onChange = gOnChangeFunctionSH->getString(link);
    std::string& out = lineBuffer();
    appendSelectStart(out, gFullNameAttr);
    if (!onChange.empty()) {
        out += " onchange=\"javascript:";
        out += onChange;
        out += '"';
    }
    out += '>';
    const int32_t n = options->length();
    for (int32_t i = 0; i < n; ++i)
        appendOption(out, link, i, i == sel, xml, options->getOptionTextForIndex(i));
    finishSelect(link, out);
}

std::string fwDynLCBX::getSelectedItemID(fwBrowserLink& link) {
    auto options = table(link, "generateHtml");
    const int32_t i = itemIndex(link);
    // The table was already fetched, so a missing table throws here even when nothing is selected.
    if (i < 0)
        return std::string();
    if (i >= options->length()) {
        qc::showInternalError("fwLCBX.getSelectedItemID was out of range");
        return std::string();
    }
    return options->getDBIDForIndex(i);
}

fwSelectionOptionsHolder::AddInfo fwDynLCBX::getSelectedItemAddInfo(fwBrowserLink& link) {
    auto options = table(link, "generateHtml");
    const int32_t i = itemIndex(link);
    if (i < 0)
        return std::nullopt;
    if (i >= options->length()) {
        qc::showInternalError("fwLCBX.getSelectedItemAddInfo was out of range");
        return std::nullopt;
    }
    return options->getAddInfoForIndex(i);
}

std::string fwDynLCBX::getSelectedItemText(fwBrowserLink& link) {
    // The position is checked before the table is fetched, so without a selection this returns ""
    // even when no table has been set.
    const int32_t i = itemIndex(link);
    if (i < 0)
        return std::string();
    auto options = table(link, "generateHtml");
    if (i >= options->length()) {
        qc::showInternalError("fwLCBX.getSelectedItemText was out of range");
        return std::string();
    }
    return options->getOptionTextForIndex(i);
}

void fwDynLCBX::setSelectedItemID(fwBrowserLink& link, const std::optional<std::string>& id) {
    const int32_t i = table(link, "setSelectedItemID")->getIndexForDBID(id);
    // An unknown id leaves the current selection as it was and does not clear it. With ids A, B
    // and C, selecting B stores position 1.
    if (i != -1)
        setItemIndex(link, i);
}

void fwDynLCBX::setSelectedAddInfo(fwBrowserLink& link,
                                   const fwSelectionOptionsHolder::AddInfo& v) {
    // Same rule as setSelectedItemID: info that is not found changes nothing, and among equal
    // entries the first is selected.
    const int32_t i = table(link, "setSelectedAddInfo")->getIndexForAddInfo(v);
    if (i != -1)
        setItemIndex(link, i);
}

}  // namespace qorvel::fw::vcomp
