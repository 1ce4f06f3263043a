// Fuzz target: the fuzzer's bytes as page 1's content of a two-page document
// whose private styles are current (its Info ModDate matches the private
// one) and whose page 2 holds a galley that page 1's galley 7 may chain to
// (galley 9, PrevID 7) and an empty galley 5 in its galley ids. Both pages'
// lines and galleys are made as `pdfbench tlines` makes them (chains linked
// across the pages), every galley is asked for its lines, box, links and
// neighbours; the chains get their paragraphs as `pdfbench tlines` makes
// them (paragraph breaks, alignment, indents, space after) and every
// paragraph's alignment tests, measures and centred-paragraph check are
// asked for; each chain that ends no paragraph gets a paragraph break in a
// made-up paragraph style, the space after and squeeze statistics are kept
// and every line's paragraph resource name is asked for; a new empty galley
// is made on page 1, then the document is saved with its styles on (its
// pages written again with their paragraph records and line marks) to a
// scratch file in shared memory and read back. Before the save every line
// is marked for reflow and the line layout pass runs on every chain; then
// page 1's first "e" (else its first letter the input's second byte names)
// is replaced by a run of words and every chain is reflowed. Then on each
// page one word (its place, the alignment and the reflow mode from the
// input's bytes) is replaced in place, and every chain gets its tabs made
// with the tab option on. Last, every page's chains are exported into a
// buffer through the shipped translation template, wrapped in the root
// element, and the result parsed as XML: a parse failure is a finding.
// Underline detection is on (the galleys take lines under and through the
// text and boxes behind it into their chars' records); before the save each
// page's decorations are drawn and taken away again, with form-appearance
// mode (field highlight boxes) when the fifth byte is odd.
// Bold detection is on throughout: overprinted copies are taken out as the
// lines are made, and fake-bold chars are saved with their offset copies.
// When the top bit of the fourth byte is set, bidi processing and shaping
// are on for the input: both pages' resources hold /F2, a Type 0 font over
// DejaVu Sans Mono (Arabic, with its joining tables), page 2's galley
// draws an Arabic line with brackets and a lam-alef in it, and the pages go
// into reading order and are shaped before anything else.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpreplace.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptlchain.h"
#include "dpd/text/dptldecorate.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlrunaround.h"
#include "dpd/text/dptlselect.h"
#include "dpd/text/dptlstyle.h"
#include "dpd/text/dptranslate.h"
#include "dpd/write/dpserialise.h"
#include "fuzz/fuzzdoc.h"
#include "fuzz/fuzztlcopy.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/xml/ezxml.h"

namespace {

std::string gPath;
std::string gSaved;

// The Arabic font of bidi inputs: its program, ToUnicode CMap and a line of
// its codes in display order; empty when the program is not installed.
struct ArabicFont {
    std::string program, toUnicode, line;
    void load() {
        FILE* f = fopen("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "rb");
        if (!f) return;
        char buf[65536];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) program.append(buf, n);
        fclose(f);
        FT_Library lib = nullptr;
        FT_Face face = nullptr;
        if (FT_Init_FreeType(&lib) ||
            FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(program.data()),
                               FT_Long(program.size()), 0, &face)) {
            if (lib) FT_Done_FreeType(lib);
            program.clear();
            return;
        }
        // Reading order: "(سلام) بيت لا" then turned round for display.
        const std::u16string reading =
            u"(\u0633\u0644\u0627\u0645) \u0628\u064A\u062A \u0644\u0627";
        std::string pairs;
        int count = 0;
        char hex[32];
        for (auto it = reading.rbegin(); it != reading.rend(); ++it) {
            unsigned gid = FT_Get_Char_Index(face, FT_ULong(*it));
            snprintf(hex, sizeof hex, "%04X", gid);
            line += hex;
            snprintf(hex, sizeof hex, "<%04X> <%04X>\n", gid, unsigned(*it));
            pairs += hex;
            count++;
        }
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
        toUnicode =
            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
            std::to_string(count) + " beginbfchar\n" + pairs +
            "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end";
    }
};
ArabicFont gArabic;

std::string document(const uint8_t* data, size_t size, bool bidi) {
    const std::string widths = fuzzSimpleWidths();
    const std::string date = "(D:20260101120000Z)";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /Tarvo << /ModDate " + date +
            " /MaxGID 9 /NamedStyles << /Para [] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << "
        "/Font << /F1 5 0 R >> >> /GIDArray [7] >>",
        fuzzStreamObject("", std::string(reinterpret_cast<const char*>(data), size)),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
        "/Widths [" +
            widths + "] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 7 0 R /Resources << "
        "/Font << /F1 5 0 R >> >> /GIDArray [9 -5] >>",
        fuzzStreamObject("",
                         "BT /F1 12 Tf 72 700 Td /VanduObject << /Type /Galley /ID 9 /PrevID 7 "
                         "/PrevPg 0 /Pg 1 /Quad [72 600 72 720 400 720 400 600] >> DP "
                         "(Second page) Tj ET\n/VanduObject << /Type /Galley /ID 5 /Pg 1 "
                         "/Quad [72 100 72 300 400 300 400 100] >> DP"),
        "<< /ModDate " + date + " >>",
    };
    if (bidi) {
        objects[2].replace(objects[2].find("/F1 5 0 R"), 9, "/F1 5 0 R /F2 9 0 R");
        objects[5].replace(objects[5].find("/F1 5 0 R"), 9, "/F1 5 0 R /F2 9 0 R");
        objects[6] =
            fuzzStreamObject("",
                             "BT /F1 12 Tf 72 700 Td /VanduObject << /Type /Galley /ID 9 /PrevID 7 "
                             "/PrevPg 0 /Pg 1 /Quad [72 600 72 720 400 720 400 600] >> DP "
                             "(Second page) Tj 0 -20 Td /F2 12 Tf <" +
                                 gArabic.line +
                                 "> Tj ET\n/VanduObject << /Type /Galley /ID 5 /Pg 1 "
                                 "/Quad [72 100 72 300 400 300 400 100] >> DP");
        objects.push_back(
            "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSansMono /Encoding "
            "/Identity-H /DescendantFonts [10 0 R] /ToUnicode 11 0 R >>");
        objects.push_back(
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSansMono "
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement "
            "0 >> /FontDescriptor 12 0 R /DW 600 /CIDToGIDMap /Identity >>");
        objects.push_back(fuzzStreamObject("", gArabic.toUnicode));
        objects.push_back(
            "<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 32 "
            "/FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
            "/CapHeight 700 /StemV 80 /FontFile2 13 0 R >>");
        objects.push_back(fuzzStreamObject("", gArabic.program));
    }
    std::string pdf = fuzzPdf(objects);
    // The Info dictionary: the trailer's last entry before its end.
    size_t at = pdf.rfind(">>\nstartxref");
    if (at != std::string::npos) pdf.insert(at, "/Info 8 0 R ");
    return pdf;
}

void readGalleys(DPPage* page) {
    for (DPVisObj* o = page->listRoot.next; o; o = dpVisObjWalkNext(o)) {
        if (!dpGalleyOf(o)) continue;
        DPRect box;
        dpGalleyGetBBox(o, &box);
        dpGalleyGetVAlign(o);
        dpGalleyCountUsedLines(o);
        dpTLChainCountNonEmpty(o);
        DPTLine* first = dpGalleyGetTLine(o);
        dpTLGetLinkedPageNum(first);
        dpTLChainCountGalleys(first);
        for (DPTLine* l = first; l && l->galley == o; l = l->next) free(dpTLGetStr(l, 0, l->count));
    }
    fuzzCopyCutPaste(page);
}

// The paragraph tests and measures of every paragraph of the page.
void readParagraphs(DPPage* page) {
    dpPageInferParaAlign(page);
    for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley) {
        DPTLine* first = dpGalleyGetTLine(o);
        if (!first) continue;
        dpGalleyCheckCentredParas(first);
        for (DPTLine* p = first; p && p->galley == o; p = dpTLGetNextPara(p)) {
            float t = dpTLGetIndentTolerance(p);
            int32_t out = 0;
            dpTLParaIsLeftAligned(p, t);
            dpTLParaIsRightAligned(p, &out, t);
            dpTLParaIsCentred(p, t);
            dpTLParaIsJustified(p, t);
            dpTLParaStandsApart(p);
            dpTLGetCommonSpacing(p);
            dpTLGetParaModalLeading(p);
            dpTLMeasureLeading(p, p->next, nullptr);
        }
    }
}

// Runaround as page editing runs it after making the lines, then every
// line's limits and widths (at its baseline and off it, turned back), each
// galley's outline, a flip there and back, runaround applied again and the
// galley widened to its nearest obstacle.
void runAround(DPPage* page) {
    if (dpPageUpdateRunaround(page) || dpPageApplyRunaround(page, 10) ||
        dpPageComputeIndentParaBreaks(page))
        kvnErrorTolerate("a page whose runaround fails keeps its lines as they are");
    KVNChain* arena = kvnChainCreate(2048);
    for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley) {
        for (DPTLine* l = dpGalleyGetTLine(o); l && l->galley == o; l = l->next) {
            float lx, rx, li, ri;
            dpTLGetRunaroundLimits(l, &lx, &rx, &li, &ri);
            dpTLGetRunaroundWidth(l, 0, l->baseline);
            dpTLGetRunaroundWidth(l, 1, l->baseline - 7);
        }
        if (arena) dpGalleyRunaroundToPath(o, arena);
        dpGalleyFlipRunaround(o);
        dpGalleyFlipRunaround(o);
        if (dpGalleySetRunaround(o, 1)) kvnErrorTolerate("a profile that cannot grow stays");
        dpGalleyComputeColumnsRunaround(o, 5);
    }
    if (arena) kvnChainDestroy(arena);
}

// Paragraphs for the chains, their statistics (squeeze values from the
// input's first bytes) and their resource names.
void styleParagraphs(DPPage* page, const uint8_t* data, size_t size) {
    if (tlwEndChains(page)) kvnErrorTolerate("a chain without paragraph break stays open");
    float squeeze[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < 4 && i < size; i++) squeeze[i] = float(data[i]) / 128;
    for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley) {
        DPTLine* first = dpGalleyGetTLine(o);
        if (!first) continue;
        dpTLSyncSpaceAfter(first);
        for (DPTLine* l = first; l && l->galley == o; l = l->next) {
            dpTLRecordSqueezeStats(l, squeeze[0], squeeze[1], squeeze[2], squeeze[3]);
            dpPageFindParaOfTLine(page, l);
        }
    }
}

// The first line of every chain of the pages, each once.
std::vector<DPTLine*> chainsOf(const std::vector<DPPage*>& pages) {
    std::vector<DPTLine*> chains;
    for (DPPage* page : pages)
        for (DPVisObj* o = page->galleys; o; o = dpGalleyOf(o)->nextGalley)
            if (DPTLine* first = dpTLGetFirst(dpGalleyGetTLine(o)))
                if (std::find(chains.begin(), chains.end(), first) == chains.end())
                    chains.push_back(first);
    return chains;
}

// The line layout pass over every chain, every line marked for reflow:
// the paragraphs broken again under their alignment.
void reflowChains(const std::vector<DPPage*>& pages) {
    for (DPTLine* first : chainsOf(pages)) {
        for (DPTLine* l = first; l; l = l->next) l->needsReflow = 1;
        if (dpTLReflowLines(first, nullptr, nullptr))
            kvnErrorTolerate("a paragraph that cannot be laid out keeps its lines");
    }
}

// An edit and the reflow after it: a char of page 1 replaced by a run of
// words (the chain reflowed by the replacement), then every chain reflowed
// through the driver.
void editAndReflow(const std::vector<DPPage*>& pages, const uint8_t* data, size_t size) {
    if (pages.empty()) return;
    const char letter[2] = {char('a' + (size > 1 ? data[1] % 26 : 0)), 0};
    int rc = tlwReplaceFirst(pages[0], "e", "ee e", nullptr);
    if (rc == 0) rc = tlwReplaceFirst(pages[0], letter, "Aa  a", nullptr);
    if (rc < 0) kvnErrorTolerate("a replacement that fails leaves the chain as far as it got");
    for (DPTLine* first : chainsOf(pages))
        if (dpTLReflow(first)) kvnErrorTolerate("a chain that cannot be reflowed keeps its lines");
}

// One word of each page replaced where it stands, then the tabs of every
// chain made.
void inplaceAndTabs(const std::vector<DPPage*>& pages, const uint8_t* data, size_t size) {
    const uint8_t pick = size > 2 ? data[2] : 0;
    const int aligns[] = {'L', 'C', 'R', 0};
    for (DPPage* page : pages) {
        DPTLine* line = page->galleys ? dpGalleyGetTLine(page->galleys) : nullptr;
        while (line && line->count == 0) line = line->next;
        if (!line) continue;
        DPTLSelection* word = dpTLSelectWord(line, int32_t(pick % line->count));
        DPReplaceInfo* info = dpReplaceInfoCreate();
        if (word && info) {
            info->text = pick & 0x40 ? u"" : u"inplace";
            info->align = aligns[pick & 3];
            info->reflowMode = (pick >> 2) % 3;
            if (dpTLSelectReplaceText(word, info) == 0 && info->reflowMode != 0)
                if (dpTLReflow(dpTLGetFirst(line)))
                    kvnErrorTolerate("a chain that cannot be reflowed keeps its lines");
        }
        kvnErrorTolerate("a replace that fails leaves the old text");
        dpReplaceInfoFree(info);
        free(word);
    }
    const int tabs = dpSetDoTabs(1);
    for (DPTLine* first : chainsOf(pages))
        if (dpTLCreateTabs(first)) kvnErrorTolerate("a chain whose tabs fail keeps its text");
    dpSetDoTabs(tabs);
}

// Every chain of each page into the buffer with the shipped template and the
// root element around it; the text must parse as XML.
void exportPages(DPDOC* doc, const std::vector<DPPage*>& pages) {
    DPTranslate* t = dpTranslateOpen(doc, nullptr, ZV_RESOURCES_DIR "/transXML.cfg", 0);
    if (!t) abort();  // the shipped template must load
    for (DPPage* page : pages) {
        for (DPVisObj* o = page->listTail; o && o != &page->listRoot; o = dpVisObjWalkPrev(o)) {
            DPTLine* line = dpGalleyOf(o) ? dpGalleyGetTLine(o) : nullptr;
            if (!line) continue;
            dpTranslateClearBuffer(t);
            DPTLSelection* chain = dpTLSelectChain(line);
            int rc = chain ? dpTranslateExportPara(doc, t, chain, 0, 1) : 1;
            free(chain);
            if (rc) continue;
            const ichar* text = dpTranslateGetBuffer(t);
            char* xml = text ? istrtoUTF8Alloc(text) : nullptr;
            if (!xml) continue;
            EzxmlNode* root = ezxml_parse_str(xml, strlen(xml));
            if (root && ezxml_error_text(root)[0]) {
                fprintf(stderr, "export is no XML: %s\n%s\n", ezxml_error_text(root), xml);
                abort();
            }
            ezxml_release(root);
            free(xml);
        }
    }
    dpTranslateEnd(t);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    dpSetDoRunaround(1);
    // Lines under and through the text become the chars' records when the
    // galleys are made, and are drawn again before every save.
    dpSetDoUnderlining(1);
    // Overprinted copies are taken out while the lines are made, and the
    // fake-bold chars written with their offset copies when saved.
    dpSetDetectBold(1);
    gPath = fuzzScratch("tlines", "pdf");
    gSaved = fuzzScratch("tlines-saved", "pdf");
    gArabic.load();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool bidi = size > 3 && (data[3] & 0x80) && !gArabic.program.empty();
    if (!fuzzWriteFile(gPath, document(data, size, bidi))) return 0;
    kvnErrorClear();  // each input starts clean
    dpSetDoBidi(bidi ? 1 : 0);
    if (DPDOC* doc = dpDocOpen(gPath.c_str(), nullptr, 0)) {
        std::vector<DPPage*> pages;
        tlwBuildDocLines(doc, &pages, 0);
        tlwMakeParagraphs(pages);
        for (DPPage* page : pages) dpPageApplyBidi(page);
        for (DPPage* page : pages) runAround(page);
        for (DPPage* page : pages) {
            readParagraphs(page);
            readGalleys(page);
            if (!page->galleys) continue;
            styleParagraphs(page, data, size);
            dpPageSetModified(page);
        }
        reflowChains(pages);
        editAndReflow(pages, data, size);
        inplaceAndTabs(pages, data, size);
        exportPages(doc, pages);
        // The decorations drawn as for rendering (form-field boxes too, in
        // form-appearance mode when the fifth byte is odd) and taken away.
        const int formMode = dpGetFormAppearanceMode();
        dpSetFormAppearanceMode(size > 4 ? data[4] & 1 : 0);
        for (DPPage* page : pages) {
            if (dpPageComputeDecorations(page))
                kvnErrorTolerate("a page whose decorations fail is drawn without them");
            dpPageFreeDecorations(page);
        }
        dpSetFormAppearanceMode(formMode);
        // A new empty galley on the first page in its first text's font, its
        // size from the first byte (0 and below read as 12).
        if (!pages.empty() && size > 0)
            if (DPVisObj* first = dpGalleyGetFirstChar(pages[0]->galleys)) {
                DPRect box{300, 72, 100, 400};
                dpPageNewGalley(pages[0], &box, dpTextGetFont(first), nullptr,
                                float(int(data[0] % 64) - 8));
            }
        int active = dpGetDocStylesActive();
        dpSetDocStylesActive(1);
        int rc = dpDocSerialise(gSaved.c_str(), doc, 0, 0, 0, 0, nullptr, 0);
        dpSetDocStylesActive(active);
        for (DPPage* page : pages) dpPageFree(page);
        dpDocFree(doc);
        if (rc == 0) fuzzReopenAndParse(gSaved);
    }
    dpSetDoBidi(0);
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
