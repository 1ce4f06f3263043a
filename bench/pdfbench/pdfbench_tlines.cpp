// "pdfbench tlines [--password PW] [--save OUT] [--columns] [--runaround] [--reflow] [--tabs]
// [--lists] [--underline] [--bold] [--bidi] FILE [PAGE]"
// prints the text lines of every page (or of page PAGE, from 1): per page
// "p N"; per galley,
// in display-list order, "g ID X0 Y0 X1 Y1 PREV NEXT" (its box and the ids
// of the galleys before and after it in its chain, "-" for none), then per
// line "l BASELINE X0 X1 COUNT CSF WSF", a tab and its text (controls as
// spaces); per character of the line its "c ..." line as "pdfbench chars"
// prints it (U+E001 for a synthetic space), with " sup=1" or " sup=-1" for
// a raised or lowered one and " fid=N" for a char of field N. Before each
// paragraph's first line comes
// "para ALIGN TI SI EI MODE LEADING SA": the alignment code letter ("-" for
// Auto), TextIndent, StartIndent, EndIndent, the LeadingMode ("-" for none),
// Leading and SpaceAfter. The lines and galleys of all pages are made
// first, so that chains link across pages, then their paragraphs (see
// tlwMakeParagraphs). With --runaround, runaround is switched on and each
// page then runs what page editing runs after making its lines
// (dpPageUpdateRunaround, dpPageApplyRunaround with 10,
// dpPageComputeIndentParaBreaks); after each "g" line come "ra COUNT" (the
// galley's sample count) and "rs POS LEFT RIGHT" for every sample with an
// inset. With --save every page holding
// text lines is marked edited and the document is saved to OUT with its
// document styles on; first, after the listing, every chain that does not
// end a paragraph gets a paragraph break in the made-up paragraph style of
// its last galley's commonest font and size (shared by the chains of that
// font and size), so that the written content carries the paragraphs'
// records and line marks. With --columns column detection is on ("Do
// Columns") and the g line of a galley made a table cell ends in " cell".
// With --reflow every chain is reflowed first (dpTLReflow) and each g line
// ends in " ts=S overset=N": the galley's text scale and its overset lines.
// With --tabs (before --reflow) the engine's tab option ("Do Tabs") is on and every chain
// gets its tabs made (dpTLCreateTabs) after its paragraphs (lines that run on first
// end in a placeholder space); every para line
// then ends in " tabs=T@POS/LEADER,..." (the paragraph's stops in array
// order: type letter, position and leader code; "-" for none).
// With --underline the engine's "Do Underlining" option is on (lines under
// and through the text and boxes behind it become the chars' records; off
// without it), and each char line ends in " u=..." and " s=..." for its
// underline and strike entries: "auto", or "OFFSET/WIDTH" (two decimals).
// With --lists (after --tabs) the engine's "Do Bullets" option is on and
// bulleted paragraphs of every chain are made list paragraphs
// (dpTLDetectLists); every para line then ends in " list=TYPE/LEVEL".
// With --bold the engine's bold detection is on while the lines are built
// (overprinted copies taken out, the kept chars marked) and a fake-bold
// char's "c" line ends in " fb".
// With --bidi the engine's bidi option is on: each page's paragraphs that
// do not read left to right only go into reading order and are shaped
// (dpPageApplyBidi) before anything else; a char with glyph clusters ends
// in " gid=G own=O" (its first cluster's glyph, the glyph of its own code).
//
// "pdfbench relayout [--password PW] [--width W] [--save OUT] [--tabs] FILE [PAGE]"
// builds the lines as tlines does, gives every galley the width W with
// --width (its left edge kept), marks every line for reflow and runs the
// line layout pass on every chain, then prints as tlines does and ends with
// "relayout lines=N changed=M slowest=MS": the lines holding chars, those
// the pass marked changed, and the longest one paragraph's layout took.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "bench/pdfbench/pdfbench_chars.h"
#include "bench/tlinewords.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfontwidths.h"
#include "dpd/font/program/dpfreetype.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptextdecor.h"
#include "dpd/text/dptlbidi.h"
#include "dpd/text/dptlbold.h"
#include "dpd/text/dptlchar.h"
#include "dpd/text/dptlfield.h"
#include "dpd/text/dptlgalley.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljustify.h"
#include "dpd/text/dptlpara.h"
#include "dpd/text/dptlreflow.h"
#include "dpd/text/dptltab.h"
#include "dpd/text/dptlrunaround.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"

namespace {

bool gColumns = false;  // tlines --columns
bool gReflow = false;   // tlines --reflow
bool gTabs = false;     // --tabs
bool gLists = false;    // tlines --lists
bool gUnderline = false;  // tlines --underline

// " u=..." and " s=..." for a char's underline and strike entries: "auto",
// or the offset and width in force, two decimals.
void printDecoration(std::string& out, DPVisObj* chr) {
    auto* d = static_cast<DPDecoration*>(dpVisObjAsText(chr)->decoration);
    for (int i = 0; d && i < 2; i++) {
        const DPDecorationEntry& e = d->entry[i];
        if (!e.type) continue;
        out += i == 0 ? " u=" : " s=";
        if (e.autoOffset && e.autoWidth) {
            out += "auto";
            continue;
        }
        float size = dpTextGetFontSize(chr);
        float offset = e.autoOffset ? (i == 0 ? -0.0757f : 0.33333334f) * size : e.offset;
        float width = e.autoWidth ? 0.0493f * size : e.width;
        pbAppendFixed(out, double(offset), 2);
        out += '/';
        pbAppendFixed(out, double(width), 2);
    }
}
bool gBold = false;     // --bold
bool gBidi = false;     // tlines --bidi

// " gid=G own=O" for a char with glyph clusters: the glyph its first
// cluster draws and the glyph of its own code (-1 for none).
void appendShaped(std::string& out, DPVisObj* chr) {
    DPGlyphCluster* first = dpTextGetClusters(chr);
    if (!first) return;
    out += " gid=" + std::to_string(dpClusterGetGID(first)) + " own=" +
           std::to_string(dpFontFtCharToGlyph(dpTextGetFont(chr), dpTextGetCharCode(chr)));
}

void printLine(std::string& out, DPTLine* line) {
    out += "l ";
    pbAppendFixed(out, double(line->baseline), 2);
    out += ' ';
    pbAppendFixed(out, double(line->box.left), 2);
    out += ' ';
    pbAppendFixed(out, double(line->box.right), 2);
    out += ' ' + std::to_string(int(line->count)) + ' ';
    pbAppendFixed(out, double(line->charSpacingFactor), 3);
    out += ' ';
    pbAppendFixed(out, double(line->wordSpacingFactor), 3);
    out += '\t';
    pbAppendText(out, dpTLGetStr(line, 0, line->count));
    out += '\n';
    for (int32_t i = 0; i < line->count; i++) {
        if (!pbFormatChar(out, line->chars[i])) continue;
        int super = dpVisObjGetIntPropDef(line->chars[i], "SuperScript", 0);
        if (super) out += super > 0 ? " sup=1" : " sup=-1";
        if (int32_t fid = dpTextGetFID(line->chars[i]); fid >= 0)
            out += " fid=" + std::to_string(fid);
        if (gUnderline) printDecoration(out, line->chars[i]);
        if (gBold && dpTextGetFakeBold(line->chars[i]) == DP_FAKE_BOLD) out += " fb";
        if (gBidi) appendShaped(out, line->chars[i]);
        out += '\n';
    }
}

// A paragraph's stops as "T@POS/LEADER,..."; "-" for none.
std::string stopsOf(DPArray* tabs) {
    std::string out;
    for (int32_t i = 0; i < dpArrayLen(tabs); i++) {
        DPDict* stop = dpObjAsDict(dpArrayGetObj(tabs, i));
        if (!stop) continue;
        char text[80];
        snprintf(text, sizeof text, "%s%c@%.2f/%d", out.empty() ? "" : ",", dpTabGetType(stop),
                 double(dpTabGetPos(stop)), int(dpTabGetLeader(stop)));
        out += text;
    }
    return out.empty() ? "-" : out;
}

void printPara(std::string& out, DPTLine* line) {
    int align = dpTLGetParaAlign(line);
    const char* mode = dpStyleGetName(dpTLGetParaDict(line, nullptr), "LeadingMode");
    char text[200];
    snprintf(text, sizeof text, "para %c %.2f %.2f %.2f %s %.2f %.2f", align ? align : '-',
             double(dpTLGetParaReal(line, "TextIndent")),
             double(dpTLGetParaReal(line, "StartIndent")),
             double(dpTLGetParaReal(line, "EndIndent")), mode ? mode : "-",
             double(dpTLGetParaReal(line, "Leading")), double(dpTLGetParaReal(line, "SpaceAfter")));
    out += text;
    if (gTabs) out += " tabs=" + stopsOf(dpParaGetTabs(dpTLGetParaDict(line, nullptr)));
    if (gLists) {
        DPDict* para = dpTLGetParaDict(line, nullptr);
        out += " list=" + std::to_string(dpStyleGetInt(para, "ListType")) + "/" +
               std::to_string(dpStyleGetInt(para, "ListLevel"));
    }
    out += '\n';
}

std::string neighbour(DPTLine* line) {
    DPTextGroupObj* g = line ? dpGalleyOf(line->galley) : nullptr;
    return g ? std::to_string(g->galleyId) : std::string("-");
}

void printProfile(std::string& out, DPVisObj* galley) {
    int32_t count = 0;
    RunaroundSample* samples = dpGalleyGetRunaroundProfile(galley, &count);
    out += "ra " + std::to_string(count) + "\n";
    for (int32_t i = 0; i < count; i++) {
        const RunaroundSample& s = samples[i];
        if (s.left == 0 && s.right == 0) continue;
        char text[100];
        snprintf(text, sizeof text, "rs %.4f %.2f %.2f\n", s.position, s.left, s.right);
        out += text;
    }
}

void printGalley(std::string& out, DPVisObj* galley, bool runaround) {
    DPTextGroupObj* g = dpGalleyOf(galley);
    DPTLine* first = g->firstLine;
    DPTLine* last = dpGalleyGetEndTLine(galley);
    char text[200];
    snprintf(text, sizeof text, "g %d %.2f %.2f %.2f %.2f ", int(g->galleyId), double(g->bbox.left),
             double(g->bbox.bottom), double(g->bbox.right), double(g->bbox.top));
    out += text;
    out += neighbour(first ? first->prev : nullptr) + " " + neighbour(last ? last->next : nullptr);
    if (gColumns && dpGalleyGetIntAttr(galley, "GalleyColumn", 0)) out += " cell";
    if (gReflow) {
        int fitting = 0, overset = 0;
        dpGalleyGetFitCounts(galley, &fitting, &overset);
        snprintf(text, sizeof text, " ts=%.3f overset=%d", g->textScale, overset);
        out += text;
    }
    out += '\n';
    if (runaround) printProfile(out, galley);
    for (DPTLine* l = first; l && l->galley == galley; l = l->next) {
        if (l->count > 0 && (!l->prev || dpTLEndsPara(l->prev))) printPara(out, l);
        printLine(out, l);
    }
}

// The object after o in display-list order, a galley's chars passed over:
// they hold no galley, and visiting each of them costs more than the rest of
// a listing's walk.
DPVisObj* nextPastGalley(DPVisObj* o) {
    if (!dpGalleyOf(o)) return dpVisObjWalkNext(o);
    return o->next ? o->next : dpVisObjNextUp(o);
}

// The first line of every chain of the pages, each once.
std::vector<DPTLine*> chainsOf(const std::vector<DPPage*>& pages) {
    std::vector<DPTLine*> chains;
    for (DPPage* page : pages)
        for (DPVisObj* o = page->listRoot.next; o; o = nextPastGalley(o))
            if (DPTLine* first = dpGalleyOf(o) ? dpTLGetFirst(dpGalleyGetTLine(o)) : nullptr)
                if (std::find(chains.begin(), chains.end(), first) == chains.end())
                    chains.push_back(first);
    return chains;
}

// Every galley W wide from its left edge.
void setWidths(const std::vector<DPPage*>& pages, float width, const char* path) {
    for (DPPage* page : pages)
        for (DPVisObj* o = page->listRoot.next; o; o = nextPastGalley(o)) {
            if (!dpGalleyOf(o) || !dpGalleyGetTLine(o)) continue;
            DPRect box = o->bbox;
            rectNormalise(&box);
            box.right = box.left + width;
            if (dpGalleyMoveToQuad(o, &box))
                fprintf(stderr, "%s page %d: width error=%d %s\n", path, int(page->pageNum + 1),
                        kvnErrorCode(), kvnErrorText());
        }
}

// The relayout step of the relayout command: every line of every chain
// marked for reflow, the pass run chain by chain; its totals printed after
// the listing.
struct Relayout {
    int32_t lines = 0, changed = 0;
    double slowest = 0;
    void run(const std::vector<DPPage*>& pages, const char* path) {
        std::vector<DPTLine*> chains = chainsOf(pages);
        for (DPTLine* first : chains) {
            dpTLChainClearChanged(first);
            for (DPTLine* l = first; l; l = l->next) l->needsReflow = 1;
        }
        dpTLReflowTakeSlowest();
        for (DPTLine* first : chains)
            if (int rc = dpTLReflowLines(first, nullptr, nullptr))
                fprintf(stderr, "%s page %d: relayout error=%d %s\n", path,
                        int(first->page ? first->page->pageNum + 1 : 0), rc, kvnErrorText());
        slowest = dpTLReflowTakeSlowest();
        for (DPTLine* first : chains)
            for (DPTLine* l = dpTLGetFirst(first); l; l = l->next) {
                lines += l->count > 0;
                changed += l->changed != 0;
            }
    }
};

int linesCommand(PbArgs& args, bool relayout) {
    const char* save = args.takeOption("--save");
    gColumns = args.takeFlag("--columns");
    bool runaround = args.takeFlag("--runaround");
    gReflow = !relayout && args.takeFlag("--reflow");
    gTabs = args.takeFlag("--tabs");
    gLists = !relayout && args.takeFlag("--lists");
    gUnderline = !relayout && args.takeFlag("--underline");
    gBold = !relayout && args.takeFlag("--bold");
    gBidi = !relayout && args.takeFlag("--bidi");
    const char* width = relayout ? args.takeOption("--width") : nullptr;
    if (args.args.empty() || args.args.size() > 2) return 2;
    if (width && !(atof(width) > 0)) return 2;
    const int columns = dpSetDoColumns(gColumns ? 1 : dpGetDoColumns());
    const int tabs = dpSetDoTabs(gTabs ? 1 : dpGetDoTabs());
    const int bullets = dpGetDoBullets();
    if (gLists) dpSetDoBullets(1);
    const int underlining = dpGetDoUnderlining();
    dpSetDoUnderlining(gUnderline ? 1 : 0);
    const int bold = dpGetDetectBold();
    if (gBold) dpSetDetectBold(1);
    const int bidi = dpGetDoBidi();
    if (gBidi) dpSetDoBidi(1);
    KVN_ON_EXIT {
        dpSetDoUnderlining(underlining);
        dpSetDetectBold(bold);
        dpSetDoColumns(columns);
        dpSetDoTabs(tabs);
        dpSetDoBullets(bullets);
        dpSetDoBidi(bidi);
    };
    const char* path = args.args[0];
    int32_t only = args.args.size() == 2 ? int32_t(atoi(args.args[1])) : 0;
    DPDOC* doc = pbOpenDoc(path, args.password);
    if (!doc) return 1;
    std::vector<DPPage*> pages;
    if (tlwBuildDocLines(doc, &pages, only))
        fprintf(stderr, "%s: error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
    if (tlwMakeParagraphs(pages))
        fprintf(stderr, "%s: paragraph error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
    if (gBidi)
        for (DPPage* page : pages) dpPageApplyBidi(page);
    int wasRunaround = dpGetDoRunaround();
    if (runaround) {
        dpSetDoRunaround(1);
        for (DPPage* page : pages) {
            int rc = dpPageUpdateRunaround(page);
            if (!rc) rc = dpPageApplyRunaround(page, 10);
            if (!rc) rc = dpPageComputeIndentParaBreaks(page);
            if (rc)
                fprintf(stderr, "%s page %d: runaround error=%d %s\n", path, int(page->pageNum + 1),
                        rc, kvnErrorText());
        }
    }
    if (gTabs)
        for (DPTLine* first : chainsOf(pages)) {
            // The chains with leaders are laid out again.
            tlwWrapWithSpaces(first);
            if (int rc = dpTLCreateTabs(first))
                fprintf(stderr, "%s page %d: tabs error=%d %s\n", path,
                        int(first->page ? first->page->pageNum + 1 : 0), rc, kvnErrorText());
        }
    if (gLists)
        for (DPTLine* first : chainsOf(pages)) {
            // Detection reflows the chains it changes.
            tlwWrapWithSpaces(first);
            int rc = dpTLChainRotateUpright(first);
            if (!rc) {
                rc = dpTLDetectLists(first);
                dpTLChainRotateBack(first);
            }
            if (rc)
                fprintf(stderr, "%s page %d: lists error=%d %s\n", path,
                        int(first->page ? first->page->pageNum + 1 : 0), rc, kvnErrorText());
        }
    if (gReflow)
        for (DPTLine* first : chainsOf(pages)) {
            tlwWrapWithSpaces(first);
            for (DPTLine* l = first; l; l = l->next) l->needsReflow = 1;
            if (int rc = dpTLReflow(first))
                fprintf(stderr, "%s page %d: reflow error=%d %s\n", path,
                        int(first->page ? first->page->pageNum + 1 : 0), rc, kvnErrorText());
        }
    Relayout pass;
    if (relayout) {
        // Line ends are told at the width the file has.
        for (DPTLine* first : chainsOf(pages)) tlwWrapWithSpaces(first);
        if (width) setWidths(pages, float(atof(width)), path);
        pass.run(pages, path);
    }
    std::string out;
    for (DPPage* page : pages) {
        out.assign("p " + std::to_string(page->pageNum + 1) + "\n");
        for (DPVisObj* o = page->listRoot.next; o; o = nextPastGalley(o))
            if (dpGalleyOf(o) && dpGalleyGetTLine(o)) printGalley(out, o, runaround);
        fwrite(out.data(), 1, out.size(), stdout);
    }
    if (relayout)
        printf("relayout lines=%d changed=%d slowest=%.1f\n", int(pass.lines), int(pass.changed),
               pass.slowest);
    int rc = 0;
    if (save) {
        for (DPPage* page : pages) {
            if (!page->galleys) continue;
            if (int rc = tlwEndChains(page))
                fprintf(stderr, "%s page %d: paragraph error=%d %s\n", path, int(page->pageNum + 1),
                        rc, kvnErrorText());
            dpPageSetModified(page);
        }
        int active = dpGetDocStylesActive();
        dpSetDocStylesActive(1);
        rc = dpDocSerialise(save, doc, 0, 0, 0, 0, nullptr, 0);
        dpSetDocStylesActive(active);
        if (rc) fprintf(stderr, "%s save error=%d %s\n", path, rc, kvnErrorText());
    }
    for (DPPage* page : pages) dpPageFree(page);
    dpDocFree(doc);
    dpSetDoRunaround(wasRunaround);
    return rc ? 1 : 0;
}

int tlinesCommand(PbArgs& args) { return linesCommand(args, false); }
int relayoutCommand(PbArgs& args) { return linesCommand(args, true); }

}  // namespace

PDFBENCH_COMMAND("tlines",
                 "tlines [--password PW] [--save OUT] [--columns] [--runaround] [--reflow] "
                 "[--tabs] [--lists] [--underline] [--bold] [--bidi] FILE [PAGE]",
                 tlinesCommand);
PDFBENCH_COMMAND("relayout",
                 "relayout [--password PW] [--width W] [--save OUT] [--tabs] FILE [PAGE]",
                 relayoutCommand);
