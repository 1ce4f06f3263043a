// The PDF/A font pass over text objects: fonts whose program came from disk
// replaced by embedded ones with the text re-encoded, and embedded programs
// made to agree with their dictionaries.
#include "dpd/font/dpfontpdfa.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "dpd/content/dppaint.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/content/colour/dppattern.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/filter/dpstream.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontpdfapriv.h"
#include "dpd/font/dpfontsubset.h"
#include "dpd/font/dptype0.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dpfreetype.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/program/dptype1cid.h"
#include "dpd/font/system/dpfontlisting.h"
#include "dpd/font/system/dpfontload.h"
#include "dpd/font/system/dpinstalled.h"
#include "dpd/font/system/dpmappable.h"
#include "dpd/font/system/dpsysfont.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dpresdict.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dptext.h"
#include "dpd/text/dptextcluster.h"
#include "dpd/text/dptextmarks.h"
#include "dpd/text/dptlchar.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"

namespace {

constexpr const char* kNoReplacement = "unable to unembed font for PDF/A conversion";

// The note of the document pass in progress (none outside it).
struct NoteSink {
    DPPDFAFontNote note = nullptr;
    void* user = nullptr;
};
NoteSink& noteSink() {
    static NoteSink sink;
    return sink;
}

std::string fontName(DPFont* font) {
    char name[256] = "";
    dpFontGetName(font, name, sizeof name);
    return name;
}

void note(DPFont* font, const std::string& change) {
    NoteSink& s = noteSink();
    if (s.note) s.note(fontName(font).c_str(), change.c_str(), s.user);
}

// A marker the writer never writes: an entry of the operator kind.
int putMarker(DPDict* dict, const char* key) {
    DPObj marker{};
    marker.type = DP_OPERATOR;
    marker.u.i = 1;
    return dpDictPutValue(dict, key, &marker);
}

bool hasMarker(DPDict* dict, const char* key) {
    DPObj* v = dict ? dpDictRawValue(dict, key) : nullptr;
    return v && v->type == DP_OPERATOR;
}

DPDict* descriptorOf(DPDOC* doc, DPDict* dict) {
    return dict ? dpObjAsDict(dpDocDictValue(doc, dict, "FontDescriptor")) : nullptr;
}

// The built-in fonts directory's OpenType files of one document, listed on
// first use.
struct TwinList {
    int32_t serial;
    DPFontList* list;
    int32_t count;
};
std::vector<TwinList>& twinLists() {
    static std::vector<TwinList> lists;
    return lists;
}

TwinList* twinList(DPDOC* doc) {
    auto& lists = twinLists();
    for (TwinList& t : lists)
        if (t.serial == doc->serial) return &t;
    KVNOwned<KVNBuff, kvnBufferFree> files(kvnBufferCreateX());
    if (!files) return nullptr;
    int found = kvnListFiles(files.get(), dpGetBuiltInFontsDir(), "*.otf*", 0);
    TwinList made{doc->serial, found > 0 ? dpFontListCreate(found) : nullptr, 0};
    if (found > 0 && !made.list) return nullptr;
    const char* p = static_cast<const char*>(kvnBufferGetData(files.get()));
    const char* end = p + kvnBufferGetLength(files.get());
    for (; found > 0 && p < end; p += strlen(p) + 1) {
        char *name = nullptr, *family = nullptr, *sub = nullptr;
        int32_t glyphs = 0;
        int cff = 0, symbolic = 0;
        if (dpFontFileReadInfo(p, &name, &family, &sub, &glyphs, &cff, &symbolic, 0)) {
            kvnErrorTolerate("a built-in file that cannot be read is no twin");
            free(name);
            free(family);
            free(sub);
            continue;
        }
        int rc = dpFontListAddEntry(made.list, name ? name : "", p, family, sub, made.count, 0,
                                    symbolic);
        free(name);
        if (rc) {
            dpFontListDestroy(made.list, found);
            return nullptr;
        }
        made.list[made.count++].glyphCount = glyphs;
    }
    lists.push_back(made);
    return &lists.back();
}

// The raw font of a text's font; a substitute standing in for a program the
// file holds (one that does not load) is that program's failure.
RawFontStruct* loadProgram(DPDOC* doc, DPFont* font) {
    RawFontStruct* raw = dpFontLoadRawFont(font, dpGetBuiltInFontsDir());
    if (!raw) {
        kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        return nullptr;
    }
    if (raw->systemSubstitute && dpFontDictIsEmbedded(doc, font->dict)) {
        KVN_ERROR(KVN_ERR_UNEXPECTED_FORMAT, "The font program of %s does not load",
                  fontName(font).c_str());
        return nullptr;
    }
    return raw;
}

bool isEditControlFont(DPDOC* doc, DPFont* font) {
    if (dpFontIsUnicode(font)) return true;
    return dpObjIsName(dpDocDictValue(doc, font->dict, "BaseFont"), "EditControl");
}

// The installed face whose file the substitute was read from, else the
// default font: the installed Helvetica, else Arial. Installed faces only
// (the document's own font of that name need not be embedded; it may be
// this very font), as Type 0 fonts that show any character they hold.
DPFont* installedReplacement(DPDOC* doc, DPFont* font) {
    // A face that loads as the font itself or without a program is no
    // replacement: the next one is tried.
    auto usable = [&](DPFont* made) {
        return made && made != font && dpFontDictIsEmbedded(doc, made->dict) ? made : nullptr;
    };
    DPFont* made = nullptr;
    if (font->programFilePath)
        made = usable(dpSystemFontLoadExact(nullptr, 0, doc, font->programFilePath, font->rawFont));
    for (const char* name : {"Helvetica", "Arial"})
        if (!made) made = usable(dpSystemFontLoadByName(nullptr, 0, doc, name, 0, 0));
    return made;
}

// Step 7: the text's characters as codes of the new font.
int reencode(DPPage* page, DPTextObj* text, DPFont* made) {
    CharString* chars = dpTextGetUnicodeCharString(text);
    if (!chars && text->chars && text->chars->count) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { free(chars); };
    uint64_t kept = 0;
    for (uint64_t i = 0; chars && i < chars->count; i++) {
        CharStringEntry e = chars->chars[i];
        const uint16_t u = e.code;
        if (u == DP_TEXT_SYNTHETIC_SPACE) {
            e.code = e.code2 = DP_TEXT_SYNTHETIC_SPACE;
        } else {
            int32_t code = dpTLFontCodeForChar(made, u);
            if (code < 0 && u < 0x20) continue;  // a control character the font cannot show
            if (code < 0)
                return KVN_FAIL(DP_ERR_UNEMBED_FONT, "%s: %s cannot show U+%04X", kNoReplacement,
                                fontName(made).c_str(), unsigned(u));
            // A space the font lacks stays the engine's space: its own
            // code would draw whatever glyph the font has there.
            kvnErrorClear();  // the look-up's tolerated miss is not the pass's
            e.code = e.code2 = uint16_t(code);
        }
        chars->chars[kept++] = e;
    }
    if (chars) chars->count = kept;
    // Shaped glyphs are the old program's.
    dpTextFreeClusters(text);
    text->font = made;
    if (chars) {
        CharString* copy = csdup(chars, page->objectArena);
        if (!copy) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        text->chars = copy;
    }
    dpTextSetUnicode(text, 0);
    return 0;
}

// The embedded font that stands in for a substituted one: the OpenType
// twin of a built-in program, else the installed or the default font. None
// with error 50.
DPFont* replacementOf(DPDOC* doc, DPFont* font) {
    DPFont* made = nullptr;
    if (font->programSource == 2) {
        made = loadOpenTypeTwinFont(doc, font);
        if (!made) {
            KVN_ERROR(DP_ERR_UNEMBED_FONT, "%s: no OpenType twin of %s", kNoReplacement,
                      fontName(font).c_str());
            return nullptr;
        }
        made->programSource = 2;
        return made;
    }
    made = installedReplacement(doc, font);
    if (!made)
        KVN_ERROR(DP_ERR_UNEMBED_FONT, "%s: no installed or default font for %s", kNoReplacement,
                  fontName(font).c_str());
    return made;
}

// Step 5: the font put in place of a substituted one.
int replaceFont(DPPage* page, DPTextObj* text, DPFont* font, DPDict* widget, DPDict* resources,
                const DPName* name) {
    DPFont* made = replacementOf(page->doc, font);
    if (!made) return kvnErrorOr(DP_ERR_UNEMBED_FONT);
    if (int rc = reencode(page, text, made)) return rc;
    if (widget && resources && name) {
        DPDict* fonts = dpDictValueDict(resources, "Font");
        DPObj value = dpResValueOfDict(made->dict);
        if (fonts)
            if (int rc = dpDictPutValue(fonts, dpNameGetStr(name), &value)) return rc;
        dpDictRemoveKey(made->dict, "OffDisc");
        int kind = dpFontGetFontType(made);
        if (kind == DP_FONT_KIND_CID0 || kind == DP_FONT_KIND_CID2 ||
            (made->kind & DP_FONT_CID_MASK))
            if (int rc = putMarker(widget, "RewriteAppearance")) return rc;
    }
    dpGroupSetContentChanged(widget ? nullptr : page, text);
    dpPageSetModified(page);
    note(font, "replaced by " + fontName(made));
    return 0;
}

// The program's advance of the glyph a code shows, or 0.
int32_t programWidth(DPFont* font, RawFontStruct* raw, int32_t code, const char* base) {
    const DPTrueTypeData* tt = raw->trueType;
    if (!tt) return 0;
    int glyph = dpTrueTypeGetGlyphIndex(font, raw, code, base);
    if (glyph <= 0 || glyph >= tt->glyphCount || size_t(glyph) >= tt->metrics.size()) return 0;
    return int32_t(tt->metrics[size_t(glyph)].advance);
}

// The Widths of a rebuilt program, read as a symbolic font reads it: each
// code's glyph through the program's one character map, its advance; a
// code without a glyph keeps the dictionary's width.
DPArray* programWidths(DPDOC* doc, DPFont* font, DPObj* programRef) {
    DPObj* v = dpDocResolve(doc, programRef);
    std::vector<uint8_t> bytes;
    if (!v || v->type != DP_STREAM || !dpFontStreamBytes(v->u.stream, &bytes)) {
        KVN_ERROR(KVN_ERR_INVALID_DATA, "The rebuilt program of %s cannot be read",
                  fontName(font).c_str());
        return nullptr;
    }
    DPTrueTypeData* tt = dpTrueTypeParse(bytes.data(), bytes.size(), nullptr);
    if (!tt) return nullptr;
    KVN_ON_EXIT { dpTrueTypeDataFree(tt); };
    int first = 0, last = -1;
    dpFontGetCharRange(font, &first, &last);
    DPArray* widths = dpArrayCreate(doc, 0);
    if (!widths) return nullptr;
    // The dictionary's widths by code, read once (a later entry of a code
    // wins): a table of 65,536 entries is not searched once per code.
    std::vector<int32_t> own(last >= first ? size_t(last - first) + 1 : 0, 0);
    for (uint32_t i = 0; font->widths && i < font->widthCount; i++)
        if (font->widths[i].code >= first && font->widths[i].code <= last)
            own[size_t(font->widths[i].code - first)] = int32_t(font->widths[i].width);
    for (int code = first; code <= last; code++) {
        int glyph = dpTrueTypeCmapLookup(tt, code);
        if (glyph <= 0) glyph = dpTrueTypeCmapLookup(tt, 0xF000 | code);
        int32_t w = own[size_t(code - first)];
        if (glyph > 0 && glyph < tt->glyphCount && size_t(glyph) < tt->metrics.size())
            w = int32_t(tt->metrics[size_t(glyph)].advance);
        DPObj n{};
        if (dpArrayAppend(widths, dpObjSetInt(w, &n))) return nullptr;
    }
    return widths;
}

bool widthsDisagree(DPDOC* doc, DPFont* font, RawFontStruct* raw) {
    DPObj* b = dpDocDictValue(doc, font->dict, "BaseFont");
    const char* base = b && b->type == DP_NAME && b->u.name ? b->u.name->text : nullptr;
    for (uint32_t i = 0; font->widths && i < font->widthCount; i++) {
        const DPFontWidth& w = font->widths[i];
        int32_t own = int32_t(w.width);
        int32_t program = programWidth(font, raw, w.code, base);
        if (own != 0 && program != 0 && own != program) return true;
    }
    return false;
}

// Step 6, TrueType: symbolic, one character map, the dictionary's widths.
int checkTrueType(DPDOC* doc, DPFont* font, RawFontStruct* raw) {
    DPDict* descriptor = descriptorOf(doc, font->dict);
    if (!descriptor) return 0;
    int32_t flags = dpObjGetInt(dpDocDictValue(doc, descriptor, "Flags"));
    bool madeSymbolic = false;
    if (!(flags & 4)) {
        if (!dpFontHasDifferences(font)) return 0;
        flags = (flags & ~32) | 4;
        if (int rc = dpDictPutInt(descriptor, "Flags", flags)) return rc;
        font->descriptorFlags = uint32_t(flags);
        madeSymbolic = true;
    }
    if (!dpFtGlyphDataCreate(doc, font)) return kvnErrorOr(KVN_ERR_INVALID_DATA);
    const DPTrueTypeData* tt = raw->trueType;
    bool rebuild = !font->subsetDone && tt &&
                   (tt->cmapRecords.size() > 1 || madeSymbolic || widthsDisagree(doc, font, raw));
    if (rebuild) {
        DPSubSetFontData* request = dpSubSetFontDataCreate(doc->pageCount, 1);
        if (!request) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        KVN_ON_EXIT { dpSubSetFontDataFree(request, 1); };
        request->font = font;
        request->allMappable = 1;
        request->forced = 1;
        request->keepOldFont = 1;
        if (int rc = dpTrueTypeFontLoadSubSetRf(doc, request, 1, nullptr, 1, nullptr)) return rc;
        DPFont* made = request->result;
        if (!made)
            return KVN_FAIL(KVN_ERR_INVALID_DATA, "The program of %s could not be rebuilt",
                            fontName(font).c_str());
        DPDict* newDescriptor = descriptorOf(doc, made->dict);
        DPObj* program = newDescriptor ? dpDictRawValue(newDescriptor, "FontFile2") : nullptr;
        if (!program)
            return KVN_FAIL(KVN_ERR_INVALID_DATA, "The rebuilt program of %s has no FontFile2",
                            fontName(font).c_str());
        DPObj programValue = *program, widthsValue{};
        DPArray* widths = programWidths(doc, font, program);
        if (!widths) return kvnErrorOr(KVN_ERR_INVALID_DATA);
        // The record lets the old program and its face go while the
        // descriptor still names the old stream (whose cached copy goes
        // with them): the next use reads the rebuilt program.
        dpFontFreeRawFont(doc, doc->fontChain, font);
        raw = nullptr;
        if (font->ftData) dpFtGlyphDataFree(font->ftData);
        font->ftData = nullptr;
        if (int rc = dpDictPutValue(descriptor, "FontFile2", &programValue)) return rc;
        if (int rc = dpDictPutValue(font->dict, "Widths", dpObjSetArray(widths, &widthsValue)))
            return rc;
        // The program is a rebuilt one now: the font's other texts only
        // lose the Encoding.
        font->subsetDone = 1;
        note(font, "program rebuilt with one character map and its widths");
    }
    if (dpDictRawValue(font->dict, "Encoding")) {
        dpDictRemoveKey(font->dict, "Encoding");
        note(font, madeSymbolic ? "made symbolic, Encoding removed" : "Encoding removed");
    }
    return 0;
}

// Step 6, Type 1 and CFF: the CharSet of every glyph of the program.
int addCharSet(DPDOC* doc, DPFont* font, RawFontStruct* raw) {
    DPDict* descriptor = descriptorOf(doc, font->dict);
    if (!descriptor || hasMarker(descriptor, "CharsetUpdated")) return 0;
    DPDict* charStrings = raw->charStrings;
    if (!charStrings && raw->cff) charStrings = raw->cff->charStrings;
    if (!charStrings) return 0;
    KVNOwned<KVNBuff, kvnBufferFree> names(kvnBufferCreateX());
    if (!names) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = dpDictEnumContents(charStrings, appendCharSetName, names.get())) return rc;
    DPSTRING* s =
        dpStringCreate(doc->arena, kvnBufferGetData(names.get()), kvnBufferGetLength(names.get()));
    if (!s) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = dpDictPutStringObj(descriptor, "CharSet", s)) return rc;
    if (int rc = putMarker(descriptor, "CharsetUpdated")) return rc;
    note(font, "CharSet added");
    return 0;
}

// Step 6, CID-keyed CFF: W and DW from the program's glyphs.
int rebuildCIDWidths(DPPage* page, DPFont* font, RawFontStruct* raw) {
    DPDOC* doc = page->doc;
    if (hasMarker(font->dict, "WidthsUpdated")) return 0;
    DPDict* descendant = dpType0GetDescendantFont(doc, font);
    if (!descendant) return 0;
    int32_t count = 0;
    uint16_t* codes = dpFontGetMappableChars(font, &count);
    KVN_ON_EXIT { free(codes); };
    if (!codes || count <= 0) return 0;
    int32_t largest = *std::max_element(codes, codes + count);
    std::vector<int32_t> measured(size_t(largest) + 1, 0);
    for (int32_t i = 0; i < count; i++) {
        int w = dpFontMeasureGlyph(page, font, codes[i]);
        if (w > 0) measured[codes[i]] = w;
    }
    kvnErrorClear();  // a glyph that cannot be measured counts as 0
    int32_t dw = int32_t(font->defaultWidth);
    int space = dpFontUnicodeToCode(font, 0x20, 0);
    kvnErrorClear();  // a font without a space keeps its default width
    if (space >= 0) {
        int spaceW = dpFontGetCIDWidth(font, space, nullptr);
        int32_t spaceMeasured = size_t(space) < measured.size() ? measured[size_t(space)] : 0;
        if (spaceMeasured == 0 && spaceW > 0) {
            // The program draws no space: a converted program gives it one.
            DPDict* descriptor = descriptorOf(doc, descendant);
            DPObj* ref = descriptor ? dpDictRawValue(descriptor, "FontFile3") : nullptr;
            DPObj* v = ref ? dpDocResolve(doc, ref) : nullptr;
            if (!v || v->type != DP_STREAM) return 0;
            DPStream* made = dpFontConvertToType1CID(doc, font, v->u.stream, nullptr, descendant,
                                                     nullptr, nullptr, nullptr, 0, spaceW);
            if (!made) {
                kvnErrorTolerate("a program that cannot be converted keeps its widths");
                return 0;
            }
            if (int rc = dpDictPutRef(descriptor, "FontFile3", dpStreamGetId(made))) return rc;
            dw = spaceW;
        } else {
            DPDict* priv = raw->privateDict ? raw->privateDict
                           : raw->cff       ? raw->cff->priv
                                            : nullptr;
            if (DPObj* d = priv ? dpDictValue(priv, "defaultWidthX") : nullptr)
                dw = dpObjNumberToInt(d);
        }
    }
    if (largest == 0) return 0;
    for (int32_t c = 1; c <= largest; c++) {
        int own = dpFontGetCIDWidth(font, c, nullptr);
        int32_t m = measured[size_t(c)];
        if ((m != 0 && m != own) || (m == 0 && own > 0)) {
            if (int rc = dpCIDFontBuildWidthRanges(doc, descendant, measured.data(),
                                                   int32_t(measured.size()), dw))
                return rc;
            if (int rc = putMarker(font->dict, "WidthsUpdated")) return rc;
            note(font, "W and DW rebuilt from the program");
            return 0;
        }
    }
    return 0;
}

// Whether the font of a text stands as substituted and must be replaced,
// and the name it stands under; -1 with the error when that cannot be told.
int needsReplacing(DPPage* page, DPTextObj* text, DPFont* font, RawFontStruct* raw,
                   DPDict* resources, const DPName** name) {
    if (resources) {
        DPObj value = dpResValueOfDict(font->dict);
        *name = dpResDictFindName(resources, "Font", &value);
        if (!*name) return 0;
        if (font->programSource != 2) font->programSource = 1;
        return 1;
    }
    *name = dpPageLookupResourceName(page, text, font->dict, "Font");
    if (!*name) {
        // A font drawn without a resource of its own gets a temporary one.
        if (dpPageAddResourceForObj(page, text, font->dict, "Font")) return -1;
        *name = dpPageLookupResourceName(page, text, font->dict, "Font");
    }
    if (!*name) {
        font->programSource = 1;
        return 1;
    }
    // A program found outside the document stands in for one the file
    // lacks: PDF/A wants it embedded. A font this pass made embeds its own
    // program, whatever file it was read from, and is not replaced again.
    const bool substituted = raw->systemSubstitute || !dpFontDictIsEmbedded(page->doc, font->dict);
    return substituted && (font->programSource == 1 || font->programSource == 2) ? 1 : 0;
}

// The Font dictionaries through which content that this pass does not
// re-encode shows text: tiling-pattern cells, Type 3 glyph procedures and
// annotation appearances (and the forms they draw). Their names keep their
// fonts: a replacement reads other codes than that content shows.
struct KeptFonts {
    DPDOC* doc;
    std::unordered_set<DPDict*> fonts;
    std::unordered_set<DPDict*> seen[2];  // Resources looked at, by `kept`
    std::unordered_set<DPDict*> noted;    // font dictionaries said to be kept
};

void collectKeptFonts(KeptFonts* k, DPDict* resources, bool kept, int depth) {
    DPDOC* doc = k->doc;
    if (!resources || depth > 32 || !k->seen[kept].insert(resources).second) return;
    if (kept)
        if (DPDict* fonts = dpObjAsDict(dpDocDictValue(doc, resources, "Font")))
            k->fonts.insert(fonts);
    // Patterns and Type 3 fonts draw with resources of their own; forms
    // draw as their user does.
    for (const char* category : {"Pattern", "Font", "XObject"}) {
        DPDict* entries = dpObjAsDict(dpDocDictValue(doc, resources, category));
        for (int32_t i = 0; entries && i < dpDictCount(entries); i++) {
            DPDict* owner =
                dpObjDictOrStreamDict(dpDocResolve(doc, &dpDictEntryAt(entries, i)->value));
            if (!owner) continue;
            const bool form = strcmp(category, "XObject") == 0;
            if (form && !dpObjIsName(dpDocDictValue(doc, owner, "Subtype"), "Form")) continue;
            collectKeptFonts(k, dpObjDictOrStreamDict(dpDocDictValue(doc, owner, "Resources")),
                             kept || !form, depth + 1);
        }
    }
}

// Every appearance stream of the page's annotations (a state dictionary's
// streams included).
void collectAppearanceFonts(KeptFonts* k, DPDict* pageDict) {
    DPDOC* doc = k->doc;
    DPObj* annots = dpDocDictValue(doc, pageDict, "Annots");
    DPArray* list = annots && annots->type == DP_ARRAY ? annots->u.array : nullptr;
    for (int32_t i = 0; list && i < dpArrayLen(list); i++) {
        DPDict* annot = dpObjAsDict(dpDocResolve(doc, dpArrayGetObj(list, i)));
        DPDict* ap = annot ? dpObjAsDict(dpDocDictValue(doc, annot, "AP")) : nullptr;
        for (int32_t j = 0; ap && j < dpDictCount(ap); j++) {
            DPObj* v = dpDocResolve(doc, &dpDictEntryAt(ap, j)->value);
            std::vector<DPDict*> streams;
            if (v && v->type == DP_STREAM) {
                streams.push_back(dpObjDictOrStreamDict(v));
            } else if (DPDict* states = dpObjAsDict(v)) {
                for (int32_t n = 0; n < dpDictCount(states); n++)
                    if (DPObj* s = dpDocResolve(doc, &dpDictEntryAt(states, n)->value);
                        s && s->type == DP_STREAM)
                        streams.push_back(dpObjDictOrStreamDict(s));
            }
            for (DPDict* stream : streams)
                collectKeptFonts(k, dpObjAsDict(dpDocDictValue(doc, stream, "Resources")), true, 0);
        }
    }
}

DPDict* pageResources(DPPage* page) {
    if (page->resources) return page->resources;
    return dpObjAsDict(dpDocDictValue(page->doc, page->pageDict, "Resources"));
}

int collectDocKeptFonts(KeptFonts* k) {
    for (int32_t i = 0; i < k->doc->pageCount; i++) {
        kvnErrorClear();  // each page starts clean
        DPPage* page = dpDocGetPage(k->doc, i);
        if (!page) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        collectKeptFonts(k, pageResources(page), false, 0);
        collectAppearanceFonts(k, page->pageDict);
        dpPageFree(page);
    }
    return 0;
}

// The font resources of a page that no text of its list draws and that
// embed no program (a Tf without text, a font only the old content named):
// each points at the font's replacement, so that the file names no font
// without a program. Forms reached through XObject resources are looked at
// too, each once.
struct ResourceWalk {
    DPDOC* doc;
    KeptFonts* kept;
    std::vector<DPDict*> drawn;  // font dictionaries the list's text uses
    std::vector<DPDict*> seen;   // Resources dictionaries looked at
};

int replaceUndrawnFonts(ResourceWalk* walk, DPDict* resources, int depth) {
    DPDOC* doc = walk->doc;
    if (!resources || depth > 32 ||
        std::find(walk->seen.begin(), walk->seen.end(), resources) != walk->seen.end())
        return 0;
    walk->seen.push_back(resources);
    DPDict* fonts = dpObjAsDict(dpDocDictValue(doc, resources, "Font"));
    if (fonts && walk->kept->fonts.count(fonts)) {
        for (int32_t i = 0; i < dpDictCount(fonts); i++) {
            DPDict* dict = dpObjAsDict(dpDocResolve(doc, &dpDictEntryAt(fonts, i)->value));
            if (dict && !dpFontDictIsEmbedded(doc, dict) &&
                std::find(walk->drawn.begin(), walk->drawn.end(), dict) == walk->drawn.end() &&
                walk->kept->noted.insert(dict).second)
                if (DPFont* font = dpFontLoadFromDict(doc, dict))
                    note(font, std::string("resource ") + dpDictEntryKey(dpDictEntryAt(fonts, i)) +
                                   " kept: other content shows text through it");
        }
        fonts = nullptr;
    }
    if (fonts) {
        std::vector<std::string> keys;
        for (int32_t i = 0; i < dpDictCount(fonts); i++)
            if (const char* key = dpDictEntryKey(dpDictEntryAt(fonts, i))) keys.emplace_back(key);
        for (const std::string& key : keys) {
            DPDict* dict = dpObjAsDict(dpDocDictValue(doc, fonts, key.c_str()));
            if (!dict || !dpObjIsName(dpDocDictValue(doc, dict, "Type"), "Font") ||
                dpFontDictIsEmbedded(doc, dict) ||
                std::find(walk->drawn.begin(), walk->drawn.end(), dict) != walk->drawn.end())
                continue;
            DPFont* font = dpFontLoadFromDict(doc, dict);
            if (!font || isEditControlFont(doc, font)) continue;
            if (!loadProgram(doc, font)) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
            DPFont* made = replacementOf(doc, font);
            if (!made) return kvnErrorOr(DP_ERR_UNEMBED_FONT);
            DPObj value = dpResValueOfDict(made->dict);
            if (int rc = dpDictPutValue(fonts, key.c_str(), &value)) return rc;
            note(font, "resource " + key + " replaced by " + fontName(made));
        }
    }
    DPDict* xobjects = dpObjAsDict(dpDocDictValue(doc, resources, "XObject"));
    for (int32_t i = 0; xobjects && i < dpDictCount(xobjects); i++) {
        DPObj* v = dpDocResolve(doc, &dpDictEntryAt(xobjects, i)->value);
        DPDict* form = dpObjDictOrStreamDict(v);
        if (!form || !dpObjIsName(dpDocDictValue(doc, form, "Subtype"), "Form")) continue;
        DPDict* inner = dpObjAsDict(dpDocDictValue(doc, form, "Resources"));
        if (int rc = replaceUndrawnFonts(walk, inner, depth + 1)) return rc;
    }
    return 0;
}

int replaceUndrawnPageFonts(DPPage* page, DPVisObj* first, KeptFonts* kept) {
    ResourceWalk walk{page->doc, kept, {}, {}};
    for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o))
        if (DPFont* f = o->kind == DP_VIS_TEXT ? dpTextGetFont(o) : nullptr; f && f->dict)
            walk.drawn.push_back(f->dict);
    return replaceUndrawnFonts(&walk, pageResources(page), 0);
}

}  // namespace

int makeEmbeddedFontPDFACompatible(DPPage* page, DPVisObj* obj, DPDict* widget, DPDict* resources) {
    DPTextObj* text = obj ? dpVisObjAsText(obj) : nullptr;
    if (!page || !page->doc || !text)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS,
                        "arguments missing for makeEmbeddedFontPDFACompatible");
    DPDOC* doc = page->doc;
    DPFont* font = text->font;
    if (!font || !font->dict || isEditControlFont(doc, font)) return 0;
    RawFontStruct* raw = loadProgram(doc, font);
    if (!raw) return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
    const DPName* name = nullptr;
    if (int replace = needsReplacing(page, text, font, raw, resources, &name)) {
        if (replace < 0) return kvnErrorOr(KVN_ERR_INTERNAL);
        return replaceFont(page, text, font, widget, resources, name);
    }
    if (resources) return 0;
    switch (raw->kind) {
    case DP_RAW_TRUETYPE: return checkTrueType(doc, font, raw);
    case DP_RAW_TYPE1:
    case DP_RAW_CFF: return addCharSet(doc, font, raw);
    case DP_RAW_CID_CFF: return rebuildCIDWidths(page, font, raw);
    default: return 0;
    }
}

int dpDocMakeFontsPDFACompatible(DPDOC* doc, DPPDFAFontNote noteFn, void* user) {
    if (!doc) return KVN_FAIL(KVN_ERR_MISSING_ARGS, "dpDocMakeFontsPDFACompatible");
    KVN_ON_EXIT { dpDocFreePDFAFontList(doc); };
    // Every program first: one that does not load ends the pass before
    // any font or page changed.
    auto load = [&](DPPage*, int32_t, DPVisObj* first) {
        for (DPVisObj* o = first; o; o = dpVisObjWalkNext(o)) {
            DPFont* f = o->kind == DP_VIS_TEXT ? dpTextGetFont(o) : nullptr;
            if (f && f->dict && !isEditControlFont(doc, f) && !loadProgram(doc, f))
                return kvnErrorOr(KVN_ERR_NO_SUCH_OBJECT);
        }
        return 0;
    };
    if (int rc = dpDocVisitPageLists(doc, load)) return rc;
    NoteSink& sink = noteSink();
    sink = NoteSink{noteFn, user};
    KVN_ON_EXIT { sink = NoteSink{}; };
    if (int rc = dpDocVisitPageLists(doc, [](DPPage* page, int32_t, DPVisObj* first) {
            return dpVisListMakeFontsPDFACompatible(page, first, nullptr, nullptr);
        }))
        return rc;
    // Once every page's text has its new fonts: a form shared by pages is
    // read with its old fonts until then.
    KeptFonts kept{doc, {}, {}, {}};
    if (int rc = collectDocKeptFonts(&kept)) return rc;
    return dpDocVisitPageLists(doc, [&kept](DPPage* page, int32_t, DPVisObj* first) {
        return replaceUndrawnPageFonts(page, first, &kept);
    });
}

DPFont* loadOpenTypeTwinFont(DPDOC* doc, DPFont* font) {
    if (!doc || !font || font->programSource != 2 || !font->programFilePath) return nullptr;
    TwinList* twins = twinList(doc);
    if (!twins) return nullptr;
    // Built-in Type 1 programs end in ".pfb" or, as installed here, ".t1".
    const char* slash = strrchr(font->programFilePath, '/');
    std::string file = slash ? slash + 1 : font->programFilePath;
    size_t at = file.find(".pfb");
    if (at == std::string::npos) at = file.find(".t1");
    if (at == std::string::npos) return nullptr;
    file = "/" + file.substr(0, at) + ".otf";
    for (int32_t i = 0; i < twins->count; i++) {
        const char* path = twins->list[i].filePath;
        if (!path || !strstr(path, file.c_str())) continue;
        DPFontLoadRequest request{};
        request.document = doc;
        request.list = twins->list;
        request.index = i;
        return dpLoadFontFileFont(&request);
    }
    return nullptr;
}

void dpDocFreePDFAFontList(DPDOC* doc) {
    if (!doc) return;
    auto& lists = twinLists();
    for (auto it = lists.begin(); it != lists.end(); ++it)
        if (it->serial == doc->serial) {
            dpFontListDestroy(it->list, it->count);
            lists.erase(it);
            return;
        }
}

int dpFontIsSymbolic(DPDOC* doc, DPFont* font) {
    if (!doc || !font) return 0;
    DPDict* descriptor = descriptorOf(doc, font->dict);
    if (!descriptor) descriptor = descriptorOf(doc, dpType0GetDescendantFont(doc, font));
    return descriptor && (dpObjGetInt(dpDocDictValue(doc, descriptor, "Flags")) & 4) ? 1 : 0;
}

int appendCharSetName(const char* key, DPObj*, void* buffer) {
    auto* names = static_cast<KVNBuff*>(buffer);
    if (!key || !names) return 0;
    if (kvnBufferAddByte(names, '/') || kvnBufferAddData(names, key, strlen(key)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return 0;
}
