// Translation export.
#include "dpd/text/dptranslate.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpcharset.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlattr.h"
#include "dpd/text/dptlcharstyle.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlines.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptltransmacros.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnprefs.h"
#include "global/text/ichar.h"
#include "global/xml/srep.h"

namespace {

// The galley-dictionary key that marks a chain written in the current run.
constexpr const char* kRunKey = "TransGalleyCount";

// The private-use units U+E000 and U+E001 count as space here, so a paragraph holding nothing else
// is blank to writeParagraph and is left out.
bool isSpaceUnit(ichar c) { return icisspace(c) || c == 0xE000 || c == 0xE001; }

// Takes n in units and hands the buffer bytes; an empty text returns before the buffer is touched.
int appendUnits(DPTranslate* t, const ichar* text, size_t n) {
    if (n == 0) return 0;
    return kvnBufferAddData(t->textBuffer, text, n * sizeof(ichar));
}

// Widens each byte to one unit without decoding it, so it suits ASCII literals only, such as the
// line break tag and the root element.
int appendC(DPTranslate* t, const char* text) {
    for (; *text; text++)
        if (int rc = kvnBufferAddShort(t->textBuffer, uint16_t(uint8_t(*text)))) return rc;
    return 0;
}

// The buffer's text, terminated after its length.
const ichar* bufferText(DPTranslate* t) {
    KVNBuff* b = t->textBuffer;
    if (kvnBufferAddShort(b, 0)) return nullptr;
    // The terminator is taken out of the length again, so the next append overwrites it and no
    // zero ends up in the middle of the text.
    b->length -= sizeof(ichar);
    return reinterpret_cast<const ichar*>(b->data);
}

// Zero bytes count as success; a short write is an error that names the temporary file, since the
// output path does not exist under its final name yet.
int writeBytes(DPTranslate* t, const char* bytes, size_t n) {
    if (n && fwrite(bytes, 1, n, t->file) != n)
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write %s", t->tempPath);
    return 0;
}

// The buffer written to the file as UTF-8 and emptied.
int flushBuffer(DPTranslate* t) {
    // With no file open the text stays in the buffer and this still answers 0: that is how an
    // export to memory gathers its text for dpTranslateGetBuffer.
    if (!t->file || kvnBufferGetLength(t->textBuffer) == 0) return 0;
    const ichar* text = bufferText(t);
    char* utf8 = text ? istrtoUTF8Alloc(text) : nullptr;
    if (!utf8) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int rc = writeBytes(t, utf8, strlen(utf8));
    free(utf8);
    // Emptied even when the write failed, so the same text cannot go out twice; the error is still
    // returned.
    kvnBufferReset(t->textBuffer);
    return rc;
}

// Whether a markup text holds no macro: it expands to itself.
bool plainMarkup(const ichar* text) {
    // An opening bracket is what starts a macro, so a text without one can skip the expander.
    for (; *text; text++)
        if (*text == '[') return false;
    return true;
}

// A markup text expanded straight into the file.
int writeMarkupToFile(DPTranslate* t, int32_t style, int end) {
    // This goes around the text buffer. Anything still buffered must be flushed first, or it would
    // land after this markup in the file.
    const ichar* text = end ? t->markup[style].end : t->markup[style].start;
    if (!text || !*text) return 0;
    char* utf8 = plainMarkup(text) ? istrtoUTF8Alloc(text) : parseMacros2UTF8(t, text);
    if (!utf8) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int rc = writeBytes(t, utf8, strlen(utf8));
    free(utf8);
    return rc;
}

int32_t listLevelOf(DPTLine* line) {
    return line ? dpStyleGetInt(dpTLGetParaDict(line, nullptr), "ListLevel") : 0;
}

// The list depth lives in the BULLET LIST style's value slot.
int64_t& listDepth(DPTranslate* t) { return t->markup[DP_TRANS_BULLET_LIST].value.i; }

// BULLET LIST Ends from the current depth down to the level.
int closeLists(DPTranslate* t, int32_t level) {
    // With depth 3 and level 1 this writes two Ends, 3 to 2 and 2 to 1. The depth drops only after
    // its End was written, so after a failure it still counts that list as open.
    while (listDepth(t) > level && listDepth(t) > 0) {
        if (int rc = transWriteMarkup(t, DP_TRANS_BULLET_LIST, 1)) return rc;
        listDepth(t)--;
    }
    if (listDepth(t) > level) listDepth(t) = level;
    return 0;
}

// The text of one char into the buffer (the char map applied).
int writeCharText(DPTranslate* t, DPVisObj* chr) {
    // Two paths: a char in a Unicode font is written from its first code at once, while other
    // fonts go through the tab, symbol, control, ligature and soft hyphen steps below. An object
    // without chars writes nothing.
    DPTextObj* obj = dpVisObjAsText(chr);
    if (!obj || !obj->chars || obj->chars->count == 0) return 0;
    DPFont* font = obj->font;
    ichar one[2] = {0, 0};
    if (font && dpFontIsUnicode(font)) {
        // The engine's control chars: a line break is markup the import
        // reads back; the paragraph break and the end write nothing.
        uint32_t code = obj->chars->chars[0].code;
        if (code == 13) return appendC(t, "<BR/>");
        if (code < 32 && code != 9) return 0;
        one[0] = ichar(code);
        return kvnOutputMapRunToBuffer(t->outputMap, t->textBuffer, one);
    }
    // Tabs must be caught before the control-unit rule further down, which would turn a leading
    // unit 9 into a space.
    if (dpTextIsTab(chr)) {
        one[0] = 9;
        return kvnOutputMapRunToBuffer(t->outputMap, t->textBuffer, one);
    }
    std::u16string text;
    // Symbol fonts keep the char's own code instead of a looked-up Unicode value.
    if (font && dpFontIsSymbolFont(font)) {
        text.push_back(char16_t(obj->chars->chars[0].code));
    } else {
        ichar* u = dpTextGetUnicharStr(chr);
        if (!u) return 0;
        // A Unicode string that contains surrogates is not used; the raw codes of all the object's
        // chars are taken in its place.
        if (istrHasNoSurrogates(u)) {
            text.assign(reinterpret_cast<const char16_t*>(u));
        } else {
            for (uint64_t i = 0; i < obj->chars->count; i++)
                text.push_back(char16_t(obj->chars->chars[i].code));
        }
        free(u);
    }
    if (text.empty() || text[0] == 0) return 0;
    // Only the first unit is looked at: 0x1F becomes a space, 0x0D stays as it is.
    if (text[0] < 0x20 && text[0] != '\r') text[0] = ' ';
    // Applies to one-unit texts only. Where the lookup gives "fi", the single unit is replaced by
    // the two units 0x66 and 0x69; without an entry the text stays.
    if (!t->keepLigatures && text.size() == 1)
        if (const char* letters = ligatureExpansion(ichar(text[0]))) {
            text.clear();
            for (const char* c = letters; *c; c++) text.push_back(char16_t(uint8_t(*c)));
        }
    // Soft hyphens, found either by the object test or as the lone unit 0xAD, are dropped unless
    // all chars were asked for.
    if (!t->allChars && (dpTextIsSoftHyphen(chr) || (text.size() == 1 && text[0] == 0xAD)))
        return 0;
    return kvnOutputMapRunToBuffer(t->outputMap, t->textBuffer,
                                   reinterpret_cast<const ichar*>(text.c_str()));
}

bool isSpaceChar(DPVisObj* chr) {
    int u = dpTextGetUnichar(chr);
    return isSpaceUnit(ichar(u)) || dpTextIsTab(chr);
}

// A paragraph: from (first, from) to (last, to), both chars included.
struct Para {
    // The indices count within each line's own chars array. writeParagraphs makes sure that `from`
    // lies inside the first line and `to` is not negative before passing one on.
    DPTLine* first;
    int32_t from;
    DPTLine* last;
    int32_t to;
};

// Writes one paragraph in a fixed order: list Starts or Ends, paragraph Start, each char's markup
// and text, open tags closed, paragraph End, flush. The markup functions take their context from
// the cur* fields of t, so those are set before each call.
int writeParagraph(DPTranslate* t, DPTLSelection* story, const Para& p) {
    DPVisObj* head = p.first->chars[p.from];
    KVNOwned<DPTLSelection, free> sel(dpTLCreateSelection(p.first, head, p.last->chars[p.to]));
    if (!sel) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    {
        // The blank test comes before any list handling, so an empty paragraph between two items
        // neither closes the list nor counts as written. A missing text counts as blank too.
        KVNOwned<ichar, free> text(dpTLSelectGetText(sel.get()));
        bool blank = true;
        for (const ichar* c = text.get(); c && *c && blank; c++) blank = isSpaceUnit(*c);
        if (blank) return 0;
    }
    // The first char decides for the whole paragraph: in a fields-only export a head without a
    // field id (0) leaves the paragraph out.
    int32_t fieldId = dpStyleGetID(dpTextGetField(head));
    if (t->fieldsOnly && fieldId == 0) return 0;

    // Going from depth 1 to level 3 writes two Starts, from 3 to 1 two Ends. Equal levels write
    // nothing, so neighbouring items share one list.
    int32_t level = listLevelOf(p.first);
    if (int rc = closeLists(t, level)) return rc;
    while (listDepth(t) < level) {
        if (int rc = transWriteMarkup(t, DP_TRANS_BULLET_LIST, 0)) return rc;
        listDepth(t)++;
    }
    t->tagTop = -1;
    t->curTLine = p.first;
    t->curFieldId = fieldId;
    t->curAlign = dpTLGetParaAlign(p.first);
    DPRect box{};
    // If the selection yields no box, the first line's box stands in; either one is normalised
    // afterwards.
    if (dpTLSelectGetBBox(sel.get(), &box, dpTLGetPageNum(p.first)) == 0)
        t->curBBox = box;
    else
        t->curBBox = p.first->box;
    rectNormalise(&t->curBBox);
    t->colourIsBlack = 0;
    t->curGalley = p.first->galley;
    // Chosen after the depth was brought to the paragraph's level, so the Start here and the End
    // below use the same style.
    int32_t paraStyle = listDepth(t) <= 0 ? DP_TRANS_PARA : DP_TRANS_LIST_ITEM;
    t->curSelection = sel.get();
    int rc = transWriteMarkup(t, paraStyle, 0);
    // The paragraph's own selection is freed on return, so t must stop pointing at it. Doing this
    // before the error check covers the failing path as well.
    t->curSelection = story;
    if (rc) return rc;

    // The first line starts at p.from, the last stops at p.to and lines between are taken whole.
    // An empty line gives `to` -1, so its inner loop does not run.
    for (DPTLine* line = p.first; line; line = line->next) {
        t->curTLine = line;
        int32_t from = line == p.first ? p.from : 0;
        int32_t to = line == p.last ? p.to : line->count - 1;
        for (int32_t i = from; i <= to; i++) {
            DPVisObj* chr = line->chars[i];
            // Bullet chars get neither text nor char markup; the item is already expressed by the
            // list and list item markup.
            if (dpTextIsBullet(chr)) continue;
            t->curChar = chr;
            t->curCharStyleNum = dpTextGetCharStyleNum(chr);
            // The char's markup must come before its text, so that tags opened or closed for it
            // stand in front of it. transCharMarkup is given only t and the space flag, which is
            // why curChar and the style number are set first.
            if ((rc = transCharMarkup(t, isSpaceChar(chr) ? 1 : 0))) return rc;
            if ((rc = writeCharText(t, chr))) return rc;
        }
        if (line == p.last) break;
    }
    // Char tags are closed before the paragraph's End, which keeps the markup properly nested.
    if ((rc = transCloseAllTags(t))) return rc;
    if ((rc = transWriteMarkup(t, paraStyle, 1))) return rc;
    t->parasWritten++;
    // Flushing here keeps no more than about a paragraph in memory when writing a file.
    return flushBuffer(t);
}

// Writes the paragraphs of the selection (both ends found).
int writeParagraphs(DPTranslate* t, DPTLSelection* story, DPTLine* startLine, int32_t startIndex,
                    DPTLine* endLine, int32_t endIndex) {
    // Walks the lines and cuts a paragraph wherever a line ends in a paragraph break or the
    // selection ends. paraLine and paraFrom hold the start of the paragraph still being gathered.
    DPTLine* paraLine = startLine;
    int32_t paraFrom = startIndex;
    for (DPTLine* line = startLine; line; line = line->next) {
        bool last = line == endLine;
        bool ends = line->count > 0 && dpTLCharIsParaBreak(line, line->count - 1);
        if (!ends && !last) continue;
        // The break itself is left out: in a line of 6 chars with the break at index 5 the
        // paragraph ends at 4. On the selection's last line the given end index is used instead.
        Para p{paraLine, paraFrom, line, last ? endIndex : line->count - 2};
        bool skip = false;
        if (!last && line->count == 1) {
            // A line holding only the break ends the paragraph with the
            // line before; a paragraph of the break alone is nothing.
            if (line == paraLine || !line->prev)
                skip = true;
            else
                p.last = line->prev, p.to = line->prev->count - 1;
        }
        // Catches an end that fell before the first char, for instance when the line before a lone
        // break is empty and its count - 1 gives -1.
        if (!skip && p.to < 0) skip = true;
        // writeParagraph reads the char at paraFrom straight away, so a start outside its line has
        // to be skipped here.
        if (paraLine->count == 0 || paraFrom >= paraLine->count) skip = true;
        if (!skip)
            if (int rc = writeParagraph(t, story, p)) return rc;
        if (last) break;
        // A skipped paragraph moves the start on as well, so its lines do not run into the next
        // one.
        paraLine = line->next;
        paraFrom = 0;
    }
    return 0;
}

DPVisObj* chainGalley(DPTLine* line) { return line ? line->galley : nullptr; }

// Marks every galley the chain passes through with the run number, as a
// value the writer leaves out of saved dictionaries.
void markChainRun(DPTLine* first, int32_t run) {
    DPObj mark{};
    mark.type = DP_OPERATOR;
    mark.u.i = run;
    // Only the galley marked last is remembered, which is enough to mark a run of lines in one
    // galley once; coming back to an earlier galley just stores the same mark again.
    DPVisObj* done = nullptr;
    for (DPTLine* l = first; l; l = l->next) {
        DPVisObj* g = chainGalley(l);
        if (!g || g == done) continue;
        done = g;
        if (DPDict* dict = dpGalleyGetDict(g))
            if (dpDictPutValue(dict, kRunKey, &mark))
                kvnErrorTolerate("a chain left unmarked may be written again in this run");
    }
}

// Both type and number must match, so a mark left by an earlier export call does not hide the
// chain from this one.
bool chainDoneInRun(DPVisObj* galley, int32_t run) {
    DPDict* dict = dpGalleyGetDict(galley);
    DPObj* v = dict ? dpDictRawValue(dict, kRunKey) : nullptr;
    return v && v->type == DP_OPERATOR && v->u.i == run;
}

// Goes through the page's objects from the last painted one backwards and writes each chain whole
// at the first of its galleys that passes the tests. The story count rises before the tests, so
// the number in the progress message includes stories that are then left out.
int exportPage(DPTranslate* t, DPPage* page, int32_t run, int32_t* stories) {
    DPRect crop{};
    dpPageGetCropBox(page, &crop);
    rectNormalise(&crop);
    for (DPVisObj* o = dpTranslateLastPainted(page); o && o != &page->listRoot;
         o = dpVisObjWalkPrev(o)) {
        DPTextGroupObj* g = dpGalleyOf(o);
        if (!g || !g->firstLine) continue;
        (*stories)++;
        kvnProgressMessage(dpGetProgress(), 1, "exporting story %d from page %d", *stories,
                           page->pageNum + 1);
        if (chainDoneInRun(o, run)) continue;
        // A galley without the key is treated like one whose value is 0 and is not exported.
        if (t->markedContentOnly) {
            DPObj* v = dpDictValue(dpGalleyGetDict(o), "MarkForExport");
            if (!v || dpObjGetInt(v) == 0) continue;
        }
        DPRect box = o->bbox;
        rectNormalise(&box);
        // A galley outside the crop box is passed over without being marked, so its chain can
        // still be written from another galley that does overlap its page.
        if (!rectOverlap(&box, &crop)) continue;
        if (dpTLChainIsClipped(g->firstLine) && !dpGetIgnoreTextClips()) continue;
        // Export starts at the head of the chain, even when this galley holds a later part of it.
        DPTLine* first = dpTLGetFirst(g->firstLine);
        KVNOwned<DPTLSelection, free> sel(dpTLSelectChain(first));
        if (!sel) continue;
        // Once marked, the chain's other galleys are passed over, on this page and on the later
        // pages of the run.
        markChainRun(first, run);
        if (int rc = translateExportPara(t, sel.get(), 1, 0)) return rc;
    }
    return 0;
}

}  // namespace

// Starts at the list's tail and keeps going down into the last child of each group. A group
// without children is returned itself; a missing or empty page gives none.
DPVisObj* dpTranslateLastPainted(DPPage* page) {
    DPVisObj* o = page ? page->listTail : nullptr;
    if (!o || o == &page->listRoot) return nullptr;
    while (DPGroupObj* g = dpVisObjAsGroup(o)) {
        if (!g->firstChild) break;
        o = dpVisListGetLast(g->firstChild);
    }
    return o;
}

// Adds a style's Start or End to the text buffer, unlike writeMarkupToFile, so it keeps its place
// among the chars already gathered there. A style without text writes nothing and is no error.
int transWriteMarkup(DPTranslate* t, int32_t style, int end) {
    const ichar* text = end ? t->markup[style].end : t->markup[style].start;
    if (!text || !*text) return 0;
    // Most tags are fixed texts; only those with macros go through the
    // expander.
    if (plainMarkup(text)) return appendUnits(t, text, size_t(istrlen(text)));
    ichar* expanded = parseMacros(t, text);
    if (!expanded) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int rc = appendUnits(t, expanded, size_t(istrlen(expanded)));
    free(expanded);
    return rc;
}

// Builds the export state step by step. Until the guard is dismissed at the end, each early return
// runs dpTranslateEnd, which frees what exists so far, removes the partial file and puts the
// layout option back.
DPTranslate* dpTranslateBegin(DPDOC* doc, const char* outputPath, const char* templatePath,
                              const char* templateText, int fieldsOnly) {
    auto* t = static_cast<DPTranslate*>(kvnMalloc(sizeof(DPTranslate), "dpTranslateBegin"));
    if (!t) return nullptr;
    // The guard may end the object at any later step, so fields not yet filled must already read
    // as zero.
    memset(static_cast<void*>(t), 0, sizeof *t);
    t->doc = doc;
    t->curFontId = -1;
    t->importParaId = -1;
    t->tagTop = -1;
    t->fieldsOnly = uint8_t(fieldsOnly ? 1 : 0);
    // The global layout option is kept before it is switched to 0, and this must happen before the
    // guard is set up, because dpTranslateEnd restores it from here. It stays at 0 until then.
    t->layoutWas = uint8_t(dpGetLayoutOption());
    dpSetLayoutOption(0);
    KVNScopeExit cleanup([t] { dpTranslateEnd(t); });
    if (doc && doc->path[0]) {
        const char* slash = strrchr(doc->path, '/');
        snprintf(t->fileName, sizeof t->fileName, "%s", slash ? slash + 1 : doc->path);
    }
    if (outputPath) {
        snprintf(t->outputPath, sizeof t->outputPath, "%s", outputPath);
        // Output goes to a ".part" file beside the target, so "out.xml" is first written as
        // "out.xml.part" and takes its final name only when the last block succeeded.
        snprintf(t->tempPath, sizeof t->tempPath, "%s.part", outputPath);
        t->file = fopen(t->tempPath, "wb");
        if (!t->file) {
            KVN_ERROR(KVN_ERR_OPEN_FAILED, "Cannot create %s", outputPath);
            // Cleared so that dpTranslateEnd does not remove a file this export never created.
            t->tempPath[0] = 0;
            return nullptr;
        }
        // The UTF-8 byte order mark must be the very first bytes, before any markup.
        static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
        if (fwrite(bom, 1, 3, t->file) != 3) {
            KVN_ERROR(KVN_ERR_WRITE_FAILED, "Cannot write %s", t->tempPath);
            return nullptr;
        }
    }
    // A template path wins over a template text; with neither, an empty template is parsed.
    int rc = templatePath ? prefsLoad(&t->template_, templatePath, nullptr, nullptr)
                          : prefsParseBuffer(&t->template_, templateText ? templateText : "",
                                             nullptr, nullptr, "<str>", 0);
    if (rc || !t->template_) return nullptr;
    t->outputMap = kvnOutputMapCreate();
    t->markup = kvnMarkupCreate(KVN_MARKUP_STYLES);
    if (!t->outputMap || !t->markup) return nullptr;
    if (kvnOutputMapLoadPrefs(t->outputMap, t->template_)) return nullptr;
    if (kvnMarkupLoadPrefs(t->markup, t->template_)) return nullptr;
    // The font table style is optional. fontLutStyle stays null without a Start entry, and
    // dpTranslateExport then writes no font table.
    if (prefsHasValue(t->template_, "FONTLUT", "Start")) {
        t->fontLutStyle = kvnMarkupCreate(1);
        if (!t->fontLutStyle) return nullptr;
        KVNOwned<ichar, free> start(prefsGetIString(t->template_, "FONTLUT", "Start"));
        KVNOwned<ichar, free> prefix(prefsGetIString(t->template_, "FONTLUT", "Prefix"));
        KVNOwned<ichar, free> end(prefsGetIString(t->template_, "FONTLUT", "End"));
        if (kvnMarkupSet(t->fontLutStyle, start.get(), prefix.get(), nullptr, end.get(), 0))
            return nullptr;
    }
    t->markup[DP_TRANS_TEXT_SCALE].value.r = 100.0;
    t->textBuffer = kvnBufferCreateX(__FILE__, __LINE__);
    t->macros = srepCreate();
    if (!t->textBuffer || !t->macros) return nullptr;
    if (dpTransRegisterMacros(t->macros, t)) return nullptr;
    t->firstPage = 0;
    // The range covers the whole document, both ends included. Without a document it ends at -1
    // and the page loop does not run.
    t->lastPage = doc ? doc->pageCount - 1 : -1;
    cleanup.dismiss();
    return t;
}

DPTranslate* dpTranslateOpen(DPDOC* doc, const char* outputPath, const char* templatePath,
                             int fieldsOnly) {
    return dpTranslateBegin(doc, outputPath, templatePath, nullptr, fieldsOnly);
}

void dpTranslateSetAllChars(DPTranslate* t, int on) {
    if (t) t->allChars = uint8_t(on ? 1 : 0);
}

// Page indices count from 0 and `last` is included. Nothing is checked here; dpTranslateExport
// limits the range to the document's pages.
void dpTranslateSetPageRange(DPTranslate* t, int32_t first, int32_t last) {
    if (!t) return;
    t->firstPage = first;
    t->lastPage = last;
}

void dpTranslateSetMarkedContent(DPTranslate* t, int on) {
    if (t) t->markedContentOnly = on;
}

void dpTranslateSetLigatures(DPTranslate* t, int keep) {
    if (t) t->keepLigatures = keep;
}

// The page range is not adapted to the new document, so after beginning without one it has to be
// set as well.
void dpTranslateSetDoc(DPTranslate* t, DPDOC* doc) {
    if (t) t->doc = doc;
}

// Only the pointer is kept, so the ops must live as long as exports are made with t.
void dpTranslateSetPageOps(DPTranslate* t, const DPTranslatePageOps* ops) {
    if (t) t->pageOps = ops;
}

// Writes one story: Start, paragraphs, remaining list Ends, End. For a file export the selection
// is first widened to whole paragraphs and its fields are numbered; otherwise it is taken exactly
// as given.
int translateExportPara(DPTranslate* t, DPTLSelection* sel, int toFile, int withRoot) {
    KVNOwned<DPTLSelection, free> wide;
    DPTLSelection* work = sel;
    if (toFile) {
        wide.reset(dpTLSelectExpandToParas(sel));
        if (!wide) return kvnErrorOr(KVN_ERR_RANGE);
        if (int rc = translateMarkSegmentsNumbered(wide.get(), &t->fieldNumbers)) return rc;
        work = wide.get();
    }
    DPTLine *startLine = nullptr, *endLine = nullptr;
    int32_t startIndex = 0, endIndex = 0;
    if (!dpTLSelectFindEnds(work, &startLine, &startIndex, &endLine, &endIndex))
        return KVN_FAIL(KVN_ERR_RANGE, "Cannot reach start/end of selection");
    transForgetLinks(t);
    // Asking for file output without an open file falls back to the buffer, and only such buffer
    // output can get the root element.
    bool file = toFile && t->file;
    if (!file && withRoot)
        if (int rc = appendC(t, "<Vandu>")) return rc;
    t->curSelection = work;
    t->curTLine = startLine;
    t->storiesWritten++;
    int rc =
        file ? writeMarkupToFile(t, DP_TRANS_STORY, 0) : transWriteMarkup(t, DP_TRANS_STORY, 0);
    if (!rc) rc = writeParagraphs(t, work, startLine, startIndex, endLine, endIndex);
    if (!rc) rc = closeLists(t, 0);
    // The story's End may go straight to the file, so the lists' Ends still in the buffer have to
    // be written before it.
    if (!rc) rc = flushBuffer(t);
    t->curSelection = work;
    if (!rc)
        rc =
            file ? writeMarkupToFile(t, DP_TRANS_STORY, 1) : transWriteMarkup(t, DP_TRANS_STORY, 1);
    if (!rc && !file && withRoot) rc = appendC(t, "</Vandu>");
    // The widened selection is freed on return, so t must not go on pointing at it, whether or not
    // the story succeeded.
    t->curSelection = nullptr;
    return rc;
}

// Missing arguments are not an error: nothing is written and the answer is 0.
int dpTranslateExportPara(DPDOC* doc, DPTranslate* t, DPTLSelection* sel, int toFile,
                          int withRoot) {
    if (!doc || !t || !sel) return 0;
    return translateExportPara(t, sel, toFile, withRoot);
}

// One output may be made in several calls: block 0 writes the document's Start, and the call with
// `last` set writes its End and closes the file. Blocks between write only stories.
int dpTranslateExport(DPTranslate* t, int32_t block, int last) {
    if (!t || !t->doc) return 0;
    DPDOC* doc = t->doc;
    // The document counts its exports: each call is a run with its own
    // number, so a chain over several galleys is written once per call.
    int32_t run = ++doc->exportRuns;
    // Field numbers run on within this call only: the caller may edit the
    // document's fields between calls.
    t->fieldNumbers = DPStyleNumbering{};
    int rc = 0;
    if (block == 0 && t->file) rc = writeMarkupToFile(t, DP_TRANS_DOC, 0);
    KVNProgress* progress = dpGetProgress();
    int32_t stories = 0;
    // With a range of 2 to 9 in a document of 5 pages, pages 2, 3 and 4 are written; a negative
    // start begins at 0.
    for (int32_t i = std::max(t->firstPage, 0); !rc && i <= t->lastPage && i < doc->pageCount;
         i++) {
        kvnProgressMessage(progress, 0, "Exporting page %d", i + 1);
        kvnProgressAdd(progress, 1.0f);
        if (kvnProgressCancelled(progress)) {
            rc = KVN_FAIL(KVN_ERR_CANCEL, "Export cancelled");
            break;
        }
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) {
            kvnErrorTolerate("a page that cannot be loaded is not exported");
            continue;
        }
        bool release = false;
        if (!dpPageHasTLines(page)) {
            if (!t->pageOps || !t->pageOps->beginEdit ||
                t->pageOps->beginEdit(t->pageOps->user, i)) {
                dpPageFree(page);
                break;
            }
            // Only a page this call opened for editing is released again; one that already had its
            // lines is left in that state.
            release = true;
            if (dpPageDeleteClips(page))
                kvnErrorTolerate("a page whose clips stay is exported as it is");
        }
        rc = exportPage(t, page, run, &stories);
        // Runs whether or not the page's export succeeded, and before the page reference is given
        // up.
        if (release && t->pageOps->release) t->pageOps->release(t->pageOps->user, i);
        dpPageFree(page);
    }
    // A pending error counts even when rc is still 0: the closing markup is then held back and the
    // error becomes the result.
    if (!rc && kvnErrorCode() == 0) {
        if (last && t->file) rc = writeMarkupToFile(t, DP_TRANS_DOC, 1);
        // The font table follows the root element, so it goes out once,
        // with the last block.
        if (!rc && last && t->file && t->fontLutStyle) rc = dpTranslateWriteFontTable(doc, t->file);
    } else if (!rc) {
        rc = kvnErrorCode();
    }
    kvnProgressMessage(progress, 0, "%s", "");
    if (!rc && last && t->file) {
        FILE* f = t->file;
        // Taken out of t before closing, so neither the failure path below nor dpTranslateEnd
        // closes it a second time.
        t->file = nullptr;
        // Closing writes out data still held by stdio, so a full disk may show up only here. The
        // file is moved to its final name only after that succeeded.
        if (fclose(f) != 0)
            rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write %s", t->tempPath);
        else if (rename(t->tempPath, t->outputPath) != 0)
            rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot move %s into place", t->outputPath);
        // The temporary name no longer exists after the move; clearing it keeps dpTranslateEnd
        // from trying to remove it.
        if (!rc) t->tempPath[0] = 0;
    }
    if (rc && t->file) {
        fclose(t->file);
        t->file = nullptr;
    }
    // Reached too when closing or moving failed, so no partial file stays behind after an error.
    if (rc && t->tempPath[0]) {
        remove(t->tempPath);
        t->tempPath[0] = 0;
    }
    return rc;
}

// The text still belongs to t and must not be freed by the caller; clearing the buffer or ending t
// invalidates it.
const ichar* dpTranslateGetBuffer(DPTranslate* t) {
    return t && t->textBuffer ? bufferText(t) : nullptr;
}

void dpTranslateClearBuffer(DPTranslate* t) {
    if (t && t->textBuffer) kvnBufferReset(t->textBuffer);
}

// Also runs on a half-built object when dpTranslateBegin fails. A file still open or a temporary
// path still set means the export did not finish, so the partial file is removed.
void dpTranslateEnd(DPTranslate* t) {
    if (!t) return;
    if (t->file) fclose(t->file);
    if (t->tempPath[0]) remove(t->tempPath);
    transForgetLinks(t);
    kvnBufferFree(t->textBuffer);
    srepFree(t->macros);
    kvnOutputMapFree(t->outputMap);
    kvnMarkupClear(t->markup, KVN_MARKUP_STYLES);  // frees the table too
    kvnMarkupClear(t->fontLutStyle, 1);
    prefsFree(t->template_);
    dpFontAuditFree(t->fontAudit, t->fontAuditEntries);
    free(t->fontLut);
    dpPageFree(t->page);
    // Must come before t is freed, as the earlier option is stored in it.
    dpSetLayoutOption(t->layoutWas);
    free(t);
}

// Builds the whole table in memory and writes it in one go. A font is identified by its position
// in the document's list, as four hex digits: position 26 gives "001a".
int dpTranslateWriteFontTable(DPDOC* doc, FILE* file) {
    if (!doc || !file) return 0;
    std::string out = "1FONTS2\n";
    int32_t count = 0;
    DPFontList* list = dpDocGetFontList(doc, &count);
    for (int32_t i = 0; i < count && list; i++) {
        char family[DP_FONT_FAMILY_MAX] = "";
        if (list[i].family) snprintf(family, sizeof family, "%s", list[i].family);
        // Room for the name and its terminator. If normalising fails, the name from the list is
        // used unchanged.
        std::string norm(strlen(list[i].name) + 1, '\0');
        if (dpFontNormaliseNameWithFamily(list[i].font, norm.data(), list[i].name, family, 0,
                                          list[i].family))
            norm = list[i].name;
        char number[16];
        snprintf(number, sizeof number, "%04x", unsigned(i));
        out += number;
        // Going through c_str() stops at the first zero; adding the string itself would put its
        // spare zero bytes into the table.
        out += norm.c_str();
        out += "9F ";
    }
    if (fwrite(out.data(), 1, out.size(), file) != out.size())
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write the font table");
    return 0;
}
