// Font records: the edit-control font, the document's font chain, freeing a
// document's fonts, the accessors and "definefont"; starting and stopping
// FreeType. The services of modules not built yet are placeholders that
// report themselves as not available.
#include "dpd/font/dpfont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dpd/font/program/dprawfont.h"
#include "dpd/font/dpbuiltinfont.h"
#include "dpd/font/dpfontpdfa.h"
#include "dpd/font/cmap/dpcmap.h"
#include "dpd/font/program/dpfreetype.h"
#include "dpd/font/dptype0.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dpunigidmap.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnfile.h"

// Starts FreeType and hands the library to the caller, who ends it with dpFtDone. Null means that
// it could not be started or is too old, with the error recorded.
FT_LibraryRec_* dpFtInit() {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        KVN_ERROR(KVN_ERR_CREATE_FAILED, "Freetype library could not be started");
        return nullptr;
    }
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(library, &major, &minor, &patch);
    // 2.7 is refused while 2.8 and 3.0 pass; the minor number counts only for major version 2.
    if (major < 2 || (major == 2 && minor < 8)) {
        // The library is already running here, so it is shut down before the failure is reported.
        FT_Done_FreeType(library);
        KVN_ERROR(KVN_ERR_CREATE_FAILED, "Freetype library not 2.8 or greater");
        return nullptr;
    }
    FT_Library_SetLcdFilter(library, FT_LCD_FILTER_DEFAULT);  // refused without LCD support
    return library;
}

void dpFtDone(FT_LibraryRec_* library) {
    dpFtScratchFree();  // its stroked glyph belongs to the library
    if (library) FT_Done_FreeType(library);
}

// ---------------------------------------------------------------------------
// Built-in metrics

const DPBuiltInFont* dpBuiltInFontLookup(const char* name) {
    if (!name) return nullptr;
    // The match is exact and case-sensitive, so aliases and subset-prefixed names are not found
    // unless the table lists them.
    for (const DPBuiltInFont& f : kDpBuiltInFonts)
        if (strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

const DPCompositeRecord* dpBuiltInFontGetComposite(const char* fontName, const char* glyphName) {
    int glyph = dpGlyphListSearch(glyphName);
    if (glyph < 0 || !fontName) return nullptr;
    for (const DPCompositeFont& f : kDpCompositeFonts) {
        if (strcmp(f.name, fontName) != 0) continue;
        for (int32_t i = 0; i < f.count; i++)
            if (f.records[i].glyph == glyph) return &f.records[i];
        // The first font of that name decides; a glyph absent from its records ends the search.
        return nullptr;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Accessors

int dpFontGetFlags(const DPFont* font) { return font ? font->kind : 0; }

int dpFontIsUnicode(const DPFont* font) { return font && (font->kind & DP_FONT_UNICODE) ? 1 : 0; }

int dpFontGetEncodingKind(const DPFont* font) { return font ? font->encodingKind : 0; }

// Points into the record itself, so the caller can change the flags through it, and it lasts only
// as long as the record.
uint32_t* dpFontGetDescriptorFlags(DPFont* font) { return font ? &font->descriptorFlags : nullptr; }

DPDict* dpFontGetDict(DPFont* font) { return font ? font->dict : nullptr; }

DPCMap* dpFontGetToUnicodeCMap(DPFont* font) { return font ? font->toUnicode : nullptr; }

// Only sets the pointer. A program held before is not freed, so a caller replacing the last
// reference has to deal with the old one first, as dpFontFreeRawFont does.
void dpFontSetRawFont(DPFont* font, RawFontStruct* raw) {
    if (font) font->rawFont = raw;
}

int dpRawFontGetOption(const RawFontStruct* raw) { return raw ? raw->bestGuess : 0; }

DPMatrix* dpFontGetMatrixPtr(DPFont* font) {
    // One matrix serves all calls without a font. It is reset on each such call, so a pointer kept
    // from an earlier one sees its values vanish.
    static DPMatrix shared;
    if (font) return &font->matrix;
    shared = DPMatrix{};  // a caller may have written into it
    return &shared;
}

void dpFontGetCharRange(const DPFont* font, int* first, int* last) {
    // Without a font the outputs are left as they were, so callers should set them beforehand.
    if (!font) return;
    if (first) *first = font->firstChar;
    if (last) *last = font->lastChar;
}

int dpFontGetFontMatrix(DPFont* font, DPDict* dict, DPMatrix* out) {
    if (!font || !dict || !out) return 0;
    *out = font->matrix;
    // The result starts as the record's matrix without its translation; that is what remains, with
    // 0 returned, when the dictionary has no FontMatrix array.
    out->e = out->f = 0;
    DPObj* m = dpDictValue(dict, "FontMatrix");
    if (!m || m->type != DP_ARRAY) return 0;
    return dpMatrixFromArray(out, m->u.array);
}

int dpFontGetFontType(DPFont* font) {
    if (!font) return 0;
    // The loaded program's kind takes precedence over what the dictionary claims.
    if (font->rawFont) return font->rawFont->kind;
    return dpFontDictGetFontType(font->dict);
}

int dpFontGetWMode(DPFont* font) {
    // The writing mode comes from the encoding CMap, so a font that is not a CID font or has none
    // answers 0, which is horizontal.
    if (!font || !(font->kind & DP_FONT_CID_MASK) || !font->encodingCMap) return 0;
    DPObj* v = font->encodingCMap->dict ? dpDictValue(font->encodingCMap->dict, "WMode") : nullptr;
    return v && v->type == DP_INT ? v->u.i : 0;
}

int dpFontHasUnicodeMapping(const DPFont* font) {
    return font && ((font->kind & DP_FONT_UNICODE) || font->toUnicode || font->ucs2CMap) ? 1 : 0;
}

int dpFontHasUnknownGlyphNames(const DPFont* font) {
    // A ToUnicode CMap makes unknown glyph names irrelevant, since the text can be read without
    // them.
    return font && font->unknownGlyphNames && !font->toUnicode ? 1 : 0;
}

int dpFontHasDifferences(DPFont* font) {
    DPDict* enc = font ? dpDictValueDict(font->dict, "Encoding") : nullptr;
    DPObj* diffs = enc ? dpDictValue(enc, "Differences") : nullptr;
    return diffs && diffs->type == DP_ARRAY ? 1 : 0;
}

int dpFontEncodingIsNull(DPFont* font) {
    return font && dpObjIsName(dpDictValue(font->dict, "Encoding"), "NULL") ? 1 : 0;
}

int dpFontHasCodedGlyphNames(const DPFont* font) {
    if (!font || !font->rawFont || font->rawFont->codeNameClass == 4 ||
        font->rawFont->codeNameClass == 8)
        return 0;
    return font->glyphNameStyle == 1 || font->glyphNameStyle == 2 ? 1 : 0;
}

int dpFontGetEffectiveEncodingKind(const DPFont* font) {
    if (!font) return 0;
    const RawFontStruct* raw = font->rawFont;
    if (raw && raw->kind == DP_RAW_TRUETYPE && raw->codeTable) {
        // A TrueType program's code table can override the record's encoding: fewer than 24
        // entries, or a non-zero value among the first 24, makes it custom. If those 24 are all
        // zero, the record's own kind stands.
        if (raw->codeTableCount < 24) return DP_ENC_CUSTOM;
        for (int i = 0; i < 24; i++)
            if (raw->codeTable[i]) return DP_ENC_CUSTOM;
    }
    return font->encodingKind;
}

const char* dpFontDescriptorGetFontName(DPDOC* doc, DPDict* descriptor) {
    DPObj* v = dpDictValue(descriptor, "FontName");
    if (!v) return nullptr;
    // A name's text is returned as it is stored, without a copy; the caller must neither free nor
    // change it.
    if (v->type == DP_NAME) return v->u.name->text;
    if (v->type != DP_STRING || !doc || !v->u.str) return nullptr;
    // A string is copied into the document's arena to gain a terminator, and cut to fit: 300 bytes
    // become 255 plus the zero. Each call takes a new block that lives as long as the arena.
    auto* text = static_cast<char*>(kvnChainAllocr(doc->arena, 256));
    if (!text) return nullptr;
    uint64_t n = v->u.str->length < 255 ? v->u.str->length : 255;
    memcpy(text, v->u.str->bytes, n);
    text[n] = 0;
    return text;
}

// Drops what was worked out from the font's mappings, so it belongs after any change to them. The
// pointer and its size are cleared together, which lets the function run twice without harm.
void dpFontResetUnicodeCaches(DPFont* font) {
    if (!font) return;
    memset(font->unicodeCache, 0, sizeof font->unicodeCache);
    free(font->unicodeToCode);
    font->unicodeToCode = nullptr;
    font->unicodeToCodeSize = 0;
    font->spaceCodePlusTwo = 0;
}

// ---------------------------------------------------------------------------
// The document's chain

DPFont** dpFontChainLink(DPFont* font) { return font ? &font->next : nullptr; }

// Builds a font record with a small dictionary and no font program. The caller has to store it in
// the document, since nothing here links it. The record lives in the arena, so a failure part-way
// needs no freeing.
DPFont* dpDocCreateEditControlFont(DPDOC* doc) {
    if (!doc) return nullptr;
    auto* font = static_cast<DPFont*>(kvnChainAllocr(doc->arena, sizeof(DPFont)));
    if (!font) return nullptr;
    memset(font, 0, sizeof *font);
    DPDict* dict = dpDictCreate(doc);
    if (!dict || dpDictPutNameStr(dict, "Subtype", "Type1") ||
        dpDictPutNameStr(dict, "BaseFont", "EditControl") ||
        dpDictPutNameStr(dict, "FontName", "Vandu-Unifont"))
        return nullptr;
    font->kind = DP_FONT_UNICODE | DP_FONT_TYPE1;
    font->encodingKind = DP_ENC_CUSTOM;
    font->unknownGlyphNames = 1;
    font->missingWidth = 250;
    font->defaultWidth = 500.0f;
    // Glyph units are thousandths: the default width of 500 becomes 0.5 in text space.
    font->matrix = DPMatrix{0.001f, 0, 0, 0.001f, 0, 0};
    font->bbox = DPRect{850, -150, -250, 1000};
    font->descent = -250;
    // Zero would not mean unknown here, so the clearing above is not enough for this table.
    memset(font->spaceTable, DP_FONT_SPACE_UNKNOWN, sizeof font->spaceTable);
    font->dict = dict;
    return font;
}

// Detaches the program from this font and frees it only when neither the built-in font table nor
// another record in `chain` still uses it. The chain passed in must therefore contain every record
// that could share it.
void dpFontFreeRawFont(DPDOC* doc, DPFont* chain, DPFont* font) {
    if (font) font->rawFontFailure = 0;  // the program is looked for anew
    if (!font || !font->rawFont) return;
    RawFontStruct* raw = font->rawFont;
    // Detached before the checks, so the font lets go of the program even when someone else keeps
    // it alive.
    font->rawFont = nullptr;
    if (dpDocBuiltInFontsHold(doc, raw)) return;  // the built-in font table keeps it
    for (DPFont* f = chain; f; f = f->next)
        if (f != font && f->rawFont == raw) return;
    // The program stream must not keep the freed record as its cache, nor
    // the document as its large fall-back program.
    if (doc) dpFontRemoveRawFont(doc, font);
    if (doc && doc->largeFallbackRaw == raw) doc->largeFallbackRaw = nullptr;
    dpRawFontFree(raw);
}

namespace {

// Frees a CMap, clearing it from every later record that holds it: one
// reference per holder, never more than the CMap has (a record put into
// several slots without taking references is freed once).
void freeSharedCMap(DPFont* from, DPCMap* cmap) {
    // The scan starts at the record being freed. Earlier records need no look, because freeCMaps
    // goes through the chain in order and has emptied their slots already.
    int holders = 0;
    for (DPFont* f = from; f; f = f->next) {
        DPCMap** slots[] = {&f->toUnicode, &f->encodingCMap, &f->replacementToUnicode,
                            &f->ucs2CMap};
        for (DPCMap** slot : slots)
            if (*slot == cmap) {
                *slot = nullptr;
                holders++;
            }
    }
    // Worked out before the first drop, as the last one frees the CMap. Two holders and a count of
    // 3 give two drops and leave one reference for an outside owner; two holders and a count of 1
    // give a single drop.
    int frees = holders < cmap->refCount ? holders : cmap->refCount;
    if (frees < 1) frees = 1;
    for (int i = 0; i < frees; i++) dpCMapFree(cmap);
}

void freeCMaps(DPFont* font) {
    // Each call also empties this font's other slots that hold the same CMap, so the tests that
    // follow skip a CMap already dealt with.
    if (font->toUnicode) freeSharedCMap(font, font->toUnicode);
    if (font->replacementToUnicode) freeSharedCMap(font, font->replacementToUnicode);
    if (font->encodingCMap) freeSharedCMap(font, font->encodingCMap);
    if (font->ucs2CMap) freeSharedCMap(font, font->ucs2CMap);
    // Runs while the CID to glyph map still exists; the map is freed right after.
    dpFontRestoreCIDToGID(font);
    free(font->cidToGid);
    font->cidToGid = nullptr;
    kvnBufferFree(font->cidWidths);
    font->cidWidths = nullptr;
    kvnBufferFree(font->uniGidMap);
    font->uniGidMap = nullptr;
    free(font->charmapData);
    font->charmapData = nullptr;
    dpFontResetUnicodeCaches(font);
}

// Frees the font's program and FreeType data and its program file path;
// answers whether a raw font was freed.
bool freeProgram(DPFont* head, DPFont* font) {
    bool freed = false;
    if (RawFontStruct* raw = font->rawFont) {
        // All records sharing the program, this one included, lose their pointer before it is
        // freed, so later steps of the pass cannot free it again.
        for (DPFont* f = head; f; f = f->next)
            if (f->rawFont == raw) f->rawFont = nullptr;
        dpRawFontFree(raw);
        freed = true;
    }
    if (font->ftData) dpFtGlyphDataFree(font->ftData);
    font->ftData = nullptr;
    if (font->programFilePath) {
        // Only a temporary program file is deleted from disk; the path string is freed in either
        // case.
        if (font->programFileIsTemp && kvnFileExists(font->programFilePath))
            kvnDeleteFile(font->programFilePath);
        free(font->programFilePath);
        font->programFilePath = nullptr;
    }
    free(font->tableFilePrefix);
    font->tableFilePrefix = nullptr;
    return freed;
}

}  // namespace

// Releases what the document's font records hold, but not the records. The order matters: side
// tables first, then CMaps and maps, then programs, and last the document's pointers to the fonts.
void dpDocFreeFonts(DPDOC* doc) {
    if (!doc) return;
    dpDocFreeUniGidMaps(doc);
    // A PDF/A font pass that ended without freeing its list of OpenType
    // twins leaves it to the document.
    dpDocFreePDFAFontList(doc);
    // First the table: it frees the raw fonts no record holds; the records
    // free the others, once each.
    dpDocFreeBuiltInFonts(doc);
    // The edit-control font heads the chain for the passes, so that what it
    // shares with the others is freed once too.
    DPFont* edit = doc->editFont;
    // The comparison with the chain's head keeps an edit font that is itself the head from being
    // linked to itself, which would make the loops below endless.
    if (edit && edit->next == nullptr && doc->fontChain != edit) edit->next = doc->fontChain;
    DPFont* head = edit ? edit : doc->fontChain;
    // CMaps go in a pass of their own, with the whole chain still linked, because sharing is found
    // by walking it.
    for (DPFont* f = head; f; f = f->next) freeCMaps(f);
    bool again = true;
    // Repeats until a whole pass frees no program. The passes end because each freed program is
    // cleared from all its holders.
    while (again) {
        again = false;
        int count = 0;
        for (DPFont* f = head; f; f = f->next) {
            if (freeProgram(head, f)) again = true;
            if (++count % 150 == 0) kvnDebug(__FILE__, __LINE__, "Reclaiming fonts %d...", count);
        }
    }
    // Undoes the temporary link to the chain.
    if (edit) edit->next = nullptr;
    doc->fontChain = nullptr;
    doc->editFont = nullptr;
}

// ---------------------------------------------------------------------------
// definefont

int dpfDefineFont(DPParseContext* ctx) {
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return kvnErrorCode();
    // Copied before the next pop, since the operand may lie in stack storage that later pops and
    // pushes reuse. The font dictionary is on top and its name below it.
    DPObj value = *top;
    DPObj* second = dpParseContextPop(ctx);
    if (!second) return kvnErrorCode();
    DPObj key = *second;
    if (key.type != DP_NAME) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "name expected for 'definefont'");
    if (value.type != DP_DICT)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "dict expected for 'definefont'");
    // With no dictionary open the font is not stored under its name, but the steps below still
    // take place.
    DPDict* defs = ctx->dictTop >= 0 ? ctx->dictStack[ctx->dictTop] : nullptr;
    if (defs && dpDictPut(defs, key.u.name, &value)) return kvnErrorCode();
    // The last defined font is noted in the context, so it can be found after the program has run.
    ctx->lastFontName = key.u.name;
    ctx->lastFontDict = value.u.dict;
    // definefont leaves the font dictionary on the stack as its result, which programs usually
    // pop.
    if (dpParseContextPush(ctx, &value)) return kvnErrorCode();
    return kvnErrorCode();
}

int dpFontRegisterOperators() {
    static const DPOperator kOperators[] = {{"definefont", dpfDefineFont}};
    // The CMap operators are registered only after definefont was accepted; the first failure is
    // returned as it is.
    if (int rc = dpOperatorsRegister(kOperators, int32_t(sizeof kOperators / sizeof kOperators[0])))
        return rc;
    return dpCMapRegisterOperators();
}

// ---------------------------------------------------------------------------
// Services of modules not built yet

void dpDocCheckFlaggedFonts(DPDOC*) { KVN_PENDING("dpDocCheckFlaggedFonts"); }

int dpDocUnembedFonts(DPDOC*) {
    KVN_PENDING("dpDocUnembedFonts");
    return 0;
}
