// Images, inline images and forms of a content stream being written: each
// a self-contained q ... Q block with its own matrix; changed forms get new
// streams written from their children.
#include "dpd/write/dppagewrite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/visual/dpform.h"
#include "dpd/content/dpgstate.h"
#include "dpd/content/image/dpimage.h"
#include "dpd/content/dppagestream.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/visual/dpvisxform.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dpresdict.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpmatrix.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobjtext.h"
#include "dpd/text/dptlredact.h"
#include "dpd/write/dppagewritepriv.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/utils_num.h"

namespace {

// Gives null for a missing name instead of passing it on to dpNameGetStr.
const char* nameText(const DPName* name) { return name ? dpNameGetStr(name) : nullptr; }

// Makes the value that stands for a stream in a resource lookup. A stream whose dictionary has an
// object id becomes a reference to that id; one without (id 0) is given directly as a stream
// value.
DPObj streamObj(DPStream* stream) {
    DPObj v{};
    DPObjId id = stream && stream->dict ? dpDictGetId(stream->dict) : 0;
    if (id) {
        v.type = DP_REF;
        v.u.id = id;
    } else {
        v.type = DP_STREAM;
        v.u.stream = stream;
    }
    return v;
}

// The XObject name of the stream in the stream's resources.
DPName* xobjectName(DPPage* page, DPStream* stream, DPName* own) {
    if (!stream) return nullptr;
    // The address of a local is passed on, so the value is good only for the duration of this
    // call. The form writer treats a null result as an error.
    DPObj v = streamObj(stream);
    return dpPageStreamResourceName(page, "XObject", nullptr, own, &v);
}

// Writes ri only when the object has an intent and it is not the one the state already holds; an
// object without one leaves the current intent in force. The comparison is between name pointers,
// not texts. Both callers run this before their own q, so the intent outlives the block's Q and
// the written state stays true to the stream.
void writeIntent(DPVGState* ws, DPVisObj* obj, FILE* out) {
    if (obj->intent && obj->intent != ws->renderingIntent) {
        ws->renderingIntent = obj->intent;
        char buf[SZ_NAME_SIZE];
        fprintf(out, "\n%s ri", szFormatName(nameText(obj->intent), buf, sizeof buf));
    }
}

// The colour-space operand of an inline image; none with the error
// recorded when it has none that can be named.
bool writeInlineSpace(DPPage* page, const DPColour* c, FILE* out) {
    char buf[SZ_NAME_SIZE];
    // The three device spaces need no resource and are written by name at once, before any lookup.
    switch (c->space) {
    case DP_CS_DEVICE_GRAY:
    case DP_CS_DEVICE_RGB:
    case DP_CS_DEVICE_CMYK:
        fprintf(out, " /CS %s", szFormatName(dpColourSpaceKindStr(c->space), buf, sizeof buf));
        return true;
    default: break;
    }
    DPName* name = nullptr;
    // Any other space is looked up by its array, which may give it a name in the Resources of the
    // stream being written.
    if (c->csArray) {
        DPObj v{};
        v.type = DP_ARRAY;
        v.u.array = c->csArray;
        name = dpPageStreamResourceName(page, "ColorSpace", nullptr, nullptr, &v);
    }
    if (name) {
        fprintf(out, " /CS %s", szFormatName(nameText(name), buf, sizeof buf));
        return true;
    }
    // Reached when there is no array or it got no name. The calibrated spaces then fall back to
    // the short device names that inline images allow, with the same number of components; any
    // other space is an error.
    switch (c->space) {
    case DP_CS_CAL_GRAY: fputs(" /CS /G", out); return true;
    case DP_CS_CAL_RGB: fputs(" /CS /RGB", out); return true;
    case DP_CS_CAL_CMYK: fputs(" /CS /CMYK", out); return true;
    default: break;
    }
    KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "no resource name for image colour space");
    return false;
}

// Writes BI, the dictionary, ID, the samples and EI. The dictionary has no filter entry, so the
// bytes after ID are read as raw samples and their number must follow from width, height,
// components and bits alone.
int writeInline(DPPage* page, DPImageObj* img, FILE* out) {
    DPPicInfo* info = img->info;
    DPImageData* data = info ? info->data : nullptr;
    if (!data) return KVN_FAIL(KVN_ERR_INVALID_IMAGE, "inline image without data");
    // The decoded depth and component count win over the declared ones, because the samples
    // written below are those held in memory. Both are raised to at least 1, and a stencil mask
    // has one component and no colour space.
    int bits = data->decodedBits ? data->decodedBits : data->bitsPerComponent;
    if (bits <= 0) bits = 1;
    int comps = data->imageMask ? 1 : data->decodedComps ? data->decodedComps : data->colour.count;
    if (comps <= 0) comps = 1;
    fprintf(out, "\nBI /BPC %d /H %d /W %d", bits, int(info->height), int(info->width));
    if (data->imageMask) {
        fputs(" /IM true", out);
    } else if (!writeInlineSpace(page, &data->colour, out)) {
        return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    }
    // Decode ranges the loader has not already applied to the samples.
    if (data->decode.present) {
        int n = data->imageMask ? 1 : comps;
        // d holds 30 numbers, a lower and an upper end for each of at most 15 components.
        if (n > 15) n = 15;
        float d[30];
        bool plain = true;
        for (int c = 0; c < n; c++) {
            d[2 * c] = data->decode.values[2 * c];
            d[2 * c + 1] = data->decode.values[2 * c + 1];
            bool inverted = (bits == 1 && c == 0 && d[1] == 0) || (bits == 8 && d[2 * c + 1] == 0);
            // A range with 0 as its upper end is put back to 0 1. For a 1-bit grey image, 1 0
            // becomes 0 1, which is the default, so no /D is written; a range such as 0.2 0.8 is
            // kept and written.
            if (inverted) d[2 * c] = 0, d[2 * c + 1] = 1;
            // The default upper end is the highest index for an indexed space, 15 at 4 bits, and 1
            // for other spaces. /D is written only if some component differs from its default.
            float top = data->colour.space == DP_CS_INDEXED ? float((1 << bits) - 1) : 1.0f;
            if (d[2 * c] != 0 || d[2 * c + 1] != top) plain = false;
        }
        if (!plain) {
            fputs(" /D [", out);
            for (int i = 0; i < 2 * n; i++) fprintf(out, "%s%s", i ? " " : "", kvnFormatReal(d[i]));
            fputs("]", out);
        }
    }
    // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes, 10 pixels of
    // three 8-bit components take 30. The sum is done in 64 bits so that large dimensions do not
    // overflow an int.
    int64_t rowBytes = (int64_t(info->width) * comps * bits + 7) / 8;
    int64_t size = rowBytes * int64_t(info->height);
    if (size < 0 || size > DP_IMAGE_MAX_BYTES)
        return KVN_FAIL(KVN_ERR_RANGE, "inline image of %lld bytes", (long long)size);
    fputs("\nID ", out);
    // Never more than the computed size is written, even if the block in memory is longer; with no
    // data at all, the whole size is filled with zeros.
    int64_t have = data->data ? std::min<int64_t>(data->dataLength, size) : 0;
    if (have > 0) fwrite(data->data, 1, size_t(have), out);
    // Data short of the declared size are padded, so that EI is found where
    // a reader looks for it.
    for (int64_t i = have; i < size; i++) fputc(0, out);
    fputs(" EI", out);
    return 0;
}

// Writes one image, or one inline image, as a block of its own. What comes before the q stays in
// force for later objects and is remembered in the state; what comes after it is undone by the Q.
int writeOneImage(DPPage* page, DPVisObj* obj, FILE* out, DPVGState* ws) {
    auto* img = static_cast<DPImageObj*>(obj);
    // With textClipFlag set, neither the intent nor the prologue is written, and the block is
    // drawn under whatever the stream already holds.
    if (!ws->textClipFlag) {
        writeIntent(ws, obj, out);
        DPMatrix* m = dpVisObjGetMatrix(obj);
        DPGStatePrologue g{out, page, obj, ws, nullptr, 1, ws->levelFlag, 0, *m};
        // The form dictionary is not a parameter here, so it is taken from the page's open writer.
        // New names of the prologue then go to the same Resources as those of the rest of the
        // stream; null means the page's.
        if (DPStreamWriter* w = dpPageStreamWriter(page)) g.formDict = w->formDict;
        if (int rc = dpPageStreamWriteGState(&g)) return rc;
    }
    // Kept for the end of the block, because a stencil mask may change the fill colour inside it.
    DPColour fill = ws->fillColour;
    fputs("\nq", out);
    // The marked-content pair lies wholly inside q ... Q, so its EMC below has to come before the
    // Q.
    if (obj->locked) fprintf(out, "\n/%s BMC\n", "VanduLock");
    if (obj->ocDict) dpPageStreamSyncMarkedContent(page, obj, out);
    DPImageData* data = img->info ? img->info->data : nullptr;
    bool mask = data && data->imageMask;
    if (mask) {
        const DPColour* c = &img->info->stencilColour;
        // A stencil mask is painted with the current fill colour. Without a stencil colour of its
        // own, it takes the one in the image data.
        if (c->space == DP_CS_NONE) c = &data->colour;
        // An inline mask gets its colour written even when it equals the state's; an XObject mask
        // only when it differs.
        if (dpColourIsDifferent(c, &ws->fillColour) || obj->kind == DP_VIS_INLINE_IMAGE) {
            ws->fillColour = *c;
            if (int rc = dpPageStreamWriteFillColour(out, page, c, nullptr)) return rc;
        }
    }
    dpStreamWriteMatrix(out, dpVisObjGetMatrix(obj), nullptr);
    if (img->xobject) {
        DPName* name = xobjectName(page, img->xobject, img->resName);
        char buf[SZ_NAME_SIZE];
        if (name) fprintf(out, "\n%s Do", szFormatName(nameText(name), buf, sizeof buf));
    } else if (int rc = writeInline(page, img, out)) {
        return rc;
    }
    if (obj->locked) fputs("\nEMC\n", out);
    fputs("\nQ", out);
    // The Q has put the reader's fill colour back, so the state must go back too. Otherwise a
    // following object in the mask's colour would be taken as already set and be painted in the
    // older one.
    ws->fillColour = fill;
    return 0;
}

DPDict* formResources(DPDict* formDict) { return dpDictValueDict(formDict, "Resources"); }

// An object (nested forms aside: each has a space of its own) paints its fill
// or stroke with a pattern.
bool paintsWithPattern(DPVisObj* first, int depth) {
    // Bounds the recursion; groups nested deeper than 64 levels count as having no pattern.
    if (depth > 64) return false;
    for (DPVisObj* o = first; o; o = o->next) {
        // A suppressed leaf is skipped, but a suppressed group is still searched, since its
        // children carry flags of their own.
        if (o->suppressed && !dpVisObjIsGroup(o)) continue;
        if (DPPathObj* p = dpVisObjAsPath(o)) {
            if (p->fill.space == DP_CS_PATTERN || p->stroke.space == DP_CS_PATTERN) return true;
        } else if (dpVisObjIsGroup(o) && !dpVisObjIsFormGroup(o)) {
            if (paintsWithPattern(static_cast<DPGroupObj*>(o)->firstChild, depth + 1)) return true;
        }
    }
    return false;
}

// The dictionary's Matrix; the identity when it has none or a bad one.
DPMatrix dictMatrix(DPDict* dict) {
    DPMatrix m;
    dpMatrixIdentity(&m);
    DPObj* a = dpDictValue(dict, "Matrix");
    if (!a || a->type != DP_ARRAY || dpArrayLen(a->u.array) != 6) return m;
    float v[6];
    for (int i = 0; i < 6; i++) {
        DPObj* e = dpArrayGetObj(a->u.array, i);
        // One entry that is not a number discards the whole matrix; m is still the identity here,
        // so no half-read matrix gets out.
        if (!e || (e->type != DP_INT && e->type != DP_REAL)) return m;
        v[i] = e->type == DP_INT ? float(e->u.i) : e->u.r;
    }
    return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

// Puts the numbers into the dictionary under the key as a new array of reals. 0 or the error code;
// the entry is set last, so a failed append leaves the dictionary as it was.
int putNumbers(DPDOC* doc, DPDict* dict, const char* key, const float* v, int count) {
    DPArray* array = dpArrayCreate(doc, 0);
    if (!array) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (int i = 0; i < count; i++) {
        DPObj o;
        if (int rc = dpArrayAppend(array, dpObjSetReal(&o, v[i]))) return rc;
    }
    DPObj o;
    return dpDictPutValue(dict, key, dpObjSetArray(array, &o));
}

}  // namespace

int dpImageRunWriteToStream(DPPage* page, DPVisObj* image, FILE* out, DPVGState* ws, void*) {
    if (!page || !image || !out || !ws)
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpImageRunWriteToStream");
    int guard = 0;
    // The limit ends the walk should the chain loop back on itself. The cast in the step is valid
    // because the body has already left the loop for an object that is not an image.
    for (DPVisObj* o = image; o && guard < 100000;
         o = static_cast<DPImageObj*>(o)->linked, guard++) {
        if (o->kind != DP_VIS_IMAGE && o->kind != DP_VIS_INLINE_IMAGE) break;
        if (int rc = writeOneImage(page, o, out, ws)) return rc;
    }
    return 0;
}

int dpImageWriteToStream(DPPage* page, DPVisObj* group, FILE* out, DPVGState* ws, int withMatrix,
                         void*) {
    if (!page || !group || !out || !ws || !dpVisObjIsFormGroup(group))
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpImageWriteToStream");
    auto* f = static_cast<DPFormGroupObj*>(group);
    writeIntent(ws, group, out);
    DPGStatePrologue g{out, page, group, ws, nullptr, 1, ws->levelFlag, 0, f->formMatrix};
    if (DPStreamWriter* w = dpPageStreamWriter(page)) g.formDict = w->formDict;
    if (int rc = dpPageStreamWriteGState(&g)) return rc;
    // The name is settled before the q is written, so a form that gets none fails without leaving
    // this block's q open.
    DPName* name = xobjectName(page, f->form, f->resName);
    if (!name) return KVN_FAIL(KVN_ERR_NO_SUCH_OBJECT, "no resource name for form xobject");
    fputs("\nq", out);
    if (withMatrix) {
        dpStreamWriteMatrix(out, &f->formMatrix, nullptr);
    } else {
        fputs("\n1 0 0 1 0 0 cm", out);
    }
    if (group->ocDict) dpPageStreamSyncMarkedContent(page, group, out);
    char buf[SZ_NAME_SIZE];
    fprintf(out, "\n%s Do", szFormatName(nameText(name), buf, sizeof buf));
    fputs("\nQ", out);
    return 0;
}

namespace {

// The in-memory mark (a hidden entry, never saved) of a form stream
// regenerated in page space.
const char* kPageSpaceKey = "DrawnInPageSpace";

}  // namespace

bool dpFormDrawsInPageSpace(DPVisObj* group) {
    if (!dpVisObjIsFormGroup(group)) return false;
    auto* f = static_cast<DPFormGroupObj*>(group);
    // Only a value of operator type counts as the mark, so an entry of the same name but another
    // type is not taken for it.
    DPObj* mark = f->form ? dpDictRawValue(f->form->dict, kPageSpaceKey) : nullptr;
    return mark && mark->type == DP_OPERATOR;
}

bool dpFormKeepsOwnSpace(DPVisObj* group, DPMatrix* space) {
    if (!dpVisObjIsFormGroup(group)) return false;
    auto* f = static_cast<DPFormGroupObj*>(group);
    // A pattern's matrix is relative to the initial space of the content stream that uses it.
    // Moving a form's content to page space would therefore shift or scale its patterns, so only
    // forms that paint with one keep their space.
    if (!f->form || !f->form->dict || !paintsWithPattern(f->firstChild, 0)) return false;
    DPMatrix m = dictMatrix(f->form->dict), product, inverse;
    // The product combines the form's Matrix with the matrix it is drawn under, and so leads from
    // form space to page space. If it is the identity the two spaces coincide and there is nothing
    // to keep. On every false return, `space` is left untouched.
    dpMatrixConcat(&product, &m, &f->formMatrix);
    // A space that cannot be undone leaves the form in page space.
    if (dpMatrixIsIdentity(&product) || calcInverseMatrix(&inverse, &product) != 0) return false;
    if (space) *space = product;
    return true;
}

namespace {

// The form's own stream written again from the group's objects in the
// form's own space (its Matrix and BBox kept): a form that held redacted
// text, which every page drawing it now draws redacted, must not keep the
// words in the stream the file still saves. A space that cannot be undone
// leaves the stream empty rather than holding them.
int rewriteRedactedForm(DPPage* page, DPFormGroupObj* f) {
    DPDOC* doc = page->doc;
    DPDict* dict = f->form->dict;
    DPMatrix m = dictMatrix(dict), space, back;
    dpMatrixConcat(&space, &m, &f->formMatrix);
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (calcInverseMatrix(&back, &space) == 0) {
        // The children are in page space; the inverse, written as the stream's cm, brings them
        // back into form space.
        if (int rc = dpPageStreamWriteToMemory(page, f->firstChild, nullptr, dict, &back, &bytes,
                                               &length))
            return rc;
    }
    KVNOwned<uint8_t, free> written(bytes);
    // Has to follow the writing, since that is when temporary resource names are handed out.
    if (DPDict* res = formResources(dict))
        if (int rc = dpResDictTmpResFlush(res)) return rc;
    static const uint8_t kNothing = '\n';
    // With no bytes written, a single newline replaces the old content. The data go into the
    // existing stream, not a new one, so whatever else refers to it gets the new content too.
    if (!dpStreamLoadFromBytes(doc, bytes ? bytes : &kNothing, bytes ? length : 1, f->form))
        return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    return 0;
}

}  // namespace

// Builds a new stream for the group from its children, in page space or, for pattern forms, in the
// form's own, and then makes the group draw it. Apart from the redacted case the old stream is
// left alone, as other groups may share it. A group without a form stream is left as it is, with 0
// returned.
int dpFormModifyStream(DPPage* page, DPVisObj* group) {
    if (!page || !dpVisObjIsFormGroup(group))
        return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpFormModifyStream");
    auto* f = static_cast<DPFormGroupObj*>(group);
    if (!f->form || !f->form->dict) return 0;
    DPDOC* doc = page->doc;
    DPDict* old = f->form->dict;
    const bool redacted = f->changed == DP_FORM_REDACTED;
    // The new stream's dictionary starts as a copy of the old one, so that
    // its Resources (and what is named in them while writing) carry over.
    DPDict* dict = dpDictCreate(doc);
    if (!dict) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (int32_t i = 0; i < dpDictCount(old); i++) {
        DPDictEntry* e = dpDictEntryAt(old, i);
        const char* key = dpDictEntryKey(e);
        // The new data are Flate of their own: the old filter's parameters
        // would misread them.
        if (!strcmp(key, "Filter") || !strcmp(key, "Length") || !strcmp(key, "DecodeParms") ||
            !strcmp(key, "DL") || !strcmp(key, "F") || !strcmp(key, "FFilter") ||
            !strcmp(key, "FDecodeParms"))
            continue;
        if (int rc = dpDictPutValue(dict, key, dpDictEntryValue(e))) return rc;
    }
    DPMatrix space, back;
    // `back` leads from page space to form space. For a form without Matrix drawn under 1 0 0 1 10
    // 20, it is 1 0 0 1 -10 -20, so a point at 110 220 on the page is written to land at 100 200
    // in the form.
    bool ownSpace = dpFormKeepsOwnSpace(group, &space) && calcInverseMatrix(&back, &space) == 0;
    uint8_t* bytes = nullptr;
    size_t length = 0;
    int rc = dpPageStreamWriteToMemory(page, f->firstChild, nullptr, dict,
                                       ownSpace ? &back : nullptr, &bytes, &length);
    // Frees the block on every way out, so it must stay alive until the bytes have been loaded
    // into the stream below.
    KVNOwned<uint8_t, free> written(bytes);
    if (rc) return rc;
    if (DPDict* res = formResources(dict))
        if ((rc = dpResDictTmpResFlush(res))) return rc;
    DPStream* fresh = dpStreamCreate(doc, doc->arena);
    if (!fresh) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    fresh->dict = dict;
    DPStream* s = dpStreamLoadFromBytes(doc, bytes, length, fresh);
    if (!s) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    const DPRect& b = group->bbox;
    // The box may have its sides swapped; BBox is written lower left first.
    float corners[4] = {std::min(b.left, b.right), std::min(b.bottom, b.top),
                        std::max(b.left, b.right), std::max(b.bottom, b.top)};
    if (ownSpace) {
        // The group's box (page space) taken back into the form's space.
        float xs[4], ys[4];
        // Bit 0 of i picks left or right, bit 1 bottom or top. All four corners are needed,
        // because under a rotation or skew any of them can become an extreme. The results go to xs
        // and ys first, so corners is not overwritten while it is still read.
        for (int i = 0; i < 4; i++)
            dpMatrixTransformXY(&xs[i], &ys[i], &back, corners[i & 1 ? 2 : 0],
                                corners[i & 2 ? 3 : 1]);
        corners[0] = *std::min_element(xs, xs + 4);
        corners[1] = *std::min_element(ys, ys + 4);
        corners[2] = *std::max_element(xs, xs + 4);
        corners[3] = *std::max_element(ys, ys + 4);
    }
    if ((rc = putNumbers(doc, dict, "BBox", corners, 4))) return rc;
    if (ownSpace) {
        // Written out afresh rather than left as copied: a missing or bad Matrix becomes the
        // identity, the value that `space` was worked out with.
        const DPMatrix m = dictMatrix(old);
        const float v[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
        rc = putNumbers(doc, dict, "Matrix", v, 6);
    } else {
        DPArray* matrix = dpArrayCreate(doc, 0);
        if (!matrix) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        const int identity[6] = {1, 0, 0, 1, 0, 0};
        for (int v : identity) {
            DPObj o;
            if ((rc = dpArrayAppend(matrix, dpObjSetInt(v, &o)))) return rc;
        }
        DPObj mo, mark{};
        // The content is already in page space, so Matrix becomes the identity and the mark lets
        // dpFormDrawsInPageSpace recognise the stream.
        mark.type = DP_OPERATOR;
        rc = dpDictPutValue(dict, "Matrix", dpObjSetArray(matrix, &mo));
        if (!rc) rc = dpDictPutValue(dict, kPageSpaceKey, &mark);
    }
    if (rc) return rc;
    if (redacted)
        if ((rc = rewriteRedactedForm(page, f))) return rc;
    // The group now draws the new stream; the old name stays where it is
    // (the save's clean-up drops names nothing draws).
    f->form = s;
    f->resName = nullptr;
    f->changed = 0;
    return 0;
}

// Fills an existing stream with the objects from `first` to the end of its list, in page space
// with no extra matrix. 0 or the error code.
int dpFormCreateContentStream(DPPage* page, DPVisObj* first, DPStream* stream) {
    if (!page || !stream) return KVN_FAIL(KVN_ERR_INVALID_ARG, "dpFormCreateContentStream");
    // Refused before anything is written, so the stream keeps its content when the display list
    // does not hold the whole page.
    if (const char* why = dpPageStreamKeepReason(page))
        return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "page %d cannot be written from its objects: %s",
                        int(page->pageNum + 1), why);
    DPDict* dict = stream->dict;
    // A form's own stream names its resources itself; a stream that is to
    // be a page's Contents names them in the page's.
    DPDict* formDict = dict && (dpDictValue(dict, "Resources") ||
                                dpObjIsName(dpDictValue(dict, "Subtype"), "Form"))
                           ? dict
                           : nullptr;
    uint8_t* bytes = nullptr;
    size_t length = 0;
    int rc = dpPageStreamWriteToMemory(page, first, nullptr, formDict, nullptr, &bytes, &length);
    KVNOwned<uint8_t, free> written(bytes);
    if (rc) return rc;
    // The temporary names used in the new bytes are flushed into the form's Resources before the
    // stream takes those bytes.
    if (DPDict* res = formResources(formDict))
        if ((rc = dpResDictTmpResFlush(res))) return rc;
    return dpStreamLoadFromBytes(page->doc, bytes, length, stream)
               ? 0
               : kvnErrorOr(KVN_ERR_WRITE_FAILED);
}
