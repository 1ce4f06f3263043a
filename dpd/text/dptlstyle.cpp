// Paragraph styles of text lines in written content, and their statistics.
#include "dpd/text/dptlstyle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/edit/dpcopy.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dpresdict.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobjtext.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptlines.h"
#include "dpd/text/dptlpara.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"

namespace {

// ---------------------------------------------------------------------------
// StatRecord buffers, by document: each is freed once, by whoever drops it
// first (its dict, or the document going).

std::unordered_map<const DPDOC*, std::unordered_set<KVNBuff*>>& statBuffers() {
    static std::unordered_map<const DPDOC*, std::unordered_set<KVNBuff*>> buffers;
    return buffers;
}

// The registered buffer the dict's entry holds, or none (an entry read from
// a file, or made elsewhere, is no buffer of ours).
KVNBuff* ownBuffer(DPDict* para) {
    DPObj* v = para ? dpDictRawValue(para, "StatRecord") : nullptr;
    if (!v || v->type != DP_OPERATOR || !v->u.raw) return nullptr;
    auto* buffer = reinterpret_cast<KVNBuff*>(v->u.raw);
    auto found = statBuffers().find(para->doc);
    if (found == statBuffers().end() || !found->second.count(buffer)) return nullptr;
    return buffer;
}

// The dicts a buffer was given to, by document: after a sync, the only
// dicts already seen that can hold a record again.
std::unordered_map<const DPDOC*, std::unordered_set<DPDict*>>& recordHolders() {
    static std::unordered_map<const DPDOC*, std::unordered_set<DPDict*>> holders;
    return holders;
}

// What the last settle of a document's records went over: the anonymous
// dictionaries from their start, the raw entries of the Para array and the
// dictionaries both stand for. Each settle takes every record of those
// dictionaries out, so the next one need look only at entries added since
// and at the holders given a buffer since; any other change of the lists
// is met by going over them all again.
struct SettledLists {
    int32_t anonStart = -1;
    std::vector<DPDict*> anon;
    DPArray* paraArray = nullptr;
    std::vector<DPObj> para;
    std::unordered_set<DPDict*> members;
};

std::unordered_map<const DPDOC*, SettledLists>& settledLists() {
    static std::unordered_map<const DPDOC*, SettledLists> lists;
    return lists;
}

// Settles the record of one dictionary as the statistics callback does.
int settleRecord(DPDict* dict, char* key) {
    DPObj entry{};
    entry.type = DP_DICT;
    entry.u.dict = dict;
    return spaceAfterStatCallback("Para", &entry, key);
}

// Every StatRecord of the document's anonymous dictionaries and named Para
// styles gives its SpaceAfter and goes; the same as settling each of them,
// without going over the dictionaries settled before.
int settleSpaceAfter(DPDOC* doc) {
    char key[] = "SpaceAfter";
    SettledLists& was = settledLists()[doc];
    auto** anon = static_cast<DPDict**>(kvnBufferGetData(doc->anonDicts));
    auto count = int32_t(doc->anonDicts ? kvnBufferGetSize(doc->anonDicts) / sizeof(DPDict*) : 0);
    int32_t start =
        doc->anonDictStart >= 0 && doc->anonDictStart < count ? doc->anonDictStart : 0;
    DPArray* styles = doc->namedStyles ? dpStyleGetNamedArray(doc, "Para") : nullptr;
    int32_t paraCount = styles ? styles->count : 0;
    auto anonKept = int32_t(was.anon.size());
    auto paraKept = int32_t(was.para.size());
    bool same = start == was.anonStart && count - start >= anonKept && styles == was.paraArray &&
                paraCount >= paraKept &&
                std::equal(was.anon.begin(), was.anon.end(), anon + start) &&
                (paraKept == 0 ||
                 memcmp(was.para.data(), styles->vector, size_t(paraKept) * sizeof(DPObj)) == 0);
    if (!same) {
        was = SettledLists{};
        anonKept = paraKept = 0;
    }
    // Until the settle ends well, the next one goes over everything.
    SettledLists now = std::move(was);
    was = SettledLists{};
    std::vector<DPDict*> fresh;
    for (int32_t i = start + anonKept; i < count; i++) {
        now.anon.push_back(anon[i]);
        if (now.members.insert(anon[i]).second) fresh.push_back(anon[i]);
    }
    for (int32_t i = paraKept; i < paraCount; i++) {
        now.para.push_back(styles->vector[i]);
        DPDict* d = dpObjAsDict(dpDocResolve(doc, &styles->vector[i]));
        if (d && now.members.insert(d).second) fresh.push_back(d);
    }
    // Holders already members got their buffer after the last settle.
    std::vector<DPDict*> again;
    auto holders = recordHolders().find(doc);
    if (holders != recordHolders().end())
        for (DPDict* d : holders->second)
            if (now.members.count(d)) again.push_back(d);
    for (const std::vector<DPDict*>* list : {&fresh, &again})
        for (DPDict* d : *list)
            if (int rc = settleRecord(d, key)) return rc;
    now.anonStart = start;
    now.paraArray = styles;
    was = std::move(now);
    return 0;
}

// ---------------------------------------------------------------------------
// The page's paragraph writer state, for one content write.

struct ParaWriter {
    DPDict* last;            // the Para dict written last
    DPTLine* line;           // where the last text object was found
    int32_t index;
    DPTLine* lineMarked;     // the line whose first char was met last
    DPTLine* breakMarked;    // a line whose line-break char the caller marked
};

ParaWriter* writerOf(DPPage* page) {
    auto* w = static_cast<ParaWriter*>(page->writerState[1]);
    if (w) return w;
    KVNChain* arena = page->smallArena ? page->smallArena : page->textLineArena;
    if (!arena) return nullptr;
    w = static_cast<ParaWriter*>(kvnChainAllocr(arena, sizeof(ParaWriter)));
    if (!w) return nullptr;
    *w = ParaWriter{};
    page->writerState[1] = w;
    return w;
}

int32_t indexIn(DPTLine* line, DPVisObj* text) {
    for (int32_t i = 0; line && i < line->count; i++)
        if (line->chars[i] == text) return i;
    return -1;
}

// The line of the galley being written that holds the text object: tried
// first where the writer's walk goes on, then through the galley's lines.
DPTLine* findLine(DPPage* page, ParaWriter* w, DPVisObj* text, int32_t* index) {
    DPVisObj* galley = page->lastGalleyWritten;
    if (!galley) return nullptr;
    if (DPTLine* l = w->line; l && l->galley == galley) {
        if (w->index + 1 < l->count && l->chars[w->index + 1] == text) {
            *index = w->index + 1;
            return l;
        }
        for (DPTLine* n = l->next; n && n->galley == galley; n = n->next) {
            if (!n->count) continue;
            if (n->chars[0] == text) {
                *index = 0;
                return n;
            }
            break;
        }
    }
    DPTextGroupObj* g = dpGalleyOf(galley);
    for (DPTLine* l = g ? g->firstLine : nullptr; l && l->galley == galley; l = l->next) {
        int32_t i = indexIn(l, text);
        if (i >= 0) {
            *index = i;
            return l;
        }
    }
    return nullptr;
}

// The page's resources, made when it has none; none when memory runs out.
DPDict* ownResources(DPPage* page) {
    DPDict* res = page->resources ? page->resources : dpDictValueDict(page->pageDict, "Resources");
    if (res) return res;
    res = dpDictCreate(page->doc);
    if (!res || dpDictPutDict(page->pageDict, "Resources", res)) return nullptr;
    page->resources = res;
    return res;
}

// The name of the paragraph's dictionary in the page's temporary map,
// given now when it has none.
DPName* tmpParaName(DPPage* page, DPDict* res, DPDict* para) {
    DPObj v = dpResValueOfDict(para);
    DPName* name = dpResDictFindTmpRes(res, &v, "Para");
    if (!name)
        name = dpResDictAddTmpRes(res, page->doc, &v, "Para", page->doc->arena, page->pageNum + 1);
    return name;
}

// The name the page's Para resources (open forms first) or its temporary
// map give the dictionary; none.
DPName* listedParaName(DPPage* page, DPDict* para) {
    DPObj v = dpResValueOfDict(para);
    DPName* name = dpPageFindResourceName(page, "Para", &v);
    DPDict* res = page->resources ? page->resources : dpDictValueDict(page->pageDict, "Resources");
    if (!name && res) name = dpResDictFindTmpRes(res, &v, "Para");
    return name;
}

// Paragraphs of a page whose structure was never saved have no names: each
// unnamed paragraph dictionary gets the temporary name its write would give
// it, in the order of the page's galleys and lines. The same page read again
// names its paragraphs alike, and a save lists them under these names.
int nameUnlistedParas(DPPage* page) {
    DPDict* res = ownResources(page);
    if (!res) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int32_t count = 0;
    DPVisObj** galleys = dpPageGetGalleys(page, &count);
    KVN_ON_EXIT { free(galleys); };
    for (int32_t g = 0; g < count; g++)
        for (DPTLine* l = dpGalleyGetTLine(galleys[g]); l && l->galley == galleys[g]; l = l->next) {
            DPDict* para = dpTLGetParaDict(l, nullptr);
            if (para && !listedParaName(page, para) && !tmpParaName(page, res, para))
                return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
    return 0;
}

int writeRecord(FILE* out, DPPage* page, DPDict* para) {
    DPDict* res = ownResources(page);
    if (!res) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPName* name = tmpParaName(page, res, para);
    if (!name) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    char written[350];
    szFormatName(dpNameGetStr(name), written, sizeof written);
    fprintf(out, "/%s <<\n", "VanduObject");
    fprintf(out, "/Type /Para\n");
    fprintf(out, "/Name %s\n", written);
    fprintf(out, ">> DP\n");
    dpParaDropStatRecord(para);
    return dpStyleRegisterPara(page, para);
}

// The line marks before the first char of a line.
void writeLineMarks(FILE* out, DPPage* page, ParaWriter* w, DPTLine* line) {
    DPTLine* prev = line->prev;
    if (!prev || prev->page != page) {
        fprintf(out, "/%s MP\n", "LineWrap");
    } else if (dpTLEndsWithLineBreak(prev)) {
        if (w->breakMarked != prev) fprintf(out, "/%s MP\n", "LineBreak");
    } else if (dpTLEndsWithSoftHyphen(prev)) {
        fprintf(out, "/%s MP\n", "LineHyphen");
    }
    if (prev && prev->tabTrailers) fprintf(out, "/%s MP\n", "TabTrailers");
}

float storedOrOne(DPDict* para, const char* key) {
    float v = dpStyleGetReal(para, key);
    return v == 0 ? 1 : v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

int dpTLWriteParaStyle(FILE* out, DPPage* page, DPVisObj* text) {
    if (!out || !page || !page->doc || !text || !page->galleys) return 0;
    ParaWriter* w = writerOf(page);
    if (!w) return -kvnErrorOr(KVN_ERR_NO_MEMORY);
    int32_t index = 0;
    DPTLine* line = findLine(page, w, text, &index);
    if (!line) return 0;
    w->line = line;
    w->index = index;
    DPDict* para = dpTLGetParaDict(line, nullptr);
    if (!para) return 0;
    bool firstMet = w->lineMarked != line;
    w->lineMarked = line;
    // The caller marks a line-break char it is handed, and the line breaks
    // straight after it: the next line's first char must not count that
    // break again.
    if (dpTextIsControl(text, 13)) {
        int32_t i = index;
        while (i < line->count && dpTextIsControl(line->chars[i], 13)) i++;
        if (i == line->count) w->breakMarked = line;
    }
    if (para != w->last) {
        if (int rc = writeRecord(out, page, para)) return -rc;
        w->last = para;
        return 1;
    }
    if (firstMet) writeLineMarks(out, page, w, line);
    return 0;
}

const char* dpPageFindParaOfTLine(DPPage* page, DPTLine* line) {
    DPDict* para = page ? dpTLGetParaDict(line, nullptr) : nullptr;
    if (!para) return nullptr;
    DPName* name = listedParaName(page, para);
    if (!name && nameUnlistedParas(page) == 0) name = listedParaName(page, para);
    kvnErrorTolerate("a paragraph not listed on the page has no resource name");
    return name ? dpNameGetStr(name) : nullptr;
}

// ---------------------------------------------------------------------------
// Statistics

int dpTLSyncSpaceAfter(DPTLine* line) {
    DPDOC* doc = line && line->page ? line->page->doc : nullptr;
    if (!doc) return 0;
    for (DPTLine* l = dpTLGetFirst(line); l; l = l->next) {
        DPTLine* next = l->next;
        if (!next || next->galley != l->galley || !dpTLEndsWithParaBreak(l)) continue;
        DPDict* para = dpTLGetParaDict(l, nullptr);
        if (!para) continue;
        double measured = std::trunc(double(dpTLMeasureSpaceAfter(l, next, nullptr)) * 100) / 100;
        if (!std::isfinite(measured)) continue;
        float value = float(std::max(0.0, measured + double(dpTLGetParaReal(l, "SpaceAfter"))));
        KVNBuff* buffer = dpParaGetStatRecord(para, 1);
        if (!buffer) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        auto* records = static_cast<DPTLStatRecord*>(kvnBufferGetData(buffer));
        uint64_t n = records ? kvnBufferGetSize(buffer) / sizeof(DPTLStatRecord) : 0;
        bool counted = false;
        for (uint64_t i = 0; i < n && !counted; i++)
            if (std::fabs(records[i].value - value) < 0.0005f) {
                if (records[i].count < INT32_MAX) records[i].count++;
                counted = true;
            }
        DPTLStatRecord fresh{value, 1};
        if (!counted && kvnBufferAddData(buffer, &fresh, sizeof fresh))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    return settleSpaceAfter(doc);
}

int dpTLRecordSqueezeStats(DPTLine* line, float minChar, float maxChar, float minWord,
                           float maxWord) {
    DPDict* para = dpTLGetParaDict(line, nullptr);
    if (!para) return 0;
    struct Bound {
        const char* key;
        float given;
        bool lower;
    } bounds[] = {{"MinCharSqueeze", minChar, true},
                  {"MaxCharSqueeze", maxChar, false},
                  {"MinWordSqueeze", minWord, true},
                  {"MaxWordSqueeze", maxWord, false}};
    for (const Bound& b : bounds) {
        float stored = storedOrOne(para, b.key);
        bool change = b.lower ? b.given < stored : b.given > stored;
        if (!change || !std::isfinite(b.given)) continue;
        if (int rc = dpDictPutReal(para, b.key, b.given)) return rc;
    }
    return 0;
}

int paraStyleParentCallback(const char* key, DPObj* value, void* target) {
    auto* to = static_cast<DPDict*>(target);
    if (!key || !value || !to || !to->doc || strcmp(key, "Parent") == 0) return 0;
    if (dpDictRawValue(to, key)) return 0;
    DPDOC* from = value->type == DP_DICT && value->u.dict    ? value->u.dict->doc
                  : value->type == DP_ARRAY && value->u.array ? value->u.array->doc
                                                              : to->doc;
    DPObj copy{};
    int rc = from && from != to->doc ? dpObjDeepCopy(to->doc, from, value, &copy, 1)
                                     : dpValueDeepCopy(to->doc, value, &copy);
    if (rc) return rc;
    return dpDictPutValue(to, key, &copy);
}

// ---------------------------------------------------------------------------
// StatRecord buffers

KVNBuff* dpParaGetStatRecord(DPDict* para, int create) {
    if (!para || !para->doc) return nullptr;
    if (KVNBuff* own = ownBuffer(para)) return own;
    if (!create) return nullptr;
    KVNBuff* buffer = kvnBufferCreateX();
    if (!buffer) return nullptr;
    if (dpDictPutPtr(para, "StatRecord", buffer)) {
        kvnBufferFree(buffer);
        return nullptr;
    }
    statBuffers()[para->doc].insert(buffer);
    recordHolders()[para->doc].insert(para);
    return buffer;
}

void dpParaDropStatRecord(DPDict* para) {
    if (!para) return;
    if (KVNBuff* buffer = ownBuffer(para)) {
        statBuffers()[para->doc].erase(buffer);
        kvnBufferFree(buffer);
    }
    auto holders = recordHolders().find(para->doc);
    if (holders != recordHolders().end()) holders->second.erase(para);
    dpDictRemoveKey(para, "StatRecord");
}

void dpTLStyleForgetDoc(const DPDOC* doc) {
    auto& all = statBuffers();
    for (auto it = all.begin(); it != all.end();) {
        if (doc && it->first != doc) {
            ++it;
            continue;
        }
        for (KVNBuff* b : it->second) kvnBufferFree(b);
        it = all.erase(it);
    }
    if (!doc) {
        recordHolders().clear();
        settledLists().clear();
        return;
    }
    recordHolders().erase(doc);
    settledLists().erase(doc);
}
