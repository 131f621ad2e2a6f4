/*
 * Writes submit buttons, plain buttons, clickable images and zones, and tells on the next request
 * whether a single one was clicked. A click is recognised in one of three ways: fwSubmit compares
 * its own request parameter with its caption, the other single controls use a flag field that goes
 * from "F" to "T", and the row controls submit the row's public id through one shared field. The
 * flag and row controls write their field ahead of the element and register it after the output.
 * fwButton and fwButtonImg write no submit script, so sending the form is left to other script or
 * controls.
 */
#include "commons/fw/vcomp/fwSubmits.h"

#include "commons/fw/fwComn.h"
#include "commons/qorvelComn_Strings.h"
#include "commons/qorvelComn_Values.h"

namespace qorvel::fw::vcomp {

namespace qc = commons::qorvelComn;

// ---- fwSubmit

fwSubmit::fwSubmit(const fwPage& page, const std::string& name, fwCaptionPtr caption,
                   bool disabled) {
    RealConstructor(ownerOfPage(page), name, std::move(caption), disabled);
}
fwSubmit::fwSubmit(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                   bool disabled) {
    RealConstructor(owner, name, std::move(caption), disabled);
}
fwSubmit::fwSubmit(const std::string& owner, const std::string& name, const OptText& caption,
                   bool disabled) {
    RealConstructor(owner, name, fwClickFlag::captionOf(caption), disabled);
}

void fwSubmit::RealConstructor(const std::string& owner, const std::string& name,
                               fwCaptionPtr caption, bool disabled) {
    setFullName("KVSB_", owner, name);
    gCaption = std::move(caption);
    // A plain member and not a session holder, so the state is the same for all users of the
    // object.
    gDisabled = disabled;
}

// A native submit button needs no flag field, because the browser sends the name and value of the
// button that was pressed and of no other. The value attribute is the caption, which is what
// clicked compares with.
void fwSubmit::generateHtml(fwBrowserLink& link) {
    const bool xml = xmlOf(link);
    std::string& out = lineBuffer();
    out += "<input type=\"submit\" name=\"";
    out += gFullNameAttr;
    out += "\" class=\"";
    out += fwClickFlag::hasText(gStyle) ? qc::formatForHtmlAttribute(gStyle) : "fwSubmitBtn";
    out += '"';
    fwClickFlag::appendValueAttr(out, link, gCaption);
    if (gDisabled)
        appendBooleanAttr(out, xml, "disabled");
    appendTagEnd(out, xml);
    appendErrorTail(out, link);
    writeLine(link, out);
    // Registered as an ordinary parameter, since there is no flag field to reset.
    link.registerComponentGenerateForParam(gFullName);
}

// True when the parameter equals the caption apart from upper and lower case: with the caption
// "Save", "save" counts as a click and "Cancel" does not. The caption is resolved again for this
// request, so one that yields a different text than when the page was written makes the click go
// unnoticed. A missing parameter or caption gives false.
bool fwSubmit::clicked(fwBrowserLink& link) {
    OptText v = link.getLinkParameter(gFullName);
    OptText caption = fwClickFlag::captionText(link, gCaption);
    return v && caption && qc::equalsIgnoreCase(*v, *caption);
}

// ---- fwSubmitMulti

fwSubmitMulti::fwSubmitMulti(const fwPage& page, const std::string& name, fwCaptionPtr caption,
                             bool disabled) {
    RealConstructor(ownerOfPage(page), name, std::move(caption), disabled);
}
fwSubmitMulti::fwSubmitMulti(const std::string& owner, const std::string& name,
                             fwCaptionPtr caption, bool disabled) {
    RealConstructor(owner, name, std::move(caption), disabled);
}
fwSubmitMulti::fwSubmitMulti(const std::string& owner, const std::string& name,
                             const OptText& caption, bool disabled) {
    RealConstructor(owner, name, fwClickFlag::captionOf(caption), disabled);
}

void fwSubmitMulti::RealConstructor(const std::string& owner, const std::string& name,
                                    fwCaptionPtr caption, bool disabled) {
    setFullName("KVBM_", owner, name);
    gCaption = std::move(caption);
    gDisabled = disabled;
}

void fwSubmitMulti::generateHtml(fwBrowserLink& link, const fwRowKey& rowKey) {
    const bool xml = xmlOf(link);
    // Taken before the line buffer, as generating an id may write the session map. It is needed
    // even when the button is disabled, because the script is written in both states.
    const int32_t id = generatePublicIDForObjectID(link, rowKey);
    std::string& out = lineBuffer();
    fwClickFlag::appendPageCommonOnce(out, link, gFullName);
    // The type is "button", so the browser does not submit by itself; the script does. It hangs on
    // onmousedown and therefore runs when the mouse button goes down, before any click event.
    out += "<input type=\"button\" class=\"fwSubmitMultiBtn\" onmousedown=\"";
    appendSubmitScript(out, gFullName, std::to_string(id));
    out += '"';
    fwClickFlag::appendValueAttr(out, link, gCaption);
    if (gDisabled)
        appendBooleanAttr(out, xml, "disabled");
    appendTagEnd(out, xml);
    // The row controls write no error tail, unlike the single ones.
    writeLine(link, out);
    fwClickFlag::registerFlag(link, gFullName, "");
}

// ---- fwSubmitImg

fwSubmitImg::fwSubmitImg(const std::string& owner, const std::string& name,
                         const std::string& image, int32_t width, int32_t height,
                         fwCaptionPtr tooltip) {
    RealConstructor(owner, name, image, width, height, std::move(tooltip));
}
fwSubmitImg::fwSubmitImg(const fwPage& page, const std::string& name, const std::string& image,
                         int32_t width, int32_t height, fwCaptionPtr tooltip) {
    RealConstructor(ownerOfPage(page), name, image, width, height, std::move(tooltip));
}

void fwSubmitImg::RealConstructor(const std::string& owner, const std::string& name,
                                  const std::string& image, int32_t width, int32_t height,
                                  fwCaptionPtr tooltip) {
    // fwButtonImg uses the same prefix, so a submit image and a button image under one owner need
    // different names to keep their flag fields apart.
    setFullName("KVSI_", owner, name);
    gImageFilePath = image;
    gWidth = width;
    gHeight = height;
    gTooltiptext = fwClickFlag::safeCaption(tooltip);
}

// The picture sits inside an anchor whose script URL runs the click code and then submits "T"
// under the full name.
void fwSubmitImg::generateHtml(fwBrowserLink& link) {
    const bool xml = xmlOf(link);
    std::string& out = lineBuffer();
    fwClickFlag::appendBlock(out, link, gFullName, "F", '"');
    fwClickFlag::appendScriptHrefStart(out, gOnClickCode);
    appendSubmitScript(out, gFullName, "T");
    out += "\">";
    fwClickFlag::appendImgStart(out, gImageFilePath, gWidth, gHeight);
    fwClickFlag::appendTitle(out, link, gTooltiptext);
    // Ends the img tag that appendImgStart left open, self-closed in XML mode as XML requires, and
    // then the anchor around it.
    out += xml ? " /></a>" : "></a>";
    appendErrorTail(out, link);
    // Goes straight to the cached writer instead of through writeLine, so no line end is added
    // here; after an inline picture a browser would show one as a gap.
    link.getCachedWriter().write(out);
    fwClickFlag::registerFlag(link, gFullName, "F");
}

bool fwSubmitImg::clicked(fwBrowserLink& link) {
    return fwClickFlag::isClicked(link, gFullName);
}

// ---- fwSubmitImgMulti

fwSubmitImgMulti::fwSubmitImgMulti(const fwPage& page, const std::string& name,
                                   const std::string& image, bool disabled, int32_t width,
                                   int32_t height) {
    RealConstructor(ownerOfPage(page), name, image, disabled, width, height);
}
fwSubmitImgMulti::fwSubmitImgMulti(const std::string& owner, const std::string& name,
                                   const std::string& image, bool disabled, int32_t width,
                                   int32_t height) {
    RealConstructor(owner, name, image, disabled, width, height);
}

void fwSubmitImgMulti::RealConstructor(const std::string& owner, const std::string& name,
                                       const std::string& image, bool disabled, int32_t width,
                                       int32_t height) {
    setFullName("KVIM_", owner, name);
    gImageFilePath = image;
    gDisabled = disabled;
    gWidth = width;
    gHeight = height;
}

// The image counterpart of fwSubmitMulti: the id comes before the line buffer and is the value
// submitted, so id 5 sends "5" through the field shared by the rows.
void fwSubmitImgMulti::generateHtml(fwBrowserLink& link, const fwRowKey& rowKey) {
    const bool xml = xmlOf(link);
    const int32_t id = generatePublicIDForObjectID(link, rowKey);
    std::string& out = lineBuffer();
    fwClickFlag::appendPageCommonOnce(out, link, gFullName);
    fwClickFlag::appendScriptHrefStart(out, gOnClickCode);
    appendSubmitScript(out, gFullName, std::to_string(id));
    out += "\">";
    fwClickFlag::appendImgStart(out, gImageFilePath, gWidth, gHeight);
    out += xml ? " /></a>" : "></a>";
    writeLine(link, out);
    fwClickFlag::registerFlag(link, gFullName, "");
}

// ---- fwSubmitZone

fwSubmitZone::fwSubmitZone(const fwPage& page, const std::string& name, fwCaptionPtr caption,
                           fwCaptionPtr toolTip) {
    RealConstructor(ownerOfPage(page), name, std::move(caption), std::move(toolTip));
}
fwSubmitZone::fwSubmitZone(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                           fwCaptionPtr toolTip) {
    RealConstructor(owner, name, std::move(caption), std::move(toolTip));
}
fwSubmitZone::fwSubmitZone(const std::string& owner, const std::string& name,
                           const OptText& caption, const OptText& toolTip) {
    RealConstructor(owner, name, fwClickFlag::captionOf(caption), fwClickFlag::captionOf(toolTip));
}

void fwSubmitZone::RealConstructor(const std::string& owner, const std::string& name,
                                   fwCaptionPtr caption, fwCaptionPtr toolTip) {
    setFullName("KVSZ_", owner, name);
    gCaption = std::move(caption);
    gToolTip = std::move(toolTip);
    // The constructors take no disabled argument, so the zone starts enabled.
    initFlagControl(false);
}

void fwSubmitZone::generateHtml(fwBrowserLink& link) {
    const bool disabled = isDisabled(link);
    // A missing tooltip becomes an empty string. Tooltip and caption are both escaped here, so
    // getFullHtml receives finished HTML and must not escape them again.
    const std::string tooltip =
        qc::formatForHtml(&link, fwClickFlag::captionText(link, gToolTip).value_or(std::string()));
    const std::string caption = qc::formatForHtml(&link, fwClickFlag::captionText(link, gCaption));
    // The subclass may write controls of its own: its text is taken before the line buffer.
    OptText zone = getFullHtml(link, gFullName, caption, tooltip, disabled);
    // The zone text continues an anchor tag that is still open: it has to supply the remaining
    // attributes, the ">" and the content, while the closing tag is added here. A zone text of
    // class="x">Go ends up as an anchor of class x around Go. When getFullHtml returns nothing, no
    // line is written at all.
    if (zone) {
        std::string& out = lineBuffer();
        fwClickFlag::appendBlock(out, link, gFullName, "F", '\'');
        if (disabled) {
            // Without an href the anchor is not a link, so the same zone text can be used for both
            // states.
            out += "<a ";
        } else {
            fwClickFlag::appendScriptHrefStart(out, gOnClickCode);
            appendSubmitScript(out, gFullName, "T");
            out += "\" ";
        }
        out += *zone;
        out += "</a>";
        appendErrorTail(out, link);
        writeLine(link, out);
    }
    // Outside the condition, so the flag is registered even when the subclass returned no text.
    fwClickFlag::registerFlag(link, gFullName, "F");
}

// ---- fwButton

fwButton::fwButton(const fwPage& page, const std::string& name, fwCaptionPtr caption, bool disabled)
    : fwButton(ownerOfPage(page), name, std::move(caption), disabled) {}
fwButton::fwButton(const std::string& owner, const std::string& name, fwCaptionPtr caption,
                   bool disabled) {
    setFullName("KVBT_", owner, name);
    gCaption = std::move(caption);
    gDisabled = disabled;
}
fwButton::fwButton(const std::string& owner, const std::string& name, const OptText& caption,
                   bool disabled)
    : fwButton(owner, name, fwClickFlag::captionOf(caption), disabled) {}

// The element carries only the click code; neither a flag assignment nor a submit script is added
// to it. The flag field is written and registered as for the other single controls, and clicked
// reads it.
void fwButton::generateHtml(fwBrowserLink& link) {
    const bool xml = xmlOf(link);
    std::string& out = lineBuffer();
    fwClickFlag::appendBlock(out, link, gFullName, "F", '\'');
    out += "<input type=\"button\" class=\"";
    out += fwClickFlag::hasText(gStyle) ? qc::formatForHtmlAttribute(gStyle) : "fwSubmitBtn";
    out += '"';
    fwClickFlag::appendValueAttr(out, link, gCaption);
    if (gDisabled)
        appendBooleanAttr(out, xml, "disabled");
    // The attribute is written even without click code and is then empty; the code go() gives
    // onclick="go();". The code is inserted unchanged, so it must already suit a double-quoted
    // attribute.
    out += " onclick=\"";
    if (fwClickFlag::hasText(gOnClickCode)) {
        out += *gOnClickCode;
        out += ';';
    }
    out += '"';
    appendTagEnd(out, xml);
    appendErrorTail(out, link);
    writeLine(link, out);
    fwClickFlag::registerFlag(link, gFullName, "F");
}

bool fwButton::clicked(fwBrowserLink& link) {
    return fwClickFlag::isClicked(link, gFullName);
}

// ---- fwButtonImg

fwButtonImg::fwButtonImg(const fwPage& page, const std::string& name, const std::string& image,
                         int32_t width, int32_t height)
    : fwButtonImg(ownerOfPage(page), name, image, width, height) {}
fwButtonImg::fwButtonImg(const std::string& owner, const std::string& name,
                         const std::string& image, int32_t width, int32_t height) {
    // Shares its prefix with fwSubmitImg, so the two must not have the same owner and name on one
    // page.
    setFullName("KVSI_", owner, name);
    gImageFilePath = image;
    gWidth = width;
    gHeight = height;
}

// A bare picture without an anchor: clicking it marks the flag field in the page, and the mark
// reaches clicked only once the form is submitted by something else.
void fwButtonImg::generateHtml(fwBrowserLink& link) {
    const bool xml = xmlOf(link);
    std::string& out = lineBuffer();
    fwClickFlag::appendBlock(out, link, gFullName, "F", '"');
    fwClickFlag::appendImgStart(out, gImageFilePath, gWidth, gHeight);
    // The click code runs before the flag is set, so code that returns early leaves the flag at
    // "F", and code that submits the form sends it before the mark is made.
    out += " onclick=\"javascript:";
    if (fwClickFlag::hasText(gOnClickCode)) {
        out += *gOnClickCode;
        out += ';';
    }
    // The full name is written as a property after the dot, so it must be a valid script
    // identifier. For a field N and the code go() the handler is go();document.Form1.N.value='T';
    // after the javascript: prefix.
    out += "document.Form1.";
    out += gFullName;
    out += ".value='T';\"";
    appendTagEnd(out, xml);
    appendErrorTail(out, link);
    // Written without writeLine, as in fwSubmitImg, so the picture is not followed by a line end
    // from here.
    link.getCachedWriter().write(out);
    fwClickFlag::registerFlag(link, gFullName, "F");
}

bool fwButtonImg::clicked(fwBrowserLink& link) {
    return fwClickFlag::isClicked(link, gFullName);
}

}  // namespace qorvel::fw::vcomp
