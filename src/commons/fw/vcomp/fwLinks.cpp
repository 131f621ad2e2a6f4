/*
 * Writes text and image links, and reads back which of them was clicked. Flag links put a hidden
 * field with an idle value into the form; script on the page changes the field, and after a submit
 * isClicked looks for T under the same name. Per-row submit controls read a public id from their
 * field instead and resolve it to a row key. The fwJavascriptLink classes write no field and just
 * run their click code in the browser. Markup is put together in the thread's shared line buffer,
 * so strings needed for a line are finished before the buffer is taken.
 */
#include "commons/fw/vcomp/fwLinks.h"

#include "commons/fw/fwComn.h"

#include "commons/fw/vlanguage/fwVLanguageComn.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"

namespace qorvel::fw::vcomp {

namespace qc = commons::qorvelComn;

// appendImageLayout compares addresses, so an alignment must be passed as a pointer to one of
// these four objects.
const fwLinkImgAlignType fwLinkImgAlignType::ImgLeft;
const fwLinkImgAlignType fwLinkImgAlignType::ImgTop;
const fwLinkImgAlignType fwLinkImgAlignType::ImgRight;
const fwLinkImgAlignType fwLinkImgAlignType::ImgBottom;

// ---- shared pieces

void fwClickFlag::appendField(std::string& out, const fwBrowserLink& link,
                              const std::string& fullName, std::string_view idle) {
    // The name is escaped for the attribute, but the idle value is written as it stands; the
    // callers here pass F or an empty text.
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
    // Runs as soon as the browser reads it and sets the field back to idle. Browsers can restore
    // form values on reload or when going back, and a T left from an earlier click would then be
    // sent again with the next submit.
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
    // The field has to come first: the script addresses it at once and would fail if the element
    // did not exist yet.
    appendField(out, link, fullName, idle);
    appendResetScript(out, fullName, idle, quote);
}

void fwClickFlag::appendPageCommonOnce(std::string& out, fwBrowserLink& link,
                                       const std::string& fullName) {
    // The link remembers the full name, so several controls sharing one field can call this and
    // the field is written for the first of them. A second field of the same name would make
    // document.Form1.<name> a list of elements, and setting its value would no longer reach the
    // field.
    if (link.isComponentPageCommonGenerated(fullName))
        return;
    appendField(out, link, fullName, "");
    link.setComponentPageCommonGenerated(fullName);
    appendResetScript(out, fullName, "", '"');
}

void fwClickFlag::appendValueAttr(std::string& out, fwBrowserLink& link,
                                  const fwCaptionPtr& caption) {
    OptText t = captionText(link, caption);
    // Tests presence alone, so an empty caption still writes an empty value attribute, whereas an
    // absent one writes nothing.
    if (!t)
        return;
    out += " value=\"";
    out += qc::formatForHtmlAttribute(t);
    out += '"';
}

// A missing parameter, an empty one, the idle F and longer texts such as TT all count as not
// clicked.
bool fwClickFlag::isClicked(const fwBrowserLink& link, const std::string& fullName) {
    OptText v = link.getLinkParameter(fullName);
    return v && v->size() == 1 && (*v == "T" || *v == "t");
}

OptText fwClickFlag::captionText(fwBrowserLink& link, const fwCaptionPtr& caption) {
    return vlanguage::fwVLanguageComn::translateTextForLanguage(link, caption.get());
}

void fwClickFlag::appendTitle(std::string& out, fwBrowserLink& link, const fwCaptionPtr& tooltip) {
    OptText t = captionText(link, tooltip);
    if (!fwClickFlag::hasText(t))
        return;
    // Escaped: a tooltip is page text, and a quote in it must not end the attribute.
    out += " title=\"";
    out += qc::formatForHtmlAttribute(t);
    out += '"';
}

// The result is never null and has an English text, so later code need not test for either. A
// caption without English text is replaced by a new one with the same language id; the caller's
// object stays unchanged.
fwCaptionPtr fwClickFlag::safeCaption(const fwCaptionPtr& caption) {
    if (!caption)
        return std::make_shared<fwCaption>(0, std::string());
    if (!caption->getEnglishCaption())
        return std::make_shared<fwCaption>(caption->getVLangID(), std::string());
    return caption;
}

// Leaves the href attribute open: the caller adds the rest of the script and the closing quote.
// The click code is inserted unchanged between double quotes, so it must use single quotes for its
// own strings.
void fwClickFlag::appendScriptHrefStart(std::string& out, const OptText& onClickCode) {
    out += "<a href=\"javascript:";
    if (fwClickFlag::hasText(onClickCode)) {
        out += *onClickCode;
        out += ';';
    }
}

void fwClickFlag::appendImageLayout(std::string& out, const fwLinkImgAlignType* align,
                                    const std::string& open, const std::string& close,
                                    const std::string& image, const std::string& text) {
    // start and middle hold the table markup before the first and between the two cells. Left and
    // right give one row with two cells, top and bottom two rows with one cell; the text comes
    // first for right and bottom.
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
        // A null alignment, or a pointer to another object, writes neither image nor text.
        return;
    }
    const std::string& first = imageFirst ? image : text;
    const std::string& second = imageFirst ? text : image;
    out += start;
    // open and close surround the image and the text separately, because an anchor cannot span two
    // table cells; both parts thus react to a click.
    out += open;
    out += first;
    out += close;
    out += middle;
    out += open;
    out += second;
    out += close;
    out += "</td></tr></table>";
}

// Leaves the tag unclosed so that the caller can add a title and then the ending that suits the
// page's markup.
void fwClickFlag::appendImgStart(std::string& out, const std::string& src, int32_t width,
                                 int32_t height) {
    out += "<img src=\"";
    out += src;
    out += "\" border=\"0\"";
    // A width or height below 1 is left out, and the browser then takes that dimension from the
    // image itself.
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

// The idle value must be the one the field was written with, so that clearing the field and
// writing it lead to the same state.
void fwClickFlag::registerFlag(fwBrowserLink& link, const std::string& fullName,
                               std::string_view idle) {
    link.registerComponentGenerateForParam(fullName);
    link.registerComponentForOnLoadClearing(fullName, std::string(idle));
}

// ---- fwLinkImage

fwLinkImage::fwLinkImage(std::string file, OptText disabledFile, int32_t width, int32_t height,
                         const fwLinkImgAlignType* align, const fwCaptionPtr& tooltip)
    : gImageFilePath(std::move(file)),
      gImageFilePathForDisabled(std::move(disabledFile)),
      gWidth(width),
      gHeight(height),
      gAlignType(align),
      gTooltiptext(fwClickFlag::safeCaption(tooltip)) {}

// The disabled picture is used when the control is disabled and such a picture was given; a
// disabled control without one keeps the normal picture.
std::string fwLinkImage::tag(fwBrowserLink& link, bool disabled) const {
    std::string image;
    fwClickFlag::appendImgStart(
        image, disabled && gImageFilePathForDisabled ? *gImageFilePathForDisabled : gImageFilePath,
        gWidth, gHeight);
    fwClickFlag::appendTitle(image, link, gTooltiptext);
    image += xmlOf(link) ? " />" : ">";
    return image;
}

// ---- fwFlagControl

bool fwFlagControl::clicked(fwBrowserLink& link) {
    return fwClickFlag::isClicked(link, gFullName);
}

void fwFlagControl::setEnabled(fwBrowserLink& link, bool enabled) {
    // Stored in the negative sense: enabling the control stores false.
    IsDisabledBH->setBoolean(link, !enabled);
}

void fwFlagControl::writeImageLayout(fwBrowserLink& link, const fwLinkImgAlignType* align,
                                     const std::string& open, const std::string& close,
                                     const std::string& image, const std::string& text) {
    // Takes the shared line buffer, which empties it. The four string arguments must therefore be
    // strings of their own and never refer to that buffer.
    std::string& out = lineBuffer();
    fwClickFlag::appendBlock(out, link, gFullName, "F", '\'');
    // The hidden field goes before the table, so it is present in the form even if the alignment
    // matches none of the four and no link is written.
    fwClickFlag::appendImageLayout(out, align, open, close, image, text);
    appendErrorTail(out, link);
    writeLine(link, out);
    fwClickFlag::registerFlag(link, gFullName, "F");
}

// ---- fwRowSubmitControl

void fwRowSubmitControl::generateHtml(fwBrowserLink& link, const OptText& k1, const OptText& k2,
                                      const OptText& k3, const OptText& k4) {
    // The four parts are joined into one row key, so the page gets the combined key back for a
    // clicked row, not the separate parts.
    generateHtml(link, fwComn::createCompositeKey(k1, k2, k3, k4));
}

// The field named gFullName carries the public id of the clicked row, which is resolved through
// the session's map. No click, an unknown id and a session without a map all give an absent
// result.
std::optional<fwRowKey> fwRowSubmitControl::clickedItemObjectID(fwBrowserLink& link) {
    return getObjectIDForPublicID(link, link.getLinkParameter(gFullName));
}

// An empty text stands for no click or an unknown id. A page whose row keys can be empty has to
// call clickedItemObjectID to tell the cases apart.
std::string fwRowSubmitControl::clickedItemID(fwBrowserLink& link) {
    return clickedItemObjectID(link).value_or(std::string());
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
    // fwJavascriptLink and fwJavascriptLinkWithImg use the same prefix, so links of these classes
    // under one owner need different names; equal names would give equal full names.
    setFullName("KVJL_", owner, name);
    gCaption = caption;
    gDisabled = disabled;
}

void fwLink::generateHtml(fwBrowserLink& link) {
    std::string& out = lineBuffer();
    fwClickFlag::appendBlock(out, link, gFullName, "F", '\'');
    fwClickFlag::appendScriptHrefStart(out, gOnClickCode);
    // With the click code go() the address becomes
    // javascript:go();document.Form1.<name>.value='T';void(0); so the page's own code runs before
    // the flag is set. Nothing here submits the form: the T travels with whichever submit comes
    // next.
    out += "document.Form1.";
    out += gFullName;
    // void(0): a javascript: address whose last value is a text replaces the whole page.
    out += ".value='T';void(0);\" class=\"zpv_a_style\">";
    out += qc::formatForHtml(&link, gCaption);
    out += "</a>";
    appendErrorTail(out, link);
    writeLine(link, out);
    // Uses the same F as the field written above.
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
    initFlagControl(false);
}

void fwLinkWithImg::generateHtml(fwBrowserLink& link) {
    const bool xml = xmlOf(link);
    // Asked from the link for this request, so setEnabled can change it without touching the
    // shared control.
    const bool disabled = isDisabled(link);
    std::string open;
    fwClickFlag::appendScriptHrefStart(open, gOnClickCode);
    // Closes the href attribute, so further attributes can follow; the tag itself stays open until
    // the class has been added.
    open += "void(0);\"";
    if (disabled)
        appendBooleanAttr(open, xml, "disabled");
    open += " class=\"";
    // A style set by the page is escaped because it lands inside the attribute; the fallback is a
    // plain literal.
    open += fwClickFlag::hasText(gCSSStyle) ? qc::formatForHtmlAttribute(gCSSStyle) : "zpv_a_style";
    open += "\">";
    std::string image;
    fwClickFlag::appendImgStart(image, gImageFilePath, gWidth, gHeight);
    image += xml ? " />" : ">";
    // The caption is escaped before it is handed over, since writeImageLayout inserts the text as
    // ready markup.
    writeImageLayout(link, gAlignType, open, "</a>", image, qc::formatForHtml(&link, gCaption));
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
    // The plain text is wrapped in a caption with language id 0, so both forms of the constructor
    // lead to the same stored type and the same output path.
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

// No hidden field is written and no flag registered, so a click reaches the server just through
// what the click code itself does.
void fwJavascriptLink::generateHtml(fwBrowserLink& link) {
    std::string& out = lineBuffer();
    out += "<a href=\"#\"";
    if (fwClickFlag::hasText(gOnClickCode)) {
        out += " onclick=\"javascript:";
        // Inserted unchanged inside a double-quoted attribute, so the code must not contain double
        // quotes. Without click code the handler is left out and the link merely points to #.
        out += *gOnClickCode;
        out += ";\"";
    }
    out += " class=\"";
    out += fwClickFlag::hasText(gClass) ? qc::formatForHtmlAttribute(gClass) : "zpv_a_style";
    out += "\">";
    // Translates the caption for the session and escapes it while appending; an absent text leaves
    // the link empty.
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
    // Building the image bundle replaces a null tooltip with an empty caption, so tag() can use it
    // without a test.
    gImage = fwLinkImage(image, disabledImage, width, height, align, tooltip);
}

void fwJavascriptLinkWithImg::generateHtml(fwBrowserLink& link) {
    std::string open, close;
    // A disabled link becomes a span with neither address nor handler, so there is nothing to
    // click in either cell. The state is fixed when the control is set up, unlike in
    // fwLinkWithImg, which asks the link at every rendering.
    if (gDisabled) {
        open = "<span class=\"zpv_a_style_disabled\">";
        close = "</span>";
    } else {
        open = "<a href=\"#\"";
        if (fwClickFlag::hasText(gOnClickCode)) {
            open += " onclick=\"javascript:";
            open += *gOnClickCode;
            open += ";\"";
        }
        open += " class=\"zpv_a_style\">";
        close = "</a>";
    }
    std::string text;
    appendCaption(text, link, gCaption);
    // Gets the same disabled flag as the surrounding tag, so the picture and the span or anchor
    // agree.
    const std::string image = gImage.tag(link, gDisabled);

    // Taken after the image and text are complete, because the buffer is valid just until the next
    // call for it on this thread.
    std::string& out = lineBuffer();
    fwClickFlag::appendImageLayout(out, gImage.gAlignType, open, close, image, text);
    // Placed after the table, so the message stands below both cells and outside the link.
    appendErrorTail(out, link);
    writeLine(link, out);
}

}  // namespace qorvel::fw::vcomp
