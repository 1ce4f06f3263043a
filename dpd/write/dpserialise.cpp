// The serialiser: PDF values as file syntax, written through a pending line
// of at most 79 characters, and whole files: header and Info updates, every
// live object once, a classic cross-reference table or a cross-reference
// stream, the trailer and the end marker. Files are written beside their
// target and put in its place only when complete.
#include "dpd/syntax/dpentry.h"
#include "dpd/write/dpserialise.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpd/content/dppagestream.h"
#include "dpd/doc/dpdocserv.h"
#include "dpd/doc/dpenginedict.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/doc/dpinfo.h"
#include "dpd/edit/dpselect.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpstream.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/syntax/dpstring.h"
#include "dpd/text/dpstyles.h"
#include "dpd/write/dpoptimise.h"
#include "dpd/write/dppdfa.h"
#include "dpd/write/dpserialisepriv.h"
#include "global/core/kvncontext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/io/kvnfile.h"
#include "global/text/utils_num.h"
#include "global/text/utils_path.h"

namespace {

// Block size of the arena that takes objects loaded only to be written. dropLoaded empties it
// again after each one, so a save need not keep the whole document in memory.
constexpr uint64_t kLoadArenaBlock = 16 * 1024;
// The limit is inclusive: with 75 characters pending, a token of 4 still joins the line and a
// token of 5 starts the next one.
constexpr size_t kLineMax = 79;
// Used twice: as the stdio buffer of the output file, and as the size at which the growing text of
// a classic table is handed on.
constexpr size_t kFileBuffer = 256 * 1024;
constexpr size_t kCopyChunk = 64 * 1024;
constexpr int32_t kPDFADictMax = 4095;
// Direct values nested deeper than this cannot be written (a container that
// holds itself).
constexpr int32_t kMaxDepth = 256;


// ---------------------------------------------------------------------------
// Output: raw bytes, the pending line and tokens

void rawOut(SerialisationInfo* sz, const void* bytes, size_t n) {
    // An empty write returns before the pointer is looked at, so callers may pass null together
    // with length 0, as an empty buffer does.
    if (n == 0) return;
    if (sz->file) {
        // A failed write is only remembered here and writing goes on. szWriteObject and
        // closeOutput read the flag later, and closeOutput then refuses to replace the target.
        if (fwrite_unlocked(bytes, 1, n, sz->file) != n) sz->writeFailed = 1;
        // The offset counts bytes handed to the file and leaves out the pending line. Code that
        // needs an exact position must therefore flush first or know that the line is empty.
        sz->offset += n;
    } else if (sz->memory && kvnBufferAddData(sz->memory, bytes, n)) {
        sz->writeFailed = 1;
    }
}

void flushLine(SerialisationInfo* sz) {
    rawOut(sz, sz->line, size_t(sz->lineLength));
    sz->lineLength = 0;
}

void newLine(SerialisationInfo* sz) {
    flushLine(sz);
    rawOut(sz, "\n", 1);
}

// Adds text that fits the pending line; a line feed in it ends the line.
void addToLine(SerialisationInfo* sz, const char* text, size_t n) {
    // The caller has already checked that the text fits. Line feeds inside it only empty the line
    // on the way, so the room needed never grows beyond that check.
    const char* end = text + n;
    while (text < end) {
        auto* lf = static_cast<const char*>(memchr(text, '\n', size_t(end - text)));
        size_t run = size_t((lf ? lf : end) - text);
        memcpy(sz->line + sz->lineLength, text, run);
        sz->lineLength += int32_t(run);
        text += run;
        if (lf) {
            // A text that ends in a line feed leaves the pending line empty. Raw bytes may follow
            // it directly, and the offset is then exact.
            newLine(sz);
            text++;
        }
    }
}

// One token: it starts a new line when the pending line cannot take it; a
// token longer than a line is written on its own.
void token(SerialisationInfo* sz, const char* text, size_t n) {
    // The check uses the whole token, even if a line feed inside it would end the line sooner. A
    // token such as "\nendobj\n" may so get an extra line feed in front, which is plain white
    // space at that place.
    if (size_t(sz->lineLength) + n > kLineMax) {
        newLine(sz);
        if (n > kLineMax) {
            rawOut(sz, text, n);
            return;
        }
    }
    addToLine(sz, text, n);
}

void token(SerialisationInfo* sz, const char* text) { token(sz, text, strlen(text)); }

// A token that never causes a line feed: a pending line it would overflow
// is written out without one.
void tokenNoBreak(SerialisationInfo* sz, const char* text, size_t n) {
    // Serves hexadecimal digits and the signature placeholder, where an added line feed would fall
    // inside the value. The flush only empties the buffer, so the line in the file can grow longer
    // than 79 characters.
    if (size_t(sz->lineLength) + n > kLineMax) {
        flushLine(sz);
        if (n > kLineMax) {
            rawOut(sz, text, n);
            return;
        }
    }
    addToLine(sz, text, n);
}

// A formatted token; small ones are formatted on the stack, larger ones in
// the context's scratch.
__attribute__((format(printf, 2, 3))) void tokenf(SerialisationInfo* sz, const char* fmt, ...) {
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length the full text needs without its terminator, so a result of 256
    // or more means that the stack copy was cut off.
    if (size_t(n) < sizeof small) {
        token(sz, small, size_t(n));
        return;
    }
    // Allocated when first needed and kept for later tokens until szFree releases it.
    if (!sz->scratch) sz->scratch = static_cast<char*>(kvnMalloc(SZ_SCRATCH_SIZE, "szCreate Scratch Memory"));
    if (!sz->scratch) {
        sz->writeFailed = 1;
        return;
    }
    // The first vsnprintf used up the argument list, so it has to be started again for the second
    // pass.
    va_start(ap, fmt);
    n = vsnprintf(sz->scratch, SZ_SCRATCH_SIZE, fmt, ap);
    va_end(ap);
    // Text longer than the scratch is cut: vsnprintf still reports the full length, and the
    // minimum keeps the token within what was really stored.
    token(sz, sz->scratch, std::min<size_t>(size_t(n), SZ_SCRATCH_SIZE - 1));
}

// ---------------------------------------------------------------------------
// Helpers

// kvnErrorOr under the name the Info-dictionary update below uses.

// The security settings a file is written with, when strings and streams
// of objects are to be encrypted now.
DPSecurityHandler* activeSecurity(SerialisationInfo* sz) {
    DPDOC* doc = sz->doc;
    // Text made in memory stays unencrypted, as does everything written while encryption is
    // suspended or before the first object has its entry. Encryption needs the number and
    // generation of the object being written, and those come from that entry.
    if (!doc || !sz->file || sz->suspendEncryption || sz->entryCount == 0) return nullptr;
    DPSecurityHandler* h = &doc->saveSecurity;
    return h->encrypted && h->V != 0 ? h : nullptr;
}

// Valid only with at least one entry, which a non-null result of activeSecurity guarantees. The
// last entry is the object being written, because szWriteObject adds it before the value goes out.
const SzEntry& currentEntry(SerialisationInfo* sz) { return sz->entries[sz->entryCount - 1]; }

// ---------------------------------------------------------------------------
// Values

int writeValue(SerialisationInfo* sz, const DPObj* v, bool inContainer);

void writeRef(SerialisationInfo* sz, DPObjId id) {
    uint32_t number = dpObjIdNumber(id), generation = dpObjIdGeneration(id);
    // Number 0 is never looked up; it heads the free list and names no object.
    DPXRefEntry* e = sz->doc && number ? dpXRefFindEntry(sz->doc, number) : nullptr;
    // References to objects that are not written (free, unreachable, hidden,
    // of another generation, or of a number the table does not know) would
    // dangle. Text made outside a save keeps its references.
    bool unknown = !e && sz->file;
    // The exception for text in memory covers only numbers the table lacks. An entry that is not
    // in use, is marked or has another generation gives null in either kind of output.
    if (unknown || (e && (!e->inUse || e->mark != 0 || e->generation != generation))) {
        token(sz, "null", 4);
        return;
    }
    tokenf(sz, "%u %u R", number, generation);
}

void writeStringBytes(SerialisationInfo* sz, const uint8_t* bytes, uint64_t length, bool hex) {
    if (hex) {
        static const char kHex[] = "0123456789abcdef";
        tokenNoBreak(sz, "<", 1);
        for (uint64_t i = 0; i < length; i++) {
            // High half first: the byte 0xfe becomes the pair "fe".
            char pair[2] = {kHex[bytes[i] >> 4], kHex[bytes[i] & 15]};
            tokenNoBreak(sz, pair, 2);
        }
        // The closing bracket may start a new line, since white space inside a hexadecimal string
        // is ignored by PDF readers.
        token(sz, ">", 1);
        return;
    }
    // Literal strings are raw output: the pending line goes first.
    flushLine(sz);
    // The literal is built whole and bypasses the pending line, because a line feed put inside the
    // brackets would become part of the string.
    std::string out;
    out.reserve(size_t(length) + 2);
    out += '(';
    for (uint64_t i = 0; i < length; i++) {
        uint8_t c = bytes[i];
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c <= 0x7e) {
            out += char(c);
        } else {
            // Three digits are written even for small values: a line feed becomes \012. With
            // fewer, a digit that follows in the string would be read as part of the escape.
            char esc[5];
            snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        }
    }
    out += ')';
    rawOut(sz, out.data(), out.size());
}

int writeString(SerialisationInfo* sz, const DPSTRING* s) {
    if (!s) {
        // A missing string is written as the empty literal "()", so a dictionary key or array
        // place still has a value.
        writeStringBytes(sz, nullptr, 0, false);
        return 0;
    }
    const DPSTRING* text = s;
    // Redaction comes before encryption, since it has to match words in the plain text. The copy
    // is owned here and freed on each way out; a null result leaves the original text in use.
    DPSTRING* redacted = nullptr;
    // Hexadecimal strings carry text as well (UTF-16 titles, names).
    if (sz->redactionCount > 0 && sz->settings.redactMode) {
        redacted = dpRedactString(nullptr, s, sz->redactions, sz->redactionCount);
        if (redacted) text = redacted;
    }
    const uint8_t* bytes = text->bytes;
    uint64_t length = text->length;
    uint8_t* encrypted = nullptr;
    KVN_ON_EXIT {
        free(encrypted);
        free(redacted);
    };
    if (DPSecurityHandler* h = activeSecurity(sz); h && length > 0) {
        const SzEntry& e = currentEntry(sz);
        // The length is passed by address because encryption can change it. The encrypted copy
        // stays alive until the bytes are written, and the exit block frees it.
        if (int rc = szEncryptString(sz->doc, h, e.number, e.generation, bytes, &length, &encrypted)) return rc;
        if (encrypted) bytes = encrypted;
    }
    writeStringBytes(sz, bytes, length, text->hex != 0);
    return 0;
}

int writeArray(SerialisationInfo* sz, const DPArray* a) {
    token(sz, "[", 1);
    // A null array is written as "[]". Each element is passed as contained, so elements that are
    // objects of their own become references.
    for (int32_t i = 0; a && i < a->count; i++) {
        if (i) token(sz, " ", 1);
        if (int rc = writeValue(sz, &a->vector[i], true)) return rc;
    }
    token(sz, "]", 1);
    return 0;
}

int writeDict(SerialisationInfo* sz, DPDict* d) {
    // Checked before the first token, so a dictionary that is refused leaves nothing of itself in
    // the output.
    if (d && sz->settings.pdfaMode && d->count > kPDFADictMax)
        return KVN_FAIL(KVN_ERR_PDFA, "Cannot convert to PDF/A, dict contains > 4095 items");
    // Font dictionaries are never redacted.
    int redact = -1;
    if (sz->redactionCount > 0) {
        DPObj* type = dpDictRawValue(d, "Type");
        if (dpObjIsName(type, "Font") || dpObjIsName(type, "FontDescriptor")) {
            // The mode is switched off in the shared settings, so direct dictionaries and strings
            // nested in the font dictionary are spared too. The old value is kept for the end of
            // this call.
            redact = sz->settings.redactMode;
            sz->settings.redactMode = 0;
        }
    }
    int rc = 0;
    token(sz, "<<", 2);
    // An error ends the loop by its condition and not by a return, because the redaction mode has
    // to be put back below on failure as well.
    for (int32_t i = 0; i < dpDictCount(d) && !rc; i++) {
        DPDictEntry* e = dpDictEntryAt(d, i);
        // Hidden entries live in memory only.
        if (e->value.type == DP_OPERATOR) continue;
        char name[SZ_NAME_SIZE];
        szFormatName(e->key, name, sizeof name);
        token(sz, name);
        token(sz, " ", 1);
        rc = writeValue(sz, &e->value, true);
    }
    if (!rc) token(sz, ">>", 2);
    if (redact >= 0) sz->settings.redactMode = redact;
    return rc;
}

// The stored bytes of the stream (encrypted when that applies) in sz->data.
int streamBytes(SerialisationInfo* sz, DPStream* s) {
    // One buffer serves each stream in turn. It still holds the data while the dictionary is
    // written, which works because a stream inside a container is written as a reference and never
    // fills the buffer again.
    KVNBuff* out = sz->data;
    kvnBufferReset(out);
    DPFeed* source = dpStreamGetSourceFeed(s);
    // A stream without a source is written with no data and a Length of 0.
    if (!source) return 0;
    if (dpFeedReset(source, nullptr)) return kvnErrorOr(KVN_ERR_READ_FAILED);
    // The stored length is an upper bound: a source that ends earlier gives fewer bytes, and
    // writeStream later sets Length from what was really read.
    uint64_t want = dpStreamGetLength(s);
    while (kvnBufferGetLength(out) < want) {
        uint64_t left = want - kvnBufferGetLength(out);
        size_t chunk = size_t(std::min<uint64_t>(left, kCopyChunk));
        auto* room = static_cast<uint8_t*>(kvnBufferReserve(out, chunk));
        if (!room) {
            dpFeedClose(source);
            return kvnErrorOr(KVN_ERR_NO_MEMORY);
        }
        int64_t got = dpFeedRead(source, room, chunk);
        // The reserve has already counted the whole chunk as used, so the unread part is taken off
        // again. With a chunk of 65536 and 1000 bytes read, the length drops by 64536.
        out->length -= chunk - size_t(got > 0 ? got : 0);
        if (got <= 0) break;
    }
    dpFeedClose(source);
    kvnErrorTolerate("a short source ends the data; that is no failure");
    return 0;
}

// True when one of the stream's filters is LZWDecode.
bool hasLZWFilter(DPDOC* doc, DPStream* s) {
    DPObj* filter = dpStreamGetFilter(doc, s);
    if (dpObjIsName(filter, "LZWDecode")) return true;
    // Filters in an array may themselves be references, so each one is resolved before its name is
    // compared.
    for (int32_t i = 0; filter && filter->type == DP_ARRAY && i < dpArrayLen(filter->u.array); i++)
        if (dpObjIsName(dpDocResolve(doc, dpArrayGetObj(filter->u.array, i)), "LZWDecode"))
            return true;
    return false;
}

// The stream's data decoded into `decoded`; 0 or the error code.
int decodeStream(DPStream* s, KVNBuff* decoded) {
    if (int rc = dpStreamReset(s)) return rc;
    for (;;) {
        auto* room = static_cast<uint8_t*>(kvnBufferReserve(decoded, kCopyChunk));
        if (!room) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        int64_t got = dpStreamRead(s, room, uint32_t(kCopyChunk));
        // As in streamBytes, the reserved room is cut back to what was read. An end of data and a
        // read error both stop the loop, and the callers keep what was decoded until then.
        decoded->length -= kCopyChunk - size_t(got > 0 ? got : 0);
        if (got <= 0) break;
    }
    dpStreamCloseFeeds(s);
    return 0;
}

// PDF/A-1 forbids LZW: the stream's data are decoded and stored with Flate.
int rewriteLZWWithFlate(SerialisationInfo* sz, DPStream* s) {
    KVNOwned<KVNBuff, kvnBufferFree> decoded(kvnBufferCreateX());
    if (!decoded) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = decodeStream(s, decoded.get())) return rc;
    kvnErrorTolerate("a short LZW stream keeps what it decodes");
    const size_t length = kvnBufferGetLength(decoded.get());
    // The new data go into the stream itself, because streamBytes reads from it straight
    // afterwards.
    if (!dpStreamLoadFromBytes(sz->doc, kvnBufferGetData(decoded.get()), length, s))
        return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    return 0;
}

// XMP metadata repeats the document's title, subject and keywords: a
// redacted word is taken out of it as out of the strings.
int redactMetadata(SerialisationInfo* sz, DPStream* s) {
    // A cross-reference stream is file structure and not text, so it is passed over even while
    // redaction is on.
    if (sz->redactionCount <= 0 || !sz->settings.redactMode || sz->writingXRef) return 0;
    if (!dpObjIsName(dpDictRawValue(s->dict, "Type"), "Metadata")) return 0;
    KVNOwned<KVNBuff, kvnBufferFree> decoded(kvnBufferCreateX());
    if (!decoded) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (int rc = decodeStream(s, decoded.get())) return rc;
    kvnErrorTolerate("a short metadata stream is redacted as far as it decodes");
    size_t length = 0;
    KVNOwned<uint8_t, free> redacted(dpRedactUTF8Alloc(
        static_cast<const uint8_t*>(kvnBufferGetData(decoded.get())),
        kvnBufferGetLength(decoded.get()), sz->redactions, sz->redactionCount, &length));
    // Without a redacted copy the stream keeps its stored bytes and filters as they are.
    if (!redacted) return 0;
    if (!dpStreamLoadFromBytes(sz->doc, redacted.get(), length, s))
        return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    return 0;
}

// The order matters: replacing LZW and redacting change the stored data, so both come before the
// bytes are fetched. Encryption works on the fetched bytes, and only then is the length known that
// the dictionary must state before the data follow.
int writeStream(SerialisationInfo* sz, DPStream* s) {
    DPDict* dict = s ? s->dict : nullptr;
    if (!dict) return KVN_FAIL(KVN_ERR_TYPE_CHECK, "Stream without dictionary");
    if (sz->settings.pdfaMode && !sz->writingXRef && hasLZWFilter(sz->doc, s))
        if (int rc = rewriteLZWWithFlate(sz, s)) return rc;
    if (int rc = redactMetadata(sz, s)) return rc;
    if (int rc = streamBytes(sz, s)) return rc;
    if (DPSecurityHandler* h = activeSecurity(sz)) {
        const SzEntry& e = currentEntry(sz);
        if (int rc = szEncryptStreamData(sz->doc, h, dict, e.number, e.generation, sz->data)) return rc;
    }
    uint64_t length = kvnBufferGetLength(sz->data);
    // Length is stored as a signed 32-bit integer, so data beyond 2147483647 bytes cannot be
    // described and are refused before anything is written.
    if (length > uint64_t(INT32_MAX)) return KVN_FAIL(KVN_ERR_LIMIT, "Stream too long to write");
    // Length always says what follows.
    if (int rc = dpDictPutInt(dict, "Length", int32_t(length))) return rc;
    if (int rc = writeDict(sz, dict)) return rc;
    // The line feed at its end empties the pending line, so the raw data start directly after the
    // keyword's line.
    token(sz, "\nstream\n", 8);
    rawOut(sz, kvnBufferGetData(sz->data), size_t(length));
    token(sz, "\nendstream\n", 11);
    return 0;
}

void writeSignaturePlaceholder(SerialisationInfo* sz, int32_t size) {
    char digits[16];
    int n = snprintf(digits, sizeof digits, "%d", size);
    if (sz->file) {
        // With the pending line flushed, the offset is the exact place of the first digit.
        flushLine(sz);
        sz->sigPosition = sz->offset + uint64_t(sz->lineLength);
        sz->sigSize = size;
    }
    // The size itself is written and filled up with spaces to that many characters: a size of 10
    // gives "10" and eight spaces. No line feed may fall in between, or the field would no longer
    // cover the bytes that sigPosition and sigSize describe.
    tokenNoBreak(sz, digits, size_t(n));
    for (int32_t i = n; i < size; i++) tokenNoBreak(sz, " ", 1);
}

// A real in the shortest fixed-point form that reads back as the same 32-bit
// value, so that numbers the document did not change keep their text; a
// value that six decimals would show as zero is "0".
const char* realText(float x, char* text, size_t size) {
    // Written as a negated comparison so that a NaN, for which every comparison is false, also
    // becomes "0". This result does not lie in the caller's buffer, so callers must use the
    // returned pointer.
    if (!(std::fabs(x) >= 5e-7f)) return "0";
    // PDF has no notation for infinity, so the largest finite value of the same sign stands in for
    // it.
    if (std::isinf(x)) x = std::copysign(FLT_MAX, x);
    // Fixed form avoids exponents, which PDF numbers do not allow. The shortest form writes 0.1f
    // as 0.1, and one byte is held back because to_chars adds no terminator.
    auto r = std::to_chars(text, text + size - 1, x, std::chars_format::fixed);
    if (r.ec != std::errc()) return kvnFormatReal(x);
    *r.ptr = 0;
    return text;
}

// With inContainer set, a value that has its own object id becomes a reference. Without it the
// value itself is written, as the body of an object or as text.
int writeValue(SerialisationInfo* sz, const DPObj* v, bool inContainer) {
    if (!v) {
        token(sz, "null", 4);
        return 0;
    }
    switch (v->type) {
    case DP_NULL:
    case DP_OPERATOR: token(sz, "null", 4); return 0;
    case DP_BOOL: token(sz, v->u.i ? "true" : "false"); return 0;
    case DP_INT: tokenf(sz, "%d", v->u.i); return 0;
    case DP_REAL: {
        char text[64];
        token(sz, realText(v->u.r, text, sizeof text));
        return 0;
    }
    case DP_NAME: {
        char name[SZ_NAME_SIZE];
        token(sz, szFormatName(dpNameGetStr(v->u.name), name, sizeof name));
        return 0;
    }
    case DP_STRING: return writeString(sz, v->u.str);
    case DP_REF: writeRef(sz, v->u.id); return 0;
    case DP_SIGPOS: writeSignaturePlaceholder(sz, v->u.i); return 0;
    case DP_STREAM: {
        DPStream* s = v->u.stream;
        if (inContainer) {
            // A stream is an indirect object; inside another value it is a reference.
            if (s && s->dict && s->dict->id)
                writeRef(sz, s->dict->id);
            else
                token(sz, "null", 4);
            return 0;
        }
        return writeStream(sz, s);
    }
    case DP_ARRAY:
    case DP_PROC:
    case DP_DICT: {
        // Arrays and procedures share one member of the union, so only dictionaries need a
        // separate look for the id.
        DPObjId id = v->type == DP_DICT ? (v->u.dict ? v->u.dict->id : 0) : (v->u.array ? v->u.array->id : 0);
        // Writing a reference here keeps an indirect object from being copied into each holder,
        // and lets objects refer to each other in a circle without endless recursion.
        if (inContainer && id) {
            writeRef(sz, id);
            return 0;
        }
        // Only direct nesting counts, since references return before this point.
        if (sz->depth >= kMaxDepth) return KVN_FAIL(KVN_ERR_STACK_OVERFLOW, "Values nested too deeply to write");
        sz->depth++;
        int rc = v->type == DP_DICT ? writeDict(sz, v->u.dict) : writeArray(sz, v->u.array);
        sz->depth--;
        return rc;
    }
    default: kvnDebug(__FILE__, __LINE__, "** Unknown Object - %s **\n", dpObjToStr(v)); return 0;
    }
}

// ---------------------------------------------------------------------------
// Objects

// Streams of the input's own bookkeeping: their contents are written as
// objects of their own, or replaced by the new cross-reference section.
bool isFileStructure(const DPObj* v) {
    if (!v || v->type != DP_STREAM || !v->u.stream) return false;
    DPObj* type = dpDictRawValue(v->u.stream->dict, "Type");
    return dpObjIsName(type, "ObjStm") || dpObjIsName(type, "XRef");
}

// Drops the objects loaded only for writing (the object itself and those its
// loading needed) and empties the load arena.
void dropLoaded(SerialisationInfo* sz) {
    DPDOC* doc = sz->doc;
    // The log lists the ids of the objects that were brought in while loading, one DPObjId after
    // another.
    KVNBuff* log = doc->objTable->loadLog;
    auto* ids = static_cast<DPObjId*>(kvnBufferGetData(log));
    uint64_t n = kvnBufferGetLength(log) / sizeof(DPObjId);
    for (uint64_t i = 0; i < n; i++) {
        DPObjSlot* slot = dpObjTableFind(doc, ids[i]);
        // Only values that lie in the load arena are freed; an object of the log whose value is
        // held elsewhere stays in the table.
        if (slot && slot->value && kvnChainContains(sz->loadArena, slot->value)) dpDocFreeObj(doc, ids[i]);
    }
    kvnBufferReset(log);
    // The arena is emptied last: while a slot still points into it, its memory must not be used
    // again.
    kvnChainReset(sz->loadArena);
}

int addEntry(SerialisationInfo* sz, uint32_t number, uint32_t generation) {
    if (sz->entryCount == sz->entryCapacity) {
        // The capacity starts at 1024 and doubles. Growth may move the array, so references from
        // currentEntry or a layout must not be used after another entry is added.
        int32_t capacity = sz->entryCapacity ? sz->entryCapacity * 2 : 1024;
        auto* grown = static_cast<SzEntry*>(realloc(sz->entries, size_t(capacity) * sizeof(SzEntry)));
        if (!grown) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Serialisation info");
        // On failure the old array stays in place, and szFree still releases it.
        sz->entries = grown;
        sz->entryCapacity = capacity;
    }
    // The offset is right only with an empty pending line. The header and each finished object end
    // in a line feed, which guarantees that.
    sz->entries[sz->entryCount++] = {number, generation, sz->offset};
    // A cross-reference stream stores the generation in one byte here, so a value of 256 or more
    // makes classicTable choose the classic form.
    if (generation >= 256) sz->wideGeneration = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Cross-reference data

int compareEntries(const void* a, const void* b) {
    uint32_t x = static_cast<const SzEntry*>(a)->number, y = static_cast<const SzEntry*>(b)->number;
    // Compared and not subtracted, because the difference of two unsigned numbers would not keep
    // its sign.
    return x < y ? -1 : x > y ? 1 : 0;
}

// The entries sorted, and for each number from 0 to the highest written the
// written entry (or none) and, for unwritten numbers, the next unwritten
// number of the free chain.
struct XRefLayout {
    uint32_t size = 1;                  // highest number written + 1
    std::vector<const SzEntry*> at;     // by number: the entry, or none
    std::vector<uint32_t> nextFree;     // by number: the next unwritten number, 0 at the end
};

void layout(SerialisationInfo* sz, XRefLayout* out) {
    // Sorting ends the rule that the last entry is the object being written, one more reason why
    // the trailer goes out with encryption suspended.
    shell_sort(sz->entries, size_t(sz->entryCount), sizeof(SzEntry), compareEntries);
    out->size = sz->entryCount ? sz->entries[sz->entryCount - 1].number + 1 : 1;
    out->at.assign(out->size, nullptr);
    for (int32_t i = 0; i < sz->entryCount; i++) out->at[sz->entries[i].number] = &sz->entries[i];
    out->nextFree.assign(out->size, 0);
    uint32_t next = 0;
    // Walking down links each number to the next unwritten one above it. With 1, 2 and 5 written,
    // 4 gets 0, 3 gets 4, and 0 gets 3, so the chain runs 0, 3, 4 and back to 0.
    for (uint32_t n = out->size; n-- > 0;) {
        out->nextFree[n] = next;
        if (n != 0 && !out->at[n]) next = n;
    }
}

DPDict* buildTrailer(SerialisationInfo* sz, uint32_t size);

int writeXRefTable(SerialisationInfo* sz) {
    XRefLayout l;
    layout(sz, &l);
    // The start offset has to point at the word xref itself, so nothing may be left in the pending
    // line.
    flushLine(sz);
    uint64_t start = sz->offset;
    std::string text = "xref\n0 " + std::to_string(l.size) + "\n";
    char line[32];
    // Each entry takes exactly 20 bytes, with a space and a line feed as its two-character end.
    // Readers find an entry by multiplying, so no width in these formats may change.
    snprintf(line, sizeof line, "%010u 65535 f \n", l.nextFree[0]);
    text += line;
    for (uint32_t n = 1; n < l.size; n++) {
        if (const SzEntry* e = l.at[n])
            snprintf(line, sizeof line, "%010llu %05u n \n", static_cast<unsigned long long>(e->offset), e->generation);
        else
            snprintf(line, sizeof line, "%010u 00001 f \n", l.nextFree[n]);
        text += line;
        // Handing the text on in pieces keeps a large table from being held in memory whole.
        if (text.size() >= kFileBuffer) {
            rawOut(sz, text.data(), text.size());
            text.clear();
        }
    }
    text += "trailer\n";
    rawOut(sz, text.data(), text.size());
    DPDict* trailer = buildTrailer(sz, l.size);
    if (!trailer) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    // The trailer belongs to no object, so there is no number and generation to encrypt its
    // strings with, and a reader needs the file identifier in clear.
    sz->suspendEncryption = 1;
    int rc = writeDict(sz, trailer);
    sz->suspendEncryption = 0;
    if (rc) return rc;
    tokenf(sz, "\nstartxref\n%llu\n%%%%EOF\n", static_cast<unsigned long long>(start));
    return 0;
}

int writeXRefStream(SerialisationInfo* sz) {
    XRefLayout l;
    layout(sz, &l);
    DPDOC* doc = sz->doc;
    char path[512];
    if (kvnTempFile(path) != 0)
        return KVN_FAIL(KVN_ERR_CREATE_FAILED, "unable to create temporary file [%s:%s]", "szBuildXRefStream",
                        "szFinish");
    KVN_ON_EXIT { kvnDeleteFile(path); };
    // The stream is an object of the file too: its number is taken first so
    // that its own entry and /Size can count it.
    DPStream* s = dpStreamCreate(doc, sz->loadArena);  // lives only for this file
    if (s) s->dict = dpDictCreateInArena(doc, sz->loadArena);
    if (!s || !s->dict) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    DPObj self;
    self.type = DP_STREAM;
    self.u.raw = 0;
    self.u.stream = s;
    DPObjId id = 0;
    // The stream must be in the table before its number can be used. The block below takes it out
    // again on each way out, so the document does not keep it after the save.
    if (!dpDocAddObj(doc, &self, &id)) return kvnErrorOr(KVN_ERR_NO_MEMORY);
    KVN_ON_EXIT {
        dpDocFreeObj(doc, id);
        dpXRefDeleteObj(doc, id);
    };
    const uint32_t selfNumber = dpObjIdNumber(id);
    // The new number can lie beyond the highest one written. With 10 as the highest and 14 for the
    // stream, the size is 15, and 11 to 13 are filled with free entries.
    const uint32_t size = std::max(l.size, selfNumber + 1);
    flushLine(sz);
    // Nothing is written between here and the stream's own object, so this offset is at once the
    // place of that object and the value for startxref.
    const uint64_t start = sz->offset;
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(size) * 6);
    // Six bytes for each entry, high byte first: type 1, offset 0x1234 and generation 0 give 01 00
    // 00 12 34 00. The W array below must state the same widths.
    auto field = [&bytes](uint8_t type, uint64_t value, uint8_t generation) {
        bytes.push_back(type);
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(value >> shift));
        bytes.push_back(generation);
    };
    field(0, l.nextFree[0], 1);
    for (uint32_t n = 1; n < l.size; n++) {
        if (const SzEntry* e = l.at[n]) {
            // The offset field has four bytes, so an object that starts beyond 4294967295 cannot
            // be recorded, and the save fails instead of storing a cut-off offset.
            if (e->offset > UINT32_MAX) return KVN_FAIL(KVN_ERR_LIMIT, "File too large for a cross-reference stream");
            field(1, e->offset, uint8_t(e->generation));
            continue;
        }
        // The generation a free entry gives its number's next use.
        uint32_t after = n + 1;
        while (after < l.size && !l.at[after]) after++;
        uint8_t generation = uint8_t(((after < l.size ? l.at[after]->generation : 0) + 1) % 256);
        field(0, l.nextFree[n], generation);
    }
    for (uint32_t n = l.size; n < size; n++) {
        if (n == selfNumber) {
            if (start > UINT32_MAX) return KVN_FAIL(KVN_ERR_LIMIT, "File too large for a cross-reference stream");
            field(1, start, uint8_t(dpObjIdGeneration(id)));
        } else {
            field(0, 0, 1);
        }
    }
    FILE* f = kvnFOpen(path, "wb");
    bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only on closing, so a failed close counts as a failed
    // write.
    if (f && kvnFClose(f) != 0) ok = false;
    if (!ok) return kvnErrorOr(KVN_ERR_WRITE_FAILED);
    s = _compressFile(doc, path, sizeof path, s, "szBuildXRefStream");
    if (!s || !s->dict) return kvnErrorOr(KVN_ERR_CREATE_FAILED);
    DPDict* dict = s->dict;
    dpDictRemoveKey(dict, "KVUID");
    int rc = 0;
    DPDict* trailer = buildTrailer(sz, size);
    if (!trailer) rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
    // This form of file has no separate trailer; its keys belong in the stream's own dictionary.
    for (int32_t i = 0; i < dpDictCount(trailer) && !rc; i++) {
        DPDictEntry* e = dpDictEntryAt(trailer, i);
        rc = dpDictPut(dict, dpNameCreate(e->key), &e->value);
    }
    if (!rc) rc = dpDictPutNameStr(dict, "Type", "XRef");
    DPArray* w = rc ? nullptr : dpArrayCreateInArena(doc, 3, dict->arena);
    if (!rc && !w) rc = kvnErrorOr(KVN_ERR_NO_MEMORY);
    if (!rc) {
        w->count = 0;
        DPObj v;
        for (int width : {1, 4, 1}) rc = rc ? rc : dpArrayAppend(w, dpObjSetInt(width, &v));
        if (!rc) rc = dpDictPutValue(dict, "W", dpObjSetArray(w, &v));
    }
    if (!rc) {
        // A reader needs this stream before it can decrypt anything, so it is written in clear.
        sz->suspendEncryption = 1;
        // The flag lets szWriteObject accept a stream of Type XRef, which it otherwise leaves out,
        // and keeps the LZW and redaction steps away from it.
        sz->writingXRef = 1;
        rc = szWriteObject(sz, id);
        sz->writingXRef = 0;
        sz->suspendEncryption = 0;
        if (!rc) tokenf(sz, "\nstartxref\n%llu\n%%%%EOF\n", static_cast<unsigned long long>(start));
    }
    return rc;
}

// The document's file identifier: the input's first element with a new
// second one, or two new ones.
DPArray* fileId(SerialisationInfo* sz) {
    DPDOC* doc = sz->doc;
    DPDict* trailer = dpDocGetTrailer(doc);
    DPObj* id = trailer ? dpDictGet(trailer, "ID", DP_ARRAY) : nullptr;
    kvnErrorTolerate("a trailer without an ID array gets a new one");
    DPObj fresh;
    dpObjSetRandomString(doc->arena, &fresh);
    fresh.type = DP_STRING;
    if (!fresh.u.str) return nullptr;
    DPArray* a = id ? id->u.array : nullptr;
    if (a && a->count >= 2) {
        // The document's own array is changed in place, and its first element, which identifies
        // the file across saves, is left alone.
        dpArraySetObj(a, 1, &fresh);
        return a;
    }
    DPObj first = a && a->count == 1 ? a->vector[0] : fresh;
    if (!a || a->count != 1) {
        dpObjSetRandomString(doc->arena, &first);
        first.type = DP_STRING;
    }
    // Any other count leads to a new array in the load arena, so the document's trailer is not
    // touched.
    a = dpArrayCreateInArena(doc, 2, sz->loadArena);
    if (!a) return nullptr;
    a->count = 0;
    if (dpArrayAppend(a, &first) || dpArrayAppend(a, &fresh)) return nullptr;
    return a;
}

DPDict* buildTrailer(SerialisationInfo* sz, uint32_t size) {
    DPDOC* doc = sz->doc;
    // The trailer lives in the load arena, which dropLoaded empties. It has to be written before
    // another object is loaded for writing.
    DPDict* t = dpDictCreateInArena(doc, sz->loadArena);
    if (!t || dpDictPutInt(t, "Size", int32_t(size))) return nullptr;
    // Info is left out when the document has none, while Root is always put in.
    if (DPObjId info = dpDocGetInfoId(doc))
        if (dpDictPutRef(t, "Info", info)) return nullptr;
    if (dpDictPutRef(t, "Root", dpDocGetRootId(doc))) return nullptr;
    DPArray* id = fileId(sz);
    if (!id) return nullptr;
    DPObj v;
    if (dpDictPutValue(t, "ID", dpObjSetArray(id, &v))) return nullptr;
    if (doc->saveSecurity.V != 0 && doc->xref && doc->xref->encryptId)
        if (dpDictPutRef(t, "Encrypt", doc->xref->encryptId)) return nullptr;
    return t;
}

// ---------------------------------------------------------------------------
// Header

int writeHeader(SerialisationInfo* sz) {
    DPDOC* doc = sz->doc;
    char header[32];
    // Cross-reference streams came with PDF 1.5, so an older document is raised to 1.5 unless
    // classic output is asked for. A version of 1.3 gives 1.4 or 1.5 here, and 1.7 stays 1.7.
    if (doc->version <= 1.4f)
        snprintf(header, sizeof header, "%%PDF-%s\n", sz->settings.pdf14Compat || doc->classicOutput ? "1.4" : "1.5");
    else
        snprintf(header, sizeof header, "%%PDF-%.1f\n", double(doc->version));
    token(sz, header);
    if (sz->settings.pdfaMode) {
        // A comment line with four bytes above 127 marks the file as binary, as PDF/A demands. The
        // array has no terminator, so its size is the exact length.
        static const char kBinary[] = {'%', char(0xe2), char(0xe3), char(0xcf), char(0xd3), '\n'};
        token(sz, kBinary, sizeof kBinary);
    }
    return sz->writeFailed ? KVN_ERR_WRITE_FAILED : 0;
}

bool classicTable(SerialisationInfo* sz) {
    DPDOC* doc = sz->doc;
    // PDF/A-1 forbids cross-reference streams.
    return !doc->fileStream || sz->settings.pdf14Compat || doc->classicOutput ||
           sz->wideGeneration || sz->settings.pdfaMode;
}

// Closes the output; a complete file replaces the target, any other is removed.
int closeOutput(SerialisationInfo* sz, bool commit) {
    if (!sz->file) return 0;
    flushLine(sz);
    bool ok = fflush(sz->file) == 0 && !sz->writeFailed;
    // errno is saved before fclose can change it; a failure that left no reason is reported as
    // EIO.
    int saved = errno;
    if (fclose(sz->file) != 0) ok = false;
    // Clearing the pointer keeps szFree from closing the file a second time.
    sz->file = nullptr;
    int rc = 0;
    if (commit && !ok) rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "'%s', reason: %s", sz->path, strerror(saved ? saved : EIO));
    // Renaming comes after the close has succeeded. The temporary file stands in the target's
    // directory, so the rename stays within one file system and replaces the target in one step.
    if (commit && ok && rename(sz->tmpPath, sz->finalPath) != 0)
        rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "'%s', reason: %s", sz->path, strerror(errno));
    // A failed rename leaves the temporary file behind, so it is removed here just as after a save
    // that was given up.
    if (!commit || rc) unlink(sz->tmpPath);
    return rc;
}

// The file a save to `path` replaces, in `out` (512 bytes): symbolic links
// are followed to the file they finally name, so a link stays a link. A name
// that does not exist (yet) ends the walk. 0, or the errno of the failure.
int followLinks(const char* path, char* out) {
    constexpr int kMaxLinks = 40;  // as the system's own limit on a path's links
    std::string p = path;
    for (int hops = 0;; hops++) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        // Forty links may be followed; if the name reached then is a link again, the walk is taken
        // for a loop.
        if (hops == kMaxLinks) return ELOOP;
        char link[KVN_PATH_SIZE];
        ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
        if (n < 0) return errno;
        // readlink cuts silently, so a completely filled buffer may hold only part of the name and
        // is refused.
        if (size_t(n) == sizeof link - 1) return ENAMETOOLONG;
        link[n] = 0;
        size_t slash = p.rfind('/');
        // A relative link counts from the directory that holds it: a link /x/y/a with the text b/c
        // leads to /x/y/b/c. Without a slash in the path, the link's text can stand alone.
        bool fromRoot = link[0] == '/' || slash == std::string::npos;
        p = fromRoot ? std::string(link) : p.substr(0, slash + 1) + link;
    }
    if (p.size() >= KVN_PATH_SIZE) return ENAMETOOLONG;
    memcpy(out, p.c_str(), p.size() + 1);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Context life

SerialisationInfo* szCreate(const char* path, DPDOC* doc) {
    // The owner frees the context on each early return. The structure is zeroed first, so szFree
    // can tell which parts were already made.
    KVNOwned<SerialisationInfo, szFree> sz(
        static_cast<SerialisationInfo*>(kvnMalloc(sizeof(SerialisationInfo), "Serialisation info")));
    if (!sz) return nullptr;
    memset(sz.get(), 0, sizeof *sz);
    sz->doc = doc;
    sz->objectCount = dpXRefCount(doc);
    szTakeSettings(&sz->settings);
    // Values written to memory (property lists of content) are redacted
    // as the file's are.
    if (doc && doc->selection)
        sz->redactions = dpSelectUndoGetRedactions(doc->selection, &sz->redactionCount);
    sz->data = kvnBufferCreateX();
    if (!sz->data) return nullptr;
    // Output to memory gets no load arena, so szWriteObject will not load absent objects for it.
    if (!path) {
        sz->memory = kvnBufferCreateX();
        return sz->memory ? sz.release() : nullptr;
    }
    if (strlen(path) >= sizeof sz->path) {
        KVN_ERROR(KVN_ERR_NAME_TOO_LONG, "'%.100s...': name too long", path);
        return nullptr;
    }
    snprintf(sz->path, sizeof sz->path, "%s", path);
    sz->loadArena = kvnChainCreate(kLoadArenaBlock);
    if (!sz->loadArena) return nullptr;
    if (int err = followLinks(path, sz->finalPath)) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "'%s', reason: %s", path, strerror(err));
        return nullptr;
    }
    const char* target = sz->finalPath;
    // As a copy would: a file the process may not write is not replaced
    // through the rename, which needs only the directory's permission.
    struct stat st;
    if (stat(target, &st) == 0 && faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) {
        KVN_ERROR(KVN_ERR_WRITE_FAILED, "'%s', reason: %s", path, strerror(errno));
        return nullptr;
    }
    sz->file = kvnTempFileBeside(target, sz->tmpPath);
    // ENOENT means that the directory is missing; it is made and the temporary file tried once
    // more.
    if (!sz->file && errno == ENOENT) {
        char dir[KVN_PATH_SIZE], name[KVN_PATH_SIZE];
        if (splitPath(dir, name, target) == 0 && dir[0]) {
            if (kvnMakePath(dir, 1) != 0) return nullptr;
            sz->file = kvnTempFileBeside(target, sz->tmpPath);
        }
    }
    if (!sz->file) {
        KVN_ERROR(KVN_ERR_OPEN_FAILED, "'%s', reason: %s", path, strerror(errno));
        return nullptr;
    }
    // The buffer has to be set before the first byte is written to the file.
    setvbuf(sz->file, nullptr, _IOFBF, kFileBuffer);
    return sz.release();
}

void szFree(SerialisationInfo* sz) {
    if (!sz) return;
    // A file still open here was never finished: it is closed and removed, and the target stays as
    // it was.
    if (sz->file) closeOutput(sz, false);
    // The log hangs on the document's table but serves only this save, so it must not outlive the
    // context.
    if (sz->doc && sz->doc->objTable && sz->doc->objTable->loadLog) {
        kvnBufferFree(sz->doc->objTable->loadLog);
        sz->doc->objTable->loadLog = nullptr;
    }
    if (sz->loadArena) kvnChainDestroy(sz->loadArena);
    kvnBufferFree(sz->memory);
    kvnBufferFree(sz->data);
    kvnBufferFree(sz->editsWritten);
    free(sz->scratch);
    free(sz->entries);
    free(sz->redactions);
    free(sz);
}

void szSetOptions(SerialisationInfo* sz, int pagesUntouched, int keepEdits, int fontsUntouched,
                  int hasResourcePages, int collectionMember) {
    if (!sz) return;
    sz->pagesUntouched = pagesUntouched;
    sz->keepEdits = keepEdits;
    sz->fontsUntouched = fontsUntouched;
    sz->hasResourcePages = hasResourcePages;
    sz->collectionMember = collectionMember;
}

void szSetCallbacks(SerialisationInfo* sz, DPTLineBuilder* builder, SzPDFAHook pdfaHook,
                    SzInlineImageCallback inlineImageCallback, SzRenderCallback renderCallback, void* user) {
    if (!sz) return;
    sz->builder = builder;
    sz->pdfaHook = pdfaHook;
    sz->inlineImageCallback = inlineImageCallback;
    sz->renderCallback = renderCallback;
    sz->callbackUser = user;
}

// ---------------------------------------------------------------------------
// Header

SerialisationInfo* addTarvoCreator(SerialisationInfo* sz, const char* path, DPDOC* doc) {
    // A context passed in is used with its own document and path, and the two other arguments are
    // ignored. It is taken over: on failure it is freed and null returned, so the caller must not
    // touch it again.
    if (!sz) sz = szCreate(path, doc);
    if (!sz) return nullptr;
    DPDOC* d = sz->doc;
    auto fail = [sz]() -> SerialisationInfo* {
        // Freeing the context may set or clear errors itself, so the first one is kept and
        // recorded again afterwards.
        KVNErrorKeeper kept;
        szFree(sz);
        kept.record(KVN_ERR_WRITE_FAILED);
        return nullptr;
    };
    // The header must stand at the very start of the file. The document updates follow before the
    // caller writes objects, so that those objects go out in their changed form.
    if (writeHeader(sz)) return fail();
    if (updateInfo(d)) return fail();
    KVNBuff* written = sz->editsWritten;
    if (d->modified &&
        dpDocAddChangeInfoPages(d, static_cast<const int32_t*>(kvnBufferGetData(written)),
                                int32_t(kvnBufferGetLength(written) / sizeof(int32_t))))
        return fail();
    if (!sz->settings.finalSave && dpDocSaveNamedStyles(d)) return fail();
    if (dpDocStampStyles(d)) return fail();
    if (sz->settings.pdfaMode && dpDocAddPDFAMetaData(d)) return fail();
    if (d->saveSecurity.V != 0 && d->xref && d->xref->encryptId) {
        // The Encrypt dictionary holds what a reader needs to derive the key, so it is written in
        // clear. szWriteObject then flags it, and a later pass over the objects does not write it
        // again.
        sz->suspendEncryption = 1;
        szWriteObject(sz, d->xref->encryptId);
        sz->suspendEncryption = 0;
        kvnErrorTolerate("a failed Encrypt dictionary does not stop the save");
    }
    // Counted again, because the updates above may have added objects.
    sz->objectCount = dpXRefCount(d);
    return sz;
}

// ---------------------------------------------------------------------------
// Objects

int szStream(SerialisationInfo* sz, const DPObj* value) {
    if (!sz) return 0;
    return writeValue(sz, value, false);
}

int szWriteObject(SerialisationInfo* sz, DPObjId id) {
    DPDOC* doc = sz ? sz->doc : nullptr;
    if (!doc || !id) return 0;
    // A flag that is set means the object was already written or is to be left out. This is what
    // keeps each object to one copy in the file.
    if (dpDocGetObjFlags(doc, id)) {
        sz->skipped++;
        return 0;
    }
    uint32_t number = dpObjIdNumber(id), generation = dpObjIdGeneration(id);
    DPObj* value = nullptr;
    bool loaded = false;
    if (DPObjSlot* slot = dpObjTableFind(doc, id); slot && slot->value) {
        value = slot->value;
    } else if (sz->loadArena) {
        DPObjTable* t = doc->objTable;
        // The log has to exist before the load, so that everything the load brings in can be
        // dropped afterwards.
        if (!t->loadLog) t->loadLog = kvnBufferCreateX();
        if (!t->loadLog) return kvnErrorOr(KVN_ERR_NO_MEMORY);
        value = dpDocLoadObj(doc, id, sz->loadArena);
        // Set even when the load gives nothing, since objects fetched on the way still have to be
        // dropped.
        loaded = true;
    }
    if (!value || (!sz->writingXRef && isFileStructure(value))) {
        if (!value) kvnDebug(__FILE__, __LINE__, "Cannot find %d %d obj to serialise it\n", int(number), int(generation));
        if (loaded) dropLoaded(sz);
        kvnErrorTolerate("an object that cannot be had, or the input's own bookkeeping, is left out");
        dpDocSetObjFlag(doc, id, 1);
        sz->skipped++;
        return 0;
    }
    int rc = 0;
    // The entry comes before the first token: its offset must point at the object's number, and
    // encryption of the value looks up number and generation there.
    if (sz->file) rc = addEntry(sz, number, generation);
    if (!rc) {
        tokenf(sz, "%u %u obj\n", number, generation);
        sz->depth = 0;
        rc = writeValue(sz, value, false);
        if (rc) {
            kvnDebug(__FILE__, __LINE__, "Error: %s\n", kvnErrorText());
        } else {
            token(sz, "\nendobj\n", 8);
            if (sz->writeFailed)
                rc = KVN_FAIL(KVN_ERR_WRITE_FAILED, "'%s', reason: %s", sz->path, strerror(errno ? errno : EIO));
        }
    }
    // The feeds are closed before dropLoaded, which may free the stream they belong to.
    if (value->type == DP_STREAM) dpStreamCloseFeeds(value->u.stream);
    if (loaded && rc) {
        KVNErrorKeeper kept;  // dropping the loaded objects must not overwrite the failure
        dropLoaded(sz);
    } else if (loaded) {
        dropLoaded(sz);
    }
    // Set after a failure too, so the object is not tried a second time in this save.
    dpDocSetObjFlag(doc, id, 1);
    return rc;
}

// ---------------------------------------------------------------------------
// The end of a file

int szFinish(SerialisationInfo* sz, int keepEdits) {
    if (!sz) return 0;
    DPDOC* doc = sz->doc;
    int rc = 0;
    if (sz->file) rc = classicTable(sz) ? writeXRefTable(sz) : writeXRefStream(sz);
    bool complete = rc == 0 && !sz->failed;
    // Edit counts are cleared only after a complete save that does not keep edits; otherwise the
    // pages go on counting as changed.
    if (complete && !keepEdits)
        for (int32_t i = 0; doc->pages && i < doc->pageCount; i++)
            if (DPPage* page = doc->pages[i]) dpPageClearEditCount(page);
    // Runs after failed saves as well, so the document is put back in order whatever became of the
    // file.
    int restored = dpDocRestoreCleanUp(doc);
    // The first failure is the one returned. The context is freed in any case, so the caller must
    // not use it after this call.
    if (int closed = closeOutput(sz, complete); closed && !rc) rc = closed;
    if (!rc && restored) rc = restored;
    szFree(sz);
    return rc;
}

// ---------------------------------------------------------------------------
// Values as text

char* szObjToBuffer(DPDOC* doc, const DPObj* value, int flag, uint64_t* length) {
    SerialisationInfo* sz = szCreate(nullptr, doc);
    if (!sz) return nullptr;
    int rc = 0;
    // As an element, a value with its own id gives only its reference; the other modes write out
    // its contents.
    if (flag == SZ_TEXT_AS_ELEMENT)
        rc = writeValue(sz, value, true);
    else if (value && value->type == DP_STREAM)  // the data stay out of text
        rc = writeDict(sz, value->u.stream ? value->u.stream->dict : nullptr);
    else
        rc = writeValue(sz, value, false);
    // Short values may still sit wholly in the pending line, and only flushed text reaches the
    // memory buffer.
    flushLine(sz);
    char* out = nullptr;
    if (!rc && !sz->writeFailed) {
        uint64_t n = kvnBufferGetLength(sz->memory);
        // One more byte for the terminator, which the reported length does not count. The result
        // belongs to the caller; on failure it is null and the length is left unset.
        out = static_cast<char*>(kvnMalloc(size_t(n) + 1, "szObjToBuffer"));
        if (out) {
            if (n) memcpy(out, kvnBufferGetData(sz->memory), size_t(n));
            out[n] = 0;
            if (length) *length = n;
        }
    }
    szFree(sz);
    return out;
}

char* szMakeOwnerPassword(char* buffer) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    if (!buffer) return buffer;
    // The buffer must hold SZ_OWNER_PASSWORD_SIZE bytes, the last for the terminator. Taking 1 off
    // the alphabet's size leaves out its own terminator, so the 62 characters are equally likely.
    for (int i = 0; i < SZ_OWNER_PASSWORD_SIZE - 1; i++) buffer[i] = kAlphabet[arc4random_uniform(sizeof kAlphabet - 1)];
    buffer[SZ_OWNER_PASSWORD_SIZE - 1] = 0;
    return buffer;
}
