// Raw fonts: a font dictionary's program found, loaded by the reader of its
// kind and cached on the program stream, and the interpreter operators that
// Type 1 programs need to run (eexec, closefile, StandardEncoding, WMode).
#include "dpd/font/program/dprawfont.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpeexecfeed.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/program/dpcff.h"
#include "dpd/font/dpcidfont.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/system/dpfontname.h"
#include "dpd/font/program/dpfontprogram.h"
#include "dpd/font/program/dpfreetype.h"
#include "dpd/font/dpglyph.h"
#include "dpd/font/system/dpsubstitute.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/dptype3.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpoptable.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpscan.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"

namespace {

// Values holding in-memory pointers (raw fonts cached in dictionaries) are of
// the operator kind, which the writer never writes.
constexpr uint8_t kPointerType = DP_OPERATOR;
// Steps one font program may take: a real program takes well under a million
// (one per token and procedure element); a hostile one must not hold the job.
constexpr int64_t kFontStepBudget = 5000000;
// Bytes closefile reads past the end of the decrypted part and drops.
constexpr int kCloseFileDrop = 50;

// The no-op trace of the loader: its texts say where a load gave up.
void trace(const char*, ...) {}

// Records this loader stored in dictionaries. A file or a font program can
// plant a value of the pointer kind under the same keys (`/dup cvx`): only
// addresses stored here are ever read back.
std::mutex gStoredMutex;
std::unordered_set<const RawFontStruct*>& storedRecords() {
    static std::unordered_set<const RawFontStruct*> stored;
    return stored;
}

RawFontStruct* pointerValue(DPDict* dict, const char* key) {
    DPObj* v = dict ? dpDictRawValue(dict, key) : nullptr;
    if (!v || v->type != kPointerType || !v->u.raw) return nullptr;
    auto* raw = reinterpret_cast<RawFontStruct*>(uintptr_t(v->u.raw));
    std::lock_guard<std::mutex> lock(gStoredMutex);
    return storedRecords().count(raw) ? raw : nullptr;
}

int putPointer(DPDict* dict, const char* key, RawFontStruct* raw) {
    {
        std::lock_guard<std::mutex> lock(gStoredMutex);
        storedRecords().insert(raw);
    }
    DPObj v{};
    v.type = kPointerType;
    v.u.raw = reinterpret_cast<uintptr_t>(raw);
    return dpDictPutValue(dict, key, &v);
}

const char* nameText(const DPObj* v) {
    return v && v->type == DP_NAME && v->u.name ? v->u.name->text : nullptr;
}

bool is(const char* a, const char* b) { return a && strcmp(a, b) == 0; }

DPDict* descriptorOf(DPDOC* doc, DPDict* dict) {
    return dict ? dpObjAsDict(dpDocDictValue(doc, dict, "FontDescriptor")) : nullptr;
}

DPStream* streamValue(DPDOC* doc, DPDict* dict, const char* key) {
    DPObj* v = dict ? dpDocDictValue(doc, dict, key) : nullptr;
    return v && v->type == DP_STREAM ? v->u.stream : nullptr;
}

DPStream* programOf(DPDOC* doc, DPDict* descriptor) {
    for (const char* key : {"FontFile2", "FontFile3", "FontFile"})
        if (DPStream* s = streamValue(doc, descriptor, key)) return s;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Running Type 1 programs

// The streams of the program run in progress: the program itself and the
// decrypted parts eexec opened. Their records live in the document's arena,
// since a program may keep "currentfile" in a dictionary; their feeds go when
// the run ends, so that such a value reads nothing afterwards.
struct ProgramRun {
    std::vector<DPStream*> streams;
};
thread_local ProgramRun* gRun = nullptr;

void endRun(ProgramRun* run) {
    // Latest first: a decrypted part reads through the one it was opened on.
    for (size_t i = run->streams.size(); i-- > 0;) {
        DPStream* s = run->streams[i];
        DPFeed* upstream = i > 0 && s->chain ? s->chain->upstream : nullptr;
        dpStreamFreeFeedsTo(s, upstream);
        s->chain = nullptr;
    }
    run->streams.clear();
}

DPDict* fontDirectory(DPParseContext* ctx) {
    return ctx && ctx->dictTop >= 0 ? ctx->dictStack[0] : nullptr;
}

// Runs a program held in memory through the document's interpreter, with
// `streamDict` as its stream dictionary (eexec reads Length2 there). The
// interpreter's stacks are put back as they were; the definefont slot tells
// the caller which font the program defined. 0 or the error code.
int runProgram(DPDOC* doc, const uint8_t* data, size_t length, DPDict* streamDict) {
    DPParseContext* ctx = doc ? doc->parseContext : nullptr;
    if (!ctx || !doc->arena)
        return KVN_FAIL(KVN_ERR_MISSING_ARGS, "No interpreter for a font program");
    if (gRun) return KVN_FAIL(KVN_ERR_NOT_READY, "A font program is already running");
    if (ctx->dictTop < 0) {
        // The font directory is the bottom dictionary; an opened document's
        // interpreter may have none yet. It stays for the document's life.
        DPDict* bottom = dpDictCreate(doc);
        if (!bottom || dpParseContextDictPush(ctx, bottom)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        dpParseContextDictLock(ctx);
    }
    DPSTRING* text = dpStringCreate(nullptr, data, length);
    if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    DPFeed* feed = dpStringFeedCreate(text, 1);
    if (!feed) {
        free(text);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    DPStream* program = dpStreamCreate(doc, doc->arena);
    if (!program) {
        dpFeedFree(feed);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    program->dict = streamDict;
    program->length = length;
    program->chain = feed;

    ProgramRun run;
    run.streams.push_back(program);
    gRun = &run;
    int32_t opTop = ctx->opTop, dictTop = ctx->dictTop;
    int32_t procDepth = ctx->procDepth, arrayLevel = ctx->arrayLevel, dictLevel = ctx->dictLevel;
    KVNChain* arena = ctx->arena;
    // The document's own dictionaries stay whatever "end" the program runs.
    int32_t floor = dpParseContextDictLock(ctx);
    int64_t budget = dpScanSetStepBudget(kFontStepBudget);
    KVN_ON_EXIT {
        endRun(&run);
        gRun = nullptr;
        while (ctx->dictTop > dictTop) {
            trace("Forcably cleaning up dict stack after font parse\n");
            dpParseContextDictPop(ctx);
        }
        ctx->dictFloor = floor;
        if (ctx->opTop > opTop) ctx->opTop = opTop;
        ctx->procDepth = procDepth;
        ctx->arrayLevel = arrayLevel;
        ctx->dictLevel = dictLevel;
        dpScanSetStepBudget(budget);
        ctx->arena = arena;
    };
    // A tolerant run: real programs use PostScript beyond the interpreter's
    // operators (the flex and hint-replacement procedures), which fails and is
    // passed over. When no font came of it, the last such failure is the
    // reason to report; when one did, the failures do not matter.
    kvnErrorClear();              // a program run starts clean
    ctx->lastFontDict = nullptr;  // the slot tells what this run defined
    ctx->lastFontName = nullptr;
    int rc = dpStreamExecute(ctx, program, 1);
    if (rc == 0 && !ctx->lastFontDict) return kvnErrorCode();
    if (rc == 0 && kvnErrorCode())
        kvnErrorTolerate("operators a font program uses beyond the interpreter's are passed over");
    return rc;
}

// The interpreter's name of a Type 1 program stream: "%d %d R" of its object.
void programName(DPObj* ref, DPStream* stream, char* out, size_t size) {
    if (ref && ref->type == DP_REF) {
        snprintf(out, size, "%u %u R", dpObjIdNumber(ref->u.id), dpObjIdGeneration(ref->u.id));
    } else {
        // A direct stream has no object: its record stands for it.
        snprintf(out, size, "stream %p", static_cast<void*>(stream));
    }
}

DPObj* lookupName(DPParseContext* ctx, const char* text) {
    DPName* name = ctx ? dpNameCreate(text) : nullptr;
    return name ? dpParseContextLookup(ctx, name) : nullptr;
}

// After a run: the dictionary it defined goes into the font directory under
// the program's name.
int keepDefinedFont(DPParseContext* ctx, const char* name) {
    DPDict* directory = fontDirectory(ctx);
    if (!ctx->lastFontDict || !directory) return 0;
    DPObj v{};
    v.type = DP_DICT;
    v.u.dict = ctx->lastFontDict;
    return dpDictPutValue(directory, name, &v);
}

// ---------------------------------------------------------------------------
// Code names of CharStrings

struct Classify {
    size_t longest = 0;
    bool anyHex = false;
    bool plain = false;    // a key that is no code name
    bool crossed = false;  // a code outside the accepted range
    int pass = 0;          // 0 the check, 1 hexadecimal, 2 decimal
};

bool hexLetter(char c) { return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

int classifyKey(const char* key, DPObj*, void* user) {
    auto* c = static_cast<Classify*>(user);
    if (key[0] == '.') return 0;
    size_t n = strlen(key);
    if (c->pass == 0) {
        if (n > c->longest) c->longest = n;
        bool code = n >= 2 && n <= 4 && strchr("CcGg", key[0]);
        bool hex = false;
        for (size_t i = 1; code && i < n; i++) {
            if (hexLetter(key[i]))
                hex = true;
            else if (key[i] < '0' || key[i] > '9')
                code = false;
        }
        if (!code || (hex && strtol(key + 1, nullptr, 16) > 255)) {
            c->plain = true;
            return 1;
        }
        c->anyHex |= hex;
        return 0;
    }
    long v = strtol(key + 1, nullptr, c->pass == 1 ? 16 : 10);
    if (c->pass == 1 ? v <= 23 : (v < 24 || v > 255)) c->crossed = true;
    return 0;
}

// ---------------------------------------------------------------------------
// Loading by kind

RawFontStruct* substitute(DPDOC* doc, DPFont* font, const char* name, const char* builtInDir,
                          DPDict* descriptor) {
    RawFontStruct* raw = loadSubstituteFont(doc, font, name, builtInDir, descriptor);
    if (raw) raw->systemSubstitute = 1;
    return raw;
}

// A substitute for a program that failed: the program's error stays the
// reason to report unless a substitute is found.
RawFontStruct* substituteAfterFailure(DPDOC* doc, DPFont* font, const char* name,
                                      const char* builtInDir) {
    KVNErrorKeeper kept;
    RawFontStruct* raw = substitute(doc, font, name, builtInDir, nullptr);
    if (raw) {
        kept.dismiss();
        kvnErrorTolerate("a damaged program gives way to a substitute");
    }
    return raw;
}

// Four bytes of the program say whether an OpenType program holds CFF or
// TrueType outlines.
int openTypeKind(DPStream* stream) {
    uint8_t head[4] = {};
    if (!stream || dpStreamReset(stream)) return 0;
    int64_t n = dpStreamRead(stream, head, 4);
    dpStreamCloseFeeds(stream);
    return n == 4 ? dpFontProgramKind(head, 4) : 0;
}

// A BaseFont given as a string becomes the name of its text.
void baseFontToName(DPDOC* doc, DPDict* dict) {
    DPObj* base = dpDocDictValue(doc, dict, "BaseFont");
    if (!base || base->type != DP_STRING || !base->u.str) return;
    char text[DP_NAME_MAX + 1];
    size_t n = 0;
    for (; n < base->u.str->length && n < DP_NAME_MAX && base->u.str->bytes[n]; n++)
        text[n] = char(base->u.str->bytes[n]);
    text[n] = 0;
    if (n == 0 || dpDictPutNameStr(dict, "BaseFont", text))
        kvnErrorTolerate("a BaseFont string that makes no name stays a string");
}

// The end of a load that found no program: the reason stays in the error
// slot, with a general one when the readers recorded none.
RawFontStruct* noProgram(const char* name) {
    if (!kvnErrorCode())
        KVN_FAIL(KVN_ERR_NOT_EXIST, "No font program for '%s'", name ? name : "(unnamed)");
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Loader

namespace {

// The load itself; see dpFontLoadRawFont.
RawFontStruct* loadRawFont(DPFont* font, const char* builtInDir) {
    DPDict* dict = font->dict;
    DPDOC* doc = dict ? dict->doc : nullptr;
    if (!doc) {
        KVN_FAIL(KVN_ERR_MISSING_ARGS, "Font without a document");
        return nullptr;
    }

    // Cache on the program stream.
    DPStream* program = dpFontGetFontFileStream(doc, dict);
    DPDict* cache = program ? program->dict : nullptr;
    RawFontStruct* cached = pointerValue(cache, "RawFont");
    if (cached && cached->kind != dpFontDictGetFontType(dict)) cached = nullptr;
    if (!cached) cached = pointerValue(cache, "RawFont2");
    if (cached) {
        font->rawFont = cached;
        if (!dpFtGlyphDataCreate(doc, font)) {
            trace("dpFTGetFontFace(doc, vfont) == NULL\n");
            return noProgram(nullptr);
        }
        return cached;
    }

    // Kind name.
    DPDict* descriptor = descriptorOf(doc, dict);
    const char* subtype = nameText(dpDocDictValue(doc, dict, "Subtype"));
    DPObj* ff3Value = descriptor ? dpDocDictValue(doc, descriptor, "FontFile3") : nullptr;
    DPStream* ff3 = ff3Value && ff3Value->type == DP_STREAM ? ff3Value->u.stream : nullptr;
    const char* ff3Subtype = ff3 ? nameText(dpStreamDictValue(ff3->dict, "Subtype")) : nullptr;
    DPStream* ff2 = nullptr;
    const char* kind = nullptr;
    if (ff3Subtype && !is(subtype, "TrueType")) {
        kind = ff3Subtype;
    } else {
        kind = subtype;
        if (!ff3Value) ff2 = streamValue(doc, descriptor, "FontFile2");
    }
    if (!kind) return noProgram(nullptr);
    if (is(kind, "OpenType")) {
        // The outlines decide which reader takes an OpenType program; a
        // Type 1 font names the CFF reader by its own kind.
        int outlines = openTypeKind(ff3);
        kind = outlines == DP_RAW_CFF && !is(subtype, "TrueType") ? "Type1C" : subtype;
    }

    // Name.
    baseFontToName(doc, dict);
    const char* name = nameText(dpDictValue(dict, "BaseFont"));
    RawFontStruct* type3 = nullptr;
    DPDict* charProcs = dpObjAsDict(dpDocDictValue(doc, dict, "CharProcs"));
    if (!name) {
        if (!charProcs) return noProgram(nullptr);
        type3 = dpType3RawFontCreate(doc, font, charProcs);
        if (!type3) trace("Unable to read typ3 rawfont\n");
        name = type3 ? nameText(dpDictValue(type3->dict, "FontName")) : nullptr;
        if (!name) name = nameText(dpDocDictValue(doc, dict, "Name"));
    }
    name = dpFontNameStripCopySuffix(name);

    // By kind.
    RawFontStruct* raw = nullptr;
    bool trueType = false;
    if (is(kind, "Type0") || is(kind, "CIDFontType0C") || is(kind, "CIDFontType0")) {
        // A CID font's codes are no glyph names: a substitute by name would
        // draw the wrong glyphs, so the Type 0 loader alone chooses.
        raw = dpType0RawFontLoad(doc, font, name);
    } else if (is(kind, "CIDFontType2")) {
        if (program) {
            raw = dpTrueTypeRawFontCreate(doc, font, descriptor);
            if (raw) {
                raw->kind = DP_RAW_CID_TRUETYPE;
                dpRawFontSetOrdering(font, raw, dict);
            }
        } else {
            raw = dpType0RawFontLoad(doc, font, name);
        }
    } else if (is(kind, "MMType1") || is(kind, "Type1")) {
        raw = dpFontLoadType1RawFont(doc, font, name, descriptor, builtInDir);
    } else if (is(kind, "TrueType")) {
        if (ff3Subtype || ff2)
            trueType = true;
        else
            raw = substitute(doc, font, name, builtInDir, descriptor);
    } else if (ff2) {
        trueType = true;
    } else if (is(kind, "Type1C")) {
        raw = descriptor ? dpType1CRawFontCreate(doc, font, descriptor) : nullptr;
    } else if (is(kind, "Type3")) {
        raw = type3 ? type3 : charProcs ? dpType3RawFontCreate(doc, font, charProcs) : nullptr;
        type3 = nullptr;
    } else {
        raw = substitute(doc, font, name, builtInDir, nullptr);
    }
    if (trueType) {
        raw = dpTrueTypeRawFontCreate(doc, font, descriptor);
        if (!raw) {
            if (kvnErrorCode()) trace("*** Unable to load raw font\n");
            raw = substituteAfterFailure(doc, font, name, builtInDir);
        }
    }
    if (type3 && type3 != raw) dpRawFontFree(type3);
    if (!raw) return noProgram(name);

    font->rawFont = raw;
    if (cache && !pointerValue(cache, "RawFont")) {
        if (putPointer(cache, "RawFont", raw))
            kvnErrorTolerate("an uncached raw font is loaded again");
    } else if (cache && pointerValue(cache, "RawFont") != raw) {
        if (putPointer(cache, "RawFont2", raw))
            kvnErrorTolerate("an uncached raw font is loaded again");
    }
    if (raw->kind != DP_RAW_TYPE3 && !dpFtGlyphDataCreate(doc, font)) {
        trace("Unable to load raw font '%s'\n", name ? name : "");
        if (!kvnErrorCode())
            KVN_FAIL(KVN_ERR_PARSE, "Unable to load raw font '%s'", name ? name : "");
        return nullptr;
    }
    return raw;
}

}  // namespace

RawFontStruct* dpFontLoadRawFont(DPFont* font, const char* builtInDir) {
    if (!font || dpGetSubsetInProgress() || (font->kind & DP_FONT_UNICODE)) return nullptr;
    if (font->rawFont) return font->rawFont;
    // A program that cannot be had is looked for once: every string shown
    // asks for it, and a damaged Type 1 program would run again each time.
    if (font->rawFontFailure && !builtInDir) {
        KVN_FAIL(font->rawFontFailure, "%s", font->rawFontFailureText);
        return nullptr;
    }
    RawFontStruct* raw = loadRawFont(font, builtInDir);
    int code = raw || font->rawFont ? 0 : kvnErrorOr(KVN_ERR_NOT_EXIST);
    // Running out of memory, being cancelled or asking while another program
    // runs says nothing of the program.
    if (code && code != KVN_ERR_NO_MEMORY && code != KVN_ERR_CANCEL && code != KVN_ERR_NOT_READY &&
        !builtInDir) {
        font->rawFontFailure = code;
        snprintf(font->rawFontFailureText, sizeof font->rawFontFailureText, "%s", kvnErrorText());
    }
    return raw;
}

RawFontStruct* dpFontLoadType1RawFont(DPDOC* doc, DPFont* font, const char* name,
                                      DPDict* descriptor, const char* builtInDir) {
    if (!doc || !font) return nullptr;
    DPParseContext* ctx = doc->parseContext;
    DPObj* ref = descriptor ? dpDictRawValue(descriptor, "FontFile") : nullptr;
    DPStream* stream = streamValue(doc, descriptor, "FontFile");
    if (ctx && stream) {
        char program[64];
        programName(ref, stream, program, sizeof program);
        DPObj* found = lookupName(ctx, program);
        RawFontStruct* raw = nullptr;
        if (found && found->type == DP_DICT) {
            if ((raw = pointerValue(found->u.dict, "RawFontStruct")) != nullptr) {
                trace("Reusing raw font '%s' in another DPFont\n", name ? name : "");
                return raw;
            }
        }
        int rc = rawFontRunType1Program(doc, font);
        if (keepDefinedFont(ctx, program)) return nullptr;
        // A run that failed before defining a font keeps its own error.
        if (rc == 0 || ctx->lastFontDict) raw = dpRawFontCreateType1(doc, program);
        if (raw) return raw;
        return substituteAfterFailure(doc, font, name, builtInDir);
    }
    return substitute(doc, font, name, builtInDir, descriptor);
}

int rawFontRunType1Program(DPDOC* doc, DPFont* font) {
    DPDict* descriptor = font ? descriptorOf(doc, font->dict) : nullptr;
    DPStream* stream = streamValue(doc, descriptor, "FontFile");
    if (!stream) return KVN_FAIL(KVN_ERR_MISSING_KEY, "No FontFile program");
    std::vector<uint8_t> data;
    if (!dpFontStreamBytes(stream, &data)) return kvnErrorOr(KVN_ERR_READ_FAILED);
    return runProgram(doc, data.data(), data.size(), stream->dict);
}

RawFontStruct* dpRawFontLoadType1Data(DPDOC* doc, const uint8_t* data, size_t length,
                                      const char* name) {
    DPParseContext* ctx = doc ? doc->parseContext : nullptr;
    if (!ctx || !data || !name) {
        KVN_FAIL(KVN_ERR_MISSING_ARGS, "No Type 1 program to run");
        return nullptr;
    }
    DPObj* found = lookupName(ctx, name);
    if (found && found->type == DP_DICT)
        if (RawFontStruct* raw = pointerValue(found->u.dict, "RawFontStruct")) return raw;
    // The eexec part runs to the end of the data.
    DPDict* streamDict = dpDictCreate(doc);
    if (!streamDict) return nullptr;
    const char* at = static_cast<const char*>(memmem(data, length, "eexec", 5));
    if (at && dpDictPutInt(streamDict, "Length2",
                           int32_t(length - size_t(at + 5 - reinterpret_cast<const char*>(data)))))
        return nullptr;
    int rc = runProgram(doc, data, length, streamDict);
    if (keepDefinedFont(ctx, name)) return nullptr;
    if (rc && !ctx->lastFontDict) return nullptr;
    return dpRawFontCreateType1(doc, name);
}

RawFontStruct* dpRawFontCreateType1(DPDOC* doc, const char* name) {
    DPParseContext* ctx = doc ? doc->parseContext : nullptr;
    if (!ctx || !name) {
        KVN_FAIL(KVN_ERR_MISSING_ARGS, "No Type 1 font to build");
        return nullptr;
    }
    DPObj* v = lookupName(ctx, name);
    if (!v || v->type != DP_DICT || !v->u.dict) {
        uint64_t n = 0;
        char* text = v ? szObjToBuffer(doc, v, 0, &n) : nullptr;
        KVN_FAIL(KVN_ERR_TYPE_CHECK, "Expected Dictionary for /'%s' %s", name,
                 text ? text : "null");
        free(text);
        return nullptr;
    }
    DPDict* dict = v->u.dict;
    if (RawFontStruct* raw = pointerValue(dict, "RawFontStruct")) return raw;
    auto* raw = static_cast<RawFontStruct*>(calloc(1, sizeof(RawFontStruct)));
    if (!raw) {
        KVN_FAIL(KVN_ERR_NO_MEMORY, "Raw font");
        return nullptr;
    }
    KVNOwned<RawFontStruct, dpRawFontFree> owned(raw);
    raw->kind = DP_RAW_TYPE1;
    raw->dict = dict;
    DPObj* id = dpDictRawValue(dict, "UniqueID");
    raw->hasUniqueID = id && id->type == DP_INT;
    raw->uniqueID = raw->hasUniqueID ? id->u.i : -1;
    DPObj* encoding = dpDictRawValue(dict, "Encoding");
    if (encoding && encoding->type == DP_ARRAY && encoding->u.array) {
        raw->encoding = encoding->u.array->vector;
        raw->encodingCount = encoding->u.array->count;
    }
    raw->charStrings = dpObjAsDict(dpDictRawValue(dict, "CharStrings"));
    dpRawFontClassifyCharStrings(raw);
    raw->privateDict = dpObjAsDict(dpDictRawValue(dict, "Private"));
    DPObj* paint = dpDictRawValue(dict, "PaintType");
    raw->filled = paint && paint->type == DP_INT && paint->u.i == 2 ? 0 : 1;
    if (putPointer(dict, "RawFontStruct", raw)) return nullptr;
    return owned.release();
}

// ---------------------------------------------------------------------------
// Record services

RawFontStruct* dpFontGetRawFont(DPFont* font) { return font ? font->rawFont : nullptr; }

DPDict* dpRawFontGetDict(RawFontStruct* raw) { return raw ? raw->dict : nullptr; }

int32_t dpRawFontGetUniqueID(const RawFontStruct* raw) {
    return raw && raw->hasUniqueID ? raw->uniqueID : -1;
}

int dpRawFontGetType(const RawFontStruct* raw) { return raw ? raw->kind : -1; }

void dpRawFontFree(RawFontStruct* raw) {
    if (!raw || raw->kind == DP_RAW_UNIFONT) return;
    // The font directory's dictionary must not keep a pointer to a freed record.
    if (raw->kind == DP_RAW_TYPE1 && pointerValue(raw->dict, "RawFontStruct") == raw)
        dpDictRemoveKey(raw->dict, "RawFontStruct");
    {
        std::lock_guard<std::mutex> lock(gStoredMutex);
        storedRecords().erase(raw);
    }
    dpTrueTypeDataFree(raw->trueType);
    dpCFFDataFree(raw->cff);
    free(raw);
}

int dpRawFontClassifyCharStrings(RawFontStruct* raw) {
    if (!raw) return 0;
    raw->codeNameClass = 0;
    if (!raw->charStrings) return 0;
    Classify c;
    KVNErrorKeeper kept;  // a failed walk leaves ordinary names
    dpDictEnumContents(raw->charStrings, classifyKey, &c);
    // No code name at all (an empty dictionary, only ".notdef"): ordinary.
    if (c.plain || c.longest == 0) return 0;
    c.pass = c.longest > 3 || !c.anyHex ? 2 : 1;
    dpDictEnumContents(raw->charStrings, classifyKey, &c);
    if (c.pass == 1)
        raw->codeNameClass = c.crossed ? 4 : 1;
    else
        raw->codeNameClass = c.crossed ? 8 : 2;
    return 0;
}

DPStream* dpFontGetFontFileStream(DPDOC* doc, DPDict* fontDict) {
    if (!doc || !fontDict) return nullptr;
    if (DPStream* s = programOf(doc, descriptorOf(doc, fontDict))) return s;
    DPObj* kids = dpDocDictValue(doc, fontDict, "DescendantFonts");
    if (!kids || kids->type != DP_ARRAY || !kids->u.array || kids->u.array->count != 1)
        return nullptr;
    DPDict* kid = dpObjAsDict(dpDocResolve(doc, &kids->u.array->vector[0]));
    return programOf(doc, descriptorOf(doc, kid));
}

void dpFontRemoveRawFont(DPDOC* doc, DPFont* font) {
    DPStream* s = font ? dpFontGetFontFileStream(doc, font->dict) : nullptr;
    if (!s || !s->dict) return;
    dpDictRemoveKey(s->dict, "RawFont");
    dpDictRemoveKey(s->dict, "RawFont2");
}

int compareIStrings(const void* a, const void* b) {
    const ichar* x = *static_cast<const ichar* const*>(a);
    const ichar* y = *static_cast<const ichar* const*>(b);
    if (!x || !y) return x ? -1 : y ? 1 : 0;
    return istrcmp(x, y);
}

// ---------------------------------------------------------------------------
// Operators

int rawFontOpWMode(DPParseContext* ctx) {
    DPObj v{};
    if (!dpObjSetName("WMode", &v)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return dpParseContextPush(ctx, &v);
}

int rawFontOpStandardEncoding(DPParseContext* ctx) {
    const char* names[256] = {};
    dpGlyphFillEncodingNames(names, DP_ENC_STANDARD);
    DPArray* array = dpArrayCreateInArena(ctx->doc, 256, dpParseContextGetArena(ctx));
    if (!array) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (int32_t i = 0; i < 256; i++) {
        DPObj v{};
        if (!dpObjSetName(names[i] ? names[i] : ".notdef", &v) || dpArraySetObj(array, i, &v))
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    DPObj v{};
    return dpParseContextPush(ctx, dpObjSetArray(array, &v));
}

namespace {

// Takes the stream, and whatever runs above it, off the execution stack;
// false when it is not there.
bool dropFromExec(DPParseContext* ctx, DPStream* stream) {
    for (int32_t i = ctx->execTop; i >= 0; i--) {
        if (ctx->execStack[i].type == DP_STREAM && ctx->execStack[i].u.stream == stream) {
            ctx->execTop = i - 1;
            return true;
        }
    }
    return false;
}

}  // namespace

int rawFontOpEexec(DPParseContext* ctx) {
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return kvnErrorOr(KVN_ERR_STACK_UNDERFLOW);
    if (top->type != DP_STREAM || !top->u.stream)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Stream expected for 'eexec'");
    // Decrypted parts are freed by the program run that opened them.
    if (!gRun) return KVN_FAIL(KVN_ERR_NOT_IN_SCOPE, "'eexec' outside a font program");
    DPStream* file = top->u.stream;
    // Past this point the rest of the file cannot be read as a program: a
    // failure ends the file's run with the reason in the error slot.
    auto fail = [&](int code) {
        dropFromExec(ctx, file);
        return code;
    };
    DPObj* length2 = file->dict ? dpStreamDictValue(file->dict, "Length2") : nullptr;
    if (!length2 || length2->type != DP_INT)
        return fail(KVN_FAIL(KVN_ERR_MISSING_KEY, "Length2 missing for 'eexec'"));
    DPFeed* feed = dpStreamGetFeed(file);
    if (!feed) return fail(kvnErrorOr(KVN_ERR_READ_FAILED));
    // The encrypted part must lie within the data the program really has.
    if (feed->length) {
        int64_t at = feed->atEnd && !feed->pushed ? int64_t(feed->length) : dpFeedTell(feed);
        int64_t left = int64_t(feed->length) - at;
        if (length2->u.i < 4 || length2->u.i > left)
            return fail(KVN_FAIL(KVN_ERR_RANGE,
                                 "Length2 %d past the end of the font program (%lld bytes left)",
                                 length2->u.i, static_cast<long long>(left)));
    } else if (length2->u.i < 4) {
        return fail(KVN_FAIL(KVN_ERR_RANGE, "Length2 %d too small for 'eexec'", length2->u.i));
    }
    int c;
    do c = dpFeedGetc(feed);
    while (c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '\f' || c == 0);
    uint8_t lead[4];
    int second = c < 0 ? -1 : dpFeedGetc(feed);
    if (second < 0) return fail(KVN_FAIL(KVN_ERR_READ_FAILED, "Font program ends at 'eexec'"));
    if (c == 128 && second == 2) {
        // A PFB segment header: its length is skipped when it is all there.
        uint8_t size[4];
        if (dpFeedRead(feed, size, 4) != 4)
            return fail(KVN_FAIL(KVN_ERR_READ_FAILED, "Truncated PFB segment header"));
        if (dpFeedRead(feed, lead, 4) != 4)
            return fail(KVN_FAIL(KVN_ERR_READ_FAILED, "Font program ends at 'eexec'"));
    } else {
        lead[0] = uint8_t(c);
        lead[1] = uint8_t(second);
        if (dpFeedRead(feed, lead + 2, 2) != 2)
            return fail(KVN_FAIL(KVN_ERR_READ_FAILED, "Font program ends at 'eexec'"));
    }
    DPFeed* plain = dpEExecFeedCreate(feed, lead, 4, uint64_t(length2->u.i) - 4);
    if (!plain) return fail(kvnErrorOr(KVN_ERR_NO_MEMORY));
    DPStream* decrypted = dpStreamCreate(file->doc, ctx->doc ? ctx->doc->arena : nullptr);
    if (!decrypted || !decrypted->arena) {
        dpFeedFree(plain);
        dpStreamFree(decrypted);
        return kvnErrorOr(KVN_ERR_NO_MEMORY);
    }
    decrypted->dict = file->dict;
    decrypted->length = uint64_t(length2->u.i);
    decrypted->chain = plain;
    gRun->streams.push_back(decrypted);
    DPObj v{};
    v.type = DP_STREAM;
    v.u.stream = decrypted;
    return dpParseContextExecPush(ctx, &v);
}

int rawFontOpCloseFile(DPParseContext* ctx) {
    DPObj* top = dpParseContextPop(ctx);
    if (!top) return kvnErrorOr(KVN_ERR_STACK_UNDERFLOW);
    if (top->type != DP_STREAM || !top->u.stream)
        return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Stream expected for 'closefile'");
    DPStream* s = top->u.stream;
    uint8_t drop[kCloseFileDrop];
    dpStreamRead(s, drop, sizeof drop);
    // The feeds go when the run ends (the record may still be named by a
    // value); until then the stream reads nothing more.
    dpFeedClose(s->chain);
    if (!dropFromExec(ctx, s)) return 0;
    DPObj stop{};
    stop.type = DP_STOP;
    return dpParseContextExecPush(ctx, &stop);
}

int dpRawFontRegisterOperators() {
    static const DPOperator kOperators[] = {
        {"WMode", rawFontOpWMode},
        {"StandardEncoding", rawFontOpStandardEncoding},
        {"eexec", rawFontOpEexec},
        {"closefile", rawFontOpCloseFile},
    };
    return dpOperatorsRegister(kOperators, int32_t(sizeof kOperators / sizeof kOperators[0]));
}
