// The PDF/A conversion of a whole document, run by the writer before a save
// in PDF/A mode: pages, the form, the name trees, the output intent and the
// file identifier.
#include "dpd/write/dppdfa.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "dpd/annot/dpinteractiveform.h"
#include "dpd/content/colour/dpcolour.h"
#include "dpd/content/image/dppicinfo.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dpoc.h"
#include "dpd/file/dpsecurity.h"
#include "dpd/file/dpxref.h"
#include "dpd/font/dpfontpdfa.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"

namespace {

// The annotation kinds PDF/A-1 allows; any other leaves its page.
bool keptSubtype(DPObj* subtype) {
    if (!subtype || subtype->type != DP_NAME || !subtype->u.name) return false;
    static const char* const kKept[] = {
        "Text",     "Link",      "FreeText", "Line", "Square", "Circle", "Highlight",   "Underline",
        "Squiggly", "StrikeOut", "Stamp",    "Ink",  "Popup",  "Widget", "PrinterMark", "TrapNet"};
    for (const char* kind : kKept)
        if (strcmp(subtype->u.name->text, kind) == 0) return true;
    return false;
}

// True when the widget (or an ancestor through Parent) names a page that
// resolves.
bool widgetHasPage(DPDOC* doc, DPDict* widget) {
    DPObjId ref = dpWidgetGetPageRef(widget);
    DPObj* page = ref ? dpDocGetObj(doc, ref) : nullptr;
    kvnErrorTolerate("a page reference that does not resolve");
    return page && page->type == DP_DICT;
}

// The page's annotations: kinds PDF/A forbids and entries that are no
// annotation leave Annots, every other is made fit. A widget listed on the
// page without a page of its own is given this one: it is evidently here,
// and dropping it would drop its field's value.
int convertAnnots(DPDOC* doc, DPPage* page) {
    DPObj* value = dpDictValue(page->pageDict, "Annots");
    kvnErrorTolerate("a page without annotations");
    DPArray* annots = value && value->type == DP_ARRAY ? value->u.array : nullptr;
    for (int32_t i = 0; annots && i < dpArrayLen(annots);) {
        DPDict* annot = dpObjAsDict(dpDocResolve(doc, dpArrayGetObj(annots, i)));
        kvnErrorTolerate("an annotation that does not resolve leaves the page");
        DPObj* subtype = annot ? dpDictValue(annot, "Subtype") : nullptr;
        if (!annot || !keptSubtype(subtype)) {
            if (int rc = dpArrayDelete(annots, i)) return rc;
            continue;
        }
        if (dpObjIsName(subtype, "Widget") && !widgetHasPage(doc, annot))
            if (int rc = dpDictPutRef(annot, "P", dpDictGetId(page->pageDict))) return rc;
        if (int rc = dpAnnotMakePDFACompatible(doc, annot)) return kvnErrorOr(rc);
        i++;
    }
    return 0;
}

// The page's graphics states made opaque once everything drawn through a
// transparent one became a picture: PDF/A-1 forbids soft masks, alpha
// other than 1 and blend modes other than Normal in them even unused.
int makeStatesOpaque(DPDOC* doc, DPDict* resources) {
    DPDict* states = resources ? dpObjAsDict(dpDocDictValue(doc, resources, "ExtGState")) : nullptr;
    for (int32_t i = 0; states && i < dpDictCount(states); i++) {
        DPDict* g = dpObjAsDict(dpDocResolve(doc, dpDictEntryValue(dpDictEntryAt(states, i))));
        if (!g) continue;
        DPObj* mask = dpDocDictValue(doc, g, "SMask");
        if (mask && !dpObjIsName(mask, "None"))
            if (int rc = dpDictPutNameStr(g, "SMask", "None")) return rc;
        for (const char* key : {"CA", "ca"}) {
            DPObj* alpha = dpDocDictValue(doc, g, key);
            const bool one = !alpha || (alpha->type == DP_INT && alpha->u.i == 1) ||
                             (alpha->type == DP_REAL && alpha->u.r == 1.0f);
            if (!one)
                if (int rc = dpDictPutReal(g, key, 1.0f)) return rc;
        }
        DPObj* blend = dpDocDictValue(doc, g, "BM");
        if (blend && !dpObjIsName(blend, "Normal") && !dpObjIsName(blend, "Compatible"))
            if (int rc = dpDictPutNameStr(g, "BM", "Normal")) return rc;
    }
    return 0;
}

// Colour-space and shading resources once the colours were converted and
// the shadings drawn became pictures. A space that depends on DeviceCMYK is
// forbidden without a CMYK output intent even unused, so it leaves the
// resource dictionaries of regenerated content unless something still drawn
// names it; so does a shading in such a space or in none (one whose space
// is null cannot be drawn). A colour-space entry that resolves to nothing is
// dropped, as a lookup of it finds no space either. Removal waits for the
// last page: resource dictionaries may be shared between pages and forms.
struct SpaceTidy {
    // Names still looked up by some content, by category.
    std::set<std::string> named[2];
    // The category dictionaries of regenerated content, by category.
    std::vector<DPDict*> dicts[2];
};

enum TidyCategory { kSpaces = 0, kShadings = 1 };
constexpr const char* kTidyCategories[] = {"ColorSpace", "Shading"};

// Resource nesting deeper than this is no colour space a file can draw.
constexpr int kSpaceDepth = 8;

bool dependsOnCMYK(DPDOC* doc, DPObj* space, int depth) {
    space = dpDocResolve(doc, space);
    if (!space || depth > kSpaceDepth) return false;
    if (space->type == DP_NAME)
        return dpObjIsName(space, "DeviceCMYK") || dpObjIsName(space, "CMYK");
    if (space->type != DP_ARRAY || dpArrayLen(space->u.array) < 2) return false;
    DPArray* a = space->u.array;
    DPObj* family = dpDocResolve(doc, dpArrayGetObj(a, 0));
    // The space whose colours the family's values end in.
    int32_t at = dpObjIsName(family, "Separation") || dpObjIsName(family, "DeviceN") ? 2
                 : dpObjIsName(family, "Indexed") || dpObjIsName(family, "Pattern") ||
                         dpObjIsName(family, "I")
                     ? 1
                     : -1;
    return at >= 0 && at < dpArrayLen(a) && dependsOnCMYK(doc, dpArrayGetObj(a, at), depth + 1);
}

bool isNothing(DPObj* v) { return !v || v->type == DP_NULL; }

// True when the entry of the category may leave once nothing names it.
bool forbiddenEntry(DPDOC* doc, int category, DPObj* v) {
    if (category == kSpaces) return dependsOnCMYK(doc, v, 0);
    DPDict* shading = dpObjDictOrStreamDict(v);
    if (!shading) return false;
    DPObj* space = dpDocDictValue(doc, shading, "ColorSpace");
    return isNothing(space) || dependsOnCMYK(doc, space, 0);
}

DPDict* categoryDict(DPDOC* doc, DPDict* resources, int category) {
    return resources ? dpObjAsDict(dpDocDictValue(doc, resources, kTidyCategories[category]))
                     : nullptr;
}

void keepAllNames(DPDOC* doc, DPDict* resources, int category, SpaceTidy& tidy) {
    DPDict* dict = categoryDict(doc, resources, category);
    for (int32_t i = 0; dict && i < dpDictCount(dict); i++)
        tidy.named[category].insert(dpDictEntryKey(dpDictEntryAt(dict, i)));
}

void noteColour(const DPColour* c, SpaceTidy& tidy) {
    for (int depth = 0; c && depth <= kSpaceDepth; c = c->base, depth++)
        if (c->csName) tidy.named[kSpaces].insert(c->csName->text);
}

// Streams drawing with resources of their own that the conversion does not
// write again (pattern cells, Type 3 glyphs, forms): every name they may use
// stays.
void keepNamesOfInnerStreams(DPDOC* doc, DPDict* resources, SpaceTidy& tidy) {
    for (const char* kind : {"Pattern", "Font", "XObject"}) {
        DPDict* dict = resources ? dpObjAsDict(dpDocDictValue(doc, resources, kind)) : nullptr;
        for (int32_t i = 0; dict && i < dpDictCount(dict); i++) {
            DPDict* e =
                dpObjDictOrStreamDict(dpDocResolve(doc, dpDictEntryValue(dpDictEntryAt(dict, i))));
            DPDict* inner = e ? dpObjAsDict(dpDocDictValue(doc, e, "Resources")) : nullptr;
            for (int category : {kSpaces, kShadings}) keepAllNames(doc, inner, category, tidy);
        }
    }
    kvnErrorTolerate("resources that do not resolve name nothing");
}

// The resources of content about to be written: looked at for entries that
// resolve to nothing, and for every entry when the content is not written
// from the converted list.
void noteResources(DPDOC* doc, DPDict* resources, bool rewritten, SpaceTidy& tidy) {
    keepNamesOfInnerStreams(doc, resources, tidy);
    for (int category : {kSpaces, kShadings}) {
        tidy.dicts[category].push_back(categoryDict(doc, resources, category));
        if (!rewritten) keepAllNames(doc, resources, category, tidy);
    }
}

// What the converted page still names, and the dictionaries it writes anew.
void noteSpacesOfPage(DPPage* page, SpaceTidy& tidy) {
    DPDOC* doc = page->doc;
    const bool rewritten =
        page->contentEdited && !dpPageIsIncomplete(page) && !dpPageHasMissingContent(page);
    noteResources(doc, page->resources, rewritten, tidy);
    if (!rewritten) return;
    for (DPVisObj* o = dpPageGetVisListHead(page); o; o = dpVisObjWalkNext(o)) {
        switch (o->kind) {
        case DP_VIS_TEXT: {
            DPTextObj* text = dpVisObjAsText(o);
            noteColour(text->fill, tidy);
            noteColour(text->stroke, tidy);
            break;
        }
        case DP_VIS_PATH:
            noteColour(&dpVisObjAsPath(o)->fill, tidy);
            noteColour(&dpVisObjAsPath(o)->stroke, tidy);
            break;
        case DP_VIS_IMAGE: {
            DPPicInfo* info = static_cast<DPImageObj*>(o)->info;
            if (info) noteColour(&info->stencilColour, tidy);
            if (info && info->data) noteColour(&info->data->colour, tidy);
            break;
        }
        case DP_VIS_INLINE_IMAGE:
            // An inline image may name a space in its own dictionary.
            keepAllNames(doc, page->resources, kSpaces, tidy);
            break;
        default:
            if (dpVisObjIsFormGroup(o)) {
                auto* group = static_cast<DPFormGroupObj*>(o);
                DPDict* dict = group->form ? group->form->dict : nullptr;
                DPDict* inner =
                    dict ? dpObjAsDict(dpDocDictValue(doc, dict, "Resources")) : nullptr;
                kvnErrorTolerate("a form without resources draws with the page's");
                noteResources(doc, inner, group->changed, tidy);
            } else if (dpVisObjIsGroup(o) && dpVisObjAsGroup(o)->groupKind == DP_GROUP_SHADE) {
                // A shading still drawn keeps every shading the page has.
                keepAllNames(doc, page->resources, kShadings, tidy);
            }
            break;
        }
    }
}

void removeConvertedSpaces(DPDOC* doc, SpaceTidy& tidy) {
    for (int category : {kSpaces, kShadings}) {
        std::set<DPDict*> done;
        for (DPDict* dict : tidy.dicts[category]) {
            if (!dict || !done.insert(dict).second) continue;
            std::vector<std::string> gone;
            for (int32_t i = 0; i < dpDictCount(dict); i++) {
                DPDictEntry* e = dpDictEntryAt(dict, i);
                DPObj* v = dpDocResolve(doc, dpDictEntryValue(e));
                const char* key = dpDictEntryKey(e);
                if ((category == kSpaces && isNothing(v)) ||
                    (forbiddenEntry(doc, category, v) && !tidy.named[category].count(key)))
                    gone.emplace_back(key);
            }
            for (const std::string& key : gone) dpDictRemoveKey(dict, key.c_str());
        }
    }
    kvnErrorTolerate("an entry that does not resolve is dropped");
}

int convertPage(DPDOC* doc, int32_t n, SzRenderCallback render, SzInlineImageCallback inlineImage,
                void* user, SpaceTidy& tidy) {
    DPPage* page = dpDocGetPage(doc, n);
    if (!page)
        return kvnErrorCode()
                   ? kvnErrorCode()
                   : KVN_FAIL(KVN_ERR_PDFA, "Cannot convert to PDF/A: page %d does not load",
                              int(n + 1));
    KVN_ON_EXIT { dpPageFree(page); };
    // Parsing is no edit: a page nothing changes is freed and written as
    // it was read.
    int status = 0;
    const int32_t edits = page->editCount;
    DPVisObj* first = dpPageGetFirstVisual(page, &status);
    page->editCount = edits;
    kvnErrorTolerate("a page without content has nothing to convert");
    if (int rc = convertAnnots(doc, page)) return rc;
    if (page->resources) dpDictRemoveKey(page->resources, "Properties");
    dpDictRemoveKey(page->pageDict, "Group");
    dpDictRemoveKey(page->pageDict, "AA");
    // A thumbnail is optional and is checked like any image: one in a
    // broken or forbidden colour space would spoil the file.
    dpDictRemoveKey(page->pageDict, "Thumb");
    if (int rc = makeVisListPDFACompatible(page, first, render, inlineImage, user))
        return kvnErrorOr(rc);
    // A picture that stands for transparent objects leaves their images and
    // forms, with the soft masks PDF/A forbids, in Resources unless they go.
    if (page->editCount != edits) dpPageRemoveRedundantResources(page->resources, page);
    if (int rc = makeStatesOpaque(doc, page->resources)) return rc;
    noteSpacesOfPage(page, tidy);
    // Regenerated content writes every number within PDF/A's limits.
    if (page->textOutOfRange) dpPageSetModified(page);
    return 0;
}

int addOutputIntent(DPDOC* doc, DPDict* catalogue) {
    DPDict* intent = dpDictCreate(doc);
    if (!intent) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    int rc = dpDictPutString(intent, "Info", "sRGB IEC61966-2.1");
    if (!rc) rc = dpDictPutString(intent, "OutputCondition", "");
    if (!rc) rc = dpDictPutString(intent, "OutputConditionIdentifier", "Custom");
    if (!rc) rc = dpDictPutString(intent, "RegistryName", "http://www.color.org");
    if (!rc) rc = dpDictPutNameStr(intent, "S", "GTS_PDFA1");
    if (!rc) rc = dpDictPutNameStr(intent, "Type", "OutputIntent");
    if (rc) return rc;
    if (int made = addOutputProfileStream(doc, intent)) return made;
    DPArray* intents = dpArrayCreate(doc, 1);
    if (!intents) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    intents->count = 0;
    DPObj v{};
    v.type = DP_DICT;
    v.u.dict = intent;
    if (int added = dpArrayAppend(intents, &v)) return added;
    DPObjId id = 0;
    if (!dpDocAddObj(doc, dpObjSetArray(intents, &v), &id)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return dpDictPutRef(catalogue, "OutputIntents", id);
}

bool isOne(DPObj* v) {
    return !v || (v->type == DP_INT && v->u.i == 1) || (v->type == DP_REAL && v->u.r == 1.0f);
}

// Resource dictionaries nest through forms, patterns and Type 3 fonts; a
// file cannot nest them deeper than this and be drawn.
constexpr int kResourceDepth = 32;

const char* transparencyIn(DPDOC* doc, DPDict* resources, std::vector<DPDict*>& seen, int depth) {
    if (!resources || depth > kResourceDepth) return nullptr;
    for (DPDict* d : seen)
        if (d == resources) return nullptr;
    seen.push_back(resources);
    DPDict* states = dpObjAsDict(dpDocDictValue(doc, resources, "ExtGState"));
    for (int32_t i = 0; states && i < dpDictCount(states); i++) {
        DPDict* g = dpObjAsDict(dpDocResolve(doc, dpDictEntryValue(dpDictEntryAt(states, i))));
        if (!g) continue;
        DPObj* mask = dpDocDictValue(doc, g, "SMask");
        DPObj* blend = dpDocDictValue(doc, g, "BM");
        if ((mask && !dpObjIsName(mask, "None")) || !isOne(dpDocDictValue(doc, g, "CA")) ||
            !isOne(dpDocDictValue(doc, g, "ca")) ||
            (blend && !dpObjIsName(blend, "Normal") && !dpObjIsName(blend, "Compatible")))
            return "a transparent graphics state";
    }
    DPDict* xobjects = dpObjAsDict(dpDocDictValue(doc, resources, "XObject"));
    for (int32_t i = 0; xobjects && i < dpDictCount(xobjects); i++) {
        DPDict* x =
            dpObjDictOrStreamDict(dpDocResolve(doc, dpDictEntryValue(dpDictEntryAt(xobjects, i))));
        if (!x) continue;
        DPObj* mask = dpDocDictValue(doc, x, "SMask");
        if (mask && !dpObjIsName(mask, "None")) return "an image with a soft mask";
        DPDict* group = dpObjAsDict(dpDocDictValue(doc, x, "Group"));
        if (group && dpObjIsName(dpDocDictValue(doc, group, "S"), "Transparency"))
            return "a transparency group";
        DPDict* inner = dpObjAsDict(dpDocDictValue(doc, x, "Resources"));
        if (const char* found = transparencyIn(doc, inner, seen, depth + 1)) return found;
    }
    for (const char* kind : {"Pattern", "Font"}) {
        DPDict* dict = dpObjAsDict(dpDocDictValue(doc, resources, kind));
        for (int32_t i = 0; dict && i < dpDictCount(dict); i++) {
            DPDict* e =
                dpObjDictOrStreamDict(dpDocResolve(doc, dpDictEntryValue(dpDictEntryAt(dict, i))));
            DPDict* inner = e ? dpObjAsDict(dpDocDictValue(doc, e, "Resources")) : nullptr;
            if (const char* found = transparencyIn(doc, inner, seen, depth + 1)) return found;
        }
    }
    return nullptr;
}

}  // namespace

const char* dpResourcesUseTransparency(DPDOC* doc, DPDict* resources) {
    std::vector<DPDict*> seen;
    return transparencyIn(doc, resources, seen, 0);
}

int dpDocRefuseTransparentResources(DPDOC* doc) {
    if (!doc) return 0;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPDict* page = dpObjAsDict(dpDocGetObj(doc, doc->pageObjIds[i]));
        DPDict* resources = page ? dpObjAsDict(dpDictValue(page, "Resources")) : nullptr;
        if (const char* found = dpResourcesUseTransparency(doc, resources))
            return KVN_FAIL(KVN_ERR_PDFA,
                            "Cannot convert to PDF/A: page %d keeps %s that it could not flatten",
                            int(i + 1), found);
    }
    kvnErrorTolerate("pages that do not resolve were converted before");
    return 0;
}

int addOutputProfileStream(DPDOC* doc, DPDict* intent) {
    if (!doc || !intent)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "arguments missing for addOutputProfileStream");
    char source[KVN_PATH_SIZE];
    snprintf(source, sizeof source, "%s/outputintent.txt", dpGetBuiltInFontsDir());
    if (kvnFileSize(source) <= 0)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS,
                        "output intent file missing addOutputProfileStream()");
    char path[KVN_PATH_SIZE];
    if (kvnTempFile(path))
        return KVN_FAIL(KVN_ERR_OPEN_FAILED, "dpFormCreateContentStream: %s", strerror(errno));
    if (int rc = dpDocAddTempFile(doc, path)) return rc;
    if (int rc = kvnFileCopy(source, path, nullptr)) return kvnErrorOr(rc);
    DPStream* profile = _compressFile(doc, path, sizeof path, nullptr, "addOutputProfileStream");
    if (!profile || !profile->dict) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    // The compressed file may have a new name: it goes with the document too.
    if (int rc = dpDocAddTempFile(doc, path)) return rc;
    DPArray* range = dpArrayCreate(doc, 6);
    if (!range) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    range->count = 0;
    DPObj v;
    for (int i = 0; i < 6; i++)
        if (int rc = dpArrayAppend(range, dpObjSetReal(&v, float(i % 2)))) return rc;
    if (int rc = dpDictPutValue(profile->dict, "Range", dpObjSetArray(range, &v))) return rc;
    if (int rc = dpDictPutInt(profile->dict, "N", 3)) return rc;
    return dpDictPutRef(intent, "DestOutputProfile", dpDictGetId(profile->dict));
}

int dpDocConvertToPDFA(DPDOC* doc, SzRenderCallback render, SzInlineImageCallback inlineImage,
                       void* user) {
    if (!doc) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "arguments missing for dpDocConvertToPDFA");
    int revision = 0;
    if (dpDocGetEncryption(doc, &revision))
        return KVN_FAIL(
            KVN_ERR_TYPE_CHECK,
            "This document is Encrypted, please remove the encryption before saving as PDF/A");
    KVNProgress* progress = dpGetProgress();
    KVN_ON_EXIT { dpDocFreePDFAFontList(doc); };
    SpaceTidy tidy;
    for (int32_t n = 0; n < doc->pageCount; n++) {
        kvnErrorClear();  // each page starts clean
        kvnProgressMessage(progress, 1, "Converting page %d to PDF/A", int(n + 1));
        if (int rc = convertPage(doc, n, render, inlineImage, user, tidy)) return rc;
    }
    removeConvertedSpaces(doc, tidy);
    DPDict* catalogue = dpDocGetCatalog(doc);
    if (!catalogue) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    if (DPDict* form = dpDictValueDict(catalogue, "AcroForm")) {
        DPObj* fields = dpDictValue(form, "Fields");
        if (fields && fields->type == DP_ARRAY)
            if (int rc = dpAnnotKidsMakePDFACompatible(doc, fields->u.array)) return kvnErrorOr(rc);
    }
    kvnErrorTolerate("a document without a form");
    if (DPDict* names = dpDictValueDict(catalogue, "Names")) {
        dpDictRemoveKey(names, "JavaScript");
        dpDictRemoveKey(names, "EmbeddedFiles");
    }
    kvnProgressMessage(progress, 1, "%s", "");
    dpDocFreePDFAFontList(doc);
    kvnProgressMessage(progress, 1, "%s", "Adding PDF/A colour profile");
    kvnErrorClear();  // the intent is built afresh
    if (int rc = addOutputIntent(doc, catalogue)) return kvnErrorOr(rc);
    kvnProgressMessage(progress, 1, "%s", "");
    if (int rc = dpDocEnsureFileId(doc)) return rc;
    return dpDocRemoveOCProperties(doc);
}
