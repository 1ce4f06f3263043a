// Placing a page as a form and joining Contents arrays.
#include "dpd/edit/dppageplace.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/colour/dpopacity.h"
#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/edit/dpimport.h"
#include "dpd/edit/dppageplacepriv.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagebox.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dpresdict.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpobjtext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/utils_num.h"

namespace {

using namespace pageplace;

constexpr char kFormPrefix[] = "VanduForm";
constexpr uint32_t kReadPiece = 65536;
constexpr float kTolerance = 0.0005f;
// Names are formatted with room for the longest key a PDF name may hold
// after escaping (255 bytes, three each).
constexpr size_t kNameSize = 766;

const char* real(float v) { return kvnFormatReal(v); }

// The closed rectangle path through (left, bottom), (left, top), (right,
// top), (right, bottom) and back.
std::string rectanglePath(const DPRect& r) {
    std::string s;
    const float xs[] = {r.left, r.left, r.right, r.right, r.left};
    const float ys[] = {r.bottom, r.top, r.top, r.bottom, r.bottom};
    for (int i = 0; i < 5; i++) {
        s += real(xs[i]);
        s += ' ';
        s += real(ys[i]);
        s += i == 0 ? " m\n" : " l\n";
    }
    return s + "h\n";
}

// A new temporary file of the document (deleted with it), open for writing.
FILE* documentTempFile(DPDOC* doc, char* path, const char* what) {
    if (kvnTempFile(path) != 0) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "%s: %s", what, strerror(errno));
        return nullptr;
    }
    if (dpDocAddTempFile(doc, path)) return nullptr;
    FILE* f = fopen(path, "wb");
    if (!f) KVN_ERROR(KVN_ERR_OPEN_FAILED, "%s: %s", what, strerror(errno));
    return f;
}

// The file closed and compressed into a new indirect stream of the
// document; the compressed file is listed as the document's too.
DPStream* streamFromFile(DPDOC* doc, FILE* f, char* path, const char* tag) {
    bool flushed = fflush(f) == 0 && !ferror(f);
    if (fclose(f) != 0 || !flushed) {
        KVN_ERROR(KVN_ERR_WRITE_FAILED, "%s: %s", tag, strerror(errno));
        return nullptr;
    }
    DPStream* s = _compressFile(doc, path, KVN_PATH_SIZE, nullptr, tag);
    if (dpDocAddTempFile(doc, path)) return nullptr;
    if (!s) kvnErrorOr(KVN_ERR_WRITE_FAILED);
    return s;
}

// A new indirect stream holding the text. The wrapping streams are a few
// bytes each and made once per placed page: they are compressed in memory
// rather than through a temporary file apiece.
DPStream* streamOfText(DPDOC* doc, const std::string& text) {
    return dpStreamLoadFromBytes(doc, text.data(), text.size(), nullptr);
}

DPObj refTo(DPStream* s) {
    DPObj v;
    dpObjSetRef(dpStreamGetId(s), &v);
    return v;
}

// The highest number N of the keys "VanduFormN" of the dictionary.
int32_t highestFormNumber(DPDict* xobjects) {
    int32_t highest = 0;
    for (int32_t i = 0, n = dpDictCount(xobjects); i < n; i++) {
        const char* key = dpDictEntryKey(dpDictEntryAt(xobjects, i));
        if (!key || !strstr(key, kFormPrefix) || strlen(key) < sizeof kFormPrefix - 1) continue;
        long number = strtol(key + sizeof kFormPrefix - 1, nullptr, 10);
        if (number > highest && number < INT32_MAX) highest = int32_t(number);
    }
    return highest;
}

// The category dictionary of the resources, made and stored when missing.
DPDict* categoryOf(DPDOC* doc, DPDict* resources, const char* category) {
    if (DPDict* d = dpDictValueDict(resources, category)) return d;
    DPDict* d = dpDictCreate(doc);
    if (!d || dpDictPutDict(resources, category, d)) return nullptr;
    return d;
}

// The target page's Resources (inherited ones included), a new one stored
// in its dictionary when it has none.
DPDict* targetResources(DPPage* page) {
    DPDict* resources = dpObjAsDict(dpPageGetInheritedAttr(page, "Resources"));
    if (resources) return resources;
    resources = dpDictCreate(page->doc);
    if (!resources || dpDictPutDict(page->pageDict, "Resources", resources)) return nullptr;
    page->resources = resources;
    return resources;
}

// The content of the imported source page as one stream: none with 0 in
// *status for a page without Contents.
DPStream* sourceContent(DPDOC* doc, DPPage* source, int* status) {
    *status = 0;
    DPObj* contents = dpDocResolve(doc, dpDictRawValue(source->pageDict, "Contents"));
    if (!contents || contents->type == DP_NULL) return nullptr;
    if (contents->type == DP_STREAM) return contents->u.stream;
    if (contents->type == DP_ARRAY) {
        int32_t n = dpArrayLen(contents->u.array);
        if (n == 1) {
            DPObj* only = dpDocResolve(doc, dpArrayGetObj(contents->u.array, 0));
            if (only && only->type == DP_STREAM) return only->u.stream;
            *status = KVN_FAIL(KVN_ERR_SYNTAX, "Contents array must contain streams");
            return nullptr;
        }
        if (n == 0) return nullptr;
        std::vector<DPObj> values(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; i++) values[size_t(i)] = *dpArrayGetObj(contents->u.array, i);
        DPStream* joined = placePageCombineContentsArray(n, values.data(), doc, doc);
        if (!joined) *status = kvnErrorOr(KVN_ERR_SYNTAX);
        return joined;
    }
    *status = KVN_FAIL(KVN_ERR_TYPE_CHECK, "Contents is neither a stream nor an array");
    return nullptr;
}

// The clockwise quarter turn of a w x h box about its centre, landing with
// its lower-left corner at the origin.
DPMatrix quarterTurn(int32_t angle, float w, float h) {
    DPMatrix toCentre{1, 0, 0, 1, -w / 2, -h / 2}, turn{1, 0, 0, 1, 0, 0}, back{1, 0, 0, 1, 0, 0};
    if (angle == 90) {
        turn = DPMatrix{0, -1, 1, 0, 0, 0};
        back.e = h / 2, back.f = w / 2;
    } else if (angle == 180) {
        turn = DPMatrix{-1, 0, 0, -1, 0, 0};
        back.e = w / 2, back.f = h / 2;
    } else if (angle == 270) {
        turn = DPMatrix{0, 1, -1, 0, 0, 0};
        back.e = h / 2, back.f = w / 2;
    } else {
        return DPMatrix{1, 0, 0, 1, 0, 0};
    }
    DPMatrix m;
    dpMatrixConcat(&m, &toCentre, &turn);
    dpMatrixConcat(&m, &m, &back);
    return m;
}

// The imported source page, kept by the target document until it is freed.
DPPage* importSource(DPPlaceInfo* r, bool* ownRecord) {
    *ownRecord = false;
    if (r->sourcePath) return dpDocImportPageFromFile(r->target, r->sourcePath, r->sourcePage, 0);
    if (!r->sourceDoc) return nullptr;
    // The caller keeps its document: the record is ours to free.
    *ownRecord = true;
    return dpDocImportPage(r->target, r->sourceDoc, r->sourcePage, 0, 0);
}

}  // namespace

DPStream* placePageCombineContentsArray(int32_t count, DPObj* values, DPDOC* target,
                                        DPDOC* source) {
    if (!target || !values || count < 0) {
        KVN_ERROR(KVN_ERR_INVALID_ARG, "placePageCombineContentsArray: no contents");
        return nullptr;
    }
    if (!source) source = target;
    const char* what = "placePageCombineContentsArray";
    char path[KVN_PATH_SIZE];
    FILE* f = documentTempFile(target, path, what);
    if (!f) return nullptr;
    std::vector<char> piece(kReadPiece);
    for (int32_t i = 0; i < count; i++) {
        DPObj* v = dpDocResolve(source, &values[i]);
        if (!v || v->type != DP_STREAM || !v->u.stream) {
            fclose(f);
            KVN_ERROR(KVN_ERR_SYNTAX, "Contents array must contain streams");
            return nullptr;
        }
        DPStream* s = v->u.stream;
        const int before = kvnErrorCode();
        if (dpStreamReset(s)) {
            fclose(f);
            kvnErrorOr(KVN_ERR_READ_FAILED);
            return nullptr;
        }
        // A stream that ends early on a decoding fault would leave the
        // drawing short: the join fails instead.
        int64_t got;
        while ((got = dpStreamRead(s, piece.data(), kReadPiece)) > 0)
            if (fwrite(piece.data(), 1, size_t(got), f) != size_t(got)) break;
        const bool readFault = kvnErrorCode() != before;
        dpStreamReleaseFeeds(s);
        if (readFault || ferror(f) || fputc('\n', f) == EOF) {
            fclose(f);
            if (!readFault) KVN_ERROR(KVN_ERR_WRITE_FAILED, "%s: %s", what, strerror(errno));
            return nullptr;
        }
    }
    return streamFromFile(target, f, path, what);
}

int plagePageCreateContentsStream(DPPlaceInfo* r, DPPage* target, const char* name,
                                  const DPMatrix* m) {
    if (!r || !target || !name || !m) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No form to draw");
    DPDOC* doc = target->doc;
    std::string closing = "Q\n";
    const DPRect& c = r->clip;
    const bool clipped = !(c.top == c.bottom && c.left == c.right);
    if (clipped) closing += "q\n" + rectanglePath(normalised(c)) + "W*\nn\n";
    closing += "q\n";
    const float six[] = {m->a, m->b, m->c, m->d, m->e, m->f};
    for (int i = 0; i < 6; i++) closing += std::string(real(six[i])) + (i < 5 ? " " : " cm");
    if (std::fabs(r->opacity - 1) >= kTolerance && std::fabs(r->opacity) >= kTolerance) {
        DPDict* gs = dpPageCreateOpacityExtGState(target, 0, r->opacity);
        DPDict* resources = gs ? targetResources(target) : nullptr;
        if (!resources) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        DPObj v;
        dpObjSetRef(dpDictGetId(gs), &v);
        DPName* gsName = dpResDictAddTmpResDefault(resources, doc, &v, "ExtGState", doc->arena);
        if (!gsName) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        if (int rc = dpResDictTmpResFlush(resources)) return rc;
        char formatted[kNameSize];
        closing += std::string("\n") +
                   szFormatName(dpNameGetStr(gsName), formatted, sizeof formatted) + " gs";
    }
    char formatted[kNameSize];
    closing +=
        std::string("\nq\n") + szFormatName(name, formatted, sizeof formatted) + " Do\nQ\nQ\n";
    if (r->border) {
        const DPRect& a = r->placedArea;
        closing +=
            std::string("q\n0 G\n") + real(r->borderWidth) + " w\n" + rectanglePath(a) + "S\nQ\n";
    }
    if (clipped) closing += "Q\n";

    // The new Contents, element by element, before anything is stored.
    DPObj* old = dpDocResolve(doc, dpDictRawValue(target->pageDict, "Contents"));
    std::vector<DPObj> middle;
    if (old && old->type == DP_STREAM && old->u.stream) {
        if (dpStreamGetLength(old->u.stream) > 0) {
            if (int rc = dpStreamMakeIndirect(doc, old->u.stream)) return rc;
            middle.push_back(refTo(old->u.stream));
        }
    } else if (old && old->type == DP_ARRAY) {
        for (int32_t i = 0, n = dpArrayLen(old->u.array); i < n; i++) {
            DPObj* e = dpArrayGetObj(old->u.array, i);
            DPObj* v = dpDocResolve(doc, e);
            if (!v || v->type != DP_STREAM || !v->u.stream)
                return KVN_FAIL(KVN_ERR_SYNTAX, "Contents array must contain streams");
            if (int rc = dpStreamMakeIndirect(doc, v->u.stream)) return rc;
            middle.push_back(refTo(v->u.stream));
        }
    }
    DPStream* opening = streamOfText(doc, "q\n");
    if (!opening) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    DPStream* closer = streamOfText(doc, closing);
    if (!closer) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    DPArray* contents = dpArrayCreate(doc, 0);
    if (!contents) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj first = refTo(opening), last = refTo(closer);
    if (dpArrayAppend(contents, &first)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (const DPObj& v : middle)
        if (dpArrayAppend(contents, &v)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (dpArrayAppend(contents, &last)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj value;
    dpObjSetArray(contents, &value);
    return dpDictPutValue(target->pageDict, "Contents", &value);
}

int placePageAsForm(DPPlaceInfo* r, DPPage* target, DPPage* source, DPStream* content,
                    const DPMatrix* matrix) {
    if (!r || !target || !source || !content || !matrix)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "Nothing to place as a form");
    DPDOC* doc = target->doc;
    DPDict* form = dpStreamGetDict(content);
    if (!form) return KVN_FAIL(KVN_ERR_INVALID_ARG, "A content stream without dictionary");
    // The box and resources as the page was loaded: inherited values too.
    const DPRect box = normalised(source->cropBox);
    DPArray* bbox = dpArrayCreate(doc, 0);
    DPArray* identity = bbox ? dpArrayCreate(doc, 0) : nullptr;
    if (!identity) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    const float corners[] = {box.left, box.bottom, box.right, box.top};
    const float unit[] = {1, 0, 0, 1, 0, 0};
    for (float v : corners) {
        DPObj o;
        if (dpArrayAppend(bbox, dpObjSetReal(&o, v))) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    for (float v : unit) {
        DPObj o;
        if (dpArrayAppend(identity, dpObjSetReal(&o, v))) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    DPObj bboxValue, matrixValue;
    dpObjSetArray(bbox, &bboxValue);
    dpObjSetArray(identity, &matrixValue);
    if (dpDictPutNameStr(form, "Type", "XObject") || dpDictPutNameStr(form, "Subtype", "Form") ||
        (r->header && dpDictPutNameStr(form, "VanduHeader", "HeaderMain")) ||
        dpDictPutValue(form, "BBox", &bboxValue) || dpDictPutValue(form, "Matrix", &matrixValue))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj* sourceResources = dpPageGetInheritedAttr(source, "Resources");
    if (sourceResources && dpObjAsDict(sourceResources) &&
        dpDictPutValue(form, "Resources", sourceResources))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = dpStreamMakeIndirect(doc, content)) return rc;

    DPDict* resources = targetResources(target);
    DPDict* xobjects = resources ? categoryOf(doc, resources, "XObject") : nullptr;
    if (!xobjects) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    std::string name;
    if (r->formName && *r->formName) {
        name = r->formName;
    } else {
        int32_t highest = highestFormNumber(xobjects);
        name = std::string(kFormPrefix) + std::to_string(highest + 1);
    }
    DPObj ref = refTo(content);
    if (dpDictPutValue(xobjects, name.c_str(), &ref)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = plagePageCreateContentsStream(r, target, name.c_str(), matrix)) return rc;
    target->hasPlacedForms = 1;
    return 0;
}

int placePageImport(DPPlaceInfo* r) {
    if (!r || !r->target) return KVN_FAIL(KVN_ERR_INVALID_ARG, "No target to place on");
    DPDOC* doc = r->target;
    DPPage* target = dpDocGetPage(doc, r->targetPage);
    if (!target) return kvnErrorOr(KVN_ERR_RANGE);
    KVN_ON_EXIT { dpPageFree(target); };
    bool ownRecord = false;
    DPPage* source = importSource(r, &ownRecord);
    if (!source) {
        const char* what = r->sourcePath ? r->sourcePath : r->sourceDoc ? r->sourceDoc->path : "";
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "Cannot open %s", what);
    }
    KVN_ON_EXIT {
        if (ownRecord) dpPageFree(source);
    };
    if (r->targetRect) *r->targetRect = normalised(*r->targetRect);
    DPRect box = chosenBox(source, r->boxChoice);
    r->placedArea = box;

    DPMatrix sourceMatrix;
    dpPageGetDefaultMatrix(source, &sourceMatrix);
    if (!isIdentity(sourceMatrix)) box = transformed(sourceMatrix, box);
    if (r->rotation == 90 || r->rotation == 180 || r->rotation == 270) {
        DPMatrix turn = quarterTurn(r->rotation, box.right - box.left, box.top - box.bottom);
        box = transformed(turn, box);
        dpMatrixConcat(&sourceMatrix, &sourceMatrix, &turn);
    }
    DPMatrix targetMatrix, inverse{1, 0, 0, 1, 0, 0};
    dpPageGetDefaultMatrix(target, &targetMatrix);
    if (!isIdentity(targetMatrix)) {
        if (int rc = calcInverseMatrix(&inverse, &targetMatrix)) return rc;
        box = transformed(inverse, box);
    }
    float fit[6];
    if (int rc = dpPageComputeFitMatrix(fit, source, r->targetRect, &box, r->fitType, r)) return rc;
    const DPMatrix placement{fit[0], fit[1], fit[2], fit[3], fit[4], fit[5]};
    DPMatrix finalMatrix;
    dpMatrixConcat(&finalMatrix, &sourceMatrix, &inverse);
    dpMatrixConcat(&finalMatrix, &finalMatrix, &placement);
    r->placedArea = transformed(placement, box);

    int status = 0;
    DPStream* content = sourceContent(doc, source, &status);
    if (status) return status;
    if (!content) return 0;  // a page without content places nothing
    const bool held = target->hasPlacedForms;
    if (int rc = placePageAsForm(r, target, source, content, &finalMatrix)) return rc;
    // Only the page dictionary changed (its Contents wrapped, a form named):
    // the save writes it as it is, with no need to parse the page and make
    // its content again from the display list. The page stays loaded, held
    // once by the document, so that its placed-form mark is kept.
    if (!held) dpPageRetain(target);
    dpDocSetModified(doc);
    return 0;
}
