// Paragraph, story and item macros: ALIGN, ISSNGLLINEPARA and PARACOUNT of
// the paragraph being written, STORY_NUM and BYLINE of its story, LABEL of
// the picture or table, ANGLE of the character and FOOTID of the footnote;
// and the phrase search BYLINE makes through a lookup table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/annot/dpannot.h"
#include "dpd/doc/dptags.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/lookup.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvninfotable.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"

using namespace kvnmacros;

namespace {

// The lines of a paragraph or of a chain searched for a phrase stop at its
// end; a damaged chain is not walked for ever.
constexpr int32_t kMaxChainLines = 100000;

// The room test allows for the longest int, -2147483648 with its 11 characters, whatever the
// value: with 10 places left even a 7 is refused. The formats used here, %d and %02d, cannot print
// more than that, so text[16] holds the result.
int writeNumber(ichar** out, ichar* end, const char* format, int value) {
    if (end - *out < 11) return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", "");
    char text[16];
    snprintf(text, sizeof text, format, value);
    return putC(out, end, text);
}

// The current page's record with the page checks made; null (answering
// 0) when the page has not been made.
int currentPage(const Runway* runway, const char* name, KVNPage** page) {
    *page = nullptr;
    // A page that does not exist yet is a success with *page null, so callers must test the
    // pointer as well as the code.
    if (int rc = macroCheckPageScope(runway, name)) return rc;
    *page = kvnDocCurrentPage(kvnRunwayGetDoc(runway));
    return 0;
}

// The current paragraph; 25 `name` outside a document, page or paragraph.
int currentParagraph(const Runway* runway, const char* name, KVNPage** page, Line** para) {
    // Unlike in currentPage, a missing page is an error here, so *para is non-null whenever 0 is
    // returned.
    const KVNDoc* doc = kvnRunwayGetDoc(runway);
    *page = doc && doc->currentPage != -1 ? kvnDocCurrentPage(doc) : nullptr;
    *para = *page ? (*page)->currentPara : nullptr;
    if (!*para) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "%s", name);
    return 0;
}

// ALIGN

// 0 start, 1 centre, 2 end, 3 justified from a TextAlign name; -1 for a
// value that is no name.
int alignFromTag(DPDict* element) {
    const DPObj* value = element ? dpTagGetLayoutAttr(element, "Layout", "TextAlign") : nullptr;
    // -1 sends alignIndex on to its next source, while 0 settles for start. A missing attribute or
    // one of another type gives -1, but a name outside the three below, such as Start, gives 0.
    if (!value || value->type != DP_NAME) return -1;
    const char* name = dpNameGetStr(value->u.name);
    if (!name) return 0;
    if (strcmp(name, "Center") == 0) return 1;
    if (strcmp(name, "End") == 0) return 2;
    if (strcmp(name, "Justify") == 0) return 3;
    return 0;
}

// What the page analysis measured of the paragraph's lines.
int alignFromLines(Line* para) {
    // The bits do not follow the numbering of the result: 0x4 means 2 and 0x2 means 3. The order
    // of the tests decides when several are set, so 0x6 gives 2 and 0x7 gives 1.
    const int measured = paraAlignment(para);
    if (measured & 0x1) return 1;
    if (measured & 0x4) return 2;
    if (measured & 0x2) return 3;
    return 0;
}

// The structure element of type P holding the paragraph's first word.
DPDict* paragraphElement(KVNPage* page, Line* para) {
    if (!page->enginePage || para->wordCount == 0 || !para->words[0]) return nullptr;
    const DPObj* leaf = wordGetProps(para->words[0]);
    if (!leaf) return nullptr;
    DPDict* element = dpTagLeafFindAncestor(page->enginePage, leaf, "P");
    kvnErrorClear();  // an untagged word has no element, which is no failure
    return element;
}

// -1 when there is nothing to read.
int alignIndex(const Runway* runway) {
    const KVNDoc* doc = kvnRunwayGetDoc(runway);
    KVNPage* page = doc && doc->currentPage != -1 ? kvnDocCurrentPage(doc) : nullptr;
    if (!page) return -1;
    // The sources are tried in order: the element being written, the P element over the
    // paragraph's first word, then the measured lines. Without a current paragraph there is
    // nothing else to ask after the current element, so its -1 is raised to 0 and start is used.
    if (page->currentElement) {
        const int tagged = alignFromTag(page->currentElement);
        if (tagged >= 0 || !page->currentPara) return std::max(tagged, 0);
    }
    Line* para = page->currentPara;
    if (!para) return -1;
    const int tagged = alignFromTag(paragraphElement(page, para));
    return tagged >= 0 ? tagged : alignFromLines(para);
}

int alignMatch(const ichar* name, void*) { return nameIs(name, "ALIGN"); }

int alignExpand(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    const int index = alignIndex(static_cast<Runway*>(data));
    // The arguments are the texts for start, centre, end and justified, in that order. With three
    // arguments l, c and r, index 2 writes r, while a justified paragraph (3) writes nothing and
    // still succeeds.
    if (index < 0 || index >= argc) return 0;
    return put(out, end, argv[index], istrlen(argv[index]), "ALIGN");
}

// ISSNGLLINEPARA and PARACOUNT

int singleLineMatch(const ichar* name, void*) { return nameIs(name, "ISSNGLLINEPARA"); }

int singleLineExpand(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    if (argc > 2) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "ISSNGLLINEPARA");
    KVNPage* page = nullptr;
    Line* para = nullptr;
    if (int rc = currentParagraph(static_cast<Runway*>(data), "ISSNGLLINEPARA", &page, &para))
        return rc;
    const bool single = lineChainLength(para) <= 1;
    // The first argument is for a paragraph of at most one line, the second for a longer one. A
    // missing second argument writes nothing, and so does a first argument that is exactly *. At
    // least one argument must be given, as argv[0] is read for a single line.
    const ichar* text = nullptr;
    if (!single)
        text = argc > 1 ? argv[1] : nullptr;
    else if (!(argv[0][0] == '*' && argv[0][1] == 0))
        text = argv[0];
    return text ? put(out, end, text, istrlen(text)) : 0;
}

int paraCountMatch(const ichar* name, void*) { return nameIs(name, "PARACOUNT"); }

int paraCountExpand(ichar** out, ichar* end, void* data) {
    KVNPage* page = nullptr;
    Line* para = nullptr;
    if (int rc = currentParagraph(static_cast<Runway*>(data), "PARACOUNT", &page, &para))
        return rc;
    // A paragraph without a record writes nothing and is no failure.
    const ParaStat* stat = paraStatFind(page, para);
    return stat ? writeNumber(out, end, "%d", stat->id) : 0;
}

// STORY_NUM

int storyMatch(const ichar* name, void*) { return nameIs(name, "STORY_NUM"); }

int storyExpand(ichar** out, ichar* end, void* data) {
    KVNPage* page = nullptr;
    if (int rc = currentPage(static_cast<Runway*>(data), "STORY_NUM", &page)) return rc;
    // currentStory counts from 0, so story 0 is written as 01; without a page the -1 gives 00.
    const int32_t index = page ? page->currentStory : -1;
    return writeNumber(out, end, "%02d", index + 1);
}

int storyExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    if (argc > 1) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for STORY_NUM macro");
    KVNPage* page = nullptr;
    if (int rc = currentPage(static_cast<Runway*>(data), "STORY_NUM", &page)) return rc;
    const int64_t index = page ? page->currentStory : -1;
    const int64_t count = page ? page->storyCount : 0;
    // The argument is an offset from the current story. With currentStory 2 and storyCount 5, an
    // offset of 1 gives 4, 9 gives 12 cut to 5, and -7 gives -4 raised to 1. Clamping the offset
    // to 32 bits first keeps the 64-bit sum from overflowing. The lower limit comes last, so no
    // stories or no page gives 01, where the form without an argument writes 00 for no page.
    int64_t n = std::clamp<int64_t>(argInt(argv[0], 21), INT32_MIN, INT32_MAX) + index + 1;
    n = std::min(n, count);
    if (n <= 0) n = 1;
    return writeNumber(out, end, "%02d", int(n));
}

// BYLINE

// The first phrase of the table found in the lines of the runway display
// list's items of the entity; *target gets its target.
bool findPhraseInEntity(const Runway* runway, const char* entity, const KVNLookup* table,
                        const ichar** target) {
    // An entity name the runway does not know counts as no match, so bylineExpand goes on to its
    // next name.
    const int32_t id = kvnRunwayFindEntity(runway, entity);
    if (id < 0) return false;
    for (int32_t i = 0; i < runway->displayCount; i++) {
        for (DItem* item = runway->displayItems[i]; item; item = item->next) {
            const Galley* galley = asGalley(item);
            if (!galley || item->entity != id) continue;
            for (int32_t p = 0; p < galley->paraCount; p++)
                if (galley->paras[p] && wordChainFindLutPhrase(galley->paras[p], table, target))
                    return true;
        }
    }
    return false;
}

int bylineMatch(const ichar* name, void*) { return nameIs(name, "BYLINE"); }

int bylineExpand(ichar** out, ichar* end, void* data) {
    const auto* runway = static_cast<Runway*>(data);
    if (int rc = macroCheckDocScope(runway, "BYLINE")) return rc;
    const KVNLookup* table = kvnRunwayGetLut(runway, "Byline");
    if (!table) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "BYLINE macro requires look up table");
    const ichar* target = nullptr;
    // The order is a ranking: a phrase in a Byline item beats one in a Headline item, wherever
    // they stand in the display list. Finding none writes nothing and succeeds.
    for (const char* entity : {"Byline", "Headline", "SubHead"}) {
        if (findPhraseInEntity(runway, entity, table, &target))
            return put(out, end, target, istrlen(target), "BYLINE macro");
    }
    return 0;
}

// LABEL, ANGLE, FOOTID

int labelMatch(const ichar* name, void*) { return nameIs(name, "LABEL"); }

int labelExpand(ichar** out, ichar* end, void* data) {
    const auto* runway = static_cast<Runway*>(data);
    KVNPage* page = nullptr;
    if (int rc = currentPage(runway, "LABEL", &page)) return rc;
    if (!page) return 0;
    DPDict* annot = nullptr;
    // A current picture wins over a current table when both are set. Having neither is an error,
    // but a missing annotation or IID writes nothing and succeeds.
    if (page->currentPicture)
        annot = picGetAnnot(reinterpret_cast<const PicItem*>(page->currentPicture));
    else if (page->currentTable)
        annot = tableGetSourceAnnot(reinterpret_cast<const TableItem*>(page->currentTable));
    else
        return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "LABEL macro out of scope, no active table");
    if (!annot) return 0;
    KVNOwned<char, free> iid(dpAnnotGetIID(annot));
    if (!iid) return 0;
    // Text of the document: it may hold what the output's markup reserves.
    return putMappedUTF8(runway, out, end, iid.get());
}

int angleMatch(const ichar* name, void*) { return nameIs(name, "ANGLE"); }

int angleExpand(ichar** out, ichar* end, void* data) {
    KVNPage* page = nullptr;
    if (int rc = currentPage(static_cast<Runway*>(data), "ANGLE", &page)) return rc;
    if (!page) return 0;
    char text[40];
    // The clamp bounds the length: -1e9 prints as -1000000000.00, 14 characters, well within text.
    snprintf(text, sizeof text, "%.2f", std::clamp(page->currentGlyph.angle, -1e9, 1e9));
    return putC(out, end, text);
}

int footIdMatch(const ichar* name, void*) { return nameIs(name, "FOOTID"); }

int footIdExpand(ichar** out, ichar* end, void* data) {
    const auto* runway = static_cast<Runway*>(data);
    KVNPage* page = nullptr;
    if (int rc = currentPage(runway, "FOOTID", &page)) return rc;
    const StyleObject* style = kvnRunwayGetStyle(runway);
    if (!page || !style) return 0;
    // The larger of the two fields is written, so a footnoteId of 0 with a footnoteRef of 3 gives
    // 3.
    return writeNumber(out, end, "%d", std::max(style->footnoteId, style->footnoteRef));
}

}  // namespace

Line* wordChainFindLutPhrase(Line* line, const KVNLookup* table, const ichar** target) {
    // Cleared before any return, so the caller sees null and not an old pointer when nothing is
    // found.
    if (target) *target = nullptr;
    if (!table) return nullptr;
    int32_t steps = 0;
    for (Line* l = line; l && steps < kMaxChainLines; l = l->next, steps++) {
        // Each line is searched by itself, and one whose text cannot be converted is skipped. The
        // converted text is freed at the end of the pass, so what is handed out is the lookup's
        // answer and not this text.
        KVNOwned<ichar, free> text(convertWordBreak(l->text));
        if (!text) continue;
        const ichar* found = kvnLookupFind(text.get(), table, 1, nullptr, nullptr, nullptr);
        if (!found) continue;
        if (target) *target = found;
        return l;
    }
    return nullptr;
}

int registerAlignMacro(Runway* runway) {
    // ALIGN needs its alternatives to choose from, so the slot for the form without arguments is
    // null. The expander casts the data pointer back to Runway, so it has to be the runway that is
    // passed there.
    return registerSet(runway, alignMatch, nullptr, alignExpand, runway, 0, 0);
}

int registerStoryMacros(Runway* runway) {
    return registerSet(runway, storyMatch, storyExpand, storyExpandArgs, runway, 0, 0);
}

int registerBylineMacro(Runway* runway) {
    return registerSet(runway, bylineMatch, bylineExpand, nullptr, runway, 0, 0);
}

int registerIssngllineparaMacro(Runway* runway) {
    return registerSet(runway, singleLineMatch, nullptr, singleLineExpand, runway, 0, 0);
}

int registerParacountMacro(Runway* runway) {
    return registerSet(runway, paraCountMatch, paraCountExpand, nullptr, runway, 0, 0);
}

int registerLabelMacro(Runway* runway) {
    return registerSet(runway, labelMatch, labelExpand, nullptr, runway, 0, 0);
}

int registerAngleMacro(Runway* runway) {
    return registerSet(runway, angleMatch, angleExpand, nullptr, runway, 0, 0);
}

int registerFootidMacro(Runway* runway) {
    return registerSet(runway, footIdMatch, footIdExpand, nullptr, runway, 0, 0);
}
