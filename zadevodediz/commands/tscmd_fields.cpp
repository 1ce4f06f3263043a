// Forms filled from data: fielded text with repeatable rows, the geometry
// of fields and named images, and the generated fielded command document.
#include "zadevodediz/commands/tscmd_fields.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/image/dpimage.h"
#include "dpd/content/visual/dpvisgeom.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptlcopy.h"
#include "dpd/text/dptledit.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlselect.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/ichar.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/edit/kvnfind.h"
#include "runway2/pictures/kvnpic.h"
#include "zadevodediz/commands/tscmd_data.h"
#include "zadevodediz/commands/tscmd_info.h"
#include "zadevodediz/commands/tscmd_namedimages.h"
#include "zadevodediz/tsdispatch.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// The two markers are fallbacks for each other's absence separately: a Token element that gives
// just Start still uses the default end. repeatFields joins them around a star into the search
// pattern.
constexpr char kDefaultStart[] = "[@$&%";
constexpr char kDefaultEnd[] = "@$&%]";

bool repeatable(EzxmlNode* text) {
    // The attribute must spell "true", in upper or lower case. A missing attribute or a value such
    // as "1" makes the element an ordinary one.
    const char* r = ezxml_attr_plain(text, "Repeatable");
    return r && strcasecmp(r, "true") == 0;
}

EzxmlNode* nextRepeatable(EzxmlNode* text) {
    while (text && !repeatable(text)) text = text->next;
    // The element passed in is itself a candidate, so a caller that wants to move on must pass its
    // `next`. The result is null when no repeatable element is left.
    return text;
}

std::u16string u16(const char* text) {
    // Null text is treated as empty and a failed conversion also gives an empty string. The
    // converted buffer is freed on return, after the result has copied it.
    KVNOwned<ichar, free> wide(utf8toistrAlloc(text ? text : ""));
    return wide ? std::u16string(reinterpret_cast<const char16_t*>(wide.get())) : u"";
}

DPTLine* startLine(DPTLSelection* sel) {
    // Starting from null lets a caller test whether a start was found; scanBlock does so before it
    // asks for the page.
    DPTLine* line = nullptr;
    int32_t index = 0;
    dpTLSelectGetStart(sel, &line, &index);
    return line;
}

// A paragraph of the repeatable block: its first char (the paragraph's
// identity while the text is edited), the callout names of its repeatable
// fields with their used flags.
struct RowPara {
    // Characters, not lines, mark the ends, because editing and reflow can move characters to
    // other lines. `line` serves to reach the head of the chain before the editing starts.
    DPVisObj* first = nullptr;
    DPVisObj* last = nullptr;
    DPTLine* line = nullptr;
    // One entry per field in the order found. A name may occur twice, and the flag says whether
    // the current data row has already supplied it.
    std::vector<std::pair<std::string, bool>> fields;

    // With `unusedOnly` the question is whether this copy can still take a value of that name;
    // without it, whether the paragraph has such a field at all. Names compare without regard to
    // case.
    bool holds(const std::string& name, bool unusedOnly) const {
        for (const auto& f : fields)
            if (strcasecmp(f.first.c_str(), name.c_str()) == 0 && !(unusedOnly && f.second))
                return true;
        return false;
    }
    // Every field of that name is marked, so a paragraph that shows the same token twice uses one
    // data element for both places.
    void use(const std::string& name) {
        for (auto& f : fields)
            if (strcasecmp(f.first.c_str(), name.c_str()) == 0) f.second = true;
    }
    void clearUsed() {
        for (auto& f : fields) f.second = false;
    }
};

// The paragraphs of the repeatable fields sharing the galleys of `found`,
// in document order.
int scanBlock(KVNDoc* doc, DPTLSelection* found, std::vector<RowPara>* paras) {
    // The search for fields starts with the visit marks cleared, so marks from an earlier walk do
    // not hide fields of this block. expandRepeatable clears them once more after pasting.
    dpDocClearFieldVisits(kvnDocGetEngineDoc(doc));
    // The block is recognised by its galley ids: a field counts as part of it when its own list of
    // ids is exactly the same.
    const std::string galleys = tsGalleyIds(found);
    DPTLine* line = startLine(found);
    const int32_t page = line ? dpTLGetPageNum(line) : 0;
    // The last field found is handed back to the search as the place to go on from. It can
    // therefore be freed only after the next one has been found, and the exit block frees the
    // final one.
    DPTLSelection* previous = nullptr;
    KVN_ON_EXIT { free(previous); };
    while (DPTLSelection* field = kvnDocFindNextField(doc, page, previous, nullptr, 0)) {
        free(previous);
        previous = field;
        if (tsGalleyIds(field) != galleys) continue;
        DPDict* style = dpTLSelectGetField(field);
        if (!style || strcasecmp(tsFieldStyleWord(style, "Repeatable").c_str(), "true") != 0)
            continue;
        const std::string name = tsFieldStyleWord(style, "CalloutName");
        KVNOwned<DPTLSelection, free> para(dpTLSelectPara(startLine(field)));
        if (!para) return kvnErrorOr(KVN_ERR_RANGE);
        // Fields of one paragraph follow one another, so comparing with the newest entry is
        // enough. A paragraph with Name and Price followed by one with Note gives two entries,
        // holding two fields and one.
        if (paras->empty() || paras->back().first != para->start) {
            RowPara row;
            row.first = para->start;
            row.last = para->end;
            row.line = startLine(para.get());
            paras->push_back(row);
        }
        paras->back().fields.emplace_back(name, false);
    }
    kvnErrorTolerate("the field walk ends where the fields run out");
    return 0;
}

// The paragraphs that take the data rows from `text` on, one entry per row
// copy; `text` moves to the first row element not used.
std::vector<RowPara*> assignRows(std::vector<RowPara>& paras, EzxmlNode** text) {
    // The entries point into `paras`, so that vector must not grow or shrink until pasteRows is
    // done with them. The same paragraph may be listed many times, once per copy.
    std::vector<RowPara*> paste;
    for (; *text; *text = nextRepeatable((*text)->next)) {
        const char* token = ezxml_attr_plain(*text, "Token");
        const std::string name = token ? token : "";
        // An element whose token is still open in the newest copy belongs to the same row. With
        // fields A and B in one paragraph, the data A, B, A, B gives two copies: the second A
        // finds its field used and starts a new one.
        if (!paste.empty() && paste.back()->holds(name, true)) {
            paste.back()->use(name);
            continue;
        }
        RowPara* found = nullptr;
        // Newest paragraph first, as the rows were gathered.
        for (auto it = paras.rbegin(); it != paras.rend() && !found; ++it) {
            // A new copy begins with nothing filled, so the flags are reset on the way. Without
            // this, the second B of the data A, B, A, B would find its field used and start a
            // third copy.
            it->clearUsed();
            if (it->holds(name, false)) found = &*it;
        }
        // A token that no paragraph of the block carries ends the assignment, and `text` stays on
        // that element for the caller.
        if (!found) break;
        found->use(name);
        paste.push_back(found);
    }
    return paste;
}

int32_t indexIn(DPTLine* line, DPVisObj* chr) {
    // The search is by identity of the character object. A null line and a character that is not
    // in this line both give -1.
    for (int32_t i = 0; line && i < line->count; i++)
        if (line->chars[i] == chr) return i;
    return -1;
}

// The block's paragraphs copied once per row after it, in row order, then
// the block itself deleted and the chain reflowed.
int pasteRows(std::vector<RowPara>& paras, const std::vector<RowPara*>& paste) {
    // The work runs in three stages: find the block and a fixed point behind it, insert the copies
    // there, then remove the original. The original has to stay until the end because the copies
    // are taken from it.
    DPTLine* chain = dpTLGetFirst(paras.front().line);
    KVNOwned<DPTLSelection, free> block(
        dpTLCreateSelection(chain, paras.front().first, paras.back().last));
    if (!block) return kvnErrorOr(KVN_ERR_RANGE);
    DPTLine *endLine = nullptr, *unused = nullptr;
    int32_t endIndex = 0, unusedIndex = 0;
    if (!dpTLSelectFindEnds(block.get(), &unused, &unusedIndex, &endLine, &endIndex))
        return KVN_FAIL(KVN_ERR_RANGE, "The repeatable block cannot be found");
    // A block that ends its chain without a paragraph break gets one, so that
    // every copy stands as a paragraph of its own.
    bool addedBreak = false;
    if (!dpTextIsBreak(endLine->chars[endIndex])) {
        DPVisObj* last = endLine->chars[endIndex];
        // The added break takes the font and size of the character before it, so it fits the
        // paragraph it closes.
        if (int rc = dpTLInsertChar(endLine, endIndex + 1, 10, dpTextGetFont(last), nullptr,
                                    nullptr, dpTextGetFontSize(last)))
            return kvnErrorOr(rc);
        // The paragraph that ended with the old last character must now end with the break;
        // otherwise its copies would be made without one.
        for (RowPara& p : paras)
            if (p.last == last) p.last = endLine->chars[endIndex + 1];
        // The block grows by the same character, so that deleting it later takes the added break
        // away too. Its ends are then looked up again, since the insertion has changed the text
        // they refer to.
        block->end = endLine->chars[endIndex + 1];
        dpTLSelectFindEnds(block.get(), &unused, &unusedIndex, &endLine, &endIndex);
        addedBreak = true;
    }
    DPTLine* anchorLine = endLine;
    // The anchor is the first character after the block. It stays null when no text follows, in
    // which case the copies go to the end of the chain.
    DPVisObj* anchor = nullptr;
    if (endIndex + 1 < endLine->count) {
        anchor = endLine->chars[endIndex + 1];
    } else {
        // Empty lines have no character to hold on to, so the search goes on to the first line
        // that has one.
        for (DPTLine* l = endLine->next; l && !anchor; l = l->next)
            if (l->count > 0) {
                anchor = l->chars[0];
                anchorLine = l;
            }
    }
    for (RowPara* row : paste) {
        KVNOwned<DPTLSelection, free> para(dpTLCreateSelection(chain, row->first, row->last));
        KVNOwned<DPTLCharArray, free> copy(para ? dpTLCopy(para.get()) : nullptr);
        if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        DPTLine* at = anchorLine;
        // The index is looked up anew for each copy because the copy before has pushed the anchor
        // along. Inserting in front of the same character keeps row order: with block R and anchor
        // X, R X becomes R 1 X and then R 1 2 X.
        int32_t index = anchor ? indexIn(anchorLine, anchor) : -1;
        if (index < 0) {
            // Without a usable anchor, the place is behind the last character of the last line,
            // which likewise puts each copy after the one before.
            for (at = endLine; at->next; at = at->next) {}
            index = at->count;
        }
        if (int rc = dpTLInsertCharArray(at, index, copy.get())) return kvnErrorOr(rc);
    }
    // The originals go now that the copies stand after them; they were the template rows and hold
    // no data.
    if (int rc = dpTLSelectDelete(block.get())) return kvnErrorOr(rc);
    // The head is fetched again because the deletion may have changed which line comes first.
    chain = dpTLGetFirst(chain);
    if (addedBreak) {
        // The last copy's break ends the chain: it goes again.
        DPTLine* last = chain;
        while (last && last->next) last = last->next;
        while (last && last->count == 0 && last->prev) last = last->prev;
        if (last && last->count > 0 && dpTextIsBreak(last->chars[last->count - 1]))
            if (int rc = dpTLDeleteChar(last, last->count - 1)) return kvnErrorOr(rc);
    }
    // Without a chain there is nothing to lay out, and that counts as success.
    return chain ? dpTLReflow(chain) : 0;
}

// Rows of repeatable fields: each block's paragraphs copied per data row
// before the token pass fills them.
int expandRepeatable(ServerContext* ctx, EzxmlNode* command) {
    // The tokens are checked in a pass of their own before the text is touched, so a missing one
    // fails the command with no block half expanded.
    for (EzxmlNode* t = nextRepeatable(ezxml_child_named(command, "Text")); t;
         t = nextRepeatable(t->next))
        if (!ezxml_attr_plain(t, "Token"))
            return KVN_FAIL(KVN_ERR_SYNTAX, "Repeatable field missing Token");
    EzxmlNode* text = nextRepeatable(ezxml_child_named(command, "Text"));
    // One pass handles one block. `text` moves forward on every path: by one element when the
    // token has no field or no block, otherwise by as many as assignRows took.
    while (text) {
        KVNOwned<DPTLSelection, free> found(kvnDocFindFieldByCallout(
            ezxml_attr_plain(text, "Token"), ctx->doc, 0, nullptr, nullptr, 0));
        kvnErrorTolerate("a token no field carries is passed over");
        if (!found) {
            text = nextRepeatable(text->next);
            continue;
        }
        // The vector is filled once and then left alone, because the paste list holds pointers to
        // its elements.
        std::vector<RowPara> paras;
        if (int rc = scanBlock(ctx->doc, found.get(), &paras)) return rc;
        if (paras.empty()) {
            text = nextRepeatable(text->next);
            continue;
        }
        std::vector<RowPara*> paste = assignRows(paras, &text);
        // The row that closed this block starts no other.
        if (text) text = nextRepeatable(text->next);
        if (paste.empty()) continue;
        if (int rc = pasteRows(paras, paste)) return rc;
        // The edit has replaced the fields that the scan visited, so the marks are dropped before
        // the next token is looked up.
        dpDocClearFieldVisits(kvnDocGetEngineDoc(ctx->doc));
    }
    return 0;
}

// Carries the pattern through the untyped user pointer of the page loop. It does not own the text:
// the string lives in repeatFields, which outlasts the loop.
struct PatternUser {
    const ichar* pattern;
};

int pageCallback(ServerContext* ctx, int32_t page, EzxmlNode* command, EzxmlNode* result,
                 void* user) {
    return repeatFieldsPage(ctx, page, command, result, static_cast<PatternUser*>(user)->pattern);
}

// The box of a named picture: its enclosing clip's when that lies across
// the image's width.
DPRect pictureBox(DPVisObj* image) {
    // Just the horizontal extent is tested, with a tolerance of 0.1. For an image from 100 to 300,
    // a clip from 120 to 280 replaces the box, top and bottom included, while a clip from 90 to
    // 310 is ignored.
    DPRect box = *dpVisObjGetBBox(image);
    if (DPVisObj* clip = dpVisObjGetClipPath(image)) {
        const DPRect c = *dpVisObjGetBBox(clip);
        if (c.left >= box.left - 0.1f && c.right <= box.right + 0.1f) box = c;
    }
    return box;
}

int addBox(ServerContext* ctx, EzxmlNode* parent, const DPRect& box) {
    EzxmlNode* e = nullptr;
    if (int rc = tsAddTextElement(ctx->textArena, parent, "BBox", "", &e)) return rc;
    return tsAddRectElements(&box, e, ctx);
}

int geometryPage(ServerContext* ctx, int32_t page, EzxmlNode*, EzxmlNode* result, void*) {
    EzxmlNode* element = nullptr;
    if (int rc = tsAddTextElement(ctx->textArena, result, "Page", "", &element)) return rc;
    // PageNum counts from 1 in this command, whereas tsFieldGeomStep writes the index counted from
    // 0.
    tsAddIntAttr(element, "PageNum", int(page + 1), ctx->textArena);
    return tsFieldGeometry(ctx, page, element);
}

}  // namespace

int tsFieldGeometry(ServerContext* ctx, int32_t page, EzxmlNode* element) {
    if (!ctx->doc) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    KVNPage* p = kvnDocGetPage(ctx->doc, page);
    if (!p) return kvnErrorOr(KVN_ERR_RANGE);
    KVN_ON_EXIT { kvnPageRelease(p); };
    // Editing is begun before the engine page is fetched and its fields are walked.
    if (int rc = kvnPageBeginEdit(p, nullptr)) return kvnErrorOr(rc);
    DPPage* engine = kvnPageGetEnginePage(p);
    DPTLine* line = nullptr;
    int32_t index = 0;
    // The line and index carry the position from one call to the next, so they must be left as the
    // walk set them.
    while (dpPageNextUnvisitedField(engine, &line, &index)) {
        // A position outside its line is passed over; the character lookup that follows needs a
        // valid index.
        if (!line || index < 0 || index >= line->count) continue;
        DPDict* field = dpTextGetField(line->chars[index]);
        // The run takes in the neighbouring characters with the same FID, so the whole field is
        // measured and not just the character found.
        KVNOwned<DPTLSelection, free> run(dpTLSelectRunByKey(line, index, "FID"));
        EzxmlNode* e = nullptr;
        if (int rc = tsAddTextElement(ctx->textArena, element, "Field", "", &e)) return rc;
        // A character without a field dictionary still gives a Field element, with an empty name.
        const std::string name = field ? tsFieldStyleWord(field, "CalloutName") : "";
        ezxml_set_attr(e, "Name", kvnChainStrdup(ctx->textArena, name.c_str()));
        int32_t count = 0;
        // A field may cover several boxes, and each becomes a BBox child. Without a run the count
        // stays 0 and the element has a name but no box.
        KVNOwned<DPRect, free> boxes(run ? dpTLSelectionGetBBoxes(run.get(), page, &count)
                                         : nullptr);
        for (int32_t i = 0; i < count; i++)
            if (int rc = addBox(ctx, e, boxes.get()[i])) return rc;
    }
    kvnErrorTolerate("the field walk ends where the fields run out");
    // The picture list is read after the page has been analysed; walking it earlier could miss
    // pictures.
    if (int rc = kvnPageEnsureAnalysed(p)) return kvnErrorOr(rc);
    for (DItem* d = p->pictures; d; d = d->next) {
        PicItem* pic = asPicture(d);
        const char* name = pic && pic->image ? dpImageGetName(pic->image, 0) : nullptr;
        // Items that are not pictures, and pictures without an image or a name, are left out,
        // since the name is what identifies the element to the reader.
        if (!name) continue;
        EzxmlNode* e = nullptr;
        if (int rc = tsAddTextElement(ctx->textArena, element, "Image", "", &e)) return rc;
        ezxml_set_attr(e, "Name", kvnChainStrdup(ctx->textArena, name));
        const DPRect box = pictureBox(pic->image);
        // An image has one box, so its sides go straight into the Image element, unlike the fields
        // with their BBox children.
        if (int rc = tsAddRectElements(&box, e, ctx)) return rc;
        EzxmlNode* mode = nullptr;
        if (int rc = tsAddTextElement(ctx->textArena, e, "ScaleMode",
                                      dpImageGetScale(pic->image) == 2 ? "FitInside" : "CropToFit",
                                      &mode))
            return rc;
    }
    return 0;
}

// Covers the whole document without reading a page range, and stops at the first page that fails.
int tsFieldGeomStep(ServerContext* ctx, EzxmlNode* parent) {
    if (!ctx->doc) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    const int32_t count = int32_t(kvnDocGetPageCount(ctx->doc));
    for (int32_t i = 0; i < count; i++) {
        EzxmlNode* element = nullptr;
        if (int rc = tsAddTextElement(ctx->textArena, parent, "FieldGeom", "", &element)) return rc;
        tsAddIntAttr(element, "PageNum", int(i), ctx->textArena);
        if (int rc = tsFieldGeometry(ctx, i, element)) return rc;
    }
    return 0;
}

int tsFieldBBox(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    kvnErrorClear();  // the command starts clean
    if (!ctx->doc) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    int32_t first = 0, last = 0;
    char restriction = 0;
    if (int rc = tsReadCommandRange(ctx, command, "Field BBox", &first, &last, &restriction))
        return rc;
    if (int rc = tsForEachPage(ctx, first, last, restriction, 0, 0, command, result, geometryPage,
                               nullptr))
        return kvnErrorOr(rc);
    // The status call receives just the context, so the command's own result is set there first in
    // case the page loop left it elsewhere.
    ctx->currentResult = result;
    setResultStatusOK(ctx);
    return 0;
}

int repeatFieldsPage(ServerContext* ctx, int32_t page, EzxmlNode*, EzxmlNode*,
                     const ichar* pattern) {
    // While a command document is being generated, the replacement is directed at the element that
    // collects the fields.
    if (ctx->templateData) ctx->templateReplace = ctx->templateData;
    // Both lists belong to one page. Leftovers are freed before new ones are made, and the exit
    // block frees and clears them so that no later page sees a stale pointer. It also covers the
    // case where one of the two could not be created.
    kvnBufferFree(ctx->reflowList);
    kvnBufferFree(ctx->fitList);
    ctx->reflowList = kvnBufferCreateX();
    ctx->fitList = kvnBufferCreateX();
    KVN_ON_EXIT {
        kvnBufferFree(ctx->reflowList);
        kvnBufferFree(ctx->fitList);
        ctx->reflowList = ctx->fitList = nullptr;
    };
    if (!ctx->reflowList || !ctx->fitList) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The mode is an engine-wide setting rather than part of the context, so it is reset before
    // the result is examined; returning first would leave it on after an error.
    dpSetRepeatFieldsMode(ctx->outputSoftHyphens);
    int rc = tsDataReplace(ctx, page, page, tsReplaceToken, pattern);
    dpSetRepeatFieldsMode(0);
    if (rc) return kvnErrorOr(rc);
    // The galleys are finished while the two lists still exist; the exit block destroys them on
    // return.
    if (int r = tsFinishGalleys(ctx)) return r;
    if (ctx->templateData) setResultStatusOK(ctx);
    return 0;
}

int repeatFields(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    if (!ctx->doc) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    // Generating a command document must not paste rows into the open document, so the expansion
    // is skipped while templateData is set.
    if (!ctx->templateData)
        if (int rc = expandRepeatable(ctx, command)) return rc;
    // Replacement records start fresh with each command. The new object stays in the context after
    // the return and is freed by the next call.
    dpReplaceInfoFree(ctx->replaceInfo);
    ctx->replaceInfo = dpReplaceInfoCreate();
    if (!ctx->replaceInfo) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int32_t fonts = 0;
    dpDocGetFontList(kvnDocGetEngineDoc(ctx->doc), &fonts);
    kvnErrorTolerate("a document whose fonts cannot be listed is still searched");
    int32_t first = 0, last = 0;
    char restriction = 0;
    if (int rc =
            tsReadCommandRange(ctx, command, "Replace Fielded Text", &first, &last, &restriction))
        return rc;
    // The flag goes both into the context and into the engine, and it is set on each run, so a
    // command without the option switches it off again.
    ctx->makeSinglePara = uint8_t(tsChildBool(command, "MakeSinglePara", 0));
    dpSetForceGalleyMember(ctx->makeSinglePara);
    // Defaults come before the readers below. The context outlives the command, so values from an
    // earlier one would otherwise remain where this command says nothing.
    ctx->replaceGalley = nullptr;
    ctx->replaceReflow = 2;
    ctx->replaceAlign = 0;
    // Only "Center" names the centre here: "Centre" leaves the alignment unset.
    tsReadReflowAlign(ezxml_child_named(command, "Control"), &ctx->replaceReflow,
                      &ctx->replaceAlign);
    ctx->matchCase = 1;
    ctx->wholeWords = 0;
    tsReadMatchOptions(command, &ctx->matchCase, &ctx->wholeWords);
    EzxmlNode* token = ezxml_child_named(command, "Token");
    const char* start = token ? ezxml_attr_plain(token, "Start") : nullptr;
    const char* end = token ? ezxml_attr_plain(token, "End") : nullptr;
    if (!start) start = kDefaultStart;
    if (!end) end = kDefaultEnd;
    // With the default markers the pattern becomes "[@$&%*@$&%]", where the star stands for the
    // token name between them.
    const std::u16string pattern = u16(start) + u"*" + u16(end);
    ctx->dataReplace = command;
    // The markers in effect, defaults included, are noted on the command itself, so code that gets
    // the command through the context finds them without repeating the choice made here.
    ezxml_set_attr(command, "StartToken", kvnChainStrdup(ctx->textArena, start));
    ezxml_set_attr(command, "EndToken", kvnChainStrdup(ctx->textArena, end));
    // During generation the result is an element of the generated tree, so the section result is
    // left as it was.
    if (!ctx->templateData) ctx->sectionResult = result;
    ctx->currentResult = result;
    ctx->tokenMode = 1;
    const char* missing = tsChildText(command, "MissingCharFormat");
    ctx->missingCharFormat = missing ? kvnChainStrdup(ctx->textArena, missing) : nullptr;
    // The pointer refers to the local string above, which must stay unchanged until the page loop
    // has returned.
    PatternUser user{reinterpret_cast<const ichar*>(pattern.c_str())};
    // The result is kept rather than returned at once so that the pointers to the command and
    // galley are cleared after a failure as well.
    const int rc =
        tsForEachPage(ctx, first, last, restriction, 0, 1, command, result, pageCallback, &user);
    ctx->dataReplace = nullptr;
    ctx->replaceGalley = nullptr;
    return rc ? kvnErrorOr(rc) : 0;
}

int tsGenerateFieldedXml(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result) {
    // File name, path and open document are checked before a tree is built, so these errors leave
    // the context untouched.
    const char* file = tsChildText(command, "File");
    if (!file || !*file)
        return KVN_FAIL(KVN_ERR_SYNTAX,
                        "File not supplied as part of \"Generate Fielded XML\" Command");
    if (int rc = tsCheckCommandPath(file)) return rc;
    if (!ctx->doc) return KVN_FAIL(KVN_ERR_NOT_READY, "No document open");
    EzxmlNode* tree = ezxml_new("ZadevOdediz");
    if (!tree) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Generate Fielded XML");
    // The generation state goes whatever the outcome: a failed write
    // leaves nothing behind for later commands.
    EzxmlNode* const savedData = ctx->templateData;
    EzxmlNode* const savedReplace = ctx->templateReplace;
    EzxmlNode* const savedImages = ctx->templateImageReplace;
    KVN_ON_EXIT {
        ezxml_release(tree);
        ctx->templateData = savedData;
        ctx->templateReplace = savedReplace;
        ctx->templateImageReplace = savedImages;
        ctx->currentResult = result;
    };
    KVNChain* arena = ctx->textArena;
    EzxmlNode *input = nullptr, *inputFile = nullptr, *commands = nullptr, *fielded = nullptr,
              *images = nullptr;
    // The order matters: each call fills in the parent that a later one needs, and the chain stops
    // at the first failure, so a missing parent is not passed on.
    if (tsAddTextElement(arena, tree, "Input", "", &input) ||
        tsAddTextElement(arena, input, "File", ctx->inputPath ? ctx->inputPath : "", &inputFile) ||
        tsAddTextElement(arena, tree, "Commands", "", &commands) ||
        tsAddTextElement(arena, commands, "Command", "", &fielded))
        return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    ezxml_set_attr(fielded, "Name", "Replace Fielded Text");
    // The markers are copied as given, and an absent one stays absent. The generated command then
    // falls back to the same defaults when it is run.
    if (EzxmlNode* token = ezxml_child_named(command, "Token")) {
        EzxmlNode* copy = nullptr;
        if (tsAddTextElement(arena, fielded, "Token", "", &copy))
            return kvnErrorOr(KVN_ERR_WRITE_FAILED);
        for (const char* name : {"Start", "End"})
            if (const char* v = ezxml_attr_plain(token, name))
                ezxml_set_attr(copy, name, kvnChainStrdup(arena, v));
    }
    // Setting templateData is what switches repeatFields to collecting: it skips the row
    // expansion, and the page function directs its replacement at this element.
    ctx->templateData = fielded;
    ctx->templateReplace = fielded;
    // The options come from the command being run, while the output goes into the generated
    // element.
    if (int rc = repeatFields(ctx, command, fielded)) return rc;
    if (tsAddTextElement(arena, commands, "Command", "", &images))
        return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    ezxml_set_attr(images, "Name", "Replace Named Images");
    // The target moves to the second command before the images are collected; otherwise they would
    // be gathered into the text command.
    ctx->templateData = images;
    ctx->templateImageReplace = images;
    if (int rc = tsReplaceNamedImages(ctx, command, images)) return rc;
    // Status elements the collectors wrote into the generated commands are
    // no part of a command document.
    for (EzxmlNode* c : {fielded, images})
        while (EzxmlNode* status = ezxml_child_named(c, "Status"))
            ezxml_release(ezxml_detach(status));
    // The tree is written while the return value is being worked out, before the exit block
    // releases it.
    return tsWriteXmlTree(tree, file, "fielded xml");
}
