// UniFont fall-back glyphs.
#include "dpd/font/dpunifont.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dpd/content/dppath.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/font/dpfontpath.h"
#include "dpd/font/dpglyphlist.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptype1exec.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpoperand.h"
#include "dpd/syntax/dpparse.h"
#include "dpd/syntax/dpscan.h"
#include "dpd/syntax/dpstring.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

// Loads a fall-back font file once per document and turns its glyph records, which are short
// content-stream programs, into path objects. Loading checks the first line, reads the
// cross-reference table and then runs the font dictionary behind it; the readers share one file
// position, so their order matters. A glyph request searches the table, reads the record from the
// file that was left open, parses it as page content, rewrites the segments as displacements and
// ends through the charstring code. The record held by the document links the two halves.
constexpr const char kMagic[] = "UniFont Format File";
// Lines of the file are at most 98 characters.
constexpr int kLine = 128;
// The font dictionary has to be complete within this many bytes after the table, because
// readFontDict reads no further.
constexpr size_t kDictBytes = 256;
constexpr int64_t kDictSteps = 100000;
// The box drawn for a character the file lacks, in the file's glyph units.
constexpr const char kMissingGlyph[] = "100 100 m 400 100 l 400 400 l 100 400 l h f";
// The shortest cross-reference line: "0 0\n".
constexpr uint64_t kShortestEntry = 4;

bool readLine(FILE* f, char* line) {
    if (!fgets(line, kLine, f)) return false;
    line[strcspn(line, "\r\n")] = 0;
    return true;
}

// Leaves the position at the end of the file, so a caller must seek before it reads again.
int64_t fileSize(FILE* f) {
    if (fseek(f, 0, SEEK_END)) return -1;
    long size = ftell(f);
    return size < 0 ? -1 : int64_t(size);
}

// The hexadecimal number at the start of the text; false when there is none.
bool hexNumber(const char* text, uint64_t* out) {
    char* end = nullptr;
    while (*text == ' ') text++;
    // This check refuses a sign, which strtoull would accept: "-1" would otherwise wrap round to a
    // huge number. Digits that overflow give the largest 64-bit value, which the callers' range
    // checks then refuse.
    if (!isxdigit(uint8_t(*text))) return false;
    *out = strtoull(text, &end, 16);
    return true;
}

int readXRefs(FILE* f, int64_t size, DPUniFont* u) {
    char line[kLine];
    // The last eight bytes of the file are the table's offset in hexadecimal.
    if (fseek(f, -8, SEEK_END) || fread(line, 1, 8, f) != 8)
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "XREF start missing from UniFont");
    line[8] = 0;
    uint64_t start = 0;
    if (!hexNumber(line, &start) || start >= uint64_t(size))
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "XREF start missing from UniFont");
    uint64_t count = 0;
    const char* colon = nullptr;
    // The table's first line carries the entry count in hexadecimal after a colon, so ":1A"
    // announces 26 lines. With a size of 1000 and a start of 600, at most 400 / 4 = 100 entries
    // are accepted.
    if (fseek(f, long(start), SEEK_SET) == 0 && readLine(f, line)) colon = strchr(line, ':');
    // A count the rest of the file cannot hold sizes nothing.
    if (!colon || !hexNumber(colon + 1, &count) ||
        count > (uint64_t(size) - start) / kShortestEntry)
        return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Offsets in UniFont");
    // A count of zero still asks for one entry, so a null answer can only mean that the allocation
    // failed. On later errors the array stays in the record, where the loader's clean-up frees it.
    u->xrefs = static_cast<DPUniFontXRef*>(
        kvnMalloc(std::max<uint64_t>(count, 1) * sizeof(DPUniFontXRef), "UniXRefs"));
    if (!u->xrefs) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    for (uint64_t i = 0; i < count; i++) {
        if (!readLine(f, line)) return KVN_FAIL(KVN_ERR_READ_FAILED, "EOF reading UniXref");
        const char* space = strchr(line, ' ');
        uint64_t code = 0, offset = 0;
        if (!space || !hexNumber(line, &code) || !hexNumber(space + 1, &offset) ||
            code > UINT32_MAX || offset >= uint64_t(size))
            return KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Bad XREF entry '%s'", line);
        u->xrefs[i] = {uint32_t(code), uint32_t(offset)};
        u->xrefCount = int32_t(i + 1);
    }
    // glyphProgram looks codes up with bsearch, which needs this order; the file itself may list
    // them in any order.
    std::sort(u->xrefs, u->xrefs + u->xrefCount,
              [](const DPUniFontXRef& a, const DPUniFontXRef& b) { return a.code < b.code; });
    return 0;
}

// A stream over bytes held in memory (the feed owns its copy); freed with
// dpStreamFree.
DPStream* memoryStream(DPDOC* doc, const uint8_t* bytes, size_t length) {
    DPSTRING* text = dpStringCreate(nullptr, bytes, length);
    if (!text) return nullptr;
    DPFeed* feed = dpStringFeedCreate(text, 1);
    if (!feed) {
        // Only this path frees the string directly; once the feed exists, freeing the feed is
        // enough.
        free(text);
        return nullptr;
    }
    DPStream* s = dpStreamCreate(doc, nullptr);
    if (!s) {
        dpFeedFree(feed);
        return nullptr;
    }
    s->length = length;
    s->chain = feed;
    s->dict = dpDictCreate(doc);
    return s;
}

// The font dictionary after the cross-reference: run through the
// interpreter, it must leave a dictionary with a FontMatrix.
int readFontDict(DPDOC* doc, FILE* f, DPUniFont* u) {
    uint8_t bytes[kDictBytes];
    // Reads on from where readXRefs stopped, just behind the last table line. Fewer bytes than the
    // buffer holds is no error.
    size_t n = fread(bytes, 1, sizeof bytes, f);
    DPStream* s = memoryStream(doc, bytes, n);
    if (!s) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT { dpStreamFree(s); };
    DPParseContext* ctx = doc->parseContext;
    if (!ctx) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Dictionary required for Unifont");
    // The file's text runs bounded, and leaves the interpreter's stacks as
    // they were.
    int32_t top = ctx->opTop, dictTop = ctx->dictTop;
    int32_t floor = dpParseContextDictLock(ctx);
    int64_t budget = dpScanSetStepBudget(kDictSteps);
    // The result of the run is not looked at; what counts is the object it leaves on the operand
    // stack.
    dpStreamExecute(ctx, s, 1);
    dpScanSetStepBudget(budget);
    while (ctx->dictTop > dictTop) dpParseContextDictPop(ctx);
    ctx->dictFloor = floor;
    // Only an object above the entry level is taken, so an operand of the caller is never mistaken
    // for the font's. If the level was 3 and is now 5, the uppermost is popped and the other one
    // dropped below.
    DPObj* result = ctx->opTop > top ? dpParseContextPop(ctx) : nullptr;
    DPDict* dict = result && result->type == DP_DICT ? result->u.dict : nullptr;
    if (ctx->opTop > top) ctx->opTop = top;
    if (!dict) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Dictionary required for Unifont");
    DPArray* m = dpCharStringArray(dict, "FontMatrix");
    if (!m || m->count < 6) return KVN_FAIL(KVN_ERR_MISSING_KEY, "No FontMatrix in UniFont");
    float v[6];
    for (int i = 0; i < 6; i++) v[i] = dpObjNumberToFloat(&m->vector[i]);
    u->matrix = {v[0], v[1], v[2], v[3], v[4], v[5]};
    u->raw->dict = dict;
    return 0;
}

// The program of a character: its record in the file, or the missing
// glyph's box. False when the record is damaged.
bool glyphProgram(DPUniFont* u, int code, std::vector<uint8_t>* program) {
    uint32_t key = uint32_t(code);
    // bsearch hands the comparator the bare code first and a table entry second. If the file lists
    // a code twice, either entry may be found.
    auto* e = static_cast<DPUniFontXRef*>(
        bsearch(&key, u->xrefs, size_t(u->xrefCount), sizeof(DPUniFontXRef), dpUniFontCompareKeys));
    if (!e) {
        program->assign(u->missingGlyph, u->missingGlyph + strlen(u->missingGlyph));
        return true;
    }
    char line[kLine] = "";
    int64_t size = fileSize(u->file);
    uint64_t length = 0;
    const char* space = nullptr;
    if (size >= 0 && fseek(u->file, long(e->offset), SEEK_SET) == 0 && readLine(u->file, line))
        space = strchr(line, ' ');
    long at = ftell(u->file);
    // The record's header line gives the program's length in hexadecimal after its first space:
    // "41 2C" is followed by 44 bytes. When the size or seek failed, space is null and the test
    // stops before the subtraction.
    if (!space || !hexNumber(space + 1, &length) || at < 0 || length > uint64_t(size - at)) {
        KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Bad glyph data in UniFont '%s'", line);
        return false;
    }
    program->resize(size_t(length));
    return fread(program->data(), 1, program->size(), u->file) == program->size();
}

// The path's segments as displacements from the previous end point (the
// glyph builders' form), rectangles as four sides and a close.
DPPathSeg* relativeChain(KVNChain* arena, const DPPathSeg* segs) {
    DPPathSeg *head = nullptr, *tail = nullptr;
    // Starting at the origin leaves the first move unchanged. The missing glyph's box, 100 100 m
    // 400 100 l 400 400 l, becomes the displacements 100 100, 300 0 and 0 300.
    float px = 0, py = 0;
    auto add = [&](uint32_t op, const float* c, uint32_t n) {
        DPPathSeg* s = dpPathSegCreate(arena, op, c, n);
        if (!s) return false;
        (tail ? tail->next : head) = s;
        tail = s;
        return true;
    };
    auto to = [&](uint32_t op, float x, float y) {
        float c[2] = {x - px, y - py};
        px = x;
        py = y;
        return add(op, c, 2);
    };
    for (const DPPathSeg* s = segs; s; s = s->next) {
        uint32_t op = dpPathSegOp(s), n = dpPathSegCount(s);
        const float* c = s->coords;
        // A segment of another kind, or with too few coordinates, is left out without failing the
        // glyph.
        bool ok = true;
        if ((op == DP_SEG_MOVE || op == DP_SEG_LINE) && n >= 2) {
            ok = to(op, c[0], c[1]);
        } else if (op == DP_SEG_RECT && n >= 4) {
            ok = to(DP_SEG_MOVE, c[0], c[1]) && to(DP_SEG_LINE, c[0] + c[2], c[1]) &&
                 to(DP_SEG_LINE, c[0] + c[2], c[1] + c[3]) && to(DP_SEG_LINE, c[0], c[1] + c[3]) &&
                 to(DP_SEG_LINE, c[0], c[1]) && add(DP_SEG_CLOSE, nullptr, 0);
        } else if (op == DP_SEG_CURVE && n >= 6) {
            // Each control point is measured from the one before it, not from the curve's start.
            // From 10 10, the curve 20 10 30 20 30 30 becomes 10 0 10 10 0 10.
            float r[6] = {c[0] - px, c[1] - py, c[2] - c[0], c[3] - c[1], c[4] - c[2], c[5] - c[3]};
            px = c[4];
            py = c[5];
            ok = add(op, r, 6);
        } else if (op == DP_SEG_CLOSE) {
            // Closing does not move the current point, so the next segment is measured from the
            // last end point, not from the start of the subpath.
            ok = add(op, nullptr, 0);
        }
        if (!ok) return nullptr;
    }
    return head;
}

}  // namespace

RawFontStruct* dpFontLoadUniFont(DPDOC* doc, DPFont*) {
    if (!doc) return nullptr;
    if (DPUniFont* existing = dpDocGetUniFont(doc)) return existing->raw;
    const char* path = dpGetUnifontPath();
    FILE* f = path && path[0] ? fopen(path, "rb") : nullptr;
    if (!f) {
        kvnDebug(__FILE__, __LINE__, "*** Failed to open UniFont '%s'", path ? path : "");
        kvnErrorClear();  // a missing fall-back file is no failure
        return nullptr;
    }
    auto* u = static_cast<DPUniFont*>(kvnMalloc(sizeof(DPUniFont), "UniFont"));
    auto* raw = static_cast<RawFontStruct*>(kvnMalloc(sizeof(RawFontStruct), "UniFont RawFont"));
    if (!u || !raw) {
        free(u);
        free(raw);
        fclose(f);
        return nullptr;
    }
    // The zeroed record lets drop free xrefs even before a table has been allocated.
    memset(u, 0, sizeof *u);
    memset(raw, 0, sizeof *raw);
    u->doc = doc;
    u->raw = raw;
    u->file = f;
    raw->kind = DP_RAW_UNIFONT;
    raw->filled = 1;
    raw->uniqueID = -1;
    dpMatrixIdentity(&u->matrix);
    // Until the record is the document's, a failure frees it here.
    auto drop = [u]() {
        free(u->raw);
        free(u->xrefs);
        fclose(u->file);
        free(u);
    };
    char line[kLine];
    // The comparison leaves out the terminator, so the line may go on after these words.
    if (!readLine(f, line) || strncmp(line, kMagic, sizeof kMagic - 1) != 0) {
        drop();
        KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "dpFontLoadUniFont");
        return nullptr;
    }
    int64_t size = fileSize(f);
    // A shorter file has no room for the eight-byte offset that readXRefs seeks back to.
    int rc = size < 8 ? KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "XREF start missing from UniFont")
                      : readXRefs(f, size, u);
    if (rc == 0) rc = readFontDict(doc, f, u);
    if (rc) {
        drop();
        return nullptr;
    }
    u->missingGlyph = kvnChainStrdup(doc->arena, kMissingGlyph);
    if (!u->missingGlyph) {
        drop();
        return nullptr;
    }
    // This comes last, so a later call never finds a half-loaded record. The file stays open
    // because glyphProgram reads from it on demand.
    dpDocSetUniFont(doc, u);
    return raw;
}

DPVisObj* dpUniFontGetGlyphPath(DPDOC* doc, DPVisObj* text, RawFontStruct* raw, DPFontPath* fp,
                                int code) {
    DPUniFont* u = dpDocGetUniFont(doc);
    if (!u) {
        KVN_FAIL(KVN_ERR_NOT_EXIST, "Unifont not loaded");
        return nullptr;
    }
    if (!fp || code == 32) return nullptr;
    // Clearing these first keeps an earlier character's path from being taken for this one's when
    // a later step fails.
    fp->segHead = fp->segTail = nullptr;
    fp->pathObject = nullptr;
    fp->composite = nullptr;
    std::vector<uint8_t> program;
    if (!glyphProgram(u, code, &program) || !fp->page) return nullptr;
    DPStream* s = memoryStream(doc, program.data(), program.size());
    if (!s) return nullptr;
    KVN_ON_EXIT { dpStreamFree(s); };
    const DPMatrix identity{1, 0, 0, 1, 0, 0};
    // With the identity matrix the coordinates stay in the file's glyph units.
    DPVisObj* first = dpPageParseExtraStream(fp->page, s, fp->arena, &identity, nullptr);
    if (!first) {
        kvnDebug(__FILE__, __LINE__, "** No path from Unifont glyph outline - char %x", code);
        return nullptr;
    }
    // Only the first painted object is used, and it has to be a path.
    DPPathObj* path = dpVisObjAsPath(first);
    if (!path) {
        KVN_FAIL(KVN_ERR_UNEXPECTED_FORMAT, "Expected path from Unifont glyph");
        return nullptr;
    }
    DPPathSeg* chain = relativeChain(fp->arena, path->segs);
    if (!chain) return nullptr;
    fp->segHead = chain;
    for (fp->segTail = chain; fp->segTail->next;) fp->segTail = fp->segTail->next;
    // The path is painted as the text, as every glyph builder's is.
    DPCharStringExec exec;
    // The segment chain must already be in the record here, since the end step works from it. A
    // caller without a raw font gets the one loaded with the file.
    dpCharStringExecInit(&exec, doc, text, raw ? raw : u->raw, nullptr, fp);
    dpCharStringEndChar(&exec);
    return fp->pathObject;
}
