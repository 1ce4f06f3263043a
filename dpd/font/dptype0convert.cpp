// Type 0 fonts with Identity-H made from simple fonts built from faces.
#include "dpd/font/dptype0convert.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dptype0.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptype1cid.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/utils_path.h"

namespace {

// The text belongs to the name object and must not be freed. Null covers a missing entry as well
// as one that is not a name.
const char* baseFontOf(DPDict* dict) {
    DPObj* v = dict ? dpDictValue(dict, "BaseFont") : nullptr;
    return v && v->type == DP_NAME && v->u.name ? v->u.name->text : nullptr;
}

// Answers 0 on failure, which no usable object has, since PDF keeps object number 0 for the head
// of the free list.
DPObjId addIndirect(DPDOC* doc, DPObj* v) {
    DPObjId id = 0;
    return dpDocAddObj(doc, v, &id) ? id : 0;
}

DPObjId addDict(DPDOC* doc, DPDict* dict) {
    DPObj v;
    v.type = DP_DICT;
    v.u.raw = 0;
    v.u.dict = dict;
    return addIndirect(doc, &v);
}

// The descriptor of the source: its own, or its descendant's.
DPDict* descriptorOf(DPDOC* doc, DPDict* dict) {
    if (DPDict* d = dpObjAsDict(dpDocDictValue(doc, dict, "FontDescriptor"))) return d;
    DPDict* kid = dpType0GetDescendantAt(doc, dict, 0);
    return kid ? dpObjAsDict(dpDocDictValue(doc, kid, "FontDescriptor")) : nullptr;
}

// Whether the simple font reads its codes as WinAnsi.
bool readsWinAnsi(DPDOC* doc, DPDict* dict) {
    return dpObjIsName(dpDocDictValue(doc, dict, "Encoding"), "WinAnsiEncoding");
}

// Sets the Type 0 font's ToUnicode. TrueType fonts and WinAnsi CFF fonts share a file from the
// CMaps directory; other CFF fonts get a generated identity CMap. A missing CMap file therefore
// fails the whole conversion. Answers 0 or an error code.
int putWinAnsiOrIdentity(DPDOC* doc, DPFont* source, DPDict* type0, bool isCFF) {
    DPStream* s = nullptr;
    if (!isCFF || readsWinAnsi(doc, source->dict)) {
        s = dpStreamFromFile(doc, "vandu-winansii", 0);
    } else {
        // Only the path string is freed at the end of this block; the file itself was registered
        // with the document as a temporary file.
        KVNOwned<char, free> path(dpType0FontCreateToUnicodeFile(doc, baseFontOf(source->dict)));
        if (!path) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
        s = dpStreamFromFile(doc, path.get(), 1);
    }
    if (!s) return kvnErrorOr(KVN_ERR_OPEN_FAILED);
    return dpDictPutRef(type0, "ToUnicode", dpStreamGetId(s));
}

}  // namespace

void dpCMapNameEscape(const char* name, char* out, size_t size) {
    static const char kDelimiters[] = "()<>[]{}/%#";
    std::string text;
    for (const char* p = name; *p; p++) {
        // Unsigned, so that bytes from 0x80 up compare as greater than 0x7E and print as two hex
        // digits, not as a sign-extended number.
        uint8_t c = uint8_t(*p);
        if (c == ' ') {
            text += '-';
        } else if (c < 0x21 || c > 0x7E || strchr(kDelimiters, c)) {
            // Three characters and the terminator. "Arial (Bold)" comes out as Arial-#28Bold#29.
            char hex[4];
            snprintf(hex, sizeof hex, "#%02X", c);
            text += hex;
        } else {
            text += char(c);
        }
    }
    // Text longer than the buffer is cut and still terminated; a size of 0 writes nothing at all.
    if (size) snprintf(out, size, "%s", text.c_str());
}

char* dpType0IdentityToUnicodeTextAlloc(const char* fontName) {
    // An escape turns one byte into three characters at most, so this size holds any name whole,
    // with its terminator.
    std::vector<char> name(strlen(fontName ? fontName : "") * 3 + 1);
    dpCMapNameEscape(fontName ? fontName : "", name.data(), name.size());
    std::string t =
        "/CIDInit /ProcSet findresource begin\n\n12 dict begin\n\nbegincmap\n\n"
        "/CIDSystemInfo 3 dict dup begin\n  /Registry (Adobe) def\n  /Ordering (Identity) def\n"
        "  /Supplement 0 def\nend def\n\n/CMapName /";
    t += name.data();
    t += "-UCS def\n/CMapVersion 10.001 def\n/CMapType 2 def\n/WMode 0 def\n\n"
         "1 begincodespacerange\n  <0000> <FFFF>\nendcodespacerange\n\n";
    // One range per high byte: a range whose destination's last byte would
    // pass 255 is not allowed.
    for (int block = 0; block < 256; block += 100) {
        // A CMap allows at most 100 ranges in one block, so the 256 high bytes are split into
        // blocks of 100, 100 and 56.
        int n = block + 100 <= 256 ? 100 : 256 - block;
        t += std::to_string(n) + " beginbfrange\n";
        for (int hi = block; hi < block + n; hi++) {
            char line[32];
            // For the high byte 0x41 this gives <4100> <41FF> <4100>, so code 0x4142 maps to
            // U+4142.
            snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", hi, hi, hi);
            t += line;
        }
        t += "endbfrange\n\n";
    }
    t += "endcmap\nCMapName currentdict /CMap defineresource "
         "pop\nend\nend\n\n%%EndResource\n%%EOF\n";
    // Copied out of the string into allocated memory because the caller releases it with free.
    char* out = static_cast<char*>(kvnMalloc(t.size() + 1, "dpType0FontCreateToUnicodeFile"));
    if (out) memcpy(out, t.c_str(), t.size() + 1);
    return out;
}

char* dpType0FontCreateToUnicodeFile(DPDOC* doc, const char* fontName) {
    if (!doc || !fontName) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "dpType0FontCreateToUnicodeFile");
        return nullptr;
    }
    KVNOwned<char, free> text(dpType0IdentityToUnicodeTextAlloc(fontName));
    if (!text) return nullptr;
    auto* path = static_cast<char*>(kvnMalloc(KVN_PATH_SIZE, "dpType0FontCreateToUnicodeFile"));
    if (!path) return nullptr;
    if (kvnTempFile(path) != 0) {
        free(path);
        return nullptr;
    }
    // Registered before the file is opened, so the document also knows of it when writing fails
    // below.
    dpDocAddTempFile(doc, path);
    FILE* f = fopen(path, "wb");
    size_t n = strlen(text.get());
    bool written = f && fwrite(text.get(), 1, n, f) == n;
    // The order matters: fclose runs only on an open file, and runs before the short write is
    // looked at, so the file is closed in either case. On failure the path is freed here; on
    // success it passes to the caller.
    if (!f || fclose(f) != 0 || !written) {
        KVN_FAIL(KVN_ERR_WRITE_FAILED, "Cannot write '%s'", path);
        free(path);
        return nullptr;
    }
    return path;
}

DPStream* dpStreamFromFile(DPDOC* doc, const char* name, int absolute) {
    if (!doc || !name || !name[0]) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "dpStreamFromFile");
        return nullptr;
    }
    std::string path = name;
    if (!absolute) {
        // A relative name has to stay a single file name inside the CMaps directory, so separators
        // and ".." are refused before the path is put together.
        if (strchr(name, '/') || strchr(name, '\\') || strstr(name, "..")) {
            KVN_FAIL(KVN_ERR_BAD_FILENAME, "'%s' is not a plain file name", name);
            return nullptr;
        }
        const char* dir = dpGetCMapsPath();
        path = std::string(dir ? dir : "") + '/' + name;
    }
    // A missing file and an empty one both end up as size 0 and fail alike.
    int64_t size = kvnFileExists(path.c_str()) ? kvnFileSize(path.c_str()) : 0;
    if (size <= 0) {
        KVN_FAIL(KVN_ERR_OPEN_FAILED, "%s", path.c_str());
        return nullptr;
    }
    DPStream* s = dpStreamCreate(doc, doc->arena);
    DPDict* dict = s ? dpDictCreate(doc) : nullptr;
    // The dictionary's Length and the stream's own length are set to the same file size, which
    // agrees with the bytes because no filter is used.
    if (!dict || dpDictPutInt(dict, "Length", int32_t(size))) return nullptr;
    dpStreamSetDict(s, dict);
    dpStreamSetLength(s, uint64_t(size));
    if (dpStreamOpenFile(doc, s, path.c_str())) return nullptr;
    DPObj v;
    v.type = DP_STREAM;
    v.u.raw = 0;
    v.u.stream = s;
    // The stream object is added only after the file has opened, so a failed open adds none. Being
    // indirect is what lets callers refer to it through dpStreamGetId.
    if (!addIndirect(doc, &v)) return nullptr;
    dpStreamSetFlags(s, 1);
    return s;
}

namespace {

// Builds the Type 0 dictionary and its descendant around the source's descriptor, then follows one
// of two paths: a CFF program is rewritten, a TrueType program is kept and given a map and widths.
// The scratch record comes back holding only the new dictionary and, for TrueType, the CID font
// kind.
DPFont* convert(DPDOC* doc, DPFont* source, const char* programPath, int isCFF, float* bbox,
                double* scale, bool ownDescriptor, const int32_t* wanted, int32_t wantedCount) {
    // Set first, so the caller reads 1 for TrueType and for failures before the CFF conversion.
    if (scale) *scale = 1;
    const char* name = baseFontOf(source->dict);
    if (!name) {
        KVN_FAIL(KVN_ERR_MISSING_KEY, "Font has no BaseFont");
        return nullptr;
    }
    auto* scratch = static_cast<DPFont*>(calloc(1, sizeof(DPFont)));
    if (!scratch) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "dpFontConvertToCIDFont");
        return nullptr;
    }
    // Every early return below frees the record and a map loaded into it; dismiss at the end hands
    // the record to the caller.
    KVNScopeExit drop([&] {
        free(scratch->cidToGid);
        free(scratch);
    });
    DPDict* type0 = dpDictCreate(doc);
    DPDict* cid = dpDictCreate(doc);
    DPDict* info = dpDictCreate(doc);
    DPArray* kids = dpArrayCreate(doc, 0);
    if (!type0 || !cid || !info || !kids) return nullptr;
    scratch->dict = type0;
    if (dpDictPutNameStr(type0, "Type", "Font") || dpDictPutNameStr(type0, "Subtype", "Type0") ||
        dpDictPutNameStr(type0, "Encoding", "Identity-H") ||
        dpDictPutNameStr(type0, "BaseFont", name))
        return nullptr;
    if (putWinAnsiOrIdentity(doc, source, type0, isCFF)) return nullptr;
    if (dpDictPutNameStr(cid, "Type", "Font") ||
        dpDictPutNameStr(cid, "Subtype", isCFF ? "CIDFontType0" : "CIDFontType2") ||
        dpDictPutNameStr(cid, "BaseFont", name))
        return nullptr;
    DPDict* descriptor = descriptorOf(doc, source->dict);
    if (!descriptor) {
        KVN_FAIL(KVN_ERR_MISSING_KEY, "Font has no FontDescriptor");
        return nullptr;
    }
    DPObjId descriptorId = descriptor->id;
    if (ownDescriptor) {
        // Without the copy, the FontFile3 put into the descriptor below would also replace the
        // program of the source font, which shares it. The copy is added as an object of its own
        // so that the descendant can refer to it.
        descriptor = dpDictCopy(descriptor);
        if (!descriptor || !(descriptorId = addDict(doc, descriptor))) return nullptr;
    }
    if (dpDictPutRef(cid, "FontDescriptor", descriptorId)) return nullptr;
    if (isCFF) {
        DPObj* ff = dpDocDictValue(doc, descriptor, "FontFile3");
        if (!ff || ff->type != DP_STREAM) {
            KVN_FAIL(KVN_ERR_MISSING_KEY, "Font has no FontFile3 stream");
            return nullptr;
        }
        double programScale = 1;
        // The wanted codes are passed only when there are any; an empty list goes in as null with
        // a count of 0.
        DPStream* program = dpFontConvertToType1CID(
            doc, source, ff->u.stream, programPath, cid, bbox, &programScale,
            wantedCount > 0 ? wanted : nullptr, wantedCount > 0 ? wantedCount : 0, -1);
        if (scale) *scale = programScale;
        if (!program || dpDictPutRef(descriptor, "FontFile3", dpStreamGetId(program)))
            return nullptr;
        dpFontRemoveRawFont(doc, scratch);
    }
    DPObj v;
    DPObj kid;
    kid.type = DP_DICT;
    kid.u.raw = 0;
    kid.u.dict = cid;
    // Adobe, Identity and 0 are the character collection that matches Identity-H, where the
    // two-byte code is itself the CID.
    if (dpDictPutDict(cid, "CIDSystemInfo", info) || dpDictPutString(info, "Registry", "Adobe") ||
        dpDictPutString(info, "Ordering", "Identity") || dpDictPutInt(info, "Supplement", 0) ||
        dpArrayAppend(kids, &kid) ||
        dpDictPutValue(type0, "DescendantFonts", dpObjSetArray(kids, &v)))
        return nullptr;
    if (!isCFF) {
        RawFontStruct* raw = source->rawFont;
        if (!raw) {
            KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Font has no TrueType program");
            return nullptr;
        }
        uint8_t kind = raw->kind;
        // The program is lent to the scratch record and marked CID-keyed while the map and widths
        // are made. The old kind is put back before the error is looked at, so the source font is
        // left as it was either way.
        raw->kind = DP_RAW_CID_TRUETYPE;
        scratch->rawFont = raw;
        scratch->kind = DP_FONT_CID2;
        int err = dpFontAddCidToGIDMap(doc, cid, raw);
        if (!err) {
            // Reads back the stream that dpFontAddCidToGIDMap has just put into the descendant, so
            // the widths step finds the map in the scratch record. The order of the three calls
            // matters.
            loadCidToGidMap(scratch, raw, cid);
            err = dpCIDType2FontAddWidthsArray(doc, scratch, cid, source);
        }
        raw->kind = kind;
        scratch->rawFont = nullptr;  // the source keeps its program
        if (err) return nullptr;
    }
    // The caller releases the record with a plain free, which would leak a map still attached to
    // it.
    free(scratch->cidToGid);
    scratch->cidToGid = nullptr;
    drop.dismiss();
    return scratch;
}

}  // namespace

DPFont* dpFontConvertToCIDFont(DPDOC* doc, DPFont* source, const char* programPath, int isCFF,
                               float* bbox, const ichar* characters, int32_t count) {
    if (!doc || !source || !source->dict) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "dpFontConvertToCIDFont");
        return nullptr;
    }
    std::vector<int32_t> codes;
    // Only CFF programs are cut down to the characters, so TrueType skips the look-up. Characters
    // the source has no code for are dropped.
    for (int32_t i = 0; isCFF && characters && i < count; i++) {
        int code = dpFontUnicodeToCode(source, characters[i], 0);
        if (code >= 0) codes.push_back(code);
    }
    // The descendant gets its own descriptor whenever characters were given, even if none of them
    // had a code.
    return convert(doc, source, programPath, isCFF, bbox, nullptr, characters && count > 0,
                   codes.data(), int32_t(codes.size()));
}

DPFont* dpFontConvertCodesToCIDFont(DPDOC* doc, DPFont* source, const char* programPath, int isCFF,
                                    float* bbox, double* scale, const int32_t* codes,
                                    int32_t count) {
    if (!doc || !source || !source->dict) {
        KVN_FAIL(KVN_ERR_INVALID_ARG, "dpFontConvertCodesToCIDFont");
        return nullptr;
    }
    // The codes are used as given, without the look-up by character, and here the caller also
    // receives the scale.
    return convert(doc, source, programPath, isCFF, bbox, scale, codes && count > 0, codes, count);
}
