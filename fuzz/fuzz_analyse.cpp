// Fuzz target: page analysis. The first four bytes are the feature word of
// a runway document (low byte first); the fifth chooses a table box over
// the page (none, the crop box, its upper half, or a band whose depth and
// left edge the byte gives); the rest is the content stream of a
// one-page document whose resources hold a simple font with Widths (F1), a
// composite Identity-H font with a ToUnicode map (F2), a Type 3 font (F3)
// and a standard font (F4). The page's fonts are scanned, the statistics
// derived, the page analysed twice (the second call finds it analysed),
// its lines read through every chain query, its galleys through every
// galley and paragraph query (sorted, collected from the page's halves,
// joined into one output list and cleared), its stories through every
// look-up, its tables made twice and read
// through every table query, its rules through every rule query (with
// "Illustrations" the zone-control byte is 255, so drawn lines are rules),
// its words regrouped over the
// upper half in place and as one run, and the analysis reset and made
// again. An input whose first byte is 'P' is instead the entries of an
// ANNOT PLAN section ("key =value;" lines): its items become the runway's,
// and a fixed page of two columns is analysed under them and its items
// looked up by every type.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "global/io/kvnprefs.h"
#include "global/text/utils_path.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvndraw.h"
#include "runway2/analysis/kvngalley.h"
#include "runway2/analysis/kvngalley2.h"
#include "runway2/analysis/kvngridded.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnpara.h"
#include "runway2/analysis/kvnstory.h"
#include "runway2/analysis/kvnstorybits.h"
#include "runway2/analysis/kvntabanalyse.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/analysis/kvnwordrun.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnannot.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnstyle.h"

namespace {

std::string gPath;
Runway* gRunway = nullptr;

std::string document(const uint8_t* data, size_t size) {
    const std::string cmap = fuzzToUnicodeCMap();
    const std::string widths = fuzzSimpleWidths();
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /CropBox [10 10 590 790] "
        "/Contents 4 0 R /Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 8 0 R /F4 10 0 R >> >> "
        ">>",
        fuzzStreamObject("", std::string(reinterpret_cast<const char*>(data), size)),
        "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica /FirstChar 32 /LastChar 126 "
        "/Widths [" +
            widths + "] >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /TestCID /Encoding /Identity-H "
        "/ToUnicode 7 0 R /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 "
        "/BaseFont /TestCID /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
        "/Supplement 0 >> /DW 1000 /W [32 [250 600] 100 200 500] "
        "/FontDescriptor << /Type /FontDescriptor /FontName /TestCID /Flags 32 "
        "/FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
        "/CapHeight 700 /StemV 80 >> >>] >>",
        fuzzStreamObject("", cmap),
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 "
        "0.001 0 0] /CharProcs << /a 9 0 R >> /Encoding << /Differences [97 /a] >> "
        "/FirstChar 97 /LastChar 97 /Widths [1000] >>",
        fuzzStreamObject("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>",
    };
    return fuzzPdf(objects);
}

// Every query a reader of the lines makes.
void readLines(KVNPage* page) {
    for (DItem* item = page->paras; item; item = item->next) {
        Line* first = reinterpret_cast<ParaInfo*>(item)->lines;
        DPRect box;
        DPQuad quad;
        lineChainGetBox(&box, first);
        lineChainGetQuad(&quad, first);
        lineChainCountChars(first);
        lineChainCountWords(first);
        for (Line* line = first; line; line = line->next) {
            free(lineBuildText(line));
            lineIsBlank(line);
            textHasLeader(line->text);
            listMarkerKind(page->doc, line->text, nullptr);
            getModalBaseLine1(line);
        }
    }
}

// Every query a reader of the galleys and paragraphs makes.
void readGalleys(KVNPage* page) {
    int32_t count = 0;
    DItem** sorted = kvnPageGetGalleys(page, 0, &count);
    for (int32_t i = 0; i < count; i++) {
        Galley* g = asGalley(sorted[i]);
        float size = 0;
        galleyCountLines(g);
        galleyChainCountWords(g);
        galleyIsBlank(g);
        galleyAlignment(g);
        galleyIsBody(g);
        galleyGetBaseFontSize(g, &size);
        galleyChainBaseFont(g, &size);
        if (i > 0) {
            Galley* h = asGalley(sorted[i - 1]);
            galleyOverlapKind(g, h);
            galleysShareColumn(g, h);
            galleysSameBaseFont(g, h);
        }
        for (int32_t j = 0; j < g->paraCount; j++) {
            Line* first = g->paras[j];
            int32_t n = 0;
            paraAlignment(first);
            paraGetLeading(first, 1, &n);
            lineGetModalFont(first, &size);
            free(getWordWidths(first, &n));
            findGalleyOfLine(first, &n);
        }
    }
    const DPRect& crop = page->geometry.cropBox;
    const float middle = (crop.top + crop.bottom) / 2;
    rectBaseFont(page, &crop, nullptr);
    KVNBuff* buffer = kvnBufferCreateX();
    for (const DPRect& half : {DPRect{crop.top, crop.left, middle, crop.right},
                               DPRect{middle, crop.left, crop.bottom, crop.right}})
        collectGalleysInRect(buffer, page, &half);
    dItemListsJoin(sorted, count, nullptr);
    dItemListsClearDone(sorted, count > 0 ? 1 : 0);
    identifyGalleyChains(page);
    kvnBufferFree(buffer);
    free(sorted);
}

// Every story look-up (with "Article Sorting"): each galley and picture
// looked up, each story walked for the item nearest the page's centre.
void readStories(KVNPage* page) {
    const GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; info && i < info->count; i++) {
        Galley* g = asGalley(info->galleys[i]);
        Story* story = nullptr;
        pageFindStoryByHead(g, &story);
        pageFindStoryOfGalley(g, &story);
        galleyFindStory(g);
        galleyHasBylineWord(g);
    }
    for (DItem* p = page->pictures; p; p = p->next) pictureInAnyStory(p);
    const DPRect& crop = page->geometry.cropBox;
    const float x = (crop.left + crop.right) / 2, y = (crop.top + crop.bottom) / 2;
    for (int32_t i = 0; page->stories && i < page->storyCount; i++) {
        StoryItemSearch search{DPRect{y + 1, x - 1, y - 1, x + 1}, nullptr, 1000000};
        storyForEachItem(&page->stories[i], storyItemDistance, &search);
    }
}

// Every query a reader of the tables makes.
void readTables(KVNPage* page) {
    pageAnalyseTables(page, 0, 0);
    pageAnalyseTables(page, 0, 0);
    pageCountTables(page);
    for (DItem* item = page->tables; item; item = item->next) {
        TableItem* table = asTable(item);
        if (!table) continue;
        tableCountColumns(table);
        tableGetRowCount(table);
        tableFirstGalley(table);
        tableGetSourceAnnot(table);
        for (TableRow* row = table->firstRow; row; row = row->next)
            for (TableCell* cell = row->firstCell; cell; cell = cell->next)
                if (cell->itemCount > 1)
                    shell_sort(cell->items, size_t(cell->itemCount), sizeof(DItem*),
                               compareCellItems);
    }
}

// The table box a byte chooses; null for none.
AnnotItem* tableBox(uint8_t choice) {
    DPRect box;
    switch (choice % 4) {
    case 0: return nullptr;
    case 1: box = DPRect{790, 10, 10, 590}; break;
    case 2: box = DPRect{790, 10, 400, 590}; break;
    default: box = DPRect{750, float(choice & 0x1C) * 4, 750 - float(choice & 0xE0) * 2.5f, 560};
    }
    return annotItemCreate("Vandu Table Box", "1", &box, 0, "fuzz");
}

// Every rule query between the ends of the page's rules and the page's
// corners, then the column rules cleared between neighbouring galleys.
void readRules(KVNPage* page) {
    const DPRect& crop = page->geometry.cropBox;
    const DPPoint corners[2] = {{crop.left, crop.top}, {crop.right, crop.bottom}};
    int32_t n = 0;
    for (const DrawRule* r = page->rules; r && n < 50; r = r->next, n++) {
        const DPPoint ends[2] = {{r->x0, r->y0}, {r->x1, r->y1}};
        for (const DPPoint& a : ends) {
            for (const DPPoint& b : corners) {
                int column = 0;
                pageRuleSeparatesX(page, &a, &b, &column);
                pageRuleSeparatesY(page, &a, &b);
            }
        }
    }
    const GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 1; info && i < info->count && i < 50; i++)
        pageClearTableLinesBetweenRects(page, &info->galleys[i - 1]->box, &info->galleys[i]->box);
}

// The page's gridded text, whole and of its upper half, through a default
// style.
void readGridded(KVNPage* page) {
    StyleObject* style = kvnStyleCreate(page->doc->runway);
    KVNOutputMap* map = kvnOutputMapCreate();
    if (style && map) {
        kvnStyleSetOutputMap(style, map);
        free(griddedTextOutput(page, style, nullptr, nullptr));
        const DPRect& crop = page->geometry.cropBox;
        DPRect upper{crop.top, crop.left, (crop.top + crop.bottom) / 2, crop.right};
        rectSwapMid(&upper);  // the runway's order
        free(griddedTextOutput(page, style, &upper, nullptr));
    }
    kvnStyleFree(style);
    kvnOutputMapFree(map);
}

// The page's galleys written through a style with paragraph, galley and
// page texts into memory, the chains first, then the galleys left over.
void writeGalleyText(KVNPage* page) {
    Runway* runway = page->doc->runway;
    StyleObject* style = kvnStyleCreate(runway);
    KVNOutputMap* map = kvnOutputMapCreate();
    KVNNozzle* sink = style && map ? kvnRunwayPushMemNozzle(runway) : nullptr;
    if (sink) {
        kvnStyleSetOutputMap(style, map);
        kvnStyleSetSectionText(runway, style, KVN_SECTION_PARA, "<p>", "</p>");
        kvnStyleSetSectionText(runway, style, KVN_SECTION_GALLEY, "<g>", "</g>");
        kvnStyleSetSectionText(runway, style, KVN_SECTION_PAGE, "<pg>", "</pg>");
        galleysClearDone(page);
        page->currentPara = nullptr;
        if (const GalleyInfo* info = page->galleyInfo) {
            for (int32_t i = 0; i < info->chainHeadCount; i++)
                if (Galley* g = asGalley(info->chainHeads[i])) galleyOutput(style, g);
            for (int32_t i = 0; i < info->count; i++)
                if (Galley* g = asGalley(info->galleys[i])) galleyOutput(style, g);
        }
        free(kvnMemNozzleGetText(sink, nullptr));
        kvnRunwayPopNozzle(runway);
    }
    kvnStyleFree(style);
    kvnOutputMapFree(map);
    kvnErrorClear();  // the next reader starts clean
}

void analyse(KVNDoc* doc) {
    if (kvnDocAnalysePages(doc, 0, 0, nullptr, 0) != 0) return;
    KVNPage* page = kvnDocGetPage(doc, 0);
    if (!page) return;
    kvnPageAnalyse(page);
    kvnPageAnalyse(page);
    readLines(page);
    readGalleys(page);
    readStories(page);
    readTables(page);
    readRules(page);
    readGridded(page);
    writeGalleyText(page);
    const DPRect& crop = page->geometry.cropBox;
    const DPRect upper{crop.top, crop.left, (crop.top + crop.bottom) / 2, crop.right};
    pageMarkWordsInRect(page, &upper, 1);
    pageMarkWordsInRect(page, &upper, 0);
    kvnPageResetAnalysis(page, 1);
    kvnPageAnalyse(page);
    kvnPageRelease(page);
}

// The page that plan inputs analyse: two columns of paragraphs, a heading.
const char kPlanPage[] =
    "BT /F4 16 Tf 50 740 Td (Heading across) Tj ET "
    "BT /F1 10 Tf 50 700 Td (Left column first.) Tj 0 -12 Td (It goes on.) Tj 0 -25 Td "
    "(Next paragraph.) Tj ET BT /F1 10 Tf 320 700 Td (Right column.) Tj 0 -12 Td "
    "(More text.) Tj 0 -12 Td (And more.) Tj ET";

constexpr const char* kPlanTypes[] = {
    "Vandu Zone Box",  "Vandu Crop Box", "Vandu Image Box", "Vandu Table Box",
    "Vandu Order Box", "Vandu Area Box", "Snapshot",        "Link",
};

void analysePlan(const uint8_t* data, size_t size) {
    const std::string text = "VANDU PREFS\nOWNER:fuzz\nVERSION:1\n\n[ANNOT PLAN]\n" +
                             std::string(reinterpret_cast<const char*>(data), size) +
                             "\n[-- END --]\n";
    KVNPrefs* prefs = nullptr;
    if (prefsParseBuffer(&prefs, text.c_str(), nullptr, nullptr, "plan", 0) != 0) return;
    AnnotItem* items = annotItemsFromPrefs(prefs, "ANNOT PLAN");
    prefsFree(prefs);
    if (!items) return;
    if (fuzzWriteFile(
            gPath, document(reinterpret_cast<const uint8_t*>(kPlanPage), sizeof kPlanPage - 1))) {
        kvnRunwaySetAnnotItems(gRunway, items);
        if (KVNDoc* doc = kvnDocCreate(gRunway, gPath.c_str(), 0)) {
            kvnDocLoadAnnotItems(doc);
            // Every item of every type on the page, as the analysis's readers walk them.
            for (const char* type : kPlanTypes) {
                DPRect box;
                int32_t value = 0;
                AnnotItem* item = annotItemFind(doc->annotItems, type, 0, 1, &box, &value);
                while (item) item = annotItemFind(annotItemNext(item), type, 0, 1, &box, &value);
            }
            analyse(doc);
            kvnDocFree(doc);
        }
        kvnRunwaySetAnnotItems(gRunway, nullptr);
    }
    annotItemListFree(items);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gRunway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
    if (!gRunway) abort();
    gPath = fuzzScratch("analyse", "pdf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 1 && data[0] == 'P') {
        kvnErrorClear();  // each input starts clean
        analysePlan(data + 1, size - 1);
        kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
        return 0;
    }
    if (size < 5) return 0;
    const uint32_t features = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                              uint32_t(data[3]) << 24;
    if (!fuzzWriteFile(gPath, document(data + 5, size - 5))) return 0;
    kvnErrorClear();  // each input starts clean
    AnnotItem* box = tableBox(data[4]);
    kvnRunwaySetAnnotItems(gRunway, box);
    if (KVNDoc* doc = kvnDocCreate(gRunway, gPath.c_str(), 0)) {
        kvnDocSetFeatures(doc, features, doc->xFeatures);
        // With "Illustrations" every drawn line may be a rule too.
        if (features & KVN_FEATURE_ILLUSTRATIONS) kvnDocSetUseZones(doc, 255);
        analyse(doc);
        kvnDocFree(doc);
    }
    kvnRunwaySetAnnotItems(gRunway, nullptr);
    annotItemListFree(box);
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
