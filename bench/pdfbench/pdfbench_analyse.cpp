// "pdfbench analyse [--password PW] [--config FILE] [--features HEX[,XHEX]]
// [--words] [--stats] [--xml] [--gridded] FILE [FIRST [LAST]]" analyses pages as the
// runway does. A runway is made (with --config: its LIMITS, entities, pro
// formas, DOCUMENT FEATURES and XFEATURES, ZONE CONTROL read from 255, the
// value without a configuration, and the items of ANNOT PLAN; an entry
// that cannot be read fails the command); --features replaces the feature
// words. The analysis's progress messages go to standard error, one a line.
// Every page's fonts are scanned first, so results do not depend on the
// pages asked for. Per page: "page N W H ROT result=CODE ms=T
// pending=NAMES|-" (the stages not built yet that the analysis passed
// over), then each zone, newest first, "z ID FLAGS X0 Y0 X1 Y1" (flags in
// hex), then each picture in list order, "pic I X0 Y0 X1 Y1 PW PH FLAGS"
// (the box where the image lies, its size in pixels, flags 2 or 6 for a
// rendered area), then each rule of the drawings, newest first, "rule X0 Y0
// X1 Y1", then each galley in creation order, "g I X0 Y0 X1 Y1
// entity=NAME zone=Z col=C prev=I|- next=I|-" ("-" for no entity or link),
// followed by its paragraphs, "p X0 Y0 X1 Y1", each followed by its lines
// (paragraph items no galley holds come last), "l X0 Y0 X1 Y1 SIZE
// FLAGS<TAB>TEXT" (flags in hex, word separators dropped, gap spaces as spaces); then
// "order I J K ..." (the chain heads in head-array order, each followed by its
// chain) on a page with galleys; then with "Article Sorting" each story
// that was not discarded, "story I X0 Y0 X1 Y1 heads=I,J byline=I|-
// galleys=I,J pics=I,J" (galley indexes, pictures by list position, "-"
// for none); then the page's tables (the page layer's
// table request), oldest first: "t ROWS COLS BORDER X0 Y0 X1 Y1", then
// "c ROW COL ROWSPAN COLSPAN X0 Y0 X1 Y1<TAB>TEXT" for every cell not
// covered by a span (ROW and COL from 1, COL the grid column; TEXT the lines
// of its galleys joined by spaces); --words: "w X0 Y0
// X1 Y1 SIZE<TAB>FONT<TAB>TEXT" in list order, U+E001 as a space; --stats, after the pages: "fs
// SIZE COUNT CLASS WEIGHT<TAB>NAME" per statistic, "body SIZE", "spacing SIZE RATIO". Boxes in
// points, x from the page box's left, y down from its top, as displayed.
// Right after the galleys, each caption a picture took: "cap PIC GALLEY"
// (the picture's list position, the galley's index).
// --xml writes the same records as one XML document. --gridded writes
// instead each page's gridded text (UTF-8) through a default style, a form
// feed after each page; a page that fails writes its error to standard
// error. Exit 1 when a result is not 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnlog.h"
#include "global/io/kvnoutputmap.h"
#include "global/io/kvnprefs.h"
#include "global/text/ichar_utf8.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvncaption.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvndraw.h"
#include "runway2/analysis/kvngridded.h"
#include "runway2/analysis/kvnstory.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvntable.h"
#include "runway2/analysis/kvnzonecontrol.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvnannot.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnproforma.h"
#include "runway2/output/kvnstyle.h"
#include "runway2/pictures/kvnpic.h"

namespace {

struct Options {
    bool words = false, stats = false, xml = false, gridded = false;
};

// A word's text as UTF-8: gap spaces as spaces; for XML, markup characters
// escaped and characters XML cannot hold as U+FFFD.
std::string textOf(const ichar* text, bool xml) {
    std::string out;
    for (const ichar* p = text; p && *p;) {
        uint32_t c = kvn_utf8::nextCodePoint(p);
        if (c == 0xE001 || c == 0xE000) c = ' ';
        if (xml) {
            if (c == '<' || c == '>' || c == '&' || c == '"') {
                out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : "&quot;";
                continue;
            }
            const bool allowed = c == 9 || c == 10 || c == 13 || (c >= 0x20 && c < 0xD800) ||
                                 (c >= 0xE000 && c < 0xFFFE) || c >= 0x10000;
            if (!allowed) c = 0xFFFD;
        }
        char bytes[4];
        out.append(bytes, size_t(kvn_utf8::encode(c, bytes)));
    }
    return out;
}

// A line's text: word separators dropped, gap spaces as spaces.
std::string lineText(const ichar* text, bool xml) {
    ichar kept[KVN_LINE_TEXT_SIZE];
    int32_t n = 0;
    for (const ichar* p = text; *p && n < KVN_LINE_TEXT_SIZE - 1; p++)
        if (*p != KVN_WORD_SEPARATOR) kept[n++] = *p;
    kept[n] = 0;
    return textOf(kept, xml);
}

std::string cText(const char* s, bool xml) {
    std::string out;
    for (const char* p = s ? s : ""; *p; p++) {
        if (xml && (*p == '<' || *p == '&' || *p == '"' || *p == '>'))
            out += *p == '<' ? "&lt;" : *p == '&' ? "&amp;" : *p == '>' ? "&gt;" : "&quot;";
        else if (xml && (unsigned char)*p < 0x20)
            out += ' ';
        else
            out += *p;
    }
    return out;
}

// A box in points from the page box's top left.
struct ShownBox {
    float x0, y0, x1, y1;
};

ShownBox shown(const KVNPage* page, const DPRect& r) {
    const DPRect& crop = page->geometry.cropBox;
    return {r.left - crop.left, crop.top - r.top, r.right - crop.left, crop.top - r.bottom};
}

// One paragraph item and its lines.
void printPara(KVNPage* page, const ParaInfo* p, const Options& o) {
    const ShownBox b = shown(page, p->item.box);
    if (o.xml)
        printf("  <p x0=\"%.2f\" y0=\"%.2f\" x1=\"%.2f\" y1=\"%.2f\">\n", b.x0, b.y0, b.x1, b.y1);
    else
        printf("p %.2f %.2f %.2f %.2f\n", b.x0, b.y0, b.x1, b.y1);
    for (const Line* line = p->lines; line; line = line->next) {
        DPRect r;
        quadBounds(&r, &line->quad);
        const ShownBox l = shown(page, r);
        if (o.xml)
            printf(
                "    <l x0=\"%.2f\" y0=\"%.2f\" x1=\"%.2f\" y1=\"%.2f\" size=\"%.2f\" "
                "flags=\"%x\">%s</l>\n",
                l.x0, l.y0, l.x1, l.y1, line->size, line->flags,
                lineText(line->text, true).c_str());
        else
            printf("l %.2f %.2f %.2f %.2f %.2f %x\t%s\n", l.x0, l.y0, l.x1, l.y1, line->size,
                   line->flags, lineText(line->text, false).c_str());
    }
    if (o.xml) printf("  </p>\n");
}

// The page's zones in list order, newest first.
void printZones(const KVNPage* page, const Options& o) {
    for (const PageZone* z = page->geometry.zones; z; z = z->next) {
        const ShownBox b = shown(page, z->box);
        if (o.xml)
            printf(
                "  <z id=\"%d\" flags=\"%x\" x0=\"%.2f\" y0=\"%.2f\" x1=\"%.2f\" y1=\"%.2f\"/>\n",
                z->id, z->flags, b.x0, b.y0, b.x1, b.y1);
        else
            printf("z %d %x %.2f %.2f %.2f %.2f\n", z->id, z->flags, b.x0, b.y0, b.x1, b.y1);
    }
}

// The page's pictures in list order and its rules, newest first.
void printDrawings(KVNPage* page, const Options& o) {
    int32_t i = 0;
    for (DItem* item = page->pictures; item; item = item->next, i++) {
        const PicItem* pic = asPicture(item);
        if (!pic) continue;
        const ShownBox b = shown(page, pic->pageBox);
        if (o.xml)
            printf(
                "  <pic i=\"%d\" x0=\"%.2f\" y0=\"%.2f\" x1=\"%.2f\" y1=\"%.2f\" pw=\"%d\" "
                "ph=\"%d\" flags=\"%d\"/>\n",
                i, b.x0, b.y0, b.x1, b.y1, pic->pixelWidth, pic->pixelHeight, pic->flags);
        else
            printf("pic %d %.2f %.2f %.2f %.2f %d %d %d\n", i, b.x0, b.y0, b.x1, b.y1,
                   pic->pixelWidth, pic->pixelHeight, pic->flags);
    }
    const DPRect& crop = page->geometry.cropBox;
    for (const DrawRule* r = page->rules; r; r = r->next) {
        const float x0 = r->x0 - crop.left, y0 = crop.top - r->y0;
        const float x1 = r->x1 - crop.left, y1 = crop.top - r->y1;
        if (o.xml)
            printf("  <rule x0=\"%.2f\" y0=\"%.2f\" x1=\"%.2f\" y1=\"%.2f\"/>\n", x0, y0, x1, y1);
        else
            printf("rule %.2f %.2f %.2f %.2f\n", x0, y0, x1, y1);
    }
}

// A galley's index in the page's array as text; "-" for none.
std::string galleyIndex(const GalleyInfo* info, const Galley* g) {
    for (int32_t i = 0; g && info && i < info->count; i++)
        if (info->galleys[i] == &g->item) return std::to_string(i);
    return "-";
}

// The chain heads in head-array order, each followed by its chain.
void printOrder(KVNPage* page, const Options& o) {
    const GalleyInfo* info = page->galleyInfo;
    if (!info || info->count == 0) return;
    std::string order;
    for (int32_t h = 0; h < info->chainHeadCount; h++) {
        int32_t steps = 0;
        for (const Galley* g = asGalley(info->chainHeads[h]); g && steps < info->count;
             g = g->chainNext, steps++)
            order += " " + galleyIndex(info, g);
    }
    if (o.xml)
        printf("  <order>%s</order>\n", order.empty() ? "" : order.c_str() + 1);
    else
        printf("order%s\n", order.c_str());
}

// Indexes joined by commas; "-" for none.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
    return out.empty() ? "-" : out;
}

// The page's stories that were not discarded.
void printStories(KVNPage* page, const Options& o) {
    const GalleyInfo* info = page->galleyInfo;
    for (int32_t i = 0; page->stories && i < page->storyCount; i++) {
        const Story& s = page->stories[i];
        if (s.discarded) continue;
        std::vector<std::string> heads, galleys, pics;
        for (int32_t k = 0; k < s.headlineCount; k++)
            heads.push_back(galleyIndex(info, s.headlines[k]));
        for (int32_t k = 0; k < s.galleyCount; k++)
            galleys.push_back(galleyIndex(info, s.galleys[k]));
        for (int32_t k = 0; k < s.pictureCount; k++) {
            int32_t n = 0;
            const DItem* p = page->pictures;
            for (; p && p != s.pictures[k]; p = p->next) n++;
            pics.push_back(p ? std::to_string(n) : "-");
        }
        const ShownBox b = shown(page, s.box);
        const std::string byline = galleyIndex(info, s.byline);
        if (o.xml)
            printf(
                "  <story i=\"%d\" x0=\"%.2f\" y0=\"%.2f\" x1=\"%.2f\" y1=\"%.2f\" heads=\"%s\" "
                "byline=\"%s\" galleys=\"%s\" pics=\"%s\"/>\n",
                i, b.x0, b.y0, b.x1, b.y1, joined(heads).c_str(), byline.c_str(),
                joined(galleys).c_str(), joined(pics).c_str());
        else
            printf("story %d %.2f %.2f %.2f %.2f heads=%s byline=%s galleys=%s pics=%s\n", i, b.x0,
                   b.y0, b.x1, b.y1, joined(heads).c_str(), byline.c_str(), joined(galleys).c_str(),
                   joined(pics).c_str());
    }
}

// The page's galleys in creation order, each followed by its paragraphs;
// then any paragraph item no galley holds, oldest first.
void printGalleys(KVNPage* page, const Options& o) {
    std::vector<const ParaInfo*> paras;
    for (const DItem* item = page->paras; item; item = item->next)
        paras.push_back(reinterpret_cast<const ParaInfo*>(item));
    std::unordered_set<const ParaInfo*> shownParas;
    const GalleyInfo* info = page->galleyInfo;
    const Runway* runway = page->doc->runway;
    for (int32_t i = 0; info && i < info->count; i++) {
        const Galley* g = asGalley(info->galleys[i]);
        if (!g) continue;
        const ShownBox b = shown(page, g->item.box);
        const char* name = kvnEntityGetName(runway, g->item.entity);
        const std::string entity = cText(name ? name : "-", o.xml);
        const std::string prev = galleyIndex(info, g->chainPrev);
        const std::string next = galleyIndex(info, g->chainNext);
        if (o.xml)
            printf(
                "  <g i=\"%d\" x0=\"%.2f\" y0=\"%.2f\" x1=\"%.2f\" y1=\"%.2f\" entity=\"%s\" "
                "zone=\"%d\" col=\"%d\" prev=\"%s\" next=\"%s\">\n",
                i, b.x0, b.y0, b.x1, b.y1, entity.c_str(), g->item.zone, g->column, prev.c_str(),
                next.c_str());
        else
            printf("g %d %.2f %.2f %.2f %.2f entity=%s zone=%d col=%d prev=%s next=%s\n", i, b.x0,
                   b.y0, b.x1, b.y1, entity.c_str(), g->item.zone, g->column, prev.c_str(),
                   next.c_str());
        for (int32_t j = 0; j < g->paraCount; j++) {
            const Line* first = g->paras[j];
            if (!first || !first->paragraph) continue;
            const auto* p = reinterpret_cast<const ParaInfo*>(first->paragraph);
            printPara(page, p, o);
            shownParas.insert(p);
        }
        if (o.xml) printf("  </g>\n");
    }
    for (auto p = paras.rbegin(); p != paras.rend(); ++p)
        if (!shownParas.count(*p)) printPara(page, *p, o);
}

// Every picture's captions, pictures in list order.
void printCaptions(KVNPage* page, const Options& o) {
    const GalleyInfo* info = page->galleyInfo;
    int32_t n = 0;
    for (DItem* p = page->pictures; p; p = p->next, n++) {
        const PicItem* pic = asPicture(p);
        for (const CaptionCandidate* c = pic ? pic->captions : nullptr; c; c = c->next) {
            const std::string g = galleyIndex(info, c->galley);
            if (o.xml)
                printf("  <cap pic=\"%d\" galley=\"%s\"/>\n", n, g.c_str());
            else
                printf("cap %d %s\n", n, g.c_str());
        }
    }
}

// The lines of the cell's galleys joined by spaces.
std::string cellText(const TableCell* cell, bool xml) {
    std::string out;
    for (int32_t i = 0; i < cell->itemCount; i++) {
        const Galley* g = asGalley(cell->items[i]);
        for (int32_t p = 0; g && p < g->paraCount; p++) {
            for (const Line* line = g->paras[p]; line; line = line->next) {
                if (!out.empty()) out += ' ';
                out += lineText(line->text, xml);
            }
        }
    }
    return out;
}

// The page's tables, oldest first, with their cells.
void printTables(KVNPage* page, const Options& o) {
    std::vector<TableItem*> tables;
    for (DItem* item = page->tables; item; item = item->next)
        if (TableItem* t = asTable(item)) tables.insert(tables.begin(), t);
    for (TableItem* t : tables) {
        const ShownBox b = shown(page, t->item.box);
        const int32_t columns = tableCountColumns(t);
        if (o.xml)
            printf(
                "  <t rows=\"%d\" cols=\"%d\" border=\"%d\" x0=\"%.2f\" y0=\"%.2f\" "
                "x1=\"%.2f\" y1=\"%.2f\">\n",
                t->rowCount, columns, t->hasBorder, b.x0, b.y0, b.x1, b.y1);
        else
            printf("t %d %d %d %.2f %.2f %.2f %.2f\n", t->rowCount, columns, t->hasBorder, b.x0,
                   b.y0, b.x1, b.y1);
        int32_t r = 0;
        for (const TableRow* row = t->firstRow; row; row = row->next) {
            r++;
            int32_t c = 0;
            for (const TableCell* cell = row->firstCell; cell; cell = cell->next) {
                c++;
                if (cell->coveredByColSpan || cell->coveredByRowSpan) continue;
                const ShownBox cb = shown(page, cell->box);
                const std::string text = cellText(cell, o.xml);
                if (o.xml)
                    printf(
                        "    <c row=\"%d\" col=\"%d\" rowspan=\"%d\" colspan=\"%d\" "
                        "x0=\"%.2f\" y0=\"%.2f\" x1=\"%.2f\" y1=\"%.2f\">%s</c>\n",
                        r, c, cell->rowSpan, cell->colSpan, cb.x0, cb.y0, cb.x1, cb.y1,
                        text.c_str());
                else
                    printf("c %d %d %d %d %.2f %.2f %.2f %.2f\t%s\n", r, c, cell->rowSpan,
                           cell->colSpan, cb.x0, cb.y0, cb.x1, cb.y1, text.c_str());
            }
        }
        if (o.xml) printf("  </t>\n");
    }
}

// The page's words in list order.
void printWords(KVNPage* page, const Options& o) {
    const DPRect& crop = page->geometry.cropBox;
    for (uint64_t i = 0; i < page->geometry.wordCount; i++) {
        const Word& w = page->geometry.words[i];
        const float x0 = w.box.left - crop.left, y0 = crop.top - w.box.top;
        const float x1 = w.box.right - crop.left, y1 = crop.top - w.box.bottom;
        if (o.xml)
            printf(
                "  <w x0=\"%.2f\" y0=\"%.2f\" x1=\"%.2f\" y1=\"%.2f\" size=\"%.2f\" "
                "font=\"%s\">%s</w>\n",
                x0, y0, x1, y1, w.size, cText(w.statName, true).c_str(),
                textOf(w.text, true).c_str());
        else
            printf("w %.2f %.2f %.2f %.2f %.2f\t%s\t%s\n", x0, y0, x1, y1, w.size,
                   w.statName ? w.statName : "", textOf(w.text, false).c_str());
    }
}

void printStats(const KVNDoc* doc, const Options& o) {
    for (int32_t i = 0; i < doc->fontStatCount; i++) {
        const FontStat* s = doc->fontStats[i];
        if (o.xml)
            printf("<fs size=\"%.2f\" count=\"%llu\" class=\"%d\" weight=\"%.3f\" name=\"%s\"/>\n",
                   s->size, (unsigned long long)s->count, s->fontClass, s->weight,
                   cText(s->name, true).c_str());
        else
            printf("fs %.2f %llu %d %.3f\t%s\n", s->size, (unsigned long long)s->count,
                   s->fontClass, s->weight, s->name);
    }
    printf(o.xml ? "<body size=\"%.2f\"/>\n" : "body %.2f\n", doc->defaultSizeStat);
    for (int32_t i = 0; i < doc->spacingCount; i++) {
        const LineSpacing& l = doc->spacings[i];
        printf(o.xml ? "<spacing size=\"%.2f\" ratio=\"%.1f\"/>\n" : "spacing %.2f %.1f\n", l.size,
               l.resolved);
    }
}

// The page's gridded text through the style, then a form feed; 0 or the
// error code (reported on standard error).
int printGridded(KVNPage* page, int32_t n, StyleObject* style) {
    int length = 0;
    ichar* text = griddedTextOutput(page, style, nullptr, &length);
    char* bytes = text ? istrtoUTF8Alloc(text) : nullptr;
    free(text);
    int rc = 0;
    if (bytes) {
        fputs(bytes, stdout);
    } else {
        rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
        fprintf(stderr, "page %d gridded error=%d %s\n", n, rc, kvnErrorText());
    }
    free(bytes);
    fputc('\f', stdout);
    return rc;
}

// Progress messages of the analysis, one a line on standard error.
void reportMessage(void*, int, const char* text) { fprintf(stderr, "%s\n", text); }

int analyseCommand(PbArgs& args) {
    Options o;
    o.words = args.takeFlag("--words");
    o.stats = args.takeFlag("--stats");
    o.xml = args.takeFlag("--xml");
    o.gridded = args.takeFlag("--gridded");
    const char* configPath = args.takeOption("--config");
    const char* featureText = args.takeOption("--features");
    if (args.args.empty() || args.args.size() > 3) return 2;
    const char* path = args.args[0];
    Runway* runway = kvnRunwayCreate(nullptr, nullptr, nullptr, nullptr);
    if (!runway) {
        fprintf(stderr, "runway: error=%d %s\n", kvnErrorCode(), kvnErrorText());
        return 1;
    }
    KVNProgress* progress = kvnProgressCreate(100);
    kvnProgressSetCallbacks(progress, reportMessage, nullptr, nullptr, nullptr, nullptr);
    kvnRunwaySetProgress(runway, progress);
    KVN_ON_EXIT { kvnProgressFree(progress); };
    KVNPrefs* prefs = nullptr;
    if (int rc = pbLoadRunwayConfig(runway, configPath, &prefs)) {
        fprintf(stderr, "%s: error=%d %s\n", configPath, rc, kvnErrorText());
        prefsFree(prefs);
        kvnRunwayFree(runway);
        return 1;
    }
    uint32_t features = kvnDocDefaultFeatures(), xFeatures = kvnDocDefaultXFeatures();
    kvnPrefsReadDocFeatures(prefs, &features);
    kvnPrefsReadDocXFeatures(prefs, &xFeatures);
    uint8_t zones = 255;
    kvnPrefsReadZoneControl(prefs, &zones, 255);
    if (featureText) {
        char* end = nullptr;
        features = uint32_t(strtoul(featureText, &end, 16));
        if (end && *end == ',') xFeatures = uint32_t(strtoul(end + 1, nullptr, 16));
    }
    DPDOC* engineDoc = pbOpenDoc(path, args.password);
    if (!engineDoc) {
        prefsFree(prefs);
        kvnRunwayFree(runway);
        return 1;
    }
    KVNDoc* doc = kvnDocCreateOver(runway, engineDoc, features);
    int status = 0;
    if (!doc) {
        printf("%s error=%d %s\n", path, kvnErrorCode(), kvnErrorText());
        status = 1;
    } else {
        kvnDocSetFeatures(doc, features, xFeatures);
        kvnDocSetUseZones(doc, zones);
        const int32_t count = int32_t(kvnDocGetPageCount(doc));
        const int32_t first = args.args.size() > 1 ? atoi(args.args[1]) : 1;
        const int32_t last = args.args.size() > 2 ? atoi(args.args[2]) : count;
        KVNOwned<StyleObject, kvnStyleFree> style(o.gridded ? kvnStyleCreate(runway) : nullptr);
        KVNOwned<KVNOutputMap, kvnOutputMapFree> map(o.gridded ? kvnOutputMapCreate() : nullptr);
        if (o.gridded) kvnStyleSetOutputMap(style.get(), map.get());
        if (o.xml && !o.gridded) printf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<analyse>\n");
        if (int rc = kvnDocAnalysePages(doc, 0, count - 1, nullptr, 0)) {
            // Gridded text is the whole output: the failure goes to the log.
            if (o.gridded)
                fprintf(stderr, "scan result=%d\n", rc);
            else
                printf(o.xml ? "<scan result=\"%d\"/>\n" : "scan result=%d\n", rc);
            status = 1;
        }
        kvnErrorClear();  // each page starts clean
        for (int32_t n = std::max(first, 1); n <= std::min(last, count); n++) {
            KVNPage* page = kvnDocGetPage(doc, n - 1);
            if (o.gridded) {
                if (!style || !map || !page || printGridded(page, n, style.get())) status = 1;
                kvnPageRelease(page);
                kvnErrorClear();  // each page starts clean
                continue;
            }
            const PbClock::time_point start = PbClock::now();
            const int rc = page ? kvnPageAnalyse(page) : kvnErrorOr(KVN_ERR_INTERNAL);
            const double ms = pbSince(start) * 1000;
            char pending[2048];
            kvnPageGetPendingStages(page, pending, sizeof pending);
            const QuadSpace* frame = page ? page->geometry.frame : nullptr;
            const DPRect crop = page ? page->geometry.cropBox : DPRect{};
            const float w = crop.right - crop.left, h = crop.top - crop.bottom;
            const int rot = frame ? frame->code * 90 : 0;
            if (o.xml)
                printf(
                    "<page n=\"%d\" w=\"%.2f\" h=\"%.2f\" rot=\"%d\" result=\"%d\" "
                    "ms=\"%.1f\" pending=\"%s\">\n",
                    n, w, h, rot, rc, ms, pending[0] ? pending : "-");
            else
                printf("page %d %.2f %.2f %d result=%d ms=%.1f pending=%s\n", n, w, h, rot, rc, ms,
                       pending[0] ? pending : "-");
            if (rc) status = 1;
            if (page) printZones(page, o);
            if (page) printDrawings(page, o);
            if (page) printGalleys(page, o);
            if (page) printCaptions(page, o);
            if (page) printOrder(page, o);
            if (page) printStories(page, o);
            if (page && rc == 0) {
                if (int trc = kvnPageAnalyseTables(page)) {
                    printf(o.xml ? "<tables result=\"%d\"/>\n" : "tables result=%d\n", trc);
                    status = 1;
                }
                printTables(page, o);
            }
            if (page && o.words) printWords(page, o);
            if (o.xml) printf("</page>\n");
            kvnPageRelease(page);
            kvnErrorClear();  // each page starts clean
        }
        if (o.stats && !o.gridded) printStats(doc, o);
        if (o.xml && !o.gridded) printf("</analyse>\n");
    }
    kvnDocFree(doc);
    dpDocFree(engineDoc);
    prefsFree(prefs);
    kvnRunwayFree(runway);
    return status;
}

}  // namespace

int pbLoadRunwayConfig(Runway* runway, const char* path, KVNPrefs** prefs) {
    if (!path) return 0;
    if (prefsLoad(prefs, path, nullptr, nullptr) != 0) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    kvnRunwayLoadLimits(runway, *prefs);
    if (int rc = kvnEntityLoad(runway, *prefs)) return rc;
    if (int rc = kvnProFormaLoad(runway, *prefs)) return rc;
    AnnotItem* items = annotItemsFromPrefs(*prefs, "ANNOT PLAN");
    if (!items && kvnErrorCode()) return kvnErrorCode();
    kvnRunwaySetAnnotItems(runway, items);
    return 0;
}

PDFBENCH_COMMAND("analyse",
                 "analyse [--password PW] [--config FILE] [--features HEX[,XHEX]] [--words] "
                 "[--stats] [--xml] [--gridded] FILE [FIRST [LAST]]",
                 analyseCommand);
