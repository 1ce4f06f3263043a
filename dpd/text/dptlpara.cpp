// Paragraph attributes of text lines: the Para dict of a line, typed reads,
// copy-on-write writes, leading and space after.
#include "dpd/text/dptlpara.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/dpcolourarray.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/page/dppage.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/text/dpstyles.h"
#include "dpd/text/dptabs.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptline.h"
#include "dpd/text/dptljournal.h"
#include "dpd/text/dptlparapriv.h"
#include "dpd/text/dptlstyle.h"
#include "dpd/text/dptlundo.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"

namespace {

// Reads and writes the attributes of a paragraph, which live in a dictionary attached to the break
// char that ends it, so a line in the middle of a paragraph has to search forward to find them.
// Reads go from that dictionary through the style lookups, and leading and space after are then
// adjusted when the galley has autofit. Paragraph writes meet in paraDictSetAttr, which skips
// values already in effect, gives the break char a local dictionary if its own has no parent,
// marks text for reflow, offers the undo and only then stores. Attributes of a single char take a
// similar path without the reflow marks. Most writers return 0 or an error code, but the leading
// conversions return 1 when done.
bool isParaEnd(DPVisObj* c) { return dpTextIsControl(c, 10) || dpTextIsControl(c, 1); }

DPDOC* docOf(DPTLine* line) { return line && line->page ? line->page->doc : nullptr; }

DPDict* propsDict(DPVisObj* c) {
    return c && c->props.type == DP_DICT ? c->props.u.dict : nullptr;
}

float lineFontSize(DPTLine* line) { return line ? line->fontSize : 0; }

// The text scale autofit gave the line's chain (0 for none), as the chain's
// first Galley dictionary keeps it.
double galleyTextScale(DPTLine* line) { return dpStyleGetReal(dpTLGetChainGalleyDict(line), "TS"); }

int putName(DPTLine* line, const char* key, const char* name) {
    DPObj v;
    return dpTLSetParaAttr(line, key, dpObjSetName(name, &v));
}

// Writes a leading mode and its value as one change: when the value cannot
// be written, the mode goes back to what it was.
int setLeading(DPTLine* line, const char* mode, float leading) {
    // The first write may swap the paragraph's dictionary for a new local one, so the dictionary
    // seen here is compared with the one found after a failure to decide how to undo the mode.
    DPDict* before = tlGetParaDict(line);
    DPObj own{};
    bool hadOwn = false;
    if (DPObj* v = dpDictRawValue(before, "LeadingMode")) own = *v, hadOwn = true;
    if (putName(line, "LeadingMode", mode)) return 0;
    if (dpTLSetParaReal(line, "Leading", leading) == 0) return 1;
    KVNErrorKeeper kept;
    DPDict* after = tlGetParaDict(line);
    // Same dictionary with its own mode: the saved value goes back. Otherwise the key was added by
    // this call, perhaps in a new local dictionary, and removing it lets lookup fall back to what
    // was there before.
    if (after == before && hadOwn)
        dpDictPutValue(after, "LeadingMode", &own);
    else
        dpDictRemoveKey(after, "LeadingMode");
    return 0;
}

// Turns the paragraph's leading of mode `from` into mode `to`: towards
// "Exactly" the Leading is multiplied by the line's font size over the
// galley's text scale, towards "Auto" divided by it. 1 when done.
int convertLeading(DPTLine* line, const char* from, const char* to) {
    DPDict* para = tlGetParaDict(line);
    float size = lineFontSize(line);
    const char* mode = dpStyleGetName(para, "LeadingMode");
    // A paragraph whose lookup finds no LeadingMode is left alone, although dpTLGetParaLeading
    // reports such a paragraph as "Auto".
    if (!para || size == 0 || !mode || strcmp(mode, from) != 0) return 0;
    double scale = galleyTextScale(line);
    // With font size 12 and text scale 0.5 the factor is 24, so an "Auto" leading of 1.2 becomes
    // "Exactly" 28.8, and 28.8 turns back into 1.2. Without a scale the factor is the font size
    // itself.
    float f = scale != 0 ? float(size / scale) : size;
    // The factor is also a divisor, so zero, infinity and NaN must stop here before they reach the
    // stored Leading.
    if (f == 0 || !std::isfinite(f)) return 0;
    float leading = dpStyleGetReal(para, "Leading");
    return setLeading(line, to, strcmp(to, "Exactly") == 0 ? leading * f : leading / f);
}

}  // namespace

void tlSetPropsDict(DPVisObj* chr, DPDict* dict) {
    chr->props = DPObj{};
    chr->props.type = DP_DICT;
    chr->props.u.dict = dict;
}

// Has to run before the attribute is written, because it reads the old value from the dictionary
// as it stands. When the key is found nowhere, the record keeps an empty old value. A document
// that cannot reflow saves nothing and still returns 0, so the caller's write goes ahead.
int tlOfferAttrUndo(DPTLine* line, DPVisObj* chr, DPDict* style, const char* key) {
    DPDOC* doc = docOf(line);
    if (!doc || !dpDocCanReflow(doc)) return 0;
    DPTLAttrUndo record{};
    record.key = key;
    if (DPObj* old = dpStyleFindKey(style, key, &record.dict)) record.old = *old;
    return dpTLUndoSave(doc->selection, chr, &record, int32_t(sizeof record), DP_TL_UNDO_PARA_ATTR,
                        dpTLGetPageNum(line));
}

// ---------------------------------------------------------------------------
// Reads

DPDict* dpTLGetParaDict(DPTLine* line, DPVisObj** breakChar) {
    // Walks forward to the first line that ends in a break char. The result is none when the chain
    // has no such line, or when the break char carries no dictionary; in the second case breakChar
    // is still set.
    if (breakChar) *breakChar = nullptr;
    for (DPTLine* l = line; l; l = l->next) {
        if (l->count <= 0 || !isParaEnd(l->chars[l->count - 1])) continue;
        // Several break chars may stand together at the end of a line; the first of the run holds
        // the attributes. With four chars of which the last two are breaks, the index goes from 3
        // to 2.
        int32_t i = l->count - 1;
        while (i > 0 && isParaEnd(l->chars[i - 1])) i--;
        if (breakChar) *breakChar = l->chars[i];
        return propsDict(l->chars[i]);
    }
    return nullptr;
}

DPDict* tlGetParaDict(DPTLine* line) { return dpTLGetParaDict(line, nullptr); }

DPObj* dpTLGetParaAttr(DPTLine* line, const char* key) {
    return dpStyleGetObj(tlGetParaDict(line), key);
}

float dpTLGetParaReal(DPTLine* line, const char* key) {
    return dpStyleGetReal(tlGetParaDict(line), key);
}

int dpTLGetParaAlign(DPTLine* line) {
    return dpStyleAlignFromName(dpStyleGetName(tlGetParaDict(line), "TextAlign"));
}

float dpTLGetSpaceAfter(DPTLine* line) {
    DPDict* para = tlGetParaDict(line);
    float s = dpStyleGetReal(para, "SpaceAfter");
    int autofit = line ? dpGalleyHasAutofit(line->galley) : 0;
    float c = autofit ? dpGalleyGetLeadingAdjust(line) : 0;
    if (autofit == 1) {
        // A negative space is divided rather than multiplied, so that a factor below 1 tightens in
        // both cases: with 0.8, 10 becomes 8 and -4 becomes -5. The paragraph adjustment is added
        // afterwards and the sum never drops below 0.
        if (c != 0) s = s >= 0 ? s * c : s / c;
        s += dpGalleyGetParaAdjust(line);
        return s > 0 ? s : 0;
    }
    // This kind of autofit only scales, so a negative space after stays negative.
    if (autofit == 3 && c != 0) return s * c;
    return s;
}

void dpTLGetParaLeading(DPTLine* line, const char** mode, float* leading) {
    DPDict* para = tlGetParaDict(line);
    const char* m = nullptr;
    float l = 0;
    if (line && dpGalleyHasAutofit(line->galley)) {
        // Under autofit the mode is reported as "Auto" whatever the paragraph stores, so the
        // leading must be a multiple of the font size. An "Exactly" leading of 18 on a 12 point
        // line therefore becomes 1.5 before the galley's adjustment is applied.
        m = "Auto";
        l = dpStyleGetReal(para, "Leading");
        float size = lineFontSize(line);
        const char* own = dpStyleGetName(para, "LeadingMode");
        if (size != 0 && own && strcmp(own, "Exactly") == 0) l /= size;
        float adjust = dpGalleyGetLeadingAdjust(line);
        if (dpStyleGetIntDefault(dpTLGetChainGalleyDict(line), "DoLeading", 1) != 2 && adjust != 0)
            l *= adjust;
    } else {
        m = dpStyleGetName(para, "LeadingMode");
        l = dpStyleGetReal(para, "Leading");
    }
    // Without a mode the stored Leading is dropped too, and the pair becomes "Auto" 1.2.
    if (!m) m = "Auto", l = 1.2f;
    if (mode) *mode = m;
    if (leading) *leading = l;
}

float dpTLGetLineLeading(DPTLine* line, int* exact) {
    if (exact) *exact = 0;
    const char* mode = nullptr;
    float leading = 0;
    dpTLGetParaLeading(line, &mode, &leading);
    DPTLine* sized = line;
    // A leading of 0 is taken as unset. The nearest earlier line with chars then supplies mode,
    // leading and font size together, read straight from its paragraph without the autofit
    // adjustment. If that gives 0 as well, 1.2 times the font size is used.
    if (leading == 0) {
        DPTLine* prev = line ? line->prev : nullptr;
        while (prev && prev->count <= 0) prev = prev->prev;
        if (prev) {
            DPDict* para = tlGetParaDict(prev);
            mode = dpStyleGetName(para, "LeadingMode");
            leading = dpStyleGetReal(para, "Leading");
            sized = prev;
        }
        if (leading == 0) return 1.2f * lineFontSize(sized);
    }
    if (mode && strcmp(mode, "Auto") == 0) return lineFontSize(sized) * leading;
    // Everything but "AtLeast" counts as exact here, including a borrowed leading that has no
    // mode, since "Auto" has already returned.
    if (exact) *exact = mode && strcmp(mode, "AtLeast") == 0 ? 0 : 1;
    return leading;
}

// Here `b` is the leading and `a` the size it is measured against. "Auto" with 12 and 1.5 gives
// 18, or just 12 when the leading is not positive; "AtLeast" takes the larger of the two; other
// modes return the leading unchanged.
float dpTLComputeLeading(const char* mode, float a, float b) {
    if (mode && strcmp(mode, "Auto") == 0) return b > 0 ? b * a : a;
    if (mode && strcmp(mode, "AtLeast") == 0) return a < b ? b : a;
    return b;
}

float dpTLGetLineHeight(DPTLine* line, float* fontSize) {
    int exact = 0;
    float leading = dpTLGetLineLeading(line, &exact);
    float size = lineFontSize(line);
    if (fontSize) *fontSize = size;
    // Only an exact leading may be smaller than the font size. On a 12 point line "Auto" 0.9 gives
    // 10.8 and is raised to 12, while "Exactly" 10 stays 10.
    return leading < size && !exact ? size : leading;
}

float dpTLMeasureSpaceAfter(DPTLine* line, DPTLine* next, float* height) {
    if (height) *height = 0;
    if (!line || !next) return 0;
    auto startsWithBreak = [](DPTLine* l) { return l->count > 1 && dpTextIsBreak(l->chars[0]); };
    if (startsWithBreak(line) || startsWithBreak(next)) return 0;
    DPPoint start{next->startX, next->startY};
    // A line without a baseline yet reads as upright.
    const DPQuad& q = line->quad;
    bool hasBaseline = q.p3.x != q.p0.x || q.p3.y != q.p0.y;
    // Turning the next line's start back by the baseline angle, around this line's start, makes
    // the difference in y the distance across the lines even for rotated text.
    dpPointRotate(&start, hasBaseline ? -quadAngle(&q) : 0, line->startX, line->startY);
    float h = dpTLGetLineHeight(next, nullptr);
    // The paragraph's own space after is part of the expected height, so the result is only the
    // gap beyond it. With starts 20 apart, a height of 14.4 and a space after of 4, the result is
    // 1.6.
    if (dpTLEndsPara(line)) h += dpTLGetSpaceAfter(line);
    if (height) *height = h;
    return line->startY - start.y - h;
}

// ---------------------------------------------------------------------------
// Writes

int paraDictSetAttr(DPTLine* line, DPDict* dict, DPVisObj* breakChar, const char* key,
                    const DPObj* value) {
    // With an argument missing nothing is written, and the result is the pending error code, which
    // is 0 when there is none.
    if (!line || !dict || !breakChar || !key || !value) return kvnErrorCode();
    // Setting a value already in effect costs no local dictionary, no undo record and no reflow.
    if (DPObj* old = dpStyleFindKey(dict, key, nullptr); old && dpObjEqual(old, value)) return 0;
    // A dictionary without a parent may be serving as a style for other text, so the write goes to
    // a local one hung on this break char. The caller's `dict` pointer is then out of date and has
    // to be fetched again.
    if (!dpStyleHasParent(dict)) {
        DPDict* local = dpStyleNewLocal(dict);
        if (!local) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        tlSetPropsDict(breakChar, local);
        dict = local;
    }
    // "EditCount" is the one key that does not mark this paragraph and the next for reflow.
    if (strcmp(key, "EditCount") != 0) {
        dpTLMarkForReflow(dpTLGetParaStart(line));
        dpTLMarkForReflow(dpTLGetNextPara(line));
    }
    // The undo must come before the store, and a failure here leaves the value unwritten.
    if (int rc = tlOfferAttrUndo(line, breakChar, dict, key)) return rc;
    return dpDictPutValue(dict, key, value);
}

// Prepares the paragraph for editing its tab stops in place: it ends up with a local dictionary
// and its own "Tabs" array instead of the inherited one. None means no paragraph dictionary or a
// failure. The result may have no "Tabs" at all when there was nothing to inherit.
DPDict* tlOwnTabsDict(DPTLine* line) {
    DPVisObj* breakChar = nullptr;
    DPDict* para = dpTLGetParaDict(line, &breakChar);
    if (!para || !breakChar) return para;
    if (!dpStyleHasParent(para)) {
        DPDict* local = dpStyleNewLocal(para);
        if (!local) return kvnErrorOr(KVN_ERR_NO_MEMORY), nullptr;
        tlSetPropsDict(breakChar, local);
        para = local;
    }
    DPObj* own = dpDictValue(para, "Tabs");
    DPArray* inherited = dpParaGetTabs(para);
    if ((own && own->type == DP_ARRAY) || !inherited) return para;
    if (tlOfferAttrUndo(line, breakChar, para, "Tabs")) return nullptr;
    DPArray* copy = dpArrayCreate(para->doc, 0);
    if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY), nullptr;
    for (int32_t i = 0; i < dpArrayLen(inherited); i++) {
        DPObj v = *dpArrayGetObj(inherited, i);
        if (DPDict* stop = dpObjAsDict(&v)) {
            // Copying the array alone would leave both arrays pointing at the same stop
            // dictionaries, and moving a stop here would then move it in the style as well.
            if (!(v.u.dict = dpDictCopy(stop))) return kvnErrorOr(KVN_ERR_NO_MEMORY), nullptr;
            v.type = DP_DICT;
        }
        if (dpArrayAppend(copy, &v)) return nullptr;
    }
    DPObj v;
    if (dpDictPutValue(para, "Tabs", dpObjSetArray(copy, &v))) return nullptr;
    return para;
}

int dpTLSetParaAttr(DPTLine* line, const char* key, const DPObj* value) {
    DPVisObj* breakChar = nullptr;
    DPDict* para = dpTLGetParaDict(line, &breakChar);
    // A line without a paragraph dictionary gives 0 when no error is pending, so 0 does not prove
    // that something was stored.
    if (!para) return kvnErrorCode();
    return paraDictSetAttr(line, para, breakChar, key, value);
}

// Keeps three decimals: 1.23456 becomes 1235.06 after scaling and adding the half, is cut to 1235
// and returns as 1.235.
float dpTLRoundParaReal(float value) {
    return float(std::trunc(double(value) * 1000 + 0.5) / 1000);
}

int dpTLSetParaReal(DPTLine* line, const char* key, float value) {
    DPObj v;
    return dpTLSetParaAttr(line, key, dpObjSetReal(&v, dpTLRoundParaReal(value)));
}

int dpTLParaLeadingToExact(DPTLine* line) { return convertLeading(line, "Auto", "Exactly"); }

int dpTLParaLeadingToAuto(DPTLine* line) { return convertLeading(line, "Exactly", "Auto"); }

int dpTLParaSetFontFromFirstChar(DPTLine* line) {
    DPVisObj* c = dpTLGetStyleChar(dpTLGetParaStart(line), 0, nullptr);
    DPFont* font = dpTextGetFont(c);
    if (!c || !tlGetParaDict(line)) return 0;
    // These are the same defaults that dpTLGetParaSwatchColours reads for missing keys. They are
    // stored as they are when the first char is a Unicode one, whose swatches are not looked up.
    int32_t fill = 0, stroke = -1;
    if (!dpTextIsUnicode(c)) dpTextGetColourSwatches(docOf(line), c, &fill, &stroke);
    char name[100] = "";
    DPObj v;
    // The font is stored twice, by name and by pointer. Each write can fail on its own, and the
    // keys written before a failure stay.
    if (font && dpFontGetName(font, name, sizeof name) == 0 && name[0])
        if (int rc = dpTLSetParaAttr(line, "FontName", dpObjSetName(name, &v))) return rc;
    if (font)
        if (int rc = dpTLSetParaAttr(line, "Font", dpObjSetPtr(font, &v))) return rc;
    if (int rc = dpTLSetParaAttr(line, "FontSize", dpObjSetReal(&v, dpTextGetFontSize(c)))) return rc;
    if (int rc = dpTLSetParaAttr(line, "FSwatch", dpObjSetInt(fill, &v))) return rc;
    return dpTLSetParaAttr(line, "SSwatch", dpObjSetInt(stroke, &v));
}

int dpTLGetParaSwatchColours(DPTLine* line, DPColour* fill, DPColour* stroke) {
    DPDict* para = tlGetParaDict(line);
    DPDOC* doc = docOf(line);
    DPColour f{}, s{};
    int gotFill = dpDocGetSwatchColour(&f, doc, dpStyleGetIntDefault(para, "FSwatch", 0));
    int gotStroke = dpDocGetSwatchColour(&s, doc, dpStyleGetIntDefault(para, "SSwatch", -1));
    // When neither swatch gives a colour, the fill falls back to a one-component DeviceGray, so
    // the caller still receives a usable fill.
    if (!gotFill && !gotStroke) {
        f = DPColour{};
        f.space = DP_CS_DEVICE_GRAY;
        f.count = 1;
    }
    // When only the stroke was found, the caller's fill is left untouched, so it should be
    // initialised beforehand. The stroke is likewise written only when found, which the return
    // value tells.
    if (fill && (gotFill || !gotStroke)) *fill = f;
    if (stroke && gotStroke) *stroke = s;
    return gotStroke;
}

int dpTLParaSetListIndent(DPTLine* line, float x) {
    if (!line || line->count <= 0) return 0;
    dpTLMarkParaChanged(line);
    DPVisObj* breakChar = nullptr;
    DPDict* para = dpTLGetParaDict(line, &breakChar);
    // In a list only the sign of `x` counts: a positive value goes one level deeper, anything else
    // one level up. From level 2, 18 leads to 3 and -18 to 1.
    if (int32_t listType = dpStyleGetInt(para, "ListType")) {
        int32_t level = dpStyleGetInt(para, "ListLevel");
        // A level read from the file may sit at the end of the range.
        const int32_t next =
            int32_t(std::clamp<int64_t>(int64_t(level) + (x > 0 ? 1 : -1), INT16_MIN, INT16_MAX));
        // A result of 0 counts as a failure only while an error code is pending.
        if (dpTLSetListLevel(line, para, listType, int16_t(next)) == 0 && kvnErrorCode())
            return kvnErrorCode();
        // The tab stops below must move by the distance between the two levels, not by the amount
        // the caller asked for.
        x = dpDocGetListIndentStep(docOf(line), level, next);
    } else {
        if (int rc = dpTLRecordIndent(line, x)) return rc;
        // The indent cannot go below 0: 10 moved by -18 is stored as 0.
        float indent = dpStyleGetReal(para, "StartIndent") + x;
        DPObj v;
        if (int rc = paraDictSetAttr(line, para, breakChar, "StartIndent",
                                     dpObjSetReal(&v, indent > 0 ? indent : 0)))
            return rc;
    }
    dpTLShiftParaTabs(line, x);
    return 0;
}

int dpTextSetAttr(DPTLine* line, DPVisObj* chr, const char* key, const DPObj* value) {
    DPDOC* doc = docOf(line);
    if (!doc || !chr || !key || !value) return 0;
    DPDict* d = propsDict(chr);
    // A char without a dictionary gets an empty one whose "Parent" is explicitly null, so it names
    // no style to inherit from.
    if (!d) {
        d = dpDictCreate(doc);
        if (!d) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        DPObj null{};
        if (int rc = dpDictPutValue(d, "Parent", &null)) return rc;
        tlSetPropsDict(chr, d);
    }
    if (DPObj* old = dpStyleFindKey(d, key, nullptr); old && dpObjEqual(old, value)) return 0;
    // As with paragraphs, a dictionary without a parent is not written to directly; the char gets
    // a local one, so other chars using the same dictionary keep their look.
    if (!dpStyleHasParent(d)) {
        DPDict* local = dpStyleNewLocal(d);
        if (!local) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        tlSetPropsDict(chr, local);
        d = local;
    }
    if (int rc = tlOfferAttrUndo(line, chr, d, key)) return rc;
    return dpDictPutValue(d, key, value);
}

int spaceAfterStatCallback(const char*, DPObj* entry, void* user) {
    DPDict* d = dpObjAsDict(entry);
    auto* key = static_cast<const char*>(user);
    DPObj* stat = dpDictRawValue(d, "StatRecord");
    // The entry is typed as an operator, but its raw pointer really holds a buffer of statistics
    // records. Entries without one are passed over.
    if (!key || !stat || stat->type != DP_OPERATOR || !stat->u.raw) return 0;
    auto* buffer = reinterpret_cast<KVNBuff*>(stat->u.raw);
    auto* records = static_cast<const DPTLStatRecord*>(kvnBufferGetData(buffer));
    uint64_t n = records ? kvnBufferGetSize(buffer) / sizeof(DPTLStatRecord) : 0;
    const DPTLStatRecord* best = nullptr;
    // Picks the value counted most often; on a tie the earlier record wins. With 0 seen 3 times, 6
    // seen 5 times and 12 seen 5 times, the result is 6.
    for (uint64_t i = 0; i < n; i++)
        if (!best || records[i].count > best->count) best = &records[i];
    // The value is copied out now because `best` points into the buffer, which is released below.
    float value = best ? best->value : 0;
    bool found = best != nullptr;
    // The entry goes, so that no dictionary written later carries it; a
    // buffer the paragraph statistics made is theirs to free.
    if (dpParaGetStatRecord(d, 0) == buffer) {
        dpParaDropStatRecord(d);
    } else {
        kvnBufferFree(buffer);
        dpDictRemoveKey(d, "StatRecord");
    }
    // An empty buffer has been removed by now, but no value is written, so the style keeps
    // whatever it had under the key.
    if (!found) return 0;
    DPObj v;
    return dpDictPutValue(d, key, dpObjSetReal(&v, value));
}
