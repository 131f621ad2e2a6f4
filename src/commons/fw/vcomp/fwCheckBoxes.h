// Check boxes and radio buttons: fwCheckBox (one box, submitted as "on"), fwCheckBoxMulti (one
// box per row, each named after the row's public id), fwRadioButton (one button with a fixed
// value) and fwRadioGroup (up to three buttons under one request name, read as an index).
//
// Configuration objects shared by every user of their page; setOnClickCode is for page
// set-up, everything else may run on many request threads at once.
#pragma once

#include "commons/fw/vcomp/fwComponent.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorvel::fw::vcomp {

class fwCheckBox : public fwVisualComponentSingle {
public:
    fwCheckBox(const fwPage& page, const std::string& name, fwCaptionPtr caption,
               bool defaultValue = false);
    fwCheckBox(const fwPage& page, const std::string& name, const std::string& caption,
               bool defaultValue = false);
    // The last flag is not used.
    fwCheckBox(const fwPage& page, const std::string& name, const std::string& caption,
               bool defaultValue, bool unused);
    fwCheckBox(const std::string& owner, const std::string& name, fwCaptionPtr caption,
               bool defaultValue = false);
    fwCheckBox(const std::string& owner, const std::string& name, const std::string& caption,
               bool defaultValue = false);
    fwCheckBox(const std::string& owner, const std::string& name, const std::string& caption,
               bool defaultValue, bool unused);

    // Checked when the request says so, else the default: a default-true box always shows
    // checked here (the browser sends nothing for an unchecked box).
    void generateHtml(fwBrowserLink& link) override;
    // True when the request value is "on", ignoring case.
    [[nodiscard]] virtual bool checked(fwBrowserLink& link);
    virtual void generateHtml(fwBrowserLink& link, bool checked);
    virtual void setChecked(fwBrowserLink& link, bool checked);
    virtual void setOnClickCode(const std::optional<std::string>& code) { gOnClickCode = code; }

    bool gDefaultValue = false;
    bool gDisabled = false;
    fwCaptionPtr gCaption;

private:
    void RealConstructor(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                         bool defaultValue);

    std::optional<std::string> gOnClickCode;
};

class fwCheckBoxMulti : public fwVisualComponentMultiNamed {
public:
    fwCheckBoxMulti(const fwPage& page, const std::string& name, fwCaptionPtr caption,
                    bool disabled = false);
    fwCheckBoxMulti(const fwPage& page, const std::string& name, const std::string& caption,
                    bool disabled = false);
    fwCheckBoxMulti(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                    bool disabled = false);
    fwCheckBoxMulti(const std::string& owner, const std::string& name, const std::string& caption,
                    bool disabled = false);

    void generateHtml(fwBrowserLink& link, const fwRowKey& rowKey) override;
    virtual void RealConstructor(const std::string& owner, const std::string& name,
                                 fwCaptionPtr caption, bool disabled);
    // The row keys of the submitted rows, in request order; absent for ids not in the map.
    [[nodiscard]] virtual std::vector<std::optional<fwRowKey>> checkedItemObjectIDs(
        fwBrowserLink& link);
    virtual void generateHtml(fwBrowserLink& link, const fwRowKey& rowKey, bool checked);
    virtual void generateHtml(fwBrowserLink& link, const fwRowKey& rowKey, bool checked,
                              bool rowDisabled);

    bool gDisabled = false;
    fwCaptionPtr gCaption;
};

class fwRadioButton : public fwVisualComponentSingle {
public:
    fwRadioButton(const fwPage& page, const std::string& name, std::optional<std::string> value,
                  fwCaptionPtr caption, bool disabled);
    fwRadioButton(const fwPage& page, const std::string& name, std::optional<std::string> value,
                  const std::string& caption, bool disabled);
    fwRadioButton(const std::string& owner, const std::string& name,
                  std::optional<std::string> value, fwCaptionPtr caption, bool disabled);
    fwRadioButton(const std::string& owner, const std::string& name,
                  std::optional<std::string> value, const std::string& caption, bool disabled);

    void generateHtml(fwBrowserLink& link) override;
    virtual void RealConstructor(const std::string& owner, const std::string& name,
                                 std::optional<std::string> value, fwCaptionPtr caption,
                                 bool disabled);
    // True when the request value and gValue are present and equal ignoring case.
    [[nodiscard]] virtual bool checked(fwBrowserLink& link);
    virtual void generateHtml(fwBrowserLink& link, bool checked);
    virtual void setChecked(fwBrowserLink& link);

    bool gDisabled = false;
    fwCaptionPtr gCaption;
    std::optional<std::string> gValue;
};

class fwRadioGroup : public fwVisualComponentSingle {
public:
    // The buttons are shared with whoever else holds them; any may be null.
    fwRadioGroup(const fwPage& page, const std::string& name, std::shared_ptr<fwRadioButton> b1,
                 std::shared_ptr<fwRadioButton> b2, std::shared_ptr<fwRadioButton> b3);
    // A button with the value "0", "1" or "2" for each present caption text.
    fwRadioGroup(const fwPage& page, const std::string& name, const std::optional<std::string>& c1,
                 const std::optional<std::string>& c2, const std::optional<std::string>& c3);

    void generateHtml(fwBrowserLink& link) override;
    virtual void RealConstructor(const std::string& owner, const std::string& name,
                                 std::shared_ptr<fwRadioButton> b1,
                                 std::shared_ptr<fwRadioButton> b2,
                                 std::shared_ptr<fwRadioButton> b3);
    // The request value as a decimal integer, -1 when absent or not one.
    [[nodiscard]] virtual int32_t itemIndex(fwBrowserLink& link);
    virtual void setItemIndex(fwBrowserLink& link, int32_t index);

    std::array<std::shared_ptr<fwRadioButton>, 3> gChildRadioButtons;
};

}  // namespace qorvel::fw::vcomp
