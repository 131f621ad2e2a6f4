/*
 * Writes submit links as anchors whose script URL runs the click code and then the submit script,
 * or as a plain div or span while disabled. A single link submits the value "T" under its full
 * name; a row link submits the decimal public id generated for its row key, so one field can serve
 * many rows. Each row is written in a fixed order: disabled state, public id, finished text, line
 * buffer, flag registration. The row links keep their disabled state and local caption in session
 * holders, with a copy in requestState that getters fill on first use and setters must update as
 * well.
 */
#include "commons/fw/vcomp/fwSubmitLinks.h"

#include "commons/fw/fwComn.h"
#include "commons/qorvelComn_Values.h"

namespace qorvel::fw::vcomp {

namespace qc = commons::qorvelComn;

namespace {

// A style with text wins over the disabled state, so such a link has the same class whether
// disabled or not. Without one the class follows the state: disabled gives zpv_a_style_disabled,
// enabled gives zpv_a_style. The result is ready for a quoted attribute and must not be escaped
// again.
std::string classOf(bool disabled, const OptText& style) {
    if (fwClickFlag::hasText(style))
        return qc::formatForHtmlAttribute(style);
    return disabled ? "zpv_a_style_disabled" : "zpv_a_style";
}

// What an image submit link wraps its picture and its text in: a span while disabled, else a
// link that runs the click code and then the submit script.
void appendSubmitWrap(std::string& open, std::string& close, bool disabled, const std::string& cls,
                      const OptText& onClickCode, const std::string& submitScript) {
    // Returning here keeps the click code and the submit script off the page, so callers may build
    // the script without checking the state first.
    if (disabled) {
        open = "<span class=\"" + cls + "\">";
        close = "</span>";
        return;
    }
    // This appends to open where the disabled branch assigns, so callers must pass in an empty
    // string. The href value is still unclosed after the call; the quote that follows submitScript
    // ends it.
    fwClickFlag::appendScriptHrefStart(open, onClickCode);
    open += submitScript + "\" class=\"" + cls + "\">";
    close = "</a>";
}

}  // namespace

// ---- fwSubmitLink

fwSubmitLink::fwSubmitLink(const fwPage& page, const std::string& name, fwCaptionPtr caption,
                           bool disabled, fwCaptionPtr toolTip) {
    RealConstructor(ownerOfPage(page), name, std::move(caption), disabled, std::move(toolTip));
}
fwSubmitLink::fwSubmitLink(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                           bool disabled, fwCaptionPtr toolTip) {
    RealConstructor(owner, name, std::move(caption), disabled, std::move(toolTip));
}
fwSubmitLink::fwSubmitLink(const std::string& owner, const std::string& name,
                           const OptText& caption, bool disabled, const OptText& toolTip) {
    // An absent tooltip is passed on as a null pointer without going through captionOf; an empty
    // one still counts as present and is converted.
    RealConstructor(owner, name, fwClickFlag::captionOf(caption), disabled,
                    toolTip ? fwClickFlag::captionOf(toolTip) : nullptr);
}

void fwSubmitLink::RealConstructor(const std::string& owner, const std::string& name,
                                   fwCaptionPtr caption, bool disabled, fwCaptionPtr toolTip) {
    setFullName("KVSL_", owner, name);
    gCaption = std::move(caption);
    initFlagControl(disabled);
    gToolTip = std::move(toolTip);
}

void fwSubmitLink::generateHtml(fwBrowserLink& link) {
    // Read once, so that the class and the choice between div and anchor rest on the same answer.
    const bool disabled = isDisabled(link);
    std::string& out = lineBuffer();
    fwClickFlag::appendBlock(out, link, gFullName, "F", '\'');
    const std::string cls = classOf(disabled, gCSSStyle);
    // The disabled form has no script and no tooltip, but its flag block is written and its flag
    // registered just as for the enabled link.
    if (disabled) {
        out += "<div class=\"";
        out += cls;
        out += "\">";
        appendCaption(out, link, gCaption);
        out += "</div>";
    } else {
        fwClickFlag::appendScriptHrefStart(out, gOnClickCode);
        // The block and the registration carry "F" as the flag's value; a click submits "T" in its
        // place. The quote after the script closes the href that appendScriptHrefStart opened.
        appendSubmitScript(out, gFullName, "T");
        out += "\" class=\"";
        out += cls;
        out += '"';
        fwClickFlag::appendTitle(out, link, gToolTip);
        out += '>';
        appendCaption(out, link, gCaption);
        out += "</a>";
    }
    appendErrorTail(out, link);
    writeLine(link, out);
    fwClickFlag::registerFlag(link, gFullName, "F");
}

// ---- fwSubmitLinkWithImg

fwSubmitLinkWithImg::fwSubmitLinkWithImg(const std::string& owner, const std::string& name,
                                         fwCaptionPtr caption, const std::string& image,
                                         int32_t width, int32_t height,
                                         const fwLinkImgAlignType* align) {
    // The short form has neither a disabled picture nor a tooltip.
    RealConstructor(owner, name, std::move(caption), image, std::nullopt, width, height, align,
                    nullptr);
}
fwSubmitLinkWithImg::fwSubmitLinkWithImg(const std::string& owner, const std::string& name,
                                         fwCaptionPtr caption, const std::string& image,
                                         const OptText& disabledImage, int32_t width,
                                         int32_t height, const fwLinkImgAlignType* align,
                                         fwCaptionPtr tooltip) {
    RealConstructor(owner, name, std::move(caption), image, disabledImage, width, height, align,
                    std::move(tooltip));
}

void fwSubmitLinkWithImg::RealConstructor(const std::string& owner, const std::string& name,
                                          fwCaptionPtr caption, const std::string& image,
                                          const OptText& disabledImage, int32_t width,
                                          int32_t height, const fwLinkImgAlignType* align,
                                          fwCaptionPtr tooltip) {
    setFullName("KVSJ_", owner, name);
    gCaption = std::move(caption);
    gImage = fwLinkImage(image, disabledImage, width, height, align, tooltip);
    // The constructors take no disabled argument, so the link starts enabled.
    initFlagControl(false);
}

// The wrapping tags, the picture and the text are built as separate strings because the layout has
// to place picture and text according to gAlignType. The script is built in both states;
// appendSubmitWrap drops it when disabled.
void fwSubmitLinkWithImg::generateHtml(fwBrowserLink& link) {
    const bool disabled = isDisabled(link);
    std::string script, open, close;
    appendSubmitScript(script, gFullName, "T");
    appendSubmitWrap(open, close, disabled, classOf(disabled, gCSSStyle), gOnClickCode, script);
    std::string text;
    appendCaption(text, link, gCaption);
    writeImageLayout(link, gImage.gAlignType, open, close, gImage.tag(link, disabled), text);
}

// ---- fwSubmitLinkMulti

fwSubmitLinkMulti::fwSubmitLinkMulti(const fwPage& page, const std::string& name,
                                     fwCaptionPtr caption, bool disabled, fwCaptionPtr toolTip) {
    initMulti(ownerOfPage(page), name, std::move(caption), disabled);
    gToolTip = std::move(toolTip);
}
fwSubmitLinkMulti::fwSubmitLinkMulti(const std::string& owner, const std::string& name,
                                     fwCaptionPtr caption, bool disabled, fwCaptionPtr toolTip) {
    initMulti(owner, name, std::move(caption), disabled);
    gToolTip = std::move(toolTip);
}
fwSubmitLinkMulti::fwSubmitLinkMulti(const std::string& owner, const std::string& name,
                                     const OptText& caption, bool disabled,
                                     const OptText& toolTip) {
    initMulti(owner, name, fwClickFlag::captionOf(caption), disabled);
    if (toolTip)
        gToolTip = fwClickFlag::captionOf(toolTip);
}

// Shared with fwSubmitLinkMultiWithImg, which is why the tooltip is left out: the text links store
// it in gToolTip afterwards, the image form gives it to its picture. The full name has to be set
// first, because both holders are built from gFullName.
void fwSubmitLinkMulti::initMulti(const std::string& owner, const std::string& name,
                                  fwCaptionPtr caption, bool disabled) {
    setFullName("KVLM_", owner, name);
    gCaption = std::move(caption);
    gLocalCaptionSH.emplace(gFullName, "gLocalCaptionSH");
    IsDisabledBH.emplace(gFullName, "IsDisabledBH", disabled);
}

// The first call in a request reads the session and stores the result through the reference, so a
// table of 50 rows costs one session read. An empty caption is remembered too, since the optional
// tells "not read yet" from "read and empty".
std::string fwSubmitLinkMulti::linkText(fwBrowserLink& link) const {
    std::optional<std::string>& local = requestState(link).gLocalCaption;
    if (!local)
        local = gLocalCaptionSH->getStringSafe(link);
    return linkText(link, *local);
}

bool fwSubmitLinkMulti::isDisabled(fwBrowserLink& link) const {
    std::optional<bool>& disabled = requestState(link).gDisabled;
    // Tests whether a value has been read, not whether the link is enabled: a stored false is
    // present and is returned without another session read.
    if (!disabled)
        disabled = IsDisabledBH->getBoolean(link);
    return *disabled;
}

// Both branches return finished HTML, so callers append it as it is.
std::string fwSubmitLinkMulti::linkText(fwBrowserLink& link, const std::string& local) const {
    if (!local.empty())
        return qc::formatForHtml(&link, local);
    std::string text;
    appendCaption(text, link, gCaption);
    return text;
}

void fwSubmitLinkMulti::generateHtml(fwBrowserLink& link, const fwRowKey& rowKey) {
    writeRow(link, rowKey, nullptr);
}

void fwSubmitLinkMulti::generateHtmlWithLocalCaption(fwBrowserLink& link, const fwRowKey& rowKey,
                                                     const std::string& caption) {
    // The pointer is never null here, so even an empty caption bypasses the session's one and
    // shows gCaption.
    writeRow(link, rowKey, &caption);
}

// A disabled row needs no public id, as nothing in its span submits; the 0 it gets is not written.
// It shows gCaption, whichever local caption is set.
void fwSubmitLinkMulti::writeRow(fwBrowserLink& link, const fwRowKey& rowKey,
                                 const std::string* localCaption) {
    const bool disabled = isDisabled(link);
    // The id first: it may write the session map, and the line buffer is built after it.
    const int32_t id = disabled ? 0 : generatePublicIDForObjectID(link, rowKey);
    const std::string cls = classOf(disabled, gCSSStyle);
    std::string text;
    if (disabled)
        appendCaption(text, link, gCaption);
    else
        text = localCaption ? linkText(link, *localCaption) : linkText(link);
    std::string& out = lineBuffer();
    // The rows share one field, so the common part is requested by the full name rather than as a
    // block for each row.
    fwClickFlag::appendPageCommonOnce(out, link, gFullName);
    if (disabled) {
        out += "<span class=\"";
        out += cls;
        out += "\">";
        out += text;
        out += "</span>";
    } else {
        fwClickFlag::appendScriptHrefStart(out, gOnClickCode);
        // The row is identified by the submitted value alone: for id 17 the script submits "17"
        // under gFullName. The flag is registered with "" rather than "F", so an unclicked field
        // holds no id.
        appendSubmitScript(out, gFullName, std::to_string(id));
        out += "\" class=\"";
        out += cls;
        out += '"';
        fwClickFlag::appendTitle(out, link, gToolTip);
        out += '>';
        out += text;
        out += "</a>";
    }
    writeLine(link, out);
    fwClickFlag::registerFlag(link, gFullName, "");
}

// The holder serves later requests, the copy the rest of this one. Without the second assignment a
// link whose state was already read would go on using the old value until the next request.
void fwSubmitLinkMulti::setEnabled(fwBrowserLink& link, bool enabled) {
    IsDisabledBH->setBoolean(link, !enabled);
    requestState(link).gDisabled = !enabled;
}

// Both places are written for the same reason as in setEnabled: if row 1 is already out and the
// caption becomes "Next", row 2 of the same page shows "Next".
void fwSubmitLinkMulti::setLocalCaption(fwBrowserLink& link, const std::string& caption) {
    gLocalCaptionSH->setString(link, caption);
    requestState(link).gLocalCaption = caption;
}

// ---- fwSubmitLinkMultiWithImg

fwSubmitLinkMultiWithImg::fwSubmitLinkMultiWithImg(const std::string& owner,
                                                   const std::string& name, fwCaptionPtr caption,
                                                   const std::string& image,
                                                   const OptText& disabledImage, int32_t width,
                                                   int32_t height, const fwLinkImgAlignType* align,
                                                   bool disabled, fwCaptionPtr tooltip) {
    // The tooltip belongs to the picture here; gToolTip stays null.
    initMulti(owner, name, std::move(caption), disabled);
    gImage = fwLinkImage(image, disabledImage, width, height, align, tooltip);
}

void fwSubmitLinkMultiWithImg::generateHtml(fwBrowserLink& link, const fwRowKey& rowKey) {
    const bool disabled = isDisabled(link);
    const int32_t id = disabled ? 0 : generatePublicIDForObjectID(link, rowKey);
    std::string script, open, close;
    // While disabled this builds a script for id 0, which appendSubmitWrap then discards.
    appendSubmitScript(script, gFullName, std::to_string(id));
    appendSubmitWrap(open, close, disabled, disabled ? "zpv_a_style_disabled" : "zpv_a_style",
                     gOnClickCode, script);
    // The session's local caption applies here in the disabled state too, unlike in writeRow.
    const std::string text = linkText(link);
    const std::string image = gImage.tag(link, disabled);

    std::string& out = lineBuffer();
    fwClickFlag::appendPageCommonOnce(out, link, gFullName);
    fwClickFlag::appendImageLayout(out, gImage.gAlignType, open, close, image, text);
    writeLine(link, out);
    fwClickFlag::registerFlag(link, gFullName, "");
}

}  // namespace qorvel::fw::vcomp
