// Submit buttons and images: fwSubmit (a native submit button recognised by its posted
// caption), fwSubmitMulti (a per-row button writing its row's public id into one shared flag
// field), fwSubmitImg and fwSubmitImgMulti (images in a submitting link, with the click flag of
// the submit links) and fwSubmitZone (a submitting link whose attributes and content a
// subclass supplies). Push buttons that run page script (fwButton, fwButtonImg) are here too.
//
// Configuration objects shared by every user of their page; setters are for page set-up. The
// zone's disabled state lives in the session. Generation and read-back may run on many request
// threads at once.
#pragma once

#include "commons/fw/fwHolders.h"
#include "commons/fw/vcomp/fwLinks.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qorvel::fw::vcomp {

class fwSubmit : public fwVisualComponentSingle {
public:
    fwSubmit(const fwPage& page, const std::string& name, fwCaptionPtr caption, bool disabled);
    fwSubmit(const std::string& owner, const std::string& name, fwCaptionPtr caption,
             bool disabled);
    fwSubmit(const std::string& owner, const std::string& name, const OptText& caption,
             bool disabled);

    void generateHtml(fwBrowserLink& link) override;
    // The posted value equals the caption's text ignoring case.
    [[nodiscard]] virtual bool clicked(fwBrowserLink& link);
    virtual void setGlobalStyle(fwBrowserLink&, const OptText& style) { gStyle = style; }

private:
    void RealConstructor(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                         bool disabled);
    fwCaptionPtr gCaption;
    OptText gStyle;
    bool gDisabled = false;
};

class fwSubmitMulti : public fwRowSubmitControl {
public:
    fwSubmitMulti(const fwPage& page, const std::string& name, fwCaptionPtr caption, bool disabled);
    fwSubmitMulti(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                  bool disabled);
    fwSubmitMulti(const std::string& owner, const std::string& name, const OptText& caption,
                  bool disabled);

    using fwRowSubmitControl::generateHtml;
    void generateHtml(fwBrowserLink& link, const fwRowKey& rowKey) override;

private:
    void RealConstructor(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                         bool disabled);
    fwCaptionPtr gCaption;
    bool gDisabled = false;
};

class fwSubmitImg : public fwVisualComponentSingle {
public:
    fwSubmitImg(const std::string& owner, const std::string& name, const std::string& image,
                int32_t width, int32_t height, fwCaptionPtr tooltip = nullptr);
    fwSubmitImg(const fwPage& page, const std::string& name, const std::string& image,
                int32_t width, int32_t height, fwCaptionPtr tooltip = nullptr);

    // Written without a line end.
    void generateHtml(fwBrowserLink& link) override;
    [[nodiscard]] virtual bool clicked(fwBrowserLink& link);
    virtual void setOnClickCode(const OptText& code) { gOnClickCode = code; }

private:
    void RealConstructor(const std::string& owner, const std::string& name,
                         const std::string& image, int32_t width, int32_t height,
                         fwCaptionPtr tooltip);
    std::string gImageFilePath;
    int32_t gWidth = 0;
    int32_t gHeight = 0;
    OptText gOnClickCode;
    fwCaptionPtr gTooltiptext;
};

class fwSubmitImgMulti : public fwRowSubmitControl {
public:
    fwSubmitImgMulti(const fwPage& page, const std::string& name, const std::string& image,
                     bool disabled, int32_t width, int32_t height);
    fwSubmitImgMulti(const std::string& owner, const std::string& name, const std::string& image,
                     bool disabled, int32_t width, int32_t height);

    using fwRowSubmitControl::generateHtml;
    void generateHtml(fwBrowserLink& link, const fwRowKey& rowKey) override;
    virtual void setOnClickCode(const OptText& code) { gOnClickCode = code; }

private:
    void RealConstructor(const std::string& owner, const std::string& name,
                         const std::string& image, bool disabled, int32_t width, int32_t height);
    std::string gImageFilePath;
    int32_t gWidth = 0;
    int32_t gHeight = 0;
    OptText gOnClickCode;
    // Kept; the markup does not depend on it.
    bool gDisabled = false;
};

class fwSubmitZone : public fwFlagControl {
public:
    fwSubmitZone(const fwPage& page, const std::string& name, fwCaptionPtr caption,
                 fwCaptionPtr toolTip);
    fwSubmitZone(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                 fwCaptionPtr toolTip);
    // Each text wrapped in a new caption of text id 0.
    fwSubmitZone(const std::string& owner, const std::string& name, const OptText& caption,
                 const OptText& toolTip);

    void generateHtml(fwBrowserLink& link) override;

protected:
    // The rest of the link's start tag (its closing ">" included) and its content; caption and
    // tooltip arrive escaped. Absent writes nothing.
    [[nodiscard]] virtual OptText getFullHtml(fwBrowserLink& link, const std::string& fullName,
                                              const std::string& caption,
                                              const std::string& tooltip, bool disabled) = 0;

private:
    void RealConstructor(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                         fwCaptionPtr toolTip);
    fwCaptionPtr gCaption;
    fwCaptionPtr gToolTip;
};

class fwButton : public fwVisualComponentSingle {
public:
    fwButton(const fwPage& page, const std::string& name, fwCaptionPtr caption, bool disabled);
    fwButton(const std::string& owner, const std::string& name, fwCaptionPtr caption,
             bool disabled);
    fwButton(const std::string& owner, const std::string& name, const OptText& caption,
             bool disabled);

    void generateHtml(fwBrowserLink& link) override;
    // True only when the page's click code set the flag to "T".
    [[nodiscard]] virtual bool clicked(fwBrowserLink& link);
    virtual void setGlobalStyle(fwBrowserLink&, const OptText& style) { gStyle = style; }
    virtual void setOnClickCode(const OptText& code) { gOnClickCode = code; }

private:
    bool gDisabled = false;
    fwCaptionPtr gCaption;
    OptText gOnClickCode;
    OptText gStyle;
};

class fwButtonImg : public fwVisualComponentSingle {
public:
    fwButtonImg(const fwPage& page, const std::string& name, const std::string& image,
                int32_t width, int32_t height);
    fwButtonImg(const std::string& owner, const std::string& name, const std::string& image,
                int32_t width, int32_t height);

    // Written without a line end.
    void generateHtml(fwBrowserLink& link) override;
    [[nodiscard]] virtual bool clicked(fwBrowserLink& link);
    virtual void setOnClickCode(const OptText& code) { gOnClickCode = code; }

private:
    std::string gImageFilePath;
    int32_t gWidth = 0;
    int32_t gHeight = 0;
    OptText gOnClickCode;
};

}  // namespace qorvel::fw::vcomp
