// Text export commands: Export Text and Export Text Align.
#include "zadevodediz/commands/tscmd_export.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlautofit.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlpara.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/geom/quad.h"
#include "global/text/ichar.h"
#include "global/text/utils_num.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "zadevodediz/commands/tscmd_annotxml.h"
#include "zadevodediz/commands/tscmd_textbox.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// A child element; none with error 22 naming it.
EzxmlNode* addElement(EzxmlNode* parent, const char* name) {
    // The offset is the length of the parent's own text, so a new child is placed after that text
    // and after the children already added there. Elements therefore appear in the result in the
    // order of the calls. A null parent takes the same error path as a failed add.
    EzxmlNode* child = parent ? ezxml_add_child(parent, name, strlen(parent->txt)) : nullptr;
    if (!child)
        KVN_ERROR(KVN_ERR_WRITE_FAILED, "Unable to write xml file, error writing <%s> tag", name);
    return child;
}

// Attribute values live in the result arena; names are literals.
void attr(ServerContext* ctx, EzxmlNode* element, const char* name, const char* value) {
    // The value is copied before it is attached, so callers may pass stack buffers that are gone
    // when the tree is written.
    ezxml_set_attr(element, name, kvnChainStrdup(ctx->textArena, value));
}

// "%.2f" written straight into the arena: the export writes one for every
// character, and printf's general path was a large share of its time.
const char* fixed2(KVNChain* arena, float value) {
    // Widening a float to double is exact, so the tests below see the very value that printf would
    // be given.
    const double v = double(value);
    const double scaled = std::fabs(v) * 100.0;
    // Values far out and those right at a half-hundredth take printf's
    // own rounding.
    if (!(std::fabs(v) < 1e9) || std::fabs(scaled - std::floor(scaled) - 0.5) < 1e-6) {
        // The negated comparison also sends NaN here, since NaN compares false with everything.
        // 0.125 comes here too: scaled it is 12.5, exactly on the half. 48 bytes hold the largest
        // float, which has 39 integer digits, plus sign, point, two decimals and the terminator.
        char text[48];
        snprintf(text, sizeof text, "%.2f", v);
        return kvnChainStrdup(arena, text);
    }
    // Rounded half away from zero, as printf rounds these values.
    long long hundredths = llround(scaled);
    const bool negative = std::signbit(v);  // "-0.00" as printf writes it
    // Digits are collected from the right and reversed at the end. For -3.14159 the hundredths are
    // 314, the buffer fills as 4, 1, point, 3, minus, and the result reads "-3.14". Values here
    // are below 1e9, so 32 bytes are ample.
    char digits[32];
    int n = 0;
    digits[n++] = char('0' + hundredths % 10);
    hundredths /= 10;
    digits[n++] = char('0' + hundredths % 10);
    hundredths /= 10;
    digits[n++] = '.';
    // The loop body runs at least once so that a value below one keeps its leading zero: 0.05
    // gives 5 hundredths and comes out as "0.05", not ".05".
    do {
        digits[n++] = char('0' + hundredths % 10);
        hundredths /= 10;
    } while (hundredths);
    if (negative) digits[n++] = '-';
    char* out = static_cast<char*>(kvnChainAllocr(arena, uint64_t(n + 1)));
    if (!out) return nullptr;
    for (int i = 0; i < n; i++) out[i] = digits[n - 1 - i];
    out[n] = 0;
    return out;
}

void realAttr(ServerContext* ctx, EzxmlNode* element, const char* name, float value) {
    // When the arena cannot supply the text, the attribute is left out and no error is returned,
    // so callers cannot tell from this call that it is missing.
    if (const char* text = fixed2(ctx->textArena, value)) ezxml_set_attr(element, name, text);
}

void intAttr(ServerContext* ctx, EzxmlNode* element, const char* name, int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    // The buffer dies with this function, so the value has to go through attr, which copies it
    // into the arena.
    attr(ctx, element, name, text);
}

void rectAttrs(ServerContext* ctx, EzxmlNode* element, const DPRect& r) {
    realAttr(ctx, element, "Left", r.left);
    realAttr(ctx, element, "Top", r.top);
    realAttr(ctx, element, "Right", r.right);
    realAttr(ctx, element, "Bottom", r.bottom);
}

int textElement(ServerContext* ctx, EzxmlNode* parent, const char* name, const char* text,
                EzxmlNode** out = nullptr) {
    return tsAddTextElement(ctx->textArena, parent, name, text, out);
}

// A `min`/`max` pair under TextAlign.
int limits(ServerContext* ctx, EzxmlNode* parent, const char* name, const char* min,
           const char* max) {
    EzxmlNode* e = addElement(parent, name);
    if (!e) return KVN_ERR_WRITE_FAILED;
    attr(ctx, e, "min", min);
    attr(ctx, e, "max", max);
    return 0;
}

// Both bounds are formatted into separate local buffers, which limits copies through attr. Sixteen
// bytes hold a 32-bit integer with its sign.
int intLimits(ServerContext* ctx, EzxmlNode* parent, const char* name, int32_t min, int32_t max) {
    char a[16], b[16];
    snprintf(a, sizeof a, "%d", int(min));
    snprintf(b, sizeof b, "%d", int(max));
    return limits(ctx, parent, name, a, b);
}

int realLimits(ServerContext* ctx, EzxmlNode* parent, const char* name, float min, float max) {
    // Each formatted value is copied before the next: the ring is shared.
    char a[48], b[48];
    snprintf(a, sizeof a, "%s", kvnFormatReal(min));
    snprintf(b, sizeof b, "%s", kvnFormatReal(max));
    return limits(ctx, parent, name, a, b);
}

// A paragraph dictionary as a `Para` element (dictionary dump kind 0).
int paraElement(ServerContext* ctx, DPPage* page, EzxmlNode* parent, DPTLine* line,
                const char* lineAttr, int32_t number, EzxmlNode** out) {
    EzxmlNode* para = addElement(parent, "Para");
    if (!para) return KVN_ERR_WRITE_FAILED;
    // A line without a paragraph dictionary still yields a Para element, which then carries just
    // the line number attribute.
    if (DPDict* dict = dpTLGetParaDict(line, nullptr))
        if (int rc = dictToEzxml(ctx, page, dict, para, 1, 0, 0)) return rc;
    // The caller chooses the attribute name and gets the element back through `out` on success,
    // because the closing line number is not known yet. exportGalley adds EndLine to it later.
    intAttr(ctx, para, lineAttr, int(number));
    *out = para;
    return 0;
}

// The text of one character as UTF-8: the engine's placeholder space as a
// space, characters XML cannot hold as a space.
void charText(DPTLine* line, int32_t index, char* out, int size) {
    // The returned string belongs to this function: it is cleaned up in place, converted and then
    // freed.
    ichar* text = dpTLGetUnicharStr(line, index);
    out[0] = 0;
    if (text) {
        for (ichar* p = text; *p; p++)
            if (*p == DP_TEXT_SYNTHETIC_SPACE || *p < 0x20 || *p == 0xFFFE || *p == 0xFFFF)
                *p = ' ';
        istrtoUTF8(out, size, text);
        free(text);
    }
    // Absent or empty text also becomes one space, so a `c` element keeps some content and its
    // place in the sequence of positions.
    if (!out[0]) snprintf(out, size, " ");
}

// One Line element: runs of characters of one field (`f`), one `c` each.
int lineElement(ServerContext* ctx, EzxmlNode* box, DPTLine* line) {
    EzxmlNode* e = addElement(box, "Line");
    if (!e) return KVN_ERR_WRITE_FAILED;
    // This box supplies the rectangle attributes and also the starting point for the character
    // offsets below.
    const DPRect* r = dpTLGetBox(line);
    rectAttrs(ctx, e, *r);
    realAttr(ctx, e, "FontSize", dpTLGetFontSize(line));
    realAttr(ctx, e, "BaseLine", line->baseline);
    EzxmlNode* run = nullptr;
    int32_t runId = 0;  // 0: the open run (if any) has no id
    // Offsets are measured from the left edge of the line at first and then from the character
    // exported before. With the line at 72 and characters at 72, 80.5 and 85, the `w` values are
    // 0.00, 8.50 and 4.50.
    float previous = r->left;
    const int32_t n = dpTLGetNumChars(line);
    for (int32_t i = 0; i < n; i++) {
        DPVisObj* chr = line->chars[i];
        // Paragraph and line breaks are marks of the layout, not text.
        if (dpTextIsBreak(chr)) continue;
        // Ids of zero or less all mean "no field" here. Folding them into 0 keeps neighbouring
        // plain characters in one run even if their raw values differ.
        int32_t fid = dpTextGetFID(chr);
        if (fid <= 0) fid = 0;
        // A run opens at the first exported character and again whenever the id changes. Ids 0, 0,
        // 7, 7, 0 give three `f` elements, of which the middle one alone has an `id`. Skipped
        // breaks do not close a run.
        if (!run || fid != runId) {
            run = addElement(e, "f");
            if (!run) return KVN_ERR_WRITE_FAILED;
            if (fid) intAttr(ctx, run, "id", int(fid));
            runId = fid;
        }
        char text[32];
        charText(line, i, text, sizeof text);
        EzxmlNode* c = addElement(run, "c");
        // The text sits in a stack buffer reused on the next pass, so the element must be given
        // the arena copy.
        const char* kept = c ? kvnChainStrdup(ctx->textArena, text) : nullptr;
        if (!kept) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
        ezxml_set_text(c, kept);
        // `w` is a step between left edges, not the width of the character, and it is negative
        // where a character starts left of the one before it.
        const float x = dpVisObjGetBBox(chr)->left;
        realAttr(ctx, c, "w", x - previous);
        previous = x;
    }
    return 0;
}

// Writes one TextBox. The options add siblings inside it in a fixed order: alignment and fitting,
// the first paragraph dictionary, the paragraphs, then the lines with any further dictionaries
// between them.
int exportGalley(ServerContext* ctx, DPPage* page, EzxmlNode* pageElement, DPVisObj* galley,
                 int textAlignment, int paraAttributes, int lineByLine, int paraByPara) {
    EzxmlNode* box = addElement(pageElement, "TextBox");
    if (!box) return KVN_ERR_WRITE_FAILED;
    tsAddOidAttr(ctx, page, galley, box);
    intAttr(ctx, box, "GID", dpGalleyGetID(galley));
    DPRect bounds{};
    // The rectangle is taken from the bounds of the galley's quad, so the four sides stay
    // meaningful when the quad is not upright.
    quadBounds(&bounds, dpVisObjGetQuad(galley));
    rectAttrs(ctx, box, bounds);
    if (textAlignment)
        if (int rc = writeTextAlign(ctx, box, galley, 0)) return rc;
    DPTLine* first = dpGalleyGetTLine(galley);
    // Lines after the galley's last line of text are spares, not text.
    DPTLine* last = dpGalleyGetLastTLine(galley);
    // Both walks below stop at the end of the chain or at the first line that belongs to another
    // galley, which keeps the text of a linked galley out of this box.
    auto inGalley = [&](DPTLine* l) { return l && dpTLGetGalley(l) == galley; };
    // This is the paragraph element still waiting for its EndLine. The line loop supplies that
    // attribute, so without line output the first Para has StartLine 0 and no EndLine.
    EzxmlNode* openPara = nullptr;
    if (paraAttributes && first)
        if (int rc = paraElement(ctx, page, box, first, "StartLine", 0, &openPara)) return rc;
    if (paraByPara) {
        for (DPTLine* l = first; inGalley(l); l = dpTLGetNextPara(l)) {
            if (dpTLGetParaNumChars(l) <= 0) continue;
            // These elements share the name Para with the dictionary elements above but carry a
            // rectangle and perhaps a FID. With both options on, both sorts appear side by side
            // under the TextBox.
            EzxmlNode* para = addElement(box, "Para");
            if (!para) return KVN_ERR_WRITE_FAILED;
            // The first character of the paragraph decides the id. Fields that begin further on in
            // the paragraph are not reported at this level.
            const int32_t fid = dpTextGetFID(dpTLGetChar(l, 0));
            if (fid > 0) intAttr(ctx, para, "FID", int(fid));
            kvnErrorClear();  // an empty first line is no failure here
            DPRect r{};
            dpTLGetParaBBox(l, &r);
            rectAttrs(ctx, para, r);
        }
    }
    if (lineByLine && last) {
        // Lines count from 0 within the galley and both paragraph ends are inclusive. If the
        // second of three lines ends a paragraph, the first Para gets StartLine 0 and EndLine 1,
        // the next one 2 and 2.
        int32_t number = 0;
        // Opening the next paragraph is put off until a further line is really reached. Opening it
        // at the break would leave an empty Para after the last line.
        bool paraEnded = false;
        for (DPTLine* l = first; inGalley(l); l = dpTLGetNext(l), number++) {
            if (paraAttributes && paraEnded) {
                if (int rc = paraElement(ctx, page, box, l, "StartLine", number, &openPara))
                    return rc;
                paraEnded = false;
            }
            if (int rc = lineElement(ctx, box, l)) return rc;
            const bool lastLine = l == last;
            // The last line of text closes the paragraph even without a break, for instance where
            // the paragraph runs on into another galley.
            if (paraAttributes && openPara && (dpTLEndsWithParaBreak(l) || lastLine)) {
                intAttr(ctx, openPara, "EndLine", int(number));
                paraEnded = true;
            }
            // Leaving here keeps the spare lines out of the output; they belong to the same
            // galley, so the loop condition would let them through.
            if (lastLine) break;
        }
    }
    return 0;
}

// The OIDs an export reports name the page's objects for later commands of
// the job; parsed again, the page would give them new ids. So an exported
// page stays loaded, held by the document, like an edited one.
void keepLoaded(DPPage* page) {
    // The condition picks a page with a single use and no edits. A page that is already edited or
    // has further users gets no additional retain from an export.
    if (page && page->useCount == 1 && !page->editCount) dpPageRetain(page);
}

// Adapts the page function to the callback shape of the page loop. The command is passed on
// because the export options are read from it for each page.
int exportTextCallback(ServerContext* ctx, int32_t index, EzxmlNode* command, EzxmlNode*, void*) {
    return exportTextPage(ctx, index, command);
}

int exportAlignCallback(ServerContext* ctx, int32_t index, EzxmlNode*, EzxmlNode*, void*) {
    return exportTextAlignPage(ctx, index);
}

int exportRange(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result,
                TSPageCallback callback) {
    // These starting values are in place before loadPageRange gets the chance to set them from the
    // command.
    int32_t first = 0, last = -1;
    char restriction = 'A';
    if (int rc = loadPageRange(ctx, command, &first, &last, &restriction)) return rc;
    if (int rc =
            tsForEachPage(ctx, first, last, restriction, 0, 0, command, result, callback, nullptr))
        return rc;
    // The OK status is written after the page loop has returned 0; an error from the range or from
    // a page leaves before it.
    setResultStatusOK(ctx);
    return 0;
}

}  // namespace

int writeTextAlign(ServerContext* ctx, EzxmlNode* parent, DPVisObj* galley, int withOid) {
    // TextAlign and Fitting become siblings under `parent`. The limits further down go into
    // TextAlign, although Fitting has been added by then.
    EzxmlNode* align = addElement(parent, "TextAlign");
    if (!align) return KVN_ERR_WRITE_FAILED;
    if (withOid) tsAddOidAttr(ctx, dpGalleyGetPage(galley), galley, align);
    // The alignment is a single character code; the array turns it into a string for the
    // attribute, which copies it.
    const char valign[2] = {char(dpGalleyGetVAlign(galley)), 0};
    attr(ctx, align, "Valign", valign);
    DPAutofitParams params{};
    dpTLAutofitGetGalleyParams(&params, galley);
    EzxmlNode* fitting = addElement(parent, "Fitting");
    if (!fitting) return KVN_ERR_WRITE_FAILED;
    if (int rc = tsAddBoolElement(ctx, fitting, "Shrink", params.doShrink)) return rc;
    if (int rc = tsAddBoolElement(ctx, fitting, "Stretch", params.doStretch)) return rc;
    // The limits below are written for the code 'F' alone. With another alignment the output ends
    // with the two Fitting switches.
    if (valign[0] != 'F') return 0;
    // Word and letter spacing are written as a pair and need both switches: with one of them off,
    // neither element appears. The three limits after them each depend on their own switch.
    if (params.doWordSpace && params.doCharSpace) {
        if (int rc = intLimits(ctx, align, "WordSpace", params.minWordSpace, params.maxWordSpace))
            return rc;
        if (int rc = intLimits(ctx, align, "LetterSpace", params.minCharSpace, params.maxCharSpace))
            return rc;
    }
    if (params.doLeading)
        if (int rc = realLimits(ctx, align, "LeadingScale", params.minLeading, params.maxLeading))
            return rc;
    if (params.doParaSpace)
        if (int rc = realLimits(ctx, align, "SpaceAfter", params.minParaSpace, params.maxParaSpace))
            return rc;
    if (params.doFontSize)
        if (int rc =
                realLimits(ctx, align, "FontSizeAdjust", params.minFontSize, params.maxFontSize))
            return rc;
    char text[16];
    snprintf(text, sizeof text, "%d", int(params.onlyFitIfOverSet));
    if (int rc = textElement(ctx, align, "OnlyFitIfOverSet", text)) return rc;
    // An unset alignment is 0, which would make an empty string, so it is written as a space.
    const char code[2] = {char(params.alignment ? params.alignment : ' '), 0};
    return textElement(ctx, align, "IfSpaceAlign", code);
}

int exportTextPage(ServerContext* ctx, int32_t index, EzxmlNode* command) {
    // Options that are absent count as off. With all four off, a page still lists its text boxes
    // with their ids and rectangles.
    const int textAlignment = tsAttrBool(command, "TextAlignment", 0);
    const int paraAttributes = tsAttrBool(command, "ParaAttributes", 0);
    const int lineByLine = tsAttrBool(command, "LineByLine", 0);
    const int paraByPara = tsAttrBool(command, "ParaByPara", 0);
    KVNPage* runwayPage = tsEditPage(ctx, index);
    if (!runwayPage) return kvnErrorOr(KVN_ERR_INTERNAL);
    // The reference taken by tsEditPage is given back on every way out, including the early error
    // returns. keepLoaded runs while it is held and may add one that outlasts this call.
    KVN_ON_EXIT { kvnPageRelease(runwayPage); };
    DPPage* page = kvnPageGetEnginePage(runwayPage);
    keepLoaded(page);
    EzxmlNode* pageElement = addElement(ctx->currentResult, "Page");
    if (!pageElement) return KVN_ERR_WRITE_FAILED;
    // Page indexes count from 0 in the code and from 1 in the result, so index 0 is written as
    // PageNum 1.
    intAttr(ctx, pageElement, "PageNum", int(index + 1));
    DPRect crop{};
    dpPageGetCropBox(page, &crop);
    rectAttrs(ctx, pageElement, crop);
    // Galleys hang in a linked list through their galley data, and the first one that fails ends
    // the page with its error code.
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley)
        if (int rc = exportGalley(ctx, page, pageElement, g, textAlignment, paraAttributes,
                                  lineByLine, paraByPara))
            return rc;
    return 0;
}

int exportTextAlignPage(ServerContext* ctx, int32_t index) {
    // The Page element is added before the page is opened, so it is already in the result when
    // opening fails.
    EzxmlNode* pageElement = addElement(ctx->currentResult, "Page");
    if (!pageElement) return KVN_ERR_WRITE_FAILED;
    intAttr(ctx, pageElement, "PageNum", int(index + 1));
    KVNPage* runwayPage = tsEditPage(ctx, index);
    if (!runwayPage) return kvnErrorOr(KVN_ERR_INTERNAL);
    KVN_ON_EXIT { kvnPageRelease(runwayPage); };
    DPPage* page = kvnPageGetEnginePage(runwayPage);
    keepLoaded(page);
    for (DPVisObj* g = page->galleys; g; g = dpGalleyOf(g)->nextGalley)
        if (int rc = writeTextAlign(ctx, pageElement, g, 1)) return rc;
    return 0;
}

int tsExportText(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    return exportRange(ctx, command, result, exportTextCallback);
}

int tsExportTextAlign(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    return exportRange(ctx, command, result, exportAlignCallback);
}
