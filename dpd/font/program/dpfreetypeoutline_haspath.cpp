// Whether a character of a text object or of a font draws an outline: the
// glyph the code selects on the font's face, with the glyph-name route of
// Type 1 and CFF programs when the code gives none; for Type 3 fonts, what
// the glyph's procedure draws.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "dpd/content/dptextops.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/program/dpfreetype.h"
#include "dpd/font/program/dpfreetypeoutline.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/dptype3.h"
#include "dpd/font/cmap/dpunitocode.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/page/dppagetree.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/text/dptext.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"

namespace {

constexpr uint64_t kProcArenaBlock = 16384;  // one glyph procedure's objects

// Whether a glyph procedure's list paints: text, images, and paths that fill
// or stroke; clips, ended paths and marks paint nothing.
bool listPaints(DPVisObj* first) {
    std::vector<DPVisObj*> pending{first};
    while (!pending.empty()) {
        DPVisObj* o = pending.back();
        pending.pop_back();
        for (; o; o = o->next) {
            if (o->kind == DP_VIS_TEXT || o->kind == DP_VIS_IMAGE || o->kind == DP_VIS_INLINE_IMAGE)
                return true;
            if (o->kind == DP_VIS_GROUP) pending.push_back(dpGroupGetFirstChild(o));
            DPPathObj* path = dpVisObjAsPath(o);
            if (path && path->paintOp != DP_PAINT_END && !dpVisObjIsPureClip(o)) return true;
        }
    }
    return false;
}

// Runs the procedure on the page that holds the text object. A procedure
// that cannot be run (no parsed page holds the object, or running fails)
// counts as drawing, which is what its presence alone says.
bool procedurePaints(DPVisObj* text, DPStream* proc) {
    DPPage* page = proc->doc ? dpDocFindPageOfObject(proc->doc, text) : nullptr;
    if (!page || !page->parsed) return true;
    KVNChain* arena = kvnChainCreate(kProcArenaBlock);
    if (!arena) return true;
    KVN_ON_EXIT { kvnChainDestroy(arena); };
    KVNErrorKeeper kept;  // an earlier failure stays the one reported
    kvnErrorClear();      // the run starts clean, so that its own failure shows
    dpPageResetMarking(page);
    const DPMatrix identity{1, 0, 0, 1, 0, 0};
    DPVisObj* first = dpPageParseExtraStream(page, proc, arena, &identity, nullptr);
    if (kvnErrorCode()) {
        kvnErrorTolerate("a glyph procedure that does not run counts as drawing");
        return true;
    }
    return listPaints(first);
}

int type3Answer(DPFont* font, DPVisObj* text, DPDict* procs, int code) {
    if (code > 255) {
        kvnDebug(__FILE__, __LINE__, "Type 3 char code > 256 [%d]\n", code);
        return 0;
    }
    const char* name = code >= 0 ? font->glyphNames[code] : nullptr;
    if (!name) return DP_OUTLINE_NO_GLYPH;
    DPObj* proc = dpDictValue(procs, name);
    if (!proc || proc->type != DP_STREAM || !proc->u.stream) return DP_OUTLINE_EMPTY;
    return procedurePaints(text, proc->u.stream) ? 0 : DP_OUTLINE_EMPTY;
}

int outlineOf(FT_Face face, DPVisObj* text, int glyph, int code, KVNChain* arena, DPVisObj** path) {
    DPTextObj* t = dpVisObjAsText(text);
    DPFtOutlineRequest req{};
    req.glyph = glyph;
    req.code = uint16_t(code);
    req.size = t ? t->textSize : 12;
    return dpFtGlyphOutlineToPath(face, text, &req, arena, path);
}

}  // namespace

namespace {

// What a char of the text draws, with the glyph string of the whole object
// already made (rendering looks glyphs up from it).
int charPathIn(DPFont* font, RawFontStruct* raw, FT_Face face, DPVisObj* text,
               const CharString* render, int32_t index, KVNChain* arena, DPVisObj** path) {
    if (path) *path = nullptr;
    DPTextObj* t = dpVisObjAsText(text);
    if (index < 0 || uint64_t(index) >= render->count)
        return KVN_FAIL(KVN_ERR_RANGE, "DPText index out of range for _determineIfTextHasPath");
    const CharStringEntry& e = render->chars[index];
    int answer = DP_OUTLINE_EMPTY;
    if (t->font) {
        bool unicode = (t->textFlags & 0x0200) && !dpFontIsUnicode(t->font);
        int glyph = dpFontTextCodeToFtGlyph(font, face, e.code, unicode ? 1 : 0);
        if (glyph > 0) {
            answer = outlineOf(face, text, glyph, e.code, arena, path);
            if (answer != DP_OUTLINE_EMPTY && answer != DP_OUTLINE_NO_GLYPH) return answer;
        } else {
            answer = DP_OUTLINE_NO_GLYPH;
        }
    }
    if (raw->kind == DP_RAW_TYPE1 || raw->kind == DP_RAW_CFF) {
        int code = e.glyph[1] ? e.glyph[1] : e.code;
        const char* name = code < 256 ? font->glyphNames[code] : nullptr;
        if (name && FT_HAS_GLYPH_NAMES(face)) {
            FT_UInt glyph = FT_Get_Name_Index(face, name);
            if (glyph == 0) return DP_OUTLINE_NO_GLYPH;
            return outlineOf(face, text, int(glyph), e.code, arena, path);
        }
        if (name) return DP_OUTLINE_NO_GLYPH;
    }
    return DP_OUTLINE_EMPTY;
}

// The face and the glyph string the outline questions about the text use.
struct CharPaths {
    RawFontStruct* raw = nullptr;
    FT_Face face = nullptr;
    CharString* render = nullptr;
    ~CharPaths() { free(render); }
    int open(DPFont* font, DPVisObj* text) {
        if (!(raw = dpFontLoadRawFont(font, nullptr))) return kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
        if (raw->kind == DP_RAW_TYPE3) return 0;
        if (!(face = dpFtGlyphDataCreate(nullptr, font))) return kvnErrorOr(KVN_ERR_NOT_AVAILABLE);
        if (!(render = dpRawFontGetCharGlyph(raw, font, text, face, nullptr)))
            return KVN_FAIL(KVN_ERR_CREATE_FAILED,
                            "Unable to get render CharString for dpCharHasPath");
        return 0;
    }
    int answer(DPFont* font, DPVisObj* text, int32_t index, KVNChain* arena, DPVisObj** path) {
        if (path) *path = nullptr;
        if (raw->kind != DP_RAW_TYPE3)
            return charPathIn(font, raw, face, text, render, index, arena, path);
        // The character asked about, not only the first: callers walk the
        // text by index.
        DPTextObj* t = dpVisObjAsText(text);
        DPDict* procs = dpType3RawFontGetCharProcs(raw);
        if (!t || !t->chars || !procs) return DP_OUTLINE_NO_GLYPH;
        if (index < 0 || uint64_t(index) >= t->chars->count)
            return KVN_FAIL(KVN_ERR_RANGE, "DPText index out of range for _determineIfTextHasPath");
        return type3Answer(font, text, procs, t->chars->chars[index].code);
    }
};

}  // namespace

int dpCharHasPath(DPFont* font, DPVisObj* text, DPVisObj** path, int32_t index, KVNChain* arena) {
    if (path) *path = nullptr;
    CharPaths paths;
    if (int rc = paths.open(font, text)) return rc;
    return paths.answer(font, text, index, arena, path);
}

int dpTextEachCharPath(DPVisObj* text, KVNChain* arena,
                       int (*each)(void* user, int32_t index, int answer, DPVisObj* path),
                       void* user) {
    DPTextObj* t = dpVisObjAsText(text);
    if (!t || !each) return kvnErrorCode();
    const int32_t n = dpTextGetNumChars(text);
    if (n <= 0) return 0;
    CharPaths paths;
    if (int rc = paths.open(t->font, text)) return rc;
    for (int32_t i = 0; i < n; i++) {
        DPVisObj* path = nullptr;
        int answer = paths.answer(t->font, text, i, arena, &path);
        if (int stop = each(user, i, answer, path)) return stop;
    }
    return 0;
}

int dpType3CharHasPath(DPFont* font, DPVisObj* text, RawFontStruct* raw) {
    DPTextObj* t = dpVisObjAsText(text);
    DPDict* procs = dpType3RawFontGetCharProcs(raw);
    if (!font || !t || !t->chars || !t->chars->count || !procs) return DP_OUTLINE_NO_GLYPH;
    return type3Answer(font, text, procs, t->chars->chars[0].code);
}

namespace {

// What a code's answer was told from: when any of it differs, the program,
// face, glyph name or glyph map changed and the code is asked again.
struct OutlineSource {
    const RawFontStruct* raw;
    const void* face;
    const char* name;
    const uint16_t* cidToGid;
    int32_t cidToGidCount;
    uint64_t uniGids;
    bool operator==(const OutlineSource&) const = default;
};

OutlineSource sourceOf(const DPFont* font, int code) {
    return {font->rawFont,
            font->ftData,
            code >= 0 && code < 256 ? font->glyphNames[code] : nullptr,
            font->cidToGid,
            font->cidToGidCount,
            font->uniGidMap ? kvnBufferGetLength(font->uniGidMap) : 0};
}

// The answers told while outline answers are held, per font and code.
struct OutlineMemo {
    bool held = false;
    struct Answer {
        OutlineSource source;
        int answer;
    };
    std::unordered_map<const DPFont*, std::unordered_map<int, Answer>> answers;
};
thread_local OutlineMemo tOutlines;

int codeHasPath(DPFont* font, int code) {
    KVNChain* scratch = kvnChainCreate(4096);
    if (!scratch) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { kvnChainDestroy(scratch, __FILE__, __LINE__); };
    CharString* one = csalloc(1, scratch);
    if (!one) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    one->chars[0] = CharStringEntry{};
    one->chars[0].code = uint16_t(code);
    one->count = 1;
    DPRect box{12, 0, 0, 12};
    DPVisObj* text = dpTextCreateGlyphObject(scratch, font, 0, &box, one, 12);
    if (!text) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    return dpCharHasPath(font, text, nullptr, 0, scratch);
}

}  // namespace

int dpFontHoldOutlineAnswers(int hold) {
    const int was = tOutlines.held ? 1 : 0;
    tOutlines.held = hold != 0;
    if (!hold) tOutlines.answers.clear();
    return was;
}

int dpFontCharHasPath(DPFont* font, int code, int isUnicode) {
    if (!font) return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "Font has no raw Font");
    if (isUnicode) {
        KVNErrorKeeper kept;
        int c = dpFontUnicodeToCode(font, code, 0);
        if (c < 0) {
            kept.dismiss();
            return KVN_FAIL(KVN_ERR_NOT_AVAILABLE, "Font has no raw Font");
        }
        code = c;
    }
    if (!tOutlines.held) return codeHasPath(font, code);
    const OutlineSource source = sourceOf(font, code);
    std::unordered_map<int, OutlineMemo::Answer>& known = tOutlines.answers[font];
    if (auto it = known.find(code); it != known.end() && it->second.source == source)
        return it->second.answer;
    const bool clean = kvnErrorCode() == 0;
    const int answer = codeHasPath(font, code);
    // Only an answer told without a failure is kept: a failure's record
    // is made again each time it is asked.
    if (clean && kvnErrorCode() == 0 && sourceOf(font, code) == source)
        known[code] = {source, answer};
    return answer;
}

int dpTextHasPath(DPVisObj* text, int32_t index, KVNChain* arena, DPVisObj** path) {
    if (path) *path = nullptr;
    DPTextObj* t = dpVisObjAsText(text);
    if (!t) return kvnErrorCode();
    return dpCharHasPath(t->font, text, path, index, arena);
}
