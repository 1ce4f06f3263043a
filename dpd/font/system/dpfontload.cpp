// Installed font files as embedded PDF fonts.
#include "dpd/font/system/dpfontload.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/dptype0convert.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/font/system/dpinstalled.h"
#include "dpd/font/system/dpsysfont.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/io/kvnlog.h"
#include "global/text/utils_path.h"

namespace {

// Turns a font file on disk into a font dictionary, descriptor, width array and embedded program
// inside a document. chooseFace settles the path, name and outline kind in a Face; load then reads
// the face, copies its program into the document's arena and asks trueTypeRange or cffRange for
// codes and widths. A simple font record is built first, and is either the result or the source
// that the CID converter turns into a Type 0 font. The list entry is shared state: a load without
// characters stores its font there, and a later one can answer it without reading the file.
constexpr float kDefaultBBox[4] = {-124, -250, 1247, 845};

// With `integers` the fraction is cut, not rounded: 556.9 is stored as 556. The first failing step
// answers null, and no partly filled array gets out.
DPArray* numbers(DPDOC* doc, const float* values, int32_t count, bool integers) {
    DPArray* a = dpArrayCreate(doc, count);
    if (!a) return nullptr;
    for (int32_t i = 0; i < count; i++) {
        DPObj v;
        if (integers)
            dpObjSetInt(int32_t(values[i]), &v);
        else
            dpObjSetReal(&v, values[i]);
        if (dpArraySetObj(a, i, &v)) return nullptr;
    }
    return a;
}

// Accepts the null that numbers answers on failure, so a caller can nest the two calls and test a
// single result.
int putArray(DPDict* dict, const char* key, DPArray* array) {
    if (!array) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPObj v;
    return dpDictPutValue(dict, key, dpObjSetArray(array, &v));
}

// Makes the dictionary an object of its own, so that others can refer to it by id. An id of 0
// means failure.
DPObjId addIndirect(DPDOC* doc, DPDict* dict) {
    DPObj v;
    v.type = DP_DICT;
    // Clears the whole union first, so no undefined bytes are left should the pointer not fill it.
    v.u.raw = 0;
    v.u.dict = dict;
    DPObjId id = 0;
    return dpDocAddObj(doc, &v, &id) ? id : 0;
}

// The answer points at the name object's text and is not a copy; chooseFace copies it into the
// face.
const char* baseFontOf(DPDict* dict) {
    DPObj* v = dict ? dpDictValue(dict, "BaseFont") : nullptr;
    return v && v->type == DP_NAME && v->u.name ? v->u.name->text : nullptr;
}

// The program stream over a temporary file holding the bytes: uncompressed
// and marked when fonts are subset on saving, else Flate.
DPStream* programStream(DPDOC* doc, const uint8_t* bytes, uint64_t length) {
    char path[KVN_PATH_SIZE];
    if (kvnTempFile(path) != 0) return nullptr;
    // Registered before the file is opened, so a failed write still leaves the file on the
    // document's list for deletion.
    dpDocAddTempFile(doc, path);
    FILE* f = fopen(path, "wb");
    if (!f) {
        KVN_ERROR(KVN_ERR_CREATE_FAILED, "Cannot write '%s'", path);
        return nullptr;
    }
    bool written = fwrite(bytes, 1, size_t(length), f) == length;
    // A buffered write can fail as late as the close, so both results count. fclose stands first
    // in the test so that the file is closed after a short write too.
    if (fclose(f) != 0 || !written) {
        KVN_ERROR(KVN_ERR_WRITE_FAILED, "Cannot write '%s'", path);
        return nullptr;
    }
    if (dpGetSubsetFonts() == 1) {
        DPStream* s = dpStreamFromFile(doc, path, 1);
        if (s) dpStreamSetMarked(s, 1);
        return s;
    }
    DPStream* s = _compressFile(doc, path, sizeof path, nullptr, "dpLoadFontFileFont");
    // _compressFile gets `path` as a writable buffer with its size, so it may name a different
    // file by now. Registering it again covers that one, even when no stream came back.
    dpDocAddTempFile(doc, path);
    return s;
}

// What the face is and how it is named.
struct Face {
    std::string path, name;
    int32_t ttcIndex = 0;
    int symbolic = 0;
    bool cff = false;
    // Points into the caller's list and stays null for a load by path alone; load stores the
    // finished font through it.
    DPFontListEntry* entry = nullptr;
};

// Fills the face from the request; false with the error recorded (or
// nothing to load).
bool chooseFace(const DPFontLoadRequest& r, Face* face) {
    // The entry supplies the collection index and, at first, the name and symbol flag; a path in
    // the request replaces only its file.
    if (r.list) {
        DPFontListEntry& e = r.list[r.index];
        face->entry = &e;
        face->ttcIndex = e.ttcIndex;
        if (!r.path && !e.filePath) {
            KVN_FAIL(KVN_ERR_NOT_EXIST, "Font '%s' has no font file", e.name);
            return false;
        }
        face->path = r.path ? r.path : e.filePath;
        face->name = e.name;
        face->symbolic = e.symbolic;
        kvnDiag(__FILE__, __LINE__, "dpLoadFontFileFont",
                "Loading font[%d] - name='%s', fontFile='%s', fname='%s'", int(r.index), e.name,
                e.filePath ? e.filePath : "", face->path.c_str());
    } else if (!r.path) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "No font file to load");
        return false;
    } else {
        face->path = r.path;
    }
    // The existing font's name is taken when no entry supplies one or when the path overrides the
    // entry's file. The symbol flag described the entry's own face, so it is reset and the name
    // alone decides in isSymbolicName.
    if (r.existingFont && (!r.list || r.path)) {
        const char* base = baseFontOf(r.existingFont->dict);
        if (!base) {
            KVN_FAIL(KVN_ERR_MISSING_KEY, "Font has no BaseFont");
            return false;
        }
        face->name = base;
        face->symbolic = 0;
    } else if (!r.list) {
        char* name = nullptr;
        int isCFF = 0, symbolic = 0;
        int err = dpFontFileReadInfo(face->path.c_str(), &name, nullptr, nullptr, nullptr, &isCFF,
                                     &symbolic, 0);
        // Set up before the result is tested, so the name is freed on the failing return as well.
        KVN_ON_EXIT { free(name); };
        if (err || !name || !name[0]) {
            if (!err) KVN_FAIL(KVN_ERR_NOT_EXIST, "Font file '%s' has no name", face->path.c_str());
            return false;
        }
        face->name = name;
        face->cff = isCFF != 0;
        // Names join PDF names and file names: white space is dropped.
        std::string plain;
        // "Times New Roman" becomes "TimesNewRoman". Names from an entry or from BaseFont do not
        // pass through here.
        for (char c : face->name)
            if (!isspace(uint8_t(c))) plain += c;
        face->name = plain;
    }
    // The file itself is asked, because the path may differ from the entry's own file.
    if (r.list) face->cff = dpFontFileIsOpenTypeCFF(face->path.c_str(), face->ttcIndex) != 0;
    // A load by path for an existing font has not looked into the file so far, so the outline kind
    // follows the program being replaced. The file must then yield a CFF table, or load answers
    // null.
    if (!r.list && r.existingFont && r.existingFont->rawFont &&
        (r.existingFont->rawFont->kind == DP_RAW_CFF ||
         r.existingFont->rawFont->kind == DP_RAW_CID_CFF))
        face->cff = true;
    return true;
}

bool isSymbolicName(const Face& face) {
    std::string lower = face.name;
    for (char& c : lower) c = char(tolower(uint8_t(c)));
    return dpFontNameIsSymbolic(lower.c_str(), face.symbolic) != 0;
}

// The existing font's numbers of an array entry.
std::vector<float> arrayOf(DPDOC* doc, DPDict* dict, const char* key) {
    std::vector<float> out;
    DPObj* v = dict ? dpDocDictValue(doc, dict, key) : nullptr;
    if (!v || v->type != DP_ARRAY || !v->u.array) return out;
    for (int32_t i = 0; i < v->u.array->count; i++) {
        DPObj* e = dpDocResolve(doc, &v->u.array->vector[i]);
        // An element that is no number becomes 0 instead of being left out: position i stands for
        // code FirstChar + i, and skipping one would shift the widths after it.
        out.push_back(e && (e->type == DP_INT || e->type == DP_REAL) ? dpObjGetReal(e) : 0);
    }
    return out;
}

// A missing entry and one of another type both give the fallback. trueTypeRange passes -1 to tell
// an absent FirstChar from a real 0.
int32_t intOf(DPDOC* doc, DPDict* dict, const char* key, int32_t fallback) {
    DPObj* v = dict ? dpDocDictValue(doc, dict, key) : nullptr;
    return v && (v->type == DP_INT || v->type == DP_REAL) ? dpObjGetInt(v) : fallback;
}

// Code range and widths of a simple font.
struct Range {
    // Both ends are inclusive and widths[i] belongs to code first + i, so codes 32 to 126 need 95
    // widths.
    int first = 32, last = 255;
    std::vector<float> widths;
};

void trueTypeRange(const DPFontLoadRequest& r, const Face& face, RawFontStruct* raw, bool symbolic,
                   Range* out) {
    DPDOC* doc = r.document;
    // A throwaway record carrying just the encoding kind and symbol state for the glyph look-up,
    // since the real font record does not exist yet.
    DPFont scratch{};
    scratch.encodingKind = symbolic ? DP_ENC_CUSTOM : DP_ENC_WINANSI;
    scratch.symbolState = symbolic ? 1 : 2;
    int glyph[256];
    int first = -1, last = -1;
    for (int c = 0; c < 256; c++) {
        glyph[c] = dpTrueTypeGetGlyphIndex(&scratch, raw, c, face.name.c_str());
        // Glyph 0 is the missing glyph in TrueType, so only higher indexes stretch the range.
        // Unmapped codes between the first and last mapped one stay inside it.
        if (glyph[c] > 0) {
            if (first < 0) first = c;
            last = c;
        }
    }
    DPDict* old = r.existingFont ? r.existingFont->dict : nullptr;
    // codesFromZero wins over the existing FirstChar, which wins over the first mapped code; 32
    // serves a face that maps none.
    out->first = r.codesFromZero          ? 0
                 : r.keepCodeRange && old ? intOf(doc, old, "FirstChar", 0)
                 : first >= 0             ? first
                                          : 32;
    out->last = r.keepCodeRange && old ? intOf(doc, old, "LastChar", 255) : last >= 0 ? last : 255;
    // Codes of a simple font are single bytes. Clamping `last` against the clamped `first` keeps
    // at least one width: 300 and 255 become 255 to 255.
    out->first = std::clamp(out->first, 0, 255);
    out->last = std::clamp(out->last, out->first, 255);
    out->widths.assign(size_t(out->last - out->first + 1), 0);
    std::vector<float> oldWidths = arrayOf(doc, old, "Widths");
    int oldFirst = intOf(doc, old, "FirstChar", -1), oldLast = intOf(doc, old, "LastChar", -1);
    // The existing Widths count only when the array and both its limits are present; the program's
    // metrics are then not consulted. A slot left at 0 becomes 250 in load.
    if (!r.ownWidths && old && !oldWidths.empty() && oldFirst >= 0 && oldLast >= 0) {
        size_t k = 0;
        for (int c = std::max(oldFirst, out->first); c <= std::min(oldLast, out->last); c++) {
            size_t at = size_t(c - oldFirst);
            if (k < out->widths.size() && at < oldWidths.size()) out->widths[k++] = oldWidths[at];
        }
        return;
    }
    const DPTrueTypeData* tt = raw->trueType;
    for (int c = out->first; c <= out->last; c++) {
        int g = glyph[c];
        // The index is checked against the glyph count and the metrics really held before it is
        // used. Glyph 0 passes, so a code answered with it gets the missing glyph's advance, and
        // 500 covers the rest.
        bool known = g >= 0 && g < tt->glyphCount && size_t(g) < tt->metrics.size();
        out->widths[size_t(c - out->first)] = known ? tt->metrics[size_t(g)].advance : 500;
    }
}

// A CFF face's codes: glyph names by WinAnsi (by the program's encoding for
// a symbol face), widths from the face's horizontal metrics.
void cffRange(RawFontStruct* cffRaw, const std::vector<uint8_t>& faceBytes, bool winAnsi,
              Range* out) {
    const DPCFFData* cff = cffRaw->cff;
    // Horizontal metrics lie in the font file outside its CFF table, which is why this needs the
    // bytes of the whole face and not the extracted program.
    KVNOwned<RawFontStruct, dpRawFontFree> metrics(
        dpTrueTypeRawFontFromData(faceBytes.data(), faceBytes.size(), nullptr));
    if (!metrics) kvnErrorTolerate("a face without readable metrics gets width 500");
    const char* winAnsiNames[256];
    dpGlyphFillEncodingNames(winAnsiNames, DP_ENC_WINANSI);
    int glyph[256];
    int first = -1, last = -1;
    for (int c = 0; c < 256; c++) {
        // The -1 marks a code without a glyph. The width loop tells it from a glyph without
        // metrics: the first gets 0, the second 500.
        glyph[c] = -1;
        const char* name = nullptr;
        if (winAnsi)
            name = winAnsiNames[c];
        else if (cff->encoding && c < cff->encoding->count)
            name = cff->encoding->vector[c].type == DP_NAME ? cff->encoding->vector[c].u.name->text
                                                            : nullptr;
        if (!name || strcmp(name, ".notdef") == 0) continue;
        // Starts at 1 because glyph 0 is .notdef; if a name occurs twice, the lowest glyph wins.
        for (int32_t g = 1; g < cff->glyphCount && size_t(g) < cff->names.size(); g++)
            if (cff->names[size_t(g)] == name) {
                glyph[c] = g;
                break;
            }
        if (glyph[c] < 0) continue;
        if (first < 0) first = c;
        last = c;
    }
    // When no code has a glyph the range is 0 to 0, so the loop below still yields one width, 0,
    // which load turns into 250.
    out->first = first >= 0 ? first : 0;
    out->last = last >= 0 ? last : out->first;
    const DPTrueTypeData* tt = metrics ? metrics->trueType : nullptr;
    for (int c = out->first; c <= out->last; c++) {
        int g = glyph[c];
        bool known = tt && g >= 0 && size_t(g) < tt->metrics.size();
        out->widths.push_back(known ? tt->metrics[size_t(g)].advance : g >= 0 ? 500 : 0);
    }
}

// Writes a full set of defaults first and then lets the existing descriptor overwrite them key by
// key, so an entry the old one lacks still has a value.
int descriptorValues(DPDOC* doc, DPDict* desc, const Face& face, bool symbolic, DPFont* existing) {
    // With no font and no descriptor the test rests on the name alone and caches nothing.
    float italic = dpFontNameIsItalic(nullptr, nullptr, face.name.c_str()) ? 1.0f : 0.0f;
    // In a PDF descriptor's Flags, 4 marks a symbolic font and 32 a nonsymbolic one; one of the
    // two is written.
    if (dpDictPutNameStr(desc, "Type", "FontDescriptor") ||
        dpDictPutNameStr(desc, "FontName", face.name.c_str()) ||
        dpDictPutInt(desc, "Flags", symbolic ? 4 : 32) ||
        dpDictPutReal(desc, "ItalicAngle", italic) || dpDictPutInt(desc, "Ascent", 845) ||
        dpDictPutInt(desc, "Descent", -250) || dpDictPutInt(desc, "CapHeight", 623) ||
        dpDictPutInt(desc, "StemV", 156) ||
        putArray(desc, "FontBBox", numbers(doc, kDefaultBBox, 4, true)))
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPDict* old =
        existing ? dpObjAsDict(dpDocDictValue(doc, existing->dict, "FontDescriptor")) : nullptr;
    if (!old) return 0;
    // FontName is not among these keys, since the descriptor has to go on naming the new font.
    for (const char* key :
         {"Flags", "ItalicAngle", "Ascent", "Descent", "CapHeight", "StemV", "FontBBox"}) {
        DPObj* v = dpDocDictValue(doc, old, key);
        if (v && dpDictPutValue(desc, key, v)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    return 0;
}

// Every entry of `from` but the skipped ones, into `to`.
int copyEntries(DPDict* from, DPDict* to, std::initializer_list<const char*> skipped) {
    // The null test sits in the loop condition, so a missing source copies nothing and succeeds.
    // Values go over as stored, references included.
    for (int32_t i = 0; from && i < from->count; i++) {
        const DPDictEntry& e = from->entries[i];
        bool skip = false;
        for (const char* k : skipped) skip |= strcmp(e.key, k) == 0;
        if (!skip && dpDictPutValue(to, e.key, &e.value)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    return 0;
}

// The existing font's ToUnicode reference, or 0.
DPObjId toUnicodeOf(DPFont* existing) {
    // The raw value is read because the id itself is wanted; a ToUnicode that is not a reference
    // gives 0 and is not carried over.
    DPObj* v = existing && existing->dict ? dpDictRawValue(existing->dict, "ToUnicode") : nullptr;
    return v && v->type == DP_REF ? v->u.id : 0;
}

DPFont* load(const DPFontLoadRequest& r) {
    DPDOC* doc = r.document;
    Face face;
    if (!chooseFace(r, &face)) return nullptr;
    // A subset holds just the requested characters, so it is neither answered from the entry nor
    // stored in it at the end.
    bool subset = r.characters && r.characterCount > 0;
    // A path in the request also forces a fresh load, as the stored font may come from another
    // file.
    if (face.entry && face.entry->font && !subset && !r.path) return face.entry->font;

    std::vector<uint8_t> faceBytes;
    if (int err = dpFontFileReadFace(face.path.c_str(), face.ttcIndex, &faceBytes)) {
        (void)err;
        return nullptr;
    }
    bool symbolic = isSymbolicName(face);
    // An ordinary text face with no existing font becomes a Type 0 font. A symbol face,
    // keepSimple, or standing in for a font without convertWhenReplacing gives a simple one.
    bool simple = (r.existingFont && !r.convertWhenReplacing) || symbolic || r.keepSimple;

    // The program: the face itself, or its CFF table.
    KVNOwned<KVNBuff, kvnBufferFree> cffTable;
    // Points into faceBytes, or into cffTable below, so both must stay alive until programStream
    // has written the program out.
    const uint8_t* program = faceBytes.data();
    uint64_t programLength = faceBytes.size();
    if (face.cff) {
        cffTable.reset(dpTrueTypeExtractCFFData(faceBytes.data(), faceBytes.size()));
        if (!cffTable) return nullptr;
        program = static_cast<const uint8_t*>(cffTable->data);
        programLength = cffTable->length;
    }
    // The raw font keeps this pointer after load returns, when faceBytes and cffTable are gone, so
    // the copy has to come from the document's arena.
    auto* bytes = static_cast<uint8_t*>(kvnChainAllocr(doc->arena, size_t(programLength)));
    if (!bytes) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "dpGetSystemFontListDict");
        return nullptr;
    }
    memcpy(bytes, program, size_t(programLength));
    RawFontStruct* raw =
        face.cff ? dpType1CRawFontFromData(doc, bytes, size_t(programLength), face.name.c_str())
                 : dpTrueTypeRawFontFromData(bytes, size_t(programLength), nullptr);
    if (!raw) return nullptr;
    // Frees the raw font on the early returns below, until the font record takes it over.
    KVNScopeExit dropRaw([&] { dpRawFontFree(raw); });
    raw->programBytes = bytes;
    raw->programLength = programLength;
    if (!face.cff) {
        raw->dict = dpDictCreate(doc);
        if (!raw->dict || dpDictPutNameStr(raw->dict, "FontName", face.name.c_str()))
            return nullptr;
    }

    // Encoding and widths.
    DPFont* old = r.existingFont;
    bool winAnsi = false;
    DPObjId toUnicode = 0;
    // WinAnsiEncoding is written for text faces only. With ownWidths, or when a TrueType face
    // replaces a custom-encoded font, the old ToUnicode is reused instead, so the codes keep their
    // text. A symbol face gets no Encoding here.
    if (face.cff || !old) {
        if (!r.ownWidths && !symbolic) winAnsi = true;
        if (r.ownWidths) toUnicode = toUnicodeOf(old);
    } else if (old->encodingKind == DP_ENC_CUSTOM || r.ownWidths) {
        toUnicode = toUnicodeOf(old);
    } else if (!symbolic) {
        winAnsi = true;
    }
    Range range;
    if (face.cff)
        cffRange(raw, faceBytes, winAnsi, &range);
    else
        trueTypeRange(r, face, raw, symbolic, &range);
    // Zero stands for a width not found and becomes 250; other values lose their fraction, so
    // 556.6 becomes 556.
    for (float& w : range.widths) w = w == 0 ? 250 : float(int32_t(w));

    DPStream* stream = programStream(doc, program, programLength);
    if (!stream) return nullptr;
    DPDict* streamDict = dpStreamGetDict(stream);
    // Length1 is the length of the TrueType program before compression, hence programLength and
    // not the size of the stored stream. A bare CFF program is recognised by the Type1C subtype.
    if (face.cff ? dpDictPutNameStr(streamDict, "Subtype", "Type1C")
                 : dpDictPutInt(streamDict, "Length1", int32_t(programLength)))
        return nullptr;
    DPDict* desc = dpDictCreate(doc);
    DPDict* dict = dpDictCreate(doc);
    if (!desc || !dict) return nullptr;
    if (descriptorValues(doc, desc, face, symbolic, old) ||
        dpDictPutRef(desc, face.cff ? "FontFile3" : "FontFile2", dpStreamGetId(stream)))
        return nullptr;
    // The descriptor is still edited after this point, by the copied entries and the converter's
    // FontBBox, so the new object has to share this dictionary.
    DPObjId descId = addIndirect(doc, desc);
    if (!descId) return nullptr;
    if (dpDictPutNameStr(dict, "Type", "Font") ||
        dpDictPutNameStr(dict, "Subtype", face.cff ? "Type1" : "TrueType") ||
        dpDictPutNameStr(dict, "BaseFont", face.name.c_str()) ||
        dpDictPutRef(dict, "FontDescriptor", descId) ||
        (winAnsi && dpDictPutNameStr(dict, "Encoding", "WinAnsiEncoding")) ||
        (toUnicode && dpDictPutRef(dict, "ToUnicode", toUnicode)) ||
        dpDictPutInt(dict, "FirstChar", range.first) ||
        dpDictPutInt(dict, "LastChar", range.last) ||
        putArray(dict, "Widths",
                 numbers(doc, range.widths.data(), int32_t(range.widths.size()), true)))
        return nullptr;
    // Runs after the new entries are in place, so the old codes, widths and encoding overwrite
    // them; the skipped keys keep the new name and program.
    if (r.readLikeExisting && old && simple) {
        DPDict* oldDesc = dpObjAsDict(dpDocDictValue(doc, old->dict, "FontDescriptor"));
        if (copyEntries(old->dict, dict,
                        {"BaseFont", "FontDescriptor", "OffDisc", "VanduFont", "FontCharBytes"}) ||
            copyEntries(oldDesc, desc,
                        {"FontName", "FontFile", "FontFile2", "FontFile3", "CIDSet"}))
            return nullptr;
        // Copying cannot take a key away, so an Encoding or ToUnicode written above must go when
        // the old font has none, or its codes would read differently.
        if (!dpDictRawValue(old->dict, "Encoding")) dpDictRemoveKey(dict, "Encoding");
        if (!dpDictRawValue(old->dict, "ToUnicode")) dpDictRemoveKey(dict, "ToUnicode");
    }
    bool mark = face.entry || r.markWithoutEntry;
    if (simple && mark && dpDictPutInt(dict, "OffDisc", 1)) return nullptr;
    // The dictionary becomes an object only when it is the result; otherwise it merely feeds the
    // converter, and type0 is added instead.
    if (simple && !addIndirect(doc, dict)) return nullptr;

    // The simple record: the result, or the source of the Type 0 font.
    DPFont* font = dpFontLoadFromDict(doc, dict);
    if (!font) return nullptr;
    // The font record takes the raw font over just below, so the guard must let go first or the
    // program would be freed while in use.
    dropRaw.dismiss();
    // Loading from the dictionary may have attached a raw font already; it is released before its
    // place is taken.
    if (font->rawFont && font->rawFont != raw) dpFontFreeRawFont(doc, doc->fontChain, font);
    dpFontSetRawFont(font, raw);
    font->programSource = 0;  // the document's own program now
    font->symbolState = symbolic ? 1 : 0;
    if (!simple) {
        kvnDiag(__FILE__, __LINE__, "dpLoadFontFileFont", "Converting font to CID - '%s'",
                face.name.c_str());
        float bbox[4] = {0, 0, 0, 0};
        // Only the record is freed on leaving. Its dictionary lives on as type0 and is loaded
        // again as the final font.
        KVNOwned<DPFont, free> scratch(dpFontConvertToCIDFont(
            doc, font, face.path.c_str(), face.cff, bbox, r.characters, r.characterCount));
        if (!scratch) return nullptr;
        DPDict* type0 = scratch->dict;
        // A box of four zeros means the converter supplied none, and the descriptor keeps the one
        // it has.
        if ((bbox[0] || bbox[1] || bbox[2] || bbox[3]) &&
            putArray(desc, "FontBBox", numbers(doc, bbox, 4, false)))
            return nullptr;
        if (mark && dpDictPutInt(type0, "OffDisc", 1)) return nullptr;
        // Only a CID font's map is carried over: a simple font's ToUnicode is keyed by one-byte
        // codes, which do not fit the codes of a Type 0 font.
        if (old && (old->kind & DP_FONT_CID_MASK) && toUnicodeOf(old) &&
            dpDictPutRef(type0, "ToUnicode", toUnicodeOf(old)))
            return nullptr;
        if (!addIndirect(doc, type0)) return nullptr;
        font = dpFontLoadWithRawFont(doc, type0);
        if (!font) return nullptr;
        dict = type0;
    }
    // Reached only after full success, so a failed load leaves the entry as it was.
    if (face.entry && !subset) {
        face.entry->fontDict = dict;
        face.entry->font = font;
    }
    return font;
}

}  // namespace

// The document is required because the arena copy, the new objects and the temporary files all
// belong to it.
DPFont* dpLoadFontFileFont(const DPFontLoadRequest* request) {
    if (!request || !request->document) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "dpLoadFontFileFont");
        return nullptr;
    }
    return load(*request);
}
