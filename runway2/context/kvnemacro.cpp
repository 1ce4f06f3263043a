// The entity macro.
#include "runway2/context/kvnemacro.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/geom/quad.h"
#include "global/io/kvnnozzle.h"
#include "global/io/kvnoutputmap.h"
#include "global/xml/srep.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/analysis/kvnline.h"
#include "runway2/analysis/kvnwordlist.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/output/kvnentity.h"
#include "runway2/output/kvnoutput.h"
#include "runway2/output/kvnproforma.h"
#include "runway2/output/kvnstyle.h"

namespace {

bool isSuffix(ichar c) { return c == '*' || c == '+' || c == '?'; }

// Scans markup for the entity calls it holds, so that they reach the scheme.
void scanMarkup(KVNSrep* macros, const ichar* markup) {
    if (!markup || !*markup) return;
    KVNOutputMap* map = kvnOutputMapCreate();
    if (!map) return;  // the allocator has recorded error 4
    int capacity = 0;
    srepExpandNested(macros, nullptr, &capacity, markup, map);
    kvnOutputMapFree(map);
}

// The entity's words not written yet in a galley of another entity: a
// whole line of them, or a run of them gathered into one line.
struct WordRun {
    Line* line = nullptr;  // the source line of a whole line; null for a run
    std::vector<Word*> words;
    std::basic_string<ichar> text;  // of a run: the words joined by spaces
};

// The text of word `index` of the line: its run between separators,
// without the spaces around it.
std::basic_string<ichar> wordText(const Line* line, int32_t index) {
    const int32_t length = std::min(line->length, int32_t(KVN_LINE_TEXT_SIZE - 1));
    int32_t at = 0;
    for (int32_t word = 0;; word++) {
        while (at < length && line->text[at] == KVN_WORD_SEPARATOR) at++;
        int32_t stop = at;
        while (stop < length && line->text[stop] != KVN_WORD_SEPARATOR && line->text[stop]) stop++;
        if (at >= length) return {};
        if (word == index) {
            auto blank = [](ichar c) { return c == ' ' || c == KVN_GAP_SPACE; };
            while (at < stop && blank(line->text[at])) at++;
            while (stop > at && blank(line->text[stop - 1])) stop--;
            return std::basic_string<ichar>(line->text + at, line->text + stop);
        }
        at = stop;
    }
}

bool wordFree(const Word* w, int32_t entity) { return w && !w->taken && w->entity == entity; }

bool lineAllOf(const Line* line, int32_t entity) {
    if (line->wordCount == 0) return false;
    for (int32_t k = 0; k < line->wordCount; k++)
        if (!wordFree(line->words[k], entity)) return false;
    return true;
}

// Finds the galley's first free word of the entity and what goes with it.
bool findWordRun(Galley* galley, int32_t entity, WordRun* run) {
    bool gathering = false;
    for (int32_t p = 0; p < galley->paraCount; p++) {
        int32_t steps = 0;
        for (Line* line = galley->paras[p]; line && steps < KVN_GALLEY_WALK_LIMIT;
             line = line->next, steps++) {
            for (int32_t k = 0; k < line->wordCount; k++) {
                Word* w = line->words[k];
                if (!gathering) {
                    if (!wordFree(w, entity)) continue;
                    if (k == 0 && lineAllOf(line, entity)) {
                        run->line = line;
                        run->words.assign(line->words, line->words + line->wordCount);
                        return true;
                    }
                    gathering = true;
                } else if (!wordFree(w, entity)) {
                    return true;
                }
                const std::basic_string<ichar> text = wordText(line, k);
                const size_t grown = run->text.size() + text.size() + 2;
                if (run->words.size() >= KVN_LINE_MAX_WORDS || grown > KVN_LINE_TEXT_SIZE - 1)
                    return true;
                if (!run->words.empty()) {
                    run->text.push_back(KVN_WORD_SEPARATOR);
                    run->text.push_back(' ');
                }
                run->text += text;
                run->words.push_back(w);
            }
        }
    }
    return gathering;
}

// A line of its own holding the run (a copy of a whole line ends with it).
void makeRunLine(const WordRun& run, KVNPage* page, Line* line) {
    if (run.line) {
        *line = *run.line;
        line->next = nullptr;
        line->paragraph = nullptr;
        line->flags |= KVN_LINE_PARA_START;
        return;
    }
    line->page = page;
    line->flags = KVN_LINE_PARA_START;
    line->wordCount = int32_t(run.words.size());
    for (size_t i = 0; i < run.words.size(); i++) {
        line->words[i] = run.words[i];
        DPQuad quad = run.words[i]->quad;
        if (i == 0)
            line->quad = quad;
        else
            quadUnion(&line->quad, &line->quad, &quad);
    }
    std::copy(run.text.begin(), run.text.end(), line->text);
    line->length = int32_t(run.text.size());
    line->text[line->length] = 0;
    line->size = run.words[0]->size;
    line->currentSize = line->size;
    if (const char* font = run.words[0]->statName) {
        strncpy(line->font, font, KVN_LINE_FONT_NAME - 1);
        strncpy(line->currentFont, font, KVN_LINE_FONT_NAME - 1);
    }
}

// The output state may still point at the run's line and galley, which go
// when the run is written: it points at none of them.
void forgetRunLine(StyleObject* style, KVNPage* page, Line* para, Galley* alone) {
    page->currentPara = para;
    if (!style) return;
    if (style->galley == alone) style->galley = nullptr;
    if (style->openLine == alone->paras[0]) {
        style->openLine = nullptr;
        style->paraOpen = 0;
    }
    if (style->textIter.galley == alone) style->textIter = TextIter{};
}

// The next item of the entity in the runway display list, in list order:
// a galley of it not written yet, its words inside a galley of another
// entity, or another kind of item of it.
DItem* findEntityItem(Runway* runway, int32_t entity, WordRun* run) {
    for (int32_t i = 0; i < runway->displayCount; i++) {
        for (DItem* item = runway->displayItems[i]; item; item = item->next) {
            if (item->written) continue;
            Galley* galley = asGalley(item);
            if (!galley) {
                if (item->entity == entity) return item;
                continue;
            }
            if (item->entity == entity) return item;
            if (findWordRun(galley, entity, run)) return item;
        }
    }
    return nullptr;
}

// Writes the node's items into the nozzle on top of the runway's stack.
int writeEntityItems(Runway* runway, SchemeNode* node) {
    const int32_t entity = node->entity;
    const bool span = kvnEntityGetSpanMarkup(runway, entity) != 0;
    StyleObject* style = kvnRunwayGetStyle(runway);
    KVNDoc* doc = nullptr;
    bool found = false;
    for (;;) {
        WordRun run;
        DItem* item = findEntityItem(runway, entity, &run);
        if (!item) break;
        doc = item->page ? item->page->doc : nullptr;
        if (doc) {
            kvnRunwaySetDoc(runway, doc);
            doc->currentPage = item->page->index;
            item->page->geometry.outputArea = item->box;
            if (kvnEntityIsPhoto(runway, entity)) item->page->currentPicture = item;
        }
        if (!found && span && doc) {
            if (int rc = kvnDocWriteEntityMarkup(doc, style, entity, 1)) return rc;
        }
        found = true;
        // Entities without repeats are written once.
        if (node->count > 0 && !(node->repeat & KVN_REPEAT_ANY)) break;
        if (run.words.empty()) {
            if (int rc = dItemOutput(item, style, span)) return rc;
            // A picture its writer passed over is not offered again.
            item->written = 1;
        } else {
            auto line = std::make_unique<Line>();
            auto alone = std::make_unique<Galley>();
            makeRunLine(run, item->page, line.get());
            alone->item.kind = KVN_DITEM_GALLEY;
            alone->item.entity = entity;
            alone->item.page = item->page;
            lineChainGetBox(&alone->item.box, line.get());
            alone->paraCount = 1;
            alone->paras[0] = line.get();
            Line* const para = item->page->currentPara;
            const int rc = dItemOutput(&alone->item, style, span);
            forgetRunLine(style, item->page, para, alone.get());
            if (rc) return rc;
            // Taken once written: the run's own output may not pass them over.
            for (Word* w : run.words) w->taken = 1;
        }
        node->count++;
    }
    if (found && span && doc) return kvnDocWriteEntityMarkup(doc, style, entity, 0);
    return 0;
}

}  // namespace

int registerEntityMacro(Runway* runway) {
    auto* data = static_cast<EntityMacroData*>(kvnMalloc(sizeof(EntityMacroData), "Entity macro"));
    if (!data) return 0;
    data->entity = 0;
    data->repeat = KVN_REPEAT_ONCE;
    data->macros = runway->macros;
    data->runway = runway;
    data->scanDepth = 0;
    KVNMacroSet* set = CreatTarget(entityMacroMatch, entityMacroExpand, nullptr, data);
    if (!set) {
        free(data);
        return 0;
    }
    set->mapOutput = 0;  // items are written through the style's own map
    int rc = srepRegister(runway->macros, set);
    if (rc != 0) {
        free(data);
        free(set);
    }
    return rc;
}

int entityMacroMatch(const ichar* name, void* data) {
    auto* d = static_cast<EntityMacroData*>(data);
    int n = istrlen(name);
    if (n == 0) return 0;
    int32_t repeat = KVN_REPEAT_ONCE;
    if (isSuffix(name[n - 1])) repeat = schemeRepeatMode(name[--n]);

    // Entity names are UTF-8: compare the call's characters in that form.
    char key[KVN_SREP_NAME_MAX * 3 + 1] = "";
    ichar head[KVN_SREP_NAME_MAX + 1] = {};
    istrncpy(head, name, n < KVN_SREP_NAME_MAX ? n : KVN_SREP_NAME_MAX);
    istrtoUTF8(key, sizeof key, head);
    size_t keyLength = strlen(key);

    Runway* runway = d->runway;
    int32_t found = -1;
    for (int32_t id = 0; id < kvnRunwayGetEntityCount(runway) && found < 0; id++) {
        const char* entityName = kvnEntityGetName(runway, id);
        if (entityName && strncmp(entityName, key, keyLength) == 0) found = id;
    }
    if (found < 0) return 0;
    d->entity = found;
    d->repeat = repeat;
    if (kvnRunwayGetExpandMode(runway) == 0) return 1;

    // Scanning a pro forma's Format: the call becomes a node of its scheme.
    if (SchemeNode* node = schemeNodeCreate(found, repeat)) {
        if (kvnProFormaAddEntity(runway, kvnRunwayGetProForma(runway), node) != 0) free(node);
    }
    if (d->scanDepth >= KVN_ENTITY_SCAN_DEPTH ||
        std::find(d->scanning, d->scanning + d->scanDepth, found) != d->scanning + d->scanDepth)
        return 1;
    const ichar* start = nullptr;
    const ichar* end = nullptr;
    kvnEntityGetMarkup(runway, found, &start, &end);
    d->scanning[d->scanDepth++] = found;
    scanMarkup(d->macros, start);
    scanMarkup(d->macros, end);
    d->scanDepth--;
    return 1;
}

int entityMacroExpand(ichar** out, ichar* end, void* data) {
    auto* d = static_cast<EntityMacroData*>(data);
    Runway* runway = d->runway;
    const int32_t proForma = kvnRunwayGetProForma(runway);
    SchemeNode* scheme = kvnProFormaGetScheme(runway, proForma);
    // Entity 0 is an entity like any other ("Text" by default); only a
    // scheme without it gives its first node, as for a call that is a
    // suffix alone.
    SchemeNode* node = schemeFindNode(scheme, d->entity);
    if (!node && d->entity == 0) node = scheme;
    if (!node) {
        const char* entity = kvnEntityGetName(runway, d->entity);
        const char* name = kvnProFormaGetName(runway, proForma);
        return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "Entity '%s' not in scheme for '%s'",
                        entity ? entity : "", name ? name : "");
    }
    KVNNozzle* nozzle = kvnRunwayPushMemNozzle(runway);
    if (!nozzle) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Could not create Memory Nozzle");
    int rc = writeEntityItems(runway, node);
    int length = 0;
    KVNOwned<ichar, free> text(rc ? nullptr : kvnMemNozzleGetText(nozzle, &length));
    kvnRunwayPopNozzle(runway);
    if (rc) return rc;
    if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return kvnmacros::put(out, end, text.get(), length);
}
