// The INFOTABLE tables: row selection and the paragraph statistics.
#include "runway2/context/kvninfotable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnfontstats.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvncss.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"

namespace {

// The page's paragraph items in the order they were made (the list keeps
// the newest first).
std::vector<ParaInfo*> parasInOrder(const KVNPage* page) {
    std::vector<ParaInfo*> paras;
    for (DItem* item = page->paras; item; item = item->next) {
        // The cast needs the list item to sit at the very start of its ParaInfo.
        auto* para = reinterpret_cast<ParaInfo*>(item);
        // Paragraphs without lines are left out, since makeStats works from the first line of
        // each; ids therefore count just the paragraphs that have lines.
        if (para->lines) paras.push_back(para);
    }
    std::reverse(paras.begin(), paras.end());
    return paras;
}

void freeStats(ParaStat* head) {
    while (head) {
        ParaStat* next = head->next;
        free(head);
        head = next;
    }
}

// One entry per paragraph, ids and style ids their positions; null with -1
// in *count on failure (every entry made so far freed).
ParaStat* makeStats(KVNPage* page, int32_t* count) {
    *count = 0;
    ParaStat* head = nullptr;
    // Points at the link to fill next: head at first, then the last entry's next. Entries are thus
    // appended in paragraph order with no special case for the first one.
    ParaStat** tail = &head;
    int32_t n = 0;
    for (ParaInfo* para : parasInOrder(page)) {
        auto* stat = static_cast<ParaStat*>(kvnMalloc(sizeof(ParaStat), "ParaStat"));
        if (!stat) {
            KVN_ERROR(KVN_ERR_NO_MEMORY, "No Memory for Para Stat");
            if (n == 0)
                KVN_ERROR(KVN_ERR_NO_MEMORY, "createParaStatList: page %d.", int(page->index));
            else
                KVN_ERROR(KVN_ERR_NO_MEMORY, "createParaStatList: stat %d, page %d.", int(n),
                          int(page->index));
            freeStats(head);
            *count = -1;
            return nullptr;
        }
        // Zeroing leaves next null, so the list is properly ended after each append and freeStats
        // can walk it if a later allocation fails.
        memset(stat, 0, sizeof *stat);
        Line* first = para->lines;
        // Each paragraph starts as its own style; compareStyles lowers the style id later, if
        // there is a text to compare.
        stat->id = stat->styleId = n++;
        stat->para = first;
        stat->page = page->index;
        stat->firstMargin = paraMarginSize(first, 1);
        stat->leftMargin = paraMarginSize(first, 2);
        stat->rightMargin = paraMarginSize(first, 3);
        int32_t steps = 0;
        stat->leading = paraGetLeading(first, 0, &steps);
        float size = 0;
        lineGetModalFont(first, &size);
        // Leading 14.4 with a 12 point font gives 120. A size of 0 would divide by zero, so the
        // leading is then taken as if the size were 1.
        stat->leadingPercent = size != 0 ? stat->leading * 100 / size : stat->leading * 100;
        *tail = stat;
        tail = &stat->next;
    }
    *count = n;
    return head;
}

// What a row selection changes on the page, put back afterwards.
struct PageOutputState {
    DPRect area;
    DItem* picture;
    Line* para;
};

// Holds the three page fields that infoTableSelectRow writes. If a table comes to change another
// page field, it has to be saved here and put back in restorePageState too.
PageOutputState savePageState(const KVNPage* page) {
    return {page->geometry.outputArea, page->currentPicture, page->currentPara};
}

void restorePageState(KVNPage* page, const PageOutputState& state) {
    page->geometry.outputArea = state.area;
    page->currentPicture = state.picture;
    page->currentPara = state.para;
}

// The style's fields are reset to -1 rather than put back, so a row that was current before the
// comparison is not current after it.
void forgetStyleRow(StyleObject* style) {
    style->curFontIndex = -1;
    style->curColour = -1;
    style->curGenSet = -1;
}

// Paragraphs with equal ParaDef texts share the smallest id among them.
int compareStyles(KVNPage* page, StyleObject* style, const ichar* paraDef, ParaStat* head) {
    KVNDoc* doc = page->doc;
    std::vector<std::string> texts;
    std::vector<ParaStatText> pairs;
    for (ParaStat* stat = head; stat; stat = stat->next) {
        // The row is looked up by id through the page's own list, so the caller must have hung
        // head on the page first.
        infoTableSelectRow(style, doc, page, KVN_INFO_PARAS, stat->id);
        int length = 0;
        ichar* expanded = kvnDocExpandTemplate(doc, styleGetOutputMap(style), paraDef, &length);
        if (!expanded) return kvnErrorOr(KVN_ERR_INTERNAL);
        char* utf8 = istrtoUTF8Alloc(expanded);
        free(expanded);
        if (!utf8) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        texts.emplace_back(utf8);
        free(utf8);
    }
    // The pairs are made after the texts are complete, because a growing vector may move its
    // strings and leave earlier c_str pointers dangling.
    size_t i = 0;
    for (ParaStat* stat = head; stat; stat = stat->next)
        pairs.push_back({texts[i++].c_str(), stat});
    // Equal texts end up side by side with the smallest id first, which the grouping below relies
    // on.
    std::sort(pairs.begin(), pairs.end(), [](const ParaStatText& a, const ParaStatText& b) {
        return compareParaStatText(&a, &b) < 0;
    });
    // Each run of equal texts takes the id of its first entry. Texts B, A, B, A for ids 0 to 3
    // sort as A1, A3, B0, B2, so the style ids become 0, 1, 0, 1.
    for (size_t run = 0; run < pairs.size();) {
        size_t end = run + 1;
        while (end < pairs.size() && strcmp(pairs[end].text, pairs[run].text) == 0) end++;
        for (size_t k = run; k < end; k++) pairs[k].stat->styleId = pairs[run].stat->id;
        run = end;
    }
    return 0;
}

}  // namespace

int compareParaStatText(const void* a, const void* b) {
    const auto* x = static_cast<const ParaStatText*>(a);
    const auto* y = static_cast<const ParaStatText*>(b);
    if (int c = strcmp(x->text, y->text)) return c;
    // Gives -1, 0 or 1 without subtracting the ids, which could overflow.
    return (x->stat->id > y->stat->id) - (x->stat->id < y->stat->id);
}

void paraStatListFree(KVNPage* page) {
    if (!page) return;
    freeStats(page->paraStats);
    page->paraStats = nullptr;
    // The count must go back to 0 with the list, because createParaStatList takes a positive count
    // as a list already built.
    page->paraStatCount = 0;
}

ParaStat* paraStatFind(const KVNPage* page, const Line* line) {
    if (!page || !line) return nullptr;
    // Entries hold the first line of their paragraph, so any other line is traced to it through
    // its ParaInfo. A line without a paragraph stands for itself.
    const Line* first =
        line->paragraph ? reinterpret_cast<const ParaInfo*>(line->paragraph)->lines : line;
    for (ParaStat* stat = page->paraStats; stat; stat = stat->next)
        if (stat->para == first || stat->para == line) return stat;
    return nullptr;
}

void infoTableSelectRow(StyleObject* style, KVNDoc* doc, KVNPage* page, int32_t code, int32_t row) {
    if (!style || !doc || row < 0) return;
    switch (code) {
    case KVN_INFO_FONTS: style->curFontIndex = row; break;
    case KVN_INFO_COLOURS:
        // Stores the colour value from the document's table, whereas the font case stores the row
        // number itself.
        if (row < doc->colourCount) style->curColour = int32_t(doc->colours[row]);
        break;
    case KVN_INFO_GALLEYS:
        if (page && page->galleyInfo && row < page->galleyInfo->count &&
            page->galleyInfo->galleys[row])
            page->geometry.outputArea = page->galleyInfo->galleys[row]->box;
        break;
    case KVN_INFO_PICTURES: {
        DItem* item = page ? page->pictures : nullptr;
        // Row 0 is the head of the list. A row past the end leaves item null, and the picture and
        // output box stay as they were.
        for (int32_t i = 0; item && i < row; i++) item = item->next;
        if (!item) break;
        page->currentPicture = item;
        page->geometry.outputArea = item->box;
        break;
    }
    case KVN_INFO_PARAS: {
        ParaStat* stat = page ? page->paraStats : nullptr;
        while (stat && stat->id != row) stat = stat->next;
        if (!stat) break;
        page->currentPara = stat->para;
        lineChainGetBox(&page->geometry.outputArea, stat->para);
        break;
    }
    case KVN_INFO_GENSETS: {
        if (row >= doc->genSetCount || !doc->genSetData) break;
        const GenSet& set = static_cast<const GenSet*>(doc->genSetData)[row];
        style->curGenSet = row;
        // A general setting brings its colour and font along, so the colour and font macros of the
        // row's template read matching values.
        style->curColour = set.colour;
        style->curFontIndex = set.stat;
        break;
    }
    default: break;
    }
}

int32_t createParaStatList(KVNPage* page, int32_t* count) {
    if (count) *count = 0;
    if (!page || !page->doc || !page->doc->runway) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "createParaStatList");
        return -1;
    }
    // A list already on the page is answered as it stands; paraStatListFree has to run before the
    // statistics can be built anew.
    if (page->paraStats || page->paraStatCount > 0) {
        if (count) *count = page->paraStatCount;
        return page->paraStatCount;
    }
    int32_t n = 0;
    ParaStat* head = makeStats(page, &n);
    // Covers both 0, a page without paragraphs, and -1, a failed allocation. Nothing is hung on
    // the page in either case.
    if (n <= 0) {
        if (count) *count = n;
        return n;
    }
    Runway* runway = page->doc->runway;
    StyleObject* style = kvnRunwayGetStyle(runway);
    const ichar* paraDef = style && style->css ? style->css->paraDef : nullptr;
    if (paraDef && *paraDef) {
        // The rows are selected through the page's list, so it holds the
        // entries while they are compared.
        page->paraStats = head;
        page->paraStatCount = n;
        const PageOutputState saved = savePageState(page);
        // The index macros print "00" during the comparison; real positions in the texts would
        // make every paragraph differ from the others.
        runway->infoFirst = 0;
        const int rc = compareStyles(page, style, paraDef, head);
        // The flag, the style and the page are put back before rc is looked at, so a failed
        // expansion leaves them in the same state as a successful one.
        runway->infoFirst = 1;
        forgetStyleRow(style);
        restorePageState(page, saved);
        if (rc) {
            // The list is already on the page here, so it is freed through the page, which also
            // clears the pointer and the count.
            paraStatListFree(page);
            if (count) *count = -1;
            return -1;
        }
    }
    // Needed for the case without a ParaDef text, where the list has not been hung on the page yet
    // and each paragraph keeps its own id as style id.
    page->paraStats = head;
    page->paraStatCount = n;
    if (count) *count = n;
    return n;
}
