// Submit links: text links (with an image for the ...WithImg forms) that set their click flag
// in the form Form1 and submit it. fwSubmitLink and fwSubmitLinkWithImg answer clicked on the
// next request; the per-row forms fwSubmitLinkMulti and fwSubmitLinkMultiWithImg share one flag
// field per page into which the clicked row writes its public id, and give back the row key.
//
// Configuration objects shared by every user of their page; the style and click-code setters
// are for page set-up. The disabled state and the local caption live in the user's session.
// Generation and the read-back may run on many request threads at once.
#pragma once

#include "commons/fw/fwHolders.h"
#include "commons/fw/vcomp/fwLinks.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qorvel::fw::vcomp {

class fwSubmitLink : public fwFlagControl {
public:
    fwSubmitLink(const fwPage& page, const std::string& name, fwCaptionPtr caption, bool disabled,
                 fwCaptionPtr toolTip = nullptr);
    fwSubmitLink(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                 bool disabled, fwCaptionPtr toolTip = nullptr);
    fwSubmitLink(const std::string& owner, const std::string& name, const OptText& caption,
                 bool disabled, const OptText& toolTip = std::nullopt);

    void generateHtml(fwBrowserLink& link) override;
    virtual void setGlobalCSSStyle(const OptText& style) { gCSSStyle = style; }

private:
    void RealConstructor(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                         bool disabled, fwCaptionPtr toolTip);

    fwCaptionPtr gCaption;
    OptText gCSSStyle;
    fwCaptionPtr gToolTip;
};

class fwSubmitLinkWithImg : public fwFlagControl {
public:
    fwSubmitLinkWithImg(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                        const std::string& image, int32_t width, int32_t height,
                        const fwLinkImgAlignType* align);
    fwSubmitLinkWithImg(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                        const std::string& image, const OptText& disabledImage, int32_t width,
                        int32_t height, const fwLinkImgAlignType* align, fwCaptionPtr tooltip);

    void generateHtml(fwBrowserLink& link) override;
    virtual void setGlobalCSSStyle(const OptText& style) { gCSSStyle = style; }

private:
    void RealConstructor(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                         const std::string& image, const OptText& disabledImage, int32_t width,
                         int32_t height, const fwLinkImgAlignType* align, fwCaptionPtr tooltip);

    fwCaptionPtr gCaption;
    fwLinkImage gImage;
    OptText gCSSStyle;
};

// One link per row; the rows of a page share one flag field.
class fwSubmitLinkMulti : public fwRowSubmitControl {
public:
    fwSubmitLinkMulti(const fwPage& page, const std::string& name, fwCaptionPtr caption,
                      bool disabled, fwCaptionPtr toolTip = nullptr);
    fwSubmitLinkMulti(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                      bool disabled, fwCaptionPtr toolTip = nullptr);
    fwSubmitLinkMulti(const std::string& owner, const std::string& name, const OptText& caption,
                      bool disabled, const OptText& toolTip = std::nullopt);

    using fwRowSubmitControl::generateHtml;
    void generateHtml(fwBrowserLink& link, const fwRowKey& rowKey) override;
    // The row written as after setLocalCaption(link, caption), without storing the caption in
    // the session: for rows that each carry their own text (page numbers), so that concurrent
    // requests of one session cannot swap each other's texts.
    void generateHtmlWithLocalCaption(fwBrowserLink& link, const fwRowKey& rowKey,
                                      const std::string& caption);
    virtual void setEnabled(fwBrowserLink& link, bool enabled);
    virtual void setGlobalCSSStyle(const OptText& style) { gCSSStyle = style; }
    // The link text for this user until changed; "" uses the caption.
    virtual void setLocalCaption(fwBrowserLink& link, const std::string& caption);
    virtual void setOnClickCode(const OptText& code) { gOnClickCode = code; }

protected:
    fwSubmitLinkMulti() = default;
    void initMulti(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                   bool disabled);
    // The local caption when set, else the caption; escaped.
    [[nodiscard]] std::string linkText(fwBrowserLink& link) const;
    // The same with the given local caption in place of the session's.
    [[nodiscard]] std::string linkText(fwBrowserLink& link, const std::string& local) const;
    // IsDisabledBH, read from the session once per request (and kept by setEnabled).
    [[nodiscard]] bool isDisabled(fwBrowserLink& link) const;

    fwCaptionPtr gCaption;
    std::optional<fwStringHolder> gLocalCaptionSH;
    std::optional<fwBooleanHolder> IsDisabledBH;
    OptText gOnClickCode;
    OptText gCSSStyle;
    fwCaptionPtr gToolTip;

private:
    // localCaption: null reads the session's local caption.
    void writeRow(fwBrowserLink& link, const fwRowKey& rowKey, const std::string* localCaption);
};

class fwSubmitLinkMultiWithImg : public fwSubmitLinkMulti {
public:
    fwSubmitLinkMultiWithImg(const std::string& owner, const std::string& name,
                             fwCaptionPtr caption, const std::string& image,
                             const OptText& disabledImage, int32_t width, int32_t height,
                             const fwLinkImgAlignType* align, bool disabled,
                             fwCaptionPtr tooltip = nullptr);

    using fwSubmitLinkMulti::generateHtml;
    void generateHtml(fwBrowserLink& link, const fwRowKey& rowKey) override;

private:
    fwLinkImage gImage;
};

}  // namespace qorvel::fw::vcomp
