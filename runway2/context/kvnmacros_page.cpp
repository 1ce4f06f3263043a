// Page number, position and media macros: PAGEOID, PAGENUM, PAGECOUNT,
// PAGELABEL, the position family and MEDIACHANGE / MEDIARESET.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpd/annot/dppagelabel.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/geom/quad.h"
#include "runway2/analysis/kvnanalyse.h"
#include "runway2/analysis/kvnditem.h"
#include "runway2/context/kvnmacros.h"
#include "runway2/context/kvnmacrospriv.h"
#include "runway2/context/kvnrunway.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "runway2/pictures/kvnpic.h"

using namespace kvnmacros;

namespace {

// This serves only the sets registered with the runway itself as their data. The position and
// media sets carry a record instead and must go through its runway field.
KVNDoc* activeDoc(void* data) { return kvnRunwayGetDoc(static_cast<Runway*>(data)); }

// The page of PAGEOID and of PAGENUM without arguments.
int32_t oidPage(const KVNDoc* doc) { return doc->oidPage != 0 ? doc->oidPage : doc->currentPage; }

// The KVNPage made for the current page, or none.
KVNPage* currentPage(const KVNDoc* doc) { return kvnDocCurrentPage(doc); }

int pageOidMatch(const ichar* name, void*) { return nameIs(name, "PAGEOID"); }
int pageNumMatch(const ichar* name, void*) { return nameIs(name, "PAGENUM"); }
int pageCountMatch(const ichar* name, void*) { return nameIs(name, "PAGECOUNT"); }
int pageLabelMatch(const ichar* name, void*) { return nameIs(name, "PAGELABEL"); }

// The object identifier is read from the engine's own page, not from a KVNPage, so it works
// without one having been made. A nonzero oidPage takes precedence over the current page.
int pageOidExpand(ichar** out, ichar* end, void* data) {
    if (int rc = macroCheckPageScope(static_cast<Runway*>(data), "PAGEOID")) return rc;
    KVNDoc* doc = activeDoc(data);
    DPPage* page = dpDocGetPage(doc->engineDoc, oidPage(doc));
    if (!page) return kvnErrorOr(KVN_ERR_RANGE);
    // The buffer starts as an empty string, so putC reads terminated text even if the call below
    // writes nothing.
    char oid[21] = "";
    dpPageGetOidStr(page, oid, sizeof oid);
    dpPageFree(page);
    return putC(out, end, oid);
}

int pageNumExpand(ichar** out, ichar* end, void* data) {
    if (int rc = macroCheckPageScope(static_cast<Runway*>(data), "PAGENUM")) return rc;
    char text[16];
    // Page indexes count from zero: index 11 prints as 0012. The width is a minimum, so index
    // 12344 prints in full as 12345.
    snprintf(text, sizeof text, "%04d", int(oidPage(activeDoc(data)) + 1));
    return putC(out, end, text);
}

// The first argument is an offset from the current page, the second the least number of digits.
// Unlike the form without arguments, this one ignores oidPage. With currentPage 4, an offset of 3
// and six pages, 4 + 3 + 1 = 8 is held to 6 and prints as 0006.
int pageNumExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    if (argc > 2) return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for PAGENUM macro");
    if (int rc = macroCheckPageScope(static_cast<Runway*>(data), "PAGENUM")) return rc;
    KVNDoc* doc = activeDoc(data);
    int64_t offset = argInt(argv[0], 21);
    // More digits than any page number has only pad.
    int64_t digits = argc > 1 ? std::clamp<int64_t>(argInt(argv[1], 21), 0, 20) : 4;
    // The offset is clamped before the addition, so even an extreme argument cannot overflow the
    // 64-bit sum.
    int64_t n = std::clamp<int64_t>(offset, -int64_t(INT32_MAX), INT32_MAX) + doc->currentPage + 1;
    n = std::min<int64_t>(n, doc->pageCount);
    // The lower limit comes after the upper one, so a page count of 0 still gives page 1.
    if (n <= 0) n = 1;
    char text[32];
    // The width comes from the digits argument: page 7 prints as 07 with 2 digits and as 7 with 0.
    // The limit of 20 digits keeps the padded text within the buffer.
    snprintf(text, sizeof text, "%0*lld", int(digits), static_cast<long long>(n));
    return putC(out, end, text);
}

// Needs only document scope, so the count can also be written where no page is current.
int pageCountExpand(ichar** out, ichar* end, void* data) {
    if (int rc = macroCheckDocScope(static_cast<Runway*>(data), "PAGECOUNT")) return rc;
    char text[16];
    snprintf(text, sizeof text, "%u", unsigned(activeDoc(data)->pageCount));
    return putC(out, end, text);
}

// The label always belongs to the current page; oidPage plays no part. A page without a label
// dictionary writes nothing and succeeds. Once the page is obtained, errors are kept in rc rather
// than returned at once, so that the release at the end is reached.
int pageLabelExpand(ichar** out, ichar* end, void* data) {
    if (int rc = macroCheckPageScope(static_cast<Runway*>(data), "PAGELABEL")) return rc;
    KVNDoc* doc = activeDoc(data);
    KVNPage* page = kvnDocGetPage(doc, doc->currentPage);
    if (!page) return kvnErrorOr(KVN_ERR_RANGE);
    int32_t start = 0;
    int rc = 0;
    if (DPDict* label = dpPageGetLabelDict(kvnPageGetEnginePage(page), &start)) {
        ichar* text = dpPageLabelGetStr(label, start, page->index);
        // put moves the output pointer on, so the start is kept here to let the guard cover just
        // the label's characters and not what was written before them.
        ichar* begin = *out;
        rc = text ? put(out, end, text, istrlen(text)) : kvnErrorOr(KVN_ERR_NO_MEMORY);
        // A label is the document's text: in a file name it may not name folders.
        if (rc == 0) guardNameText(static_cast<Runway*>(data), begin, *out);
        // Reached whether or not the write succeeded; a null text is harmless to free.
        free(text);
    }
    kvnPageRelease(page);
    return rc;
}

// ---------------------------------------------------------------------------
// Position family

constexpr const char* kPosNames[] = {"HEIGHT",   "WIDTH",     "POSX",       "POSY", "PAGEPOSY",
                                     "PAGEPOSX", "PAGEWIDTH", "PAGEHEIGHT", "POSYR"};

// One set answers to all these names. The expansion takes the name to compute from the record's
// matched field, so both must be given the same record.
int posMatch(const ichar* name, void* data) {
    return matchNameOf(name, static_cast<NameAndRunway*>(data), kPosNames,
                       int(std::size(kPosNames)));
}

// Rounds half up to a whole number of twips: values past the int's range
// stop at its limits and NaN reads as 0, so no factor makes the conversion
// undefined.
int roundTwips(double value) { return clampTrunc(value + 0.5); }

// Computes a value in points from the page's boxes or the current picture, then applies "adjust",
// the factor and the unit, in that order. Arguments may come in any order; if several numbers are
// given, the last one counts.
int posExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* d = static_cast<NameAndRunway*>(data);
    const char* name = d->matched ? d->matched : "";
    KVNDoc* doc = kvnRunwayGetDoc(d->runway);
    KVNPage* page = currentPage(doc);
    // Without a made page there are no boxes to read.
    if (!doc || doc->currentPage == -1 || !page) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "%s", name);
    bool clip = false, adjust = false, cm = false, mm = false, in = false, tw = false;
    double factor = 0;
    for (int i = 0; i < argc; i++) {
        if (istrcmpc(argv[i], "clip") == 0)
            clip = true;
        else if (istrcmpc(argv[i], "adjust") == 0)
            adjust = true;
        else if (istrcmpc(argv[i], "cm") == 0)
            cm = true;
        else if (istrcmpc(argv[i], "mm") == 0)
            mm = true;
        else if (istrcmpc(argv[i], "in") == 0)
            in = true;
        else if (istrcmpc(argv[i], "tw") == 0)
            tw = true;
        else {
            // A zero is refused like text that is no number, which leaves 0 free to mean that no
            // factor was given.
            factor = argReal(argv[i], 51);
            if (factor == 0)
                return KVN_FAIL(KVN_ERR_SYNTAX, "Invalid argument: %s",
                                argText(argv[i], 51).c_str());
        }
    }
    const auto* picture = reinterpret_cast<const PicItem*>(page->currentPicture);
    // "clip" counts only when there is a current picture; otherwise the page's output area is
    // used. WIDTH and HEIGHT prefer the picture's own size, so with a picture this box decides
    // only POSX, POSY and POSYR.
    const DPRect& box = clip && picture ? picture->clipBox : page->geometry.outputArea;
    const DPRect& crop = page->geometry.cropBox;
    double value = 0;
    std::string n = name;
    // Vertical coordinates grow upwards. POSYR is the box's bottom edge as it stands, while POSY
    // is the distance down from the crop box's top: a crop top of 792 and a box top of 700 give
    // 92.
    if (n == "PAGEPOSX")
        value = crop.left;
    else if (n == "PAGEPOSY")
        value = crop.bottom;
    else if (n == "PAGEWIDTH")
        value = crop.right - crop.left;
    else if (n == "PAGEHEIGHT")
        value = crop.top - crop.bottom;
    else if (n == "HEIGHT")
        value = picture ? picture->height : box.top - box.bottom;
    else if (n == "POSX")
        value = box.left;
    else if (n == "POSYR")
        value = box.bottom;
    else if (n == "POSY")
        value = crop.top - box.top;
    else if (n == "WIDTH") {
        value = picture ? picture->width : box.right - box.left;
        // Only WIDTH looks at "adjust"; the other names accept the word and ignore it. The
        // runway's infoRow picks the galley, and a page without galley information counts as
        // having none, so the range check fails before the pointer is used.
        if (adjust) {
            int32_t galleys = page->galleyInfo ? page->galleyInfo->count : 0;
            if (d->runway->infoRow < 0 || d->runway->infoRow >= galleys)
                return KVN_FAIL(KVN_ERR_SYNTAX, "Bad usage of 'adjust' in macro");
            // Larger type than the document's base size widens the value,
            // by at most a quarter.
            float size = 0;
            if (int rc = galleyFirstLineSize(page->galleyInfo->galleys[d->runway->infoRow], &size))
                return rc;
            const float base = doc->defaultSizeStat;
            // With a base of 10, a size of 25 gives 15 / 75 = 0.2 and widens the value by a fifth;
            // a size of 40 would give 0.4 and is held to 0.25.
            if (size > base) value *= 1 + std::clamp((size - base) / 75.0, 0.0, 0.25);
        }
    }
    // Skips the 0 that means no factor, and also any factor too close to zero, which leaves the
    // value unscaled. Negative factors are applied.
    if (std::abs(factor) >= 0.0005) value *= factor;
    char text[64];
    if (cm || mm || in) {
        // An inch is 72 points, so 36 points become 1.27 cm, 12.70 mm or 0.50 in. If several units
        // are given, cm goes before mm and mm before in. With a unit present, "tw" only rounds the
        // result to a whole number.
        double converted = cm ? value / 72 * 2.54 : mm ? value / 72 * 25.4 : value / 72;
        if (tw)
            snprintf(text, sizeof text, "%d", roundTwips(converted));
        else
            snprintf(text, sizeof text, "%.2f", converted);
    } else if (tw) {
        // A point is 20 twips, so 100.5 points print as 2010. Values above 1580 points stop at
        // 31600.
        snprintf(text, sizeof text, "%d", roundTwips(std::min(value * 20, 31600.0)));
    } else {
        snprintf(text, sizeof text, "%.2f", value);
    }
    return putC(out, end, text);
}

int posExpand(ichar** out, ichar* end, void* data) {
    return posExpandArgs(out, end, 0, nullptr, data);
}

// ---------------------------------------------------------------------------
// Media family

struct MediaRecord {
    // The boxes of the page seen by the last MEDIACHANGE, against which the next one compares.
    DPRect crop;
    DPRect media;
    // While nonzero, the next MEDIACHANGE with arguments only records its page's boxes and writes
    // nothing.
    int32_t reset;
    Runway* runway;
};

// MEDIARESET takes effect here, on matching, not on expansion. A scan that matches the name
// without expanding it has therefore already set the flag.
int mediaMatch(const ichar* name, void* data) {
    auto* record = static_cast<MediaRecord*>(data);
    if (nameIs(name, "MEDIARESET")) {
        record->reset = 1;
        return 1;
    }
    return nameIs(name, "MEDIACHANGE");
}

// MEDIARESET has nothing left to do and must leave the flag set for the next MEDIACHANGE.
int mediaExpand(ichar**, ichar*, void* data) {
    if (static_cast<MediaRecord*>(data)->reset) return 0;
    return KVN_FAIL(KVN_ERR_MISSING_ARGS, "MEDIACHANGE");
}

// Writes the first argument when the crop or media box differs from the recorded one, and the
// optional second argument when both are alike.
int mediaExpandArgs(ichar** out, ichar* end, int argc, ichar** argv, void* data) {
    auto* record = static_cast<MediaRecord*>(data);
    KVNDoc* doc = kvnRunwayGetDoc(record->runway);
    if (!doc || doc->currentPage == -1)
        return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "Out of scope for MEDIACHANGE macro");
    if (argc > 2)
        return KVN_FAIL(KVN_ERR_TOO_MANY_ARGS, "Too many arguments for MEDIACHANGE macro");
    KVNPage* page = kvnDocGetPage(doc, doc->currentPage);
    if (!page) return kvnErrorOr(KVN_ERR_RANGE);
    const DPRect crop = page->geometry.cropBox;
    const DPRect media = page->geometry.mediaBox;
    // Both boxes were copied above, so the page can be released before the many returns below.
    kvnPageRelease(page);
    if (record->reset) {
        record->reset = 0;
        record->crop = crop;
        record->media = media;
        return 0;
    }
    // Room for either text is checked before the record changes, so a call that fails here leaves
    // the stored boxes as they were and can be repeated with a larger buffer.
    if (end - *out < istrlen(argv[0]) || (argc > 1 && end - *out < istrlen(argv[1])))
        return KVN_FAIL(KVN_ERR_BUFFER_TOO_SMALL, "%s", "");
    if (valuesAlike(&record->crop, &crop) && valuesAlike(&record->media, &media)) {
        return argc > 1 ? put(out, end, argv[1], istrlen(argv[1])) : 0;
    }
    // Recorded even when "*" suppresses the text, so the next comparison is with this page.
    record->crop = crop;
    record->media = media;
    if (istrcmpc(argv[0], "*") == 0) return 0;
    return put(out, end, argv[0], istrlen(argv[0]));
}

// The runway keeps no direct pointer to the record, so its set is recognised by its match
// function. Registering the media set with another matcher would make saving and restoring skip
// it.
MediaRecord* findMediaRecord(const Runway* runway) {
    if (!runway || !runway->macros) return nullptr;
    for (int i = 0; i < runway->macros->setCount; i++) {
        KVNMacroSet* set = runway->macros->sets[i];
        if (set->match == mediaMatch) return static_cast<MediaRecord*>(set->data);
    }
    return nullptr;
}

}  // namespace

int registerPageNumMacros(Runway* runway) {
    registerSet(runway, pageOidMatch, pageOidExpand, nullptr, runway, 0, 0);
    registerSet(runway, pageNumMatch, pageNumExpand, pageNumExpandArgs, runway, 0, 0);
    registerSet(runway, pageCountMatch, pageCountExpand, nullptr, runway, 0, 0);
    return registerSet(runway, pageLabelMatch, pageLabelExpand, nullptr, runway, 0, 0);
}

int registerPosMacros(Runway* runway) {
    return registerNamedSet(runway, posMatch, posExpand, posExpandArgs, "POS macro");
}

int registerMediaMacros(Runway* runway) {
    auto* record = static_cast<MediaRecord*>(kvnMalloc(sizeof(MediaRecord), "MEDIACHANGE macro"));
    if (!record) return 0;
    record->crop = DPRect{-10000.0f, -10000.0f, -10000.0f, -10000.0f};
    record->media = record->crop;
    // Makes the first MEDIACHANGE replace the placeholder boxes above before anything is compared
    // with them.
    record->reset = 1;
    record->runway = runway;
    int rc = registerSet(runway, mediaMatch, mediaExpand, mediaExpandArgs, record, 0, 1);
    // A failed registration leaves the record with this function, which must free it.
    if (rc) free(record);
    return rc;
}

// Takes a snapshot of what expanding macros can change: the media record, the counter and the
// document's link state. Each part has its own flag, which stays 0 when the part does not exist.
KVNMediaState kvnMediaMacrosSave(const Runway* runway) {
    KVNMediaState state{};
    if (MediaRecord* record = findMediaRecord(runway)) {
        // The state holds the boxes as plain arrays, so their size and field order must keep
        // matching DPRect.
        memcpy(state.crop, &record->crop, sizeof state.crop);
        memcpy(state.media, &record->media, sizeof state.media);
        state.reset = record->reset;
        state.found = 1;
    }
    if (const int32_t* counter = counterMacroValue(runway)) {
        state.counter = *counter;
        state.counterFound = 1;
    }
    if (const KVNDoc* doc = kvnRunwayGetDoc(runway)) {
        state.hasDoc = 1;
        state.pendingDestPage = doc->pendingDestPage;
        state.pendingDestNumber = doc->pendingDestNumber;
        state.currentTargetPage = doc->currentTargetPage;
        state.currentTargetNumber = doc->currentTargetNumber;
        state.currentLinkText = doc->currentLinkText;
    }
    return state;
}

// Puts back each part that was saved and still exists, and leaves the others untouched.
void kvnMediaMacrosRestore(Runway* runway, const KVNMediaState& state) {
    if (KVNDoc* doc = kvnRunwayGetDoc(runway); doc && state.hasDoc) {
        doc->pendingDestPage = state.pendingDestPage;
        doc->pendingDestNumber = state.pendingDestNumber;
        doc->currentTargetPage = state.currentTargetPage;
        doc->currentTargetNumber = state.currentTargetNumber;
        doc->currentLinkText = state.currentLinkText;
    }
    if (int32_t* counter = counterMacroValue(runway); counter && state.counterFound)
        *counter = state.counter;
    MediaRecord* record = findMediaRecord(runway);
    // This return ends the function when there is no media record, so anything independent of it
    // has to be restored above.
    if (!record || !state.found) return;
    memcpy(&record->crop, state.crop, sizeof state.crop);
    memcpy(&record->media, state.media, sizeof state.media);
    // MEDIACHANGE clears this flag as it expands; without restoring it, a repeated expansion would
    // compare boxes where the first one only recorded them.
    record->reset = state.reset;
}
