// Links of framework pages: flag links (fwLink, fwLinkWithImg) that carry a hidden click flag
// in the form Form1 and report on the next request whether it came back as "T", and script
// links (fwJavascriptLink, fwJavascriptLinkWithImg) that only run page script. fwClickFlag
// holds the pieces the flag controls of this folder share (flag field, reset script, title).
//
// Configuration objects shared by every user of their page; the setters are for page set-up,
// generation and clicked may run on many request threads at once. Per-user state (the
// disabled state of fwLinkWithImg) lives in the session.
#pragma once

#include "commons/fw/fwHolders.h"
#include "commons/fw/vcomp/fwComponent.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qorvel::fw::vcomp {

using OptText = std::optional<std::string>;

// Where an image link puts its image; compared by identity.
class fwLinkImgAlignType {
public:
    static const fwLinkImgAlignType ImgLeft;
    static const fwLinkImgAlignType ImgTop;
    static const fwLinkImgAlignType ImgRight;
    static const fwLinkImgAlignType ImgBottom;
    fwLinkImgAlignType(const fwLinkImgAlignType&) = delete;
    fwLinkImgAlignType& operator=(const fwLinkImgAlignType&) = delete;

private:
    constexpr fwLinkImgAlignType() = default;
};

// The shared pieces of the flag controls.
struct fwClickFlag {
    // The text is present and not empty.
    [[nodiscard]] static bool hasText(const OptText& text) { return text && !text->empty(); }
    // A new caption of text id 0 with that text.
    [[nodiscard]] static fwCaptionPtr captionOf(const OptText& text) {
        return std::make_shared<fwCaption>(0, text);
    }
    // The hidden field with the idle value and the script that resets it when the page runs
    // it; quote is the script's quote around the idle value.
    static void appendBlock(std::string& out, const fwBrowserLink& link,
                            const std::string& fullName, std::string_view idle, char quote);
    // The hidden field alone (no line end after it).
    static void appendField(std::string& out, const fwBrowserLink& link,
                            const std::string& fullName, std::string_view idle);
    // The reset script: a line end, then the five script lines.
    static void appendResetScript(std::string& out, const std::string& fullName,
                                  std::string_view idle, char quote);
    // Once per page (per request): the field with the empty value and its reset script.
    static void appendPageCommonOnce(std::string& out, fwBrowserLink& link,
                                     const std::string& fullName);
    // " value=\"…\"" with the caption's text escaped for an attribute, when it has one.
    static void appendValueAttr(std::string& out, fwBrowserLink& link, const fwCaptionPtr& caption);
    // The request value under fullName is "T" ignoring case.
    [[nodiscard]] static bool isClicked(const fwBrowserLink& link, const std::string& fullName);
    // The caption's text in the request's language; absent for an absent caption or one
    // without English text.
    [[nodiscard]] static OptText captionText(fwBrowserLink& link, const fwCaptionPtr& caption);
    // " title=\"…\"" with the text escaped for an attribute, when the tooltip has a text.
    static void appendTitle(std::string& out, fwBrowserLink& link, const fwCaptionPtr& tooltip);
    // The caption, or a caption with the same id and the empty text when it has none.
    [[nodiscard]] static fwCaptionPtr safeCaption(const fwCaptionPtr& caption);
    // "<a href=\"javascript:" + code + ";" when code is not empty.
    static void appendScriptHrefStart(std::string& out, const OptText& onClickCode);
    // The layout of image (I) and text (C), each wrapped in open…close; nothing for an unknown
    // align type.
    static void appendImageLayout(std::string& out, const fwLinkImgAlignType* align,
                                  const std::string& open, const std::string& close,
                                  const std::string& image, const std::string& text);
    // "<img src=\"…\" border=\"0\"" and width/height when above 0 (no tag end).
    static void appendImgStart(std::string& out, const std::string& src, int32_t width,
                               int32_t height);
    // Both registrations of a flag control.
    static void registerFlag(fwBrowserLink& link, const std::string& fullName,
                             std::string_view idle);
};

// The picture of an image link: its file (and the one shown while disabled, when set), its
// size, where it sits beside the text, and its tooltip.
struct fwLinkImage {
    fwLinkImage() = default;
    fwLinkImage(std::string file, OptText disabledFile, int32_t width, int32_t height,
                const fwLinkImgAlignType* align, const fwCaptionPtr& tooltip);
    // The img tag for that state, the tooltip as its title.
    [[nodiscard]] std::string tag(fwBrowserLink& link, bool disabled) const;

    std::string gImageFilePath;
    OptText gImageFilePathForDisabled;
    int32_t gWidth = 0;
    int32_t gHeight = 0;
    const fwLinkImgAlignType* gAlignType = nullptr;
    fwCaptionPtr gTooltiptext;
};

// A control with a click flag of its own ("T" once clicked, "F" idle) whose disabled state
// lives in the user's session: the image link, the submit links and the submit zone.
class fwFlagControl : public fwVisualComponentSingle {
public:
    // True when the flag came back set.
    [[nodiscard]] virtual bool clicked(fwBrowserLink& link);
    virtual void setEnabled(fwBrowserLink& link, bool enabled);
    virtual void setOnClickCode(const OptText& code) { gOnClickCode = code; }

protected:
    // After setFullName: the holder of the disabled state, starting as given.
    void initFlagControl(bool disabled) {
        IsDisabledBH.emplace(gFullName, "IsDisabledBH", disabled);
    }
    [[nodiscard]] bool isDisabled(fwBrowserLink& link) { return IsDisabledBH->getBoolean(link); }
    // One line: the flag's field and reset script, image and text in the align type's layout
    // (each wrapped in open…close) and the error tail; then the flag's registrations.
    void writeImageLayout(fwBrowserLink& link, const fwLinkImgAlignType* align,
                          const std::string& open, const std::string& close,
                          const std::string& image, const std::string& text);

    OptText gOnClickCode;

private:
    std::optional<fwBooleanHolder> IsDisabledBH;
};

// A per-row control whose rows share one flag field of the page, into which the clicked row
// writes its public id: the submit links, buttons and images of rows.
class fwRowSubmitControl : public fwVisualComponentMulti {
public:
    using fwVisualComponentMulti::generateHtml;
    // The row key of the composite key of the given parts (fwComn::createCompositeKey).
    virtual void generateHtml(fwBrowserLink& link, const OptText& k1, const OptText& k2,
                              const OptText& k3 = std::nullopt, const OptText& k4 = std::nullopt);
    // The clicked row's key; absent when no row (or an unknown public id) came back.
    [[nodiscard]] virtual std::optional<fwRowKey> clickedItemObjectID(fwBrowserLink& link);
    // The clicked row's key, "" for none.
    [[nodiscard]] virtual std::string clickedItemID(fwBrowserLink& link);
};

class fwLink : public fwVisualComponentSingle {
public:
    fwLink(const fwPage& page, const std::string& name, const OptText& caption, bool disabled);
    fwLink(const std::string& owner, const std::string& name, const OptText& caption,
           bool disabled);

    void generateHtml(fwBrowserLink& link) override;
    [[nodiscard]] virtual bool clicked(fwBrowserLink& link);
    virtual void setOnClickCode(const OptText& code) { gOnClickCode = code; }

    // Kept; the markup does not depend on it.
    bool gDisabled = false;
    OptText gCaption;

private:
    void RealConstructor(const std::string& owner, const std::string& name, const OptText& caption,
                         bool disabled);
    OptText gOnClickCode;
};

class fwLinkWithImg : public fwFlagControl {
public:
    fwLinkWithImg(const fwPage& page, const std::string& name, const OptText& caption,
                  const std::string& image, int32_t width, int32_t height,
                  const fwLinkImgAlignType* align);
    fwLinkWithImg(const std::string& owner, const std::string& name, const OptText& caption,
                  const std::string& image, int32_t width, int32_t height,
                  const fwLinkImgAlignType* align);

    void generateHtml(fwBrowserLink& link) override;
    // clicked: true only when the page's click code set the flag (the anchor does not set it).
    virtual void setGlobalCSSStyle(const OptText& style) { gCSSStyle = style; }

    OptText gCaption;
    std::string gImageFilePath;
    int32_t gWidth = 0;
    int32_t gHeight = 0;
    const fwLinkImgAlignType* gAlignType = nullptr;

private:
    void RealConstructor(const std::string& owner, const std::string& name, const OptText& caption,
                         const std::string& image, int32_t width, int32_t height,
                         const fwLinkImgAlignType* align);
    OptText gCSSStyle;
};

class fwJavascriptLink : public fwVisualComponentSingle {
public:
    fwJavascriptLink(const fwPage& page, const std::string& name, fwCaptionPtr caption,
                     bool disabled, const OptText& onClickCode);
    fwJavascriptLink(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                     bool disabled, const OptText& onClickCode);
    fwJavascriptLink(const std::string& owner, const std::string& name, const OptText& caption,
                     bool disabled, const OptText& onClickCode);

    void generateHtml(fwBrowserLink& link) override;
    // Always false: a script link carries no flag.
    [[nodiscard]] virtual bool clicked(fwBrowserLink&) { return false; }
    virtual void setClass(const OptText& cls) { gClass = cls; }
    virtual void setOnClickCode(const OptText& code) { gOnClickCode = code; }

    bool gDisabled = false;
    fwCaptionPtr gCaption;

private:
    void RealConstructor(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                         bool disabled, const OptText& onClickCode);
    OptText gOnClickCode;
    OptText gClass;
};

class fwJavascriptLinkWithImg : public fwVisualComponentSingle {
public:
    fwJavascriptLinkWithImg(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                            bool disabled, const OptText& onClickCode, const std::string& image,
                            const OptText& disabledImage, int32_t width, int32_t height,
                            const fwLinkImgAlignType* align, fwCaptionPtr tooltip);
    fwJavascriptLinkWithImg(const fwPage& page, const std::string& name, fwCaptionPtr caption,
                            bool disabled, const OptText& onClickCode, const std::string& image,
                            const OptText& disabledImage, int32_t width, int32_t height,
                            const fwLinkImgAlignType* align, fwCaptionPtr tooltip);

    void generateHtml(fwBrowserLink& link) override;
    [[nodiscard]] virtual bool clicked(fwBrowserLink&) { return false; }
    virtual void setOnClickCode(const OptText& code) { gOnClickCode = code; }

    bool gDisabled = false;
    fwCaptionPtr gCaption;
    fwLinkImage gImage;

private:
    void RealConstructor(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                         bool disabled, const OptText& onClickCode, const std::string& image,
                         const OptText& disabledImage, int32_t width, int32_t height,
                         const fwLinkImgAlignType* align, fwCaptionPtr tooltip);
    OptText gOnClickCode;
};

}  // namespace qorvel::fw::vcomp
