// Select elements whose browser value is the chosen option's 0-based position: fwListBox
// (several visible rows, optional multiple selection), fwLCBX (drop-down list over a fixed
// array), fwSelectionOptionsHolder (an option table built at run time) and fwDynLCBX (a
// drop-down list whose option table and change script live in the user's session).
//
// The lists are configuration objects shared by every user of their page; setOnChangeCode is
// for page set-up, everything else may run on many request threads at once. An option holder
// is a plain value with no lock of its own.
#pragma once

#include "commons/StringList.h"
#include "commons/fw/fwHolders.h"
#include "commons/fw/vcomp/fwComponent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::fw::vcomp {

using OptionTexts = std::vector<std::optional<std::string>>;

// What every list shares: the chosen position from the request and its override.
class fwPositionListBase : public fwVisualComponentSingle {
public:
    // The request value as a decimal integer, unchecked against the options; -1 when absent
    // or not one.
    [[nodiscard]] virtual int32_t itemIndex(fwBrowserLink& link);
    // A negative position clears the value for the rest of the request.
    virtual void setItemIndex(fwBrowserLink& link, int32_t position);

    int32_t gDefaultSelection = -1;

protected:
    // The position to show: the request's number, else gDefaultSelection.
    [[nodiscard]] int32_t selectedForDisplay(const fwBrowserLink& link) const;
    // " <option", the selected mark, " value=\"i\">", the escaped text, "</option>".
    static void appendOption(std::string& out, const fwBrowserLink& link, int32_t i, bool selected,
                             bool xmlSelected, const std::optional<std::string>& text);
    // " </select>" and the validation error tail; then the line is written and registered.
    void finishSelect(fwBrowserLink& link, std::string& out) const;
};

class fwListBox : public fwPositionListBase {
public:
    fwListBox(const fwPage& page, const std::string& name, OptionTexts options, int32_t rows,
              bool multiSelect, int32_t defaultSelection, bool disabled);
    fwListBox(const fwPage& page, const std::string& name, OptionTexts options, int32_t rows,
              bool multiSelect, bool disabled);
    fwListBox(const std::string& owner, const std::string& name, OptionTexts options, int32_t rows,
              bool multiSelect, int32_t defaultSelection, bool disabled);
    fwListBox(const std::string& owner, const std::string& name, OptionTexts options, int32_t rows,
              bool multiSelect, bool disabled);

    void generateHtml(fwBrowserLink& link) override;
    virtual void RealConstructor(const std::string& owner, const std::string& name,
                                 OptionTexts options, int32_t rows, bool multiSelect,
                                 int32_t defaultSelection, bool disabled);
    // The chosen option's text (not escaped), "" for none; out of range is reported.
    [[nodiscard]] virtual std::string getSelectedItemText(fwBrowserLink& link);

    OptionTexts gOptions;
    // Kept; the element carries no disabled mark.
    bool gDisabled = false;
    int32_t gNoOfRows = 0;
    bool gMultiSelect = false;
};

class fwLCBX : public fwPositionListBase {
public:
    fwLCBX(const fwPage& page, const std::string& name, OptionTexts options,
           int32_t defaultSelection, bool disabled);
    fwLCBX(const fwPage& page, const std::string& name, OptionTexts options, bool disabled);
    fwLCBX(const std::string& owner, const std::string& name, OptionTexts options,
           int32_t defaultSelection, bool disabled);
    fwLCBX(const std::string& owner, const std::string& name, OptionTexts options, bool disabled);

    void generateHtml(fwBrowserLink& link) override;
    [[nodiscard]] virtual std::string getSelectedItemID(fwBrowserLink& link);
    [[nodiscard]] virtual std::string getSelectedItemText(fwBrowserLink& link);
    virtual void setOnChangeCode(const std::optional<std::string>& code) { gOnChangeCode = code; }

    OptionTexts gOptions;
    std::optional<OptionTexts> gDBIDs;
    // Kept; the element carries no disabled mark.
    bool gDisabled = false;

private:
    void RealConstructor(const std::string& owner, const std::string& name, OptionTexts options,
                         std::optional<OptionTexts> ids, int32_t defaultSelection, bool disabled);

    std::optional<std::string> gOnChangeCode;
};

// Options, ids and additional information, always of one length. The additional information
// of an option is a text or absent, compared by value.
class fwSelectionOptionsHolder {
public:
    using AddInfo = std::optional<std::string>;

    virtual ~fwSelectionOptionsHolder() = default;
    virtual void addOption(const std::optional<std::string>& text) {
        addOption(text, std::nullopt, std::nullopt);
    }
    virtual void addOption(const std::optional<std::string>& text,
                           const std::optional<std::string>& id) {
        addOption(text, id, std::nullopt);
    }
    virtual void addOption(const std::optional<std::string>& text,
                           const std::optional<std::string>& id, const AddInfo& addInfo);
    // The position getters throw std::out_of_range outside 0 .. length() - 1.
    [[nodiscard]] virtual AddInfo getAddInfoForIndex(int32_t position) const;
    [[nodiscard]] virtual std::string getDBIDForIndex(int32_t position) const {
        return gDBIDs.item(position);
    }
    [[nodiscard]] virtual int32_t getIndexForAddInfo(const AddInfo& addInfo) const;
    [[nodiscard]] virtual int32_t getIndexForDBID(const std::optional<std::string>& id) const {
        return gDBIDs.findIgnoreCase(id);
    }
    [[nodiscard]] virtual std::string getOptionTextForIndex(int32_t position) const {
        return gOptions.item(position);
    }
    // The list itself, not a copy.
    [[nodiscard]] virtual commons::StringList& getOptionsList() { return gOptions; }
    [[nodiscard]] virtual int32_t length() const { return gOptions.count(); }
    [[nodiscard]] virtual int32_t size() const { return gOptions.count(); }

private:
    commons::StringList gOptions;
    commons::StringList gDBIDs;
    std::vector<AddInfo> gAddInfo;
};

class fwDynLCBX : public fwPositionListBase {
public:
    fwDynLCBX(const fwPage& page, const std::string& name, int32_t defaultSelection);
    fwDynLCBX(const std::string& owner, const std::string& name, int32_t defaultSelection);

    // Throws fwObjectNotFoundException (writing nothing) when the session has no table.
    void generateHtml(fwBrowserLink& link) override;
    [[nodiscard]] virtual fwSelectionOptionsHolder::AddInfo getSelectedItemAddInfo(
        fwBrowserLink& link);
    [[nodiscard]] virtual std::string getSelectedItemID(fwBrowserLink& link);
    [[nodiscard]] virtual std::string getSelectedItemText(fwBrowserLink& link);
    virtual void setOnChangeFunctionCode(fwBrowserLink& link, const std::string& code);
    // Stores the table in the user's session, replacing any earlier one.
    virtual void setOptions(fwBrowserLink& link, std::shared_ptr<fwSelectionOptionsHolder> table);
    virtual void setSelectedAddInfo(fwBrowserLink& link,
                                    const fwSelectionOptionsHolder::AddInfo& v);
    virtual void setSelectedItemID(fwBrowserLink& link, const std::optional<std::string>& id);

private:
    void RealConstructor(const std::string& owner, const std::string& name,
                         int32_t defaultSelection);
    [[nodiscard]] std::shared_ptr<fwSelectionOptionsHolder> table(fwBrowserLink& link,
                                                                  const char* operation) const;

    std::optional<fwObjectHolder> gOptionsOH;
    std::optional<fwStringHolder> gOnChangeFunctionSH;
};

}  // namespace qorvel::fw::vcomp
