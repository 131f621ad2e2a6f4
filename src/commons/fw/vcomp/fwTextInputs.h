// Text inputs and hidden fields: fwEdit (one-line text box), fwEditPassword, fwMemo (text
// area), fwHidden (a value carried to the next request) and fwVarPassback (a hidden field that
// page script fills in the browser). Each writes one element and reads the submitted text back
// through the request's fwBrowserLink.
//
// Configuration objects shared by every user of their page; the setters are for page set-up,
// everything else may run on many request threads at once.
#pragma once

#include "commons/fw/vcomp/fwComponent.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qorvel::fw::vcomp {

using OptString = std::optional<std::string>;

// What the text box and the password box share: the value, its limits and its marks.
class fwTextBoxBase : public fwVisualComponentSingle {
public:
    void generateHtml(fwBrowserLink& link) override;
    virtual void generateHtml(fwBrowserLink& link, const OptString& value) = 0;
    // The request's text, cut to gMaxLength characters when that is above 0.
    [[nodiscard]] virtual std::string text(fwBrowserLink& link);
    virtual void setText(fwBrowserLink& link, const std::string& text);
    // The uncut request value as a decimal 32-bit integer; -1 when absent or not one.
    [[nodiscard]] virtual int32_t textAsInteger(fwBrowserLink& link);
    [[nodiscard]] virtual bool isValidInteger(fwBrowserLink& link, bool emptyIsValid);
    [[nodiscard]] virtual bool isValidInteger(fwBrowserLink& link) {
        return isValidInteger(link, false);
    }
    virtual void setGlobalCSSStyle(const OptString& style) { gCSSStyle = style; }

    OptString gDefaultValue;
    int32_t gSize = 0;
    int32_t gMaxLength = 0;
    bool gReadonly = false;
    bool gDisabled = false;

protected:
    void init(std::string_view prefix, const std::string& owner, const std::string& name,
              OptString defaultValue, int32_t size, int32_t maxLength, bool readonly,
              bool disabled);
    // " value=\"…\"" for a present value, then the size and maxlength pieces.
    void appendValueSizeMaxLength(std::string& out, const OptString& value) const;

    OptString gCSSStyle;
};

class fwEdit : public fwTextBoxBase {
public:
    fwEdit(const fwPage& page, const std::string& name, OptString defaultValue, int32_t size);
    fwEdit(const fwPage& page, const std::string& name, OptString defaultValue, int32_t size,
           int32_t maxLength, bool readonly, bool disabled);
    fwEdit(const std::string& owner, const std::string& name, OptString defaultValue, int32_t size);
    fwEdit(const std::string& owner, const std::string& name, OptString defaultValue, int32_t size,
           int32_t maxLength, bool readonly, bool disabled);

    using fwTextBoxBase::generateHtml;
    void generateHtml(fwBrowserLink& link, const OptString& value) override;
    virtual void setOnKeyDownCode(const OptString& code) { gOnKeyDownCode = code; }
    virtual void setOnKeyUpCode(const OptString& code) { gOnKeyUpCode = code; }

private:
    void RealConstructor(const std::string& owner, const std::string& name, OptString defaultValue,
                         int32_t size, int32_t maxLength, bool readonly, bool disabled);

    OptString gOnKeyDownCode;
    OptString gOnKeyUpCode;
};

// The password box never writes the request's value back into the page: only the default or
// a value page code passes explicitly.
class fwEditPassword : public fwTextBoxBase {
public:
    fwEditPassword(const fwPage& page, const std::string& name, OptString defaultValue,
                   int32_t size);
    fwEditPassword(const fwPage& page, const std::string& name, OptString defaultValue,
                   int32_t size, int32_t maxLength, bool readonly, bool disabled);
    fwEditPassword(const std::string& owner, const std::string& name, OptString defaultValue,
                   int32_t size);
    fwEditPassword(const std::string& owner, const std::string& name, OptString defaultValue,
                   int32_t size, int32_t maxLength, bool readonly, bool disabled);

    void generateHtml(fwBrowserLink& link) override;
    void generateHtml(fwBrowserLink& link, const OptString& value) override;

private:
    void RealConstructor(const std::string& owner, const std::string& name, OptString defaultValue,
                         int32_t size, int32_t maxLength, bool readonly, bool disabled);
};

class fwMemo : public fwVisualComponentSingle {
public:
    fwMemo(const fwPage& page, const std::string& name, OptString defaultValue, int32_t rows,
           int32_t cols, bool readonly, bool disabled);
    fwMemo(const std::string& owner, const std::string& name, OptString defaultValue, int32_t rows,
           int32_t cols, bool readonly, bool disabled);

    virtual void RealConstructor(const std::string& owner, const std::string& name,
                                 OptString defaultValue, int32_t rows, int32_t cols, bool readonly,
                                 bool disabled);
    void generateHtml(fwBrowserLink& link) override;
    virtual void generateHtml(fwBrowserLink& link, const OptString& value);
    // The code followed by ";", or the empty text without code.
    [[nodiscard]] virtual std::string getOnKeyDownJavascriptFunctionCall() const;
    [[nodiscard]] virtual std::string getOnKeyUpJavascriptFunctionCall() const;
    virtual void setGlobalCSSStyle(const OptString& style) { gCSSStyle = style; }
    virtual void setOnKeyDownCode(const OptString& code) { gOnKeyDownCode = code; }
    virtual void setOnKeyUpCode(const OptString& code) { gOnKeyUpCode = code; }
    virtual void setText(fwBrowserLink& link, const std::string& text);
    [[nodiscard]] virtual std::string text(fwBrowserLink& link);

    OptString gDefaultValue;
    int32_t gCols = 0;
    int32_t gRows = 0;
    bool gReadonly = false;
    bool gDisabled = false;

private:
    OptString gOnKeyDownCode;
    OptString gOnKeyUpCode;
    OptString gCSSStyle;
};

class fwHidden : public fwVisualComponentSingle {
public:
    fwHidden(const fwPage& page, const std::string& name, OptString defaultValue);
    fwHidden(const std::string& owner, const std::string& name, OptString defaultValue);

    virtual void RealConstructor(const std::string& owner, const std::string& name,
                                 OptString defaultValue);
    void generateHtml(fwBrowserLink& link) override;
    virtual void generateHtml(fwBrowserLink& link, const OptString& value);
    virtual void setText(fwBrowserLink& link, const std::string& text);
    [[nodiscard]] virtual std::string text(fwBrowserLink& link);

    OptString gDefaultValue;
};

// Leaves the server as "F", is emptied by the browser when the page loads, and comes back with
// what page script put there.
class fwVarPassback : public fwVisualComponentSingle {
public:
    fwVarPassback(const std::string& owner, const std::string& name);

    void generateHtml(fwBrowserLink& link) override;
    // println of the statement that sets the field to value (escaped as a script string).
    virtual void generateJavascriptCodeToSetValue(fwBrowserLink& link, const std::string& value);
    // "document.Form1." + request name + ".value".
    [[nodiscard]] virtual std::string getJavascriptName() const;
    [[nodiscard]] virtual std::string text(fwBrowserLink& link);

private:
    void RealConstructor(const std::string& owner, const std::string& name);
};

}  // namespace qorvel::fw::vcomp
