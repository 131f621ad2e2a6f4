#include "commons/fw/vcomp/fwLinks.h"

#include "commons/fw/vlanguage/fwVLanguageComn.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"

namespace qorvel::fw::vcomp {

namespace qc = commons::qorvelComn;

const fwLinkImgAlignType fwLinkImgAlignType::ImgLeft;
const fwLinkImgAlignType fwLinkImgAlignType::ImgTop;
const fwLinkImgAlignType fwLinkImgAlignType::ImgRight;
const fwLinkImgAlignType fwLinkImgAlignType::ImgBottom;

namespace {

bool nonEmpty(const OptText& s) {
    return s && !s->empty();
}

}  // namespace

// ---- shared pieces

void fwClickFlag::appendField(std::string& out, const fwBrowserLink& link,
                              const std::string& fullName, std::string_view idle) {
    out += "<input type=\"hidden\" name=\"";
    out += qc::formatForHtmlAttribute(fullName);
    out += "\" value=\"";
    out += idle;
    out += '"';
    if (xmlOf(link))
        out += " /";
    out += '>';
}

void fwClickFlag::appendResetScript(std::string& out, const std::string& fullName,
                                    std::string_view idle, char quote) {
    out += "\n<script language=\"javascript\">\n<!--\n   document.Form1.";
    out += fullName;
    out += ".value=";
    out += quote;
    out += idle;
    out += quote;
    out += ";\n//-->\n</script>\n";
}

void fwClickFlag::appendBlock(std::string& out, const fwBrowserLink& link,
                              const std::string& fullName, std::string_view idle, char quote) {
    appendField(out, link, fullName, idle);
    appendResetScript(out, fullName, idle, quote);
}

void fwClickFlag::appendPageCommonOnce(std::string& out, fwBrowserLink& link,
                                       const std::string& fullName) {
    if (link.isComponentPageCommonGenerated(fullName))
        return;
    appendField(out, link, fullName, "");
    link.setComponentPageCommonGenerated(fullName);
    appendResetScript(out, fullName, "", '"');
}

void fwClickFlag::appendValueAttr(std::string& out, fwBrowserLink& link,
                                  const fwCaptionPtr& caption) {
    OptText t = captionText(link, caption);
    if (!t)
        return;
    out += " value=\"";
    out += qc::formatForHtmlAttribute(t);
    out += '"';
}

bool fwClickFlag::isClicked(const fwBrowserLink& link, const std::string& fullName) {
    OptText v = link.getLinkParameter(fullName);
    return v && v->size() == 1 && (*v == "T" || *v == "t");
}

OptText fwClickFlag::captionText(fwBrowserLink& link, const fwCaptionPtr& caption) {
    return vlanguage::fwVLanguageComn::translateTextForLanguage(link, caption.get());
}

void fwClickFlag::appendTitle(std::string& out, fwBrowserLink& link, const fwCaptionPtr& tooltip) {
    OptText t = captionText(link, tooltip);
    if (!nonEmpty(t))
        return;
    // Escaped: a tooltip is page text, and a quote in it must not end the attribute.
    out += " title=\"";
    out += qc::formatForHtmlAttribute(t);
    out += '"';
}

fwCaptionPtr fwClickFlag::safeCaption(const fwCaptionPtr& caption) {
    if (!caption)
        return std::make_shared<fwCaption>(0, std::string());
    if (!caption->getEnglishCaption())
        return std::make_shared<fwCaption>(caption->getVLangID(), std::string());
    return caption;
}

void fwClickFlag::appendScriptHrefStart(std::string& out, const OptText& onClickCode) {
    out += "<a href=\"javascript:";
    if (nonEmpty(onClickCode)) {
        out += *onClickCode;
        out += ';';
    }
}

void fwClickFlag::appendImageLayout(std::string& out, const fwLinkImgAlignType* align,
                                    const std::string& open, const std::string& close,
                                    const std::string& image, const std::string& text) {
    const char* start = nullptr;
    const char* middle = nullptr;
    bool imageFirst = true;
    if (align == &fwLinkImgAlignType::ImgLeft || align == &fwLinkImgAlignType::ImgRight) {
        start = "<table><tr><td valign=\"middle\">";
        middle = "</td><td valign=\"middle\">";
        imageFirst = align == &fwLinkImgAlignType::ImgLeft;
    } else if (align == &fwLinkImgAlignType::ImgTop || align == &fwLinkImgAlignType::ImgBottom) {
        start = "<table><tr><td align=\"center\">";
        middle = "</td></tr><tr><td align=\"center\">";
        imageFirst = align == &fwLinkImgAlignType::ImgTop;
    } else {
        return;
    }
    const std::string& first = imageFirst ? image : text;
    const std::string& second = imageFirst ? text : image;
    out += start;
    out += open;
    out += first;
    out += close;
    out += middle;
    out += open;
    out += second;
    out += close;
    out += "</td></tr></table>";
}

void fwClickFlag::appendImgStart(std::string& out, const std::string& src, int32_t width,
                                 int32_t height) {
    out += "<img src=\"";
    out += src;
    out += "\" border=\"0\"";
    if (width >= 1) {
        out += " width=\"";
        out += std::to_string(width);
        out += '"';
    }
    if (height >= 1) {
        out += " height=\"";
        out += std::to_string(height);
        out += '"';
    }
}

void fwClickFlag::registerFlag(fwBrowserLink& link, const std::string& fullName,
                               std::string_view idle) {
    link.registerComponentGenerateForParam(fullName);
    link.registerComponentForOnLoadClearing(fullName, std::string(idle));
}

// ---- fwLink

fwLink::fwLink(const fwPage& page, const std::string& name, const OptText& caption, bool disabled) {
    RealConstructor(ownerOfPage(page), name, caption, disabled);
}
fwLink::fwLink(const std::string& owner, const std::string& name, const OptText& caption,
               bool disabled) {
    RealConstructor(owner, name, caption, disabled);
}

void fwLink::RealConstructor(const std::string& owner, const std::string& name,
                             const OptText& caption, bool disabled) {
    setFullName("KVJL_", owner, name);
    gCaption = caption;
    gDisabled = disabled;
}

void fwLink::generateHtml(fwBrowserLink& link) {
    std::string& out = lineBuffer();
    fwClickFlag::appendBlock(out, link, gFullName, "F", '\'');
    fwClickFlag::appendScriptHrefStart(out, gOnClickCode);
    out += "document.Form1.";
    out += gFullName;
    // void(0): a javascript: address whose last value is a text replaces the whole page.
    out += ".value='T';void(0);\" class=\"zpv_a_style\">";
    out += qc::formatForHtml(&link, gCaption);
    out += "</a>";
    appendErrorTail(out, link);
    writeLine(link, out);
    fwClickFlag::registerFlag(link, gFullName, "F");
}

bool fwLink::clicked(fwBrowserLink& link) {
    return fwClickFlag::isClicked(link, gFullName);
}

// ---- fwLinkWithImg

fwLinkWithImg::fwLinkWithImg(const fwPage& page, const std::string& name, const OptText& caption,
                             const std::string& image, int32_t width, int32_t height,
                             const fwLinkImgAlignType* align) {
    RealConstructor(ownerOfPage(page), name, caption, image, width, height, align);
}
fwLinkWithImg::fwLinkWithImg(const std::string& owner, const std::string& name,
                             const OptText& caption, const std::string& image, int32_t width,
                             int32_t height, const fwLinkImgAlignType* align) {
    RealConstructor(owner, name, caption, image, width, height, align);
}

void fwLinkWithImg::RealConstructor(const std::string& owner, const std::string& name,
                                    const OptText& caption, const std::string& image, int32_t width,
                                    int32_t height, const fwLinkImgAlignType* align) {
    setFullName("KVJY_", owner, name);
    gCaption = caption;
    gImageFilePath = image;
    gWidth = width;
    gHeight = height;
    gAlignType = align;
    IsDisabledBH.emplace(gFullName, "IsDisabledBH", false);
}

void fwLinkWithImg::generateHtml(fwBrowserLink& link) {
    const bool xml = xmlOf(link);
    const bool disabled = IsDisabledBH->getBoolean(link);
    std::string open;
    fwClickFlag::appendScriptHrefStart(open, gOnClickCode);
    open += "void(0);\"";
    if (disabled)
        appendBooleanAttr(open, xml, "disabled");
    open += " class=\"";
    open += nonEmpty(gCSSStyle) ? qc::formatForHtmlAttribute(gCSSStyle) : "zpv_a_style";
    open += "\">";
    std::string image;
    fwClickFlag::appendImgStart(image, gImageFilePath, gWidth, gHeight);
    image += xml ? " />" : ">";
    const std::string text = qc::formatForHtml(&link, gCaption);

    std::string& out = lineBuffer();
    fwClickFlag::appendBlock(out, link, gFullName, "F", '\'');
    fwClickFlag::appendImageLayout(out, gAlignType, open, "</a>", image, text);
    appendErrorTail(out, link);
    writeLine(link, out);
    fwClickFlag::registerFlag(link, gFullName, "F");
}

bool fwLinkWithImg::clicked(fwBrowserLink& link) {
    return fwClickFlag::isClicked(link, gFullName);
}

void fwLinkWithImg::setEnabled(fwBrowserLink& link, bool enabled) {
    IsDisabledBH->setBoolean(link, !enabled);
}

// ---- fwJavascriptLink

fwJavascriptLink::fwJavascriptLink(const fwPage& page, const std::string& name,
                                   fwCaptionPtr caption, bool disabled,
                                   const OptText& onClickCode) {
    RealConstructor(ownerOfPage(page), name, std::move(caption), disabled, onClickCode);
}
fwJavascriptLink::fwJavascriptLink(const std::string& owner, const std::string& name,
                                   fwCaptionPtr caption, bool disabled,
                                   const OptText& onClickCode) {
    RealConstructor(owner, name, std::move(caption), disabled, onClickCode);
}
fwJavascriptLink::fwJavascriptLink(const std::string& owner, const std::string& name,
                                   const OptText& caption, bool disabled,
                                   const OptText& onClickCode) {
    RealConstructor(owner, name, std::make_shared<fwCaption>(0, caption), disabled, onClickCode);
}

void fwJavascriptLink::RealConstructor(const std::string& owner, const std::string& name,
                                       fwCaptionPtr caption, bool disabled,
                                       const OptText& onClickCode) {
    setFullName("KVJL_", owner, name);
    gCaption = std::move(caption);
    gDisabled = disabled;
    gOnClickCode = onClickCode;
}

void fwJavascriptLink::generateHtml(fwBrowserLink& link) {
    std::string& out = lineBuffer();
    out += "<a href=\"#\"";
    if (nonEmpty(gOnClickCode)) {
        out += " onclick=\"javascript:";
        out += *gOnClickCode;
        out += ";\"";
    }
    out += " class=\"";
    out += nonEmpty(gClass) ? qc::formatForHtmlAttribute(gClass) : "zpv_a_style";
    out += "\">";
    appendCaption(out, link, gCaption);
    out += "</a>";
    appendErrorTail(out, link);
    writeLine(link, out);
}

// ---- fwJavascriptLinkWithImg

fwJavascriptLinkWithImg::fwJavascriptLinkWithImg(
    const std::string& owner, const std::string& name, fwCaptionPtr caption, bool disabled,
    const OptText& onClickCode, const std::string& image, const OptText& disabledImage,
    int32_t width, int32_t height, const fwLinkImgAlignType* align, fwCaptionPtr tooltip) {
    RealConstructor(owner, name, std::move(caption), disabled, onClickCode, image, disabledImage,
                    width, height, align, std::move(tooltip));
}
fwJavascriptLinkWithImg::fwJavascriptLinkWithImg(
    const fwPage& page, const std::string& name, fwCaptionPtr caption, bool disabled,
    const OptText& onClickCode, const std::string& image, const OptText& disabledImage,
    int32_t width, int32_t height, const fwLinkImgAlignType* align, fwCaptionPtr tooltip) {
    RealConstructor(ownerOfPage(page), name, std::move(caption), disabled, onClickCode, image,
                    disabledImage, width, height, align, std::move(tooltip));
}

void fwJavascriptLinkWithImg::RealConstructor(const std::string& owner, const std::string& name,
                                              fwCaptionPtr caption, bool disabled,
                                              const OptText& onClickCode, const std::string& image,
                                              const OptText& disabledImage, int32_t width,
                                              int32_t height, const fwLinkImgAlignType* align,
                                              fwCaptionPtr tooltip) {
    setFullName("KVJL_", owner, name);
    gCaption = std::move(caption);
    gDisabled = disabled;
    gOnClickCode = onClickCode;
    gImageFilePath = image;
    gImageFilePathForDisabled = disabledImage;
    gWidth = width;
    gHeight = height;
    gAlignType = align;
    gTooltiptext = fwClickFlag::safeCaption(tooltip);
}

void fwJavascriptLinkWithImg::generateHtml(fwBrowserLink& link) {
    const bool xml = xmlOf(link);
    std::string open, close;
    if (gDisabled) {
        open = "<span class=\"zpv_a_style_disabled\">";
        close = "</span>";
    } else {
        open = "<a href=\"#\"";
        if (nonEmpty(gOnClickCode)) {
            open += " onclick=\"javascript:";
            open += *gOnClickCode;
            open += ";\"";
        }
        open += " class=\"zpv_a_style\">";
        close = "</a>";
    }
    std::string text;
    appendCaption(text, link, gCaption);
    std::string image;
    fwClickFlag::appendImgStart(
        image, gDisabled && gImageFilePathForDisabled ? *gImageFilePathForDisabled : gImageFilePath,
        gWidth, gHeight);
    fwClickFlag::appendTitle(image, link, gTooltiptext);
    image += xml ? " />" : ">";

    std::string& out = lineBuffer();
    fwClickFlag::appendImageLayout(out, gAlignType, open, close, image, text);
    appendErrorTail(out, link);
    writeLine(link, out);
}

}  // namespace qorvel::fw::vcomp
