// Damaged-file recovery: rebuilds the cross-reference table from the object
// definitions found in the file, once per document. When no trailer could
// be read at all, the trailer, the cross-reference streams or the catalogue
// are looked for among what the scan finds.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpobjtable.h"
#include "dpd/file/dpxref.h"
#include "dpd/file/dpxrefpriv.h"
#include "dpd/filter/dpstream.h"
#include "dpd/syntax/dpchars.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpfdict.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"
#include "global/io/kvnlog.h"
#include "global/text/ichar.h"

namespace {

constexpr size_t kScanBuffer = 1 << 20;
// Text of an object definition kept to tell cross-reference streams and
// catalogues among the objects found.
constexpr size_t kHeaderText = 4096;

bool contains(const char* s, size_t n, const char* word) {
    return memmem(s, n, word, strlen(word)) != nullptr;
}

// True when the line ends with the keyword stream (not endstream).
bool endsWithStream(const char* s, size_t n) {
    while (n > 0 && dpIsInLineBlank(s[n - 1])) n--;
    if (n < 6 || memcmp(s + n - 6, "stream", 6) != 0) return false;
    return n < 9 || memcmp(s + n - 9, "endstream", 9) != 0;
}

struct Candidate {
    uint64_t offset;
    DPObjId id;
};

// What the scan finds beside object definitions.
struct Findings {
    std::vector<uint64_t> trailers;
    std::vector<Candidate> xrefStreams;
    std::vector<Candidate> catalogues;
};

// The text of the object definition being read, until its stream or endobj.
struct Header {
    bool active = false;
    Candidate at{};
    std::string text;

    void begin(uint64_t offset, DPObjId id, const char* s, size_t n) {
        active = true;
        at = {offset, id};
        text.assign(s, std::min(n, kHeaderText));
    }
    void add(const char* s, size_t n) {
        text.push_back(' ');
        text.append(s, std::min(n, kHeaderText - std::min(text.size(), kHeaderText)));
    }
    void end(Findings* f) {
        if (!active) return;
        active = false;
        if (contains(text.data(), text.size(), "/XRef")) f->xrefStreams.push_back(at);
        if (contains(text.data(), text.size(), "/Catalog")) f->catalogues.push_back(at);
    }
};

bool hasRoot(DPDict* dict) {
    DPObj* root = dict ? dpDictRawValue(dict, "Root") : nullptr;
    return root && root->type == DP_REF && root->u.id;
}

void takeSize(DPXRef* t, DPDict* trailer) {
    DPObj* size = dpDictRawValue(trailer, "Size");
    if (size && size->type == DP_INT && size->u.i > 0) t->size = size->u.i;
}

// For a table without a root: the newest trailer that names one, else the
// newest cross-reference stream that names one, else the newest catalogue.
// The entries of the cross-reference streams found are added (newest first)
// so that objects inside object streams can be found.
void findRoot(DPDOC* doc, DPXRef* t, const Findings& f) {
    for (auto it = f.trailers.rbegin(); it != f.trailers.rend() && !t->rootId; ++it) {
        xrefSeek(doc, int64_t(*it) + 7);
        DPObj top;
        if (xrefParseHere(doc, &top) == 0 && top.type == DP_DICT && hasRoot(top.u.dict)) {
            xrefTakeTrailer(t, top.u.dict);
            takeSize(t, top.u.dict);
        }
    }
    int32_t before = t->count;
    for (auto it = f.xrefStreams.rbegin(); it != f.xrefStreams.rend(); ++it) {
        DPObj* v = dpDocGetObj(doc, it->id);
        if (v && v->type == DP_STREAM && v->u.stream && v->u.stream->dict) {
            DPStream* s = v->u.stream;
            if (!t->rootId && hasRoot(s->dict)) {
                xrefTakeTrailer(t, s->dict);
                takeSize(t, s->dict);
            }
            dpXRefReadStream(doc, t, s);
            dpStreamFreeFeeds(s);
        }
        dpDocForgetObj(doc, it->id);
    }
    if (t->count != before) xrefSort(t);
    for (auto it = f.catalogues.rbegin(); it != f.catalogues.rend() && !t->rootId; ++it) {
        DPObj* v = dpDocGetObj(doc, it->id);
        DPObj* type = v && v->type == DP_DICT ? dpDictRawValue(v->u.dict, "Type") : nullptr;
        if (!type || type->type != DP_NAME || !type->u.name ||
            strcmp(type->u.name->text, "Catalog") != 0)
            continue;
        t->rootId = it->id;
        if (!t->trailer) t->trailer = dpDictCreate(doc);
        DPObj ref;
        if (t->trailer) dpDictPutValue(t->trailer, "Root", dpObjSetRef(it->id, &ref));
    }
    kvnErrorTolerate("a candidate that cannot be read is passed over");
}

}  // namespace

bool xrefObjectLine(const char* s, size_t n, uint32_t* number, uint32_t* generation,
                    size_t* after) {
    size_t i = 0;
    uint64_t values[2];
    for (int w = 0; w < 2; w++) {
        if (i >= n || !dpIsDigit(s[i])) return false;
        uint64_t v = 0;
        for (; i < n && dpIsDigit(s[i]); i++)
            if (v < (1u << 30)) v = v * 10 + uint64_t(s[i] - '0');
        values[w] = v;
        while (i < n && s[i] != ' ') i++;
        if (i >= n) return false;
        while (i < n && icisspace(static_cast<unsigned char>(s[i]))) i++;
    }
    if (n - i < 3 || memcmp(s + i, "obj", 3) != 0) return false;
    if (values[0] > DP_OBJ_NUMBER_MAX || values[1] >= 1024) return false;
    *number = uint32_t(values[0]);
    *generation = uint32_t(values[1]);
    *after = i + 3;
    return true;
}

// ---------------------------------------------------------------------------
// Scanning a file

XRefFileScan::XRefFileScan(const char* path, uint64_t start) {
    file_ = path && *path ? fopen(path, "rb") : nullptr;
    if (!file_) return;
    struct stat st {};
    uint64_t size = fstat(fileno(file_), &st) == 0 ? uint64_t(st.st_size) : kScanBuffer;
    buf_.resize(size_t(std::clamp<uint64_t>(size + 1, 64, kScanBuffer)));
    seek(start);
}

XRefFileScan::~XRefFileScan() {
    if (file_) fclose(file_);
}

void XRefFileScan::seek(uint64_t offset) {
    if (!file_) return;
    if (fseeko(file_, off_t(offset), SEEK_SET) != 0) {
        eof_ = true;
        pos_ = len_ = 0;
        return;
    }
    base_ = offset;
    pos_ = len_ = 0;
    eof_ = false;
    midLine_ = offset != 0;
}

bool XRefFileScan::fill() {
    if (eof_ || !file_) return false;
    if (pos_ > 0) {
        memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
        base_ += pos_;
        len_ -= pos_;
        pos_ = 0;
    }
    if (len_ == buf_.size()) return false;
    size_t n = fread(buf_.data() + len_, 1, buf_.size() - len_, file_);
    if (n == 0) {
        eof_ = true;
        return false;
    }
    len_ += n;
    return true;
}

bool XRefFileScan::nextLine(const char** text, size_t* length, uint64_t* offset, bool* whole) {
    for (;;) {
        if (pos_ >= len_ && !fill()) return false;
        char c = buf_[pos_];
        if (dpIsLineEndOrNul(c)) {
            midLine_ = false;
        } else if (!dpIsInLineBlank(c)) {
            break;
        }
        pos_++;
    }
    size_t end = pos_;
    for (;;) {
        while (end < len_ && !dpIsLineEndOrNul(buf_[end])) end++;
        if (end < len_) break;
        size_t done = end - pos_;
        if (!fill()) {
            end = len_;
            break;
        }
        end = pos_ + done;
    }
    *text = buf_.data() + pos_;
    *length = end - pos_;
    *offset = base_ + pos_;
    *whole = !midLine_;
    midLine_ = end >= len_;  // cut by the buffer: the rest is no line of its own
    pos_ = end;
    return true;
}

bool XRefFileScan::skipPast(const char* word, uint64_t* found) {
    if (!file_) return false;
    uint64_t origin = tell();
    size_t n = strlen(word);
    for (;;) {
        const void* hit = memmem(buf_.data() + pos_, len_ - pos_, word, n);
        if (hit) {
            size_t at = size_t(static_cast<const char*>(hit) - buf_.data());
            if (found) *found = base_ + at;
            pos_ = at + n;
            midLine_ = true;
            return true;
        }
        // Keep what could be the start of a word split between two reads.
        size_t keep = std::min(n - 1, len_ - pos_);
        pos_ = len_ - keep;
        if (!fill()) break;
    }
    seek(origin);
    return false;
}

// ---------------------------------------------------------------------------
// Recovery

int dpXRefRepair(DPDOC* doc, DPXRef* t) {
    if (!doc || doc->noRepair) return 0;
    if (!t) {
        KVN_ERROR(KVN_ERR_NO_MEMORY, "XREF Table not created");
        return 0;
    }
    kvnProgressMessage(dpGetProgress(), 0, "%s", "Attempting to read damaged file\n");
    XRefFileScan scan(doc->path);
    doc->noRepair = 1;
    if (!scan.ok()) return 0;

    // Offsets found by the scan count from the start of the file.
    if (uint64_t header = uint64_t(doc->headerOffset)) {
        for (int32_t i = 0; i < t->count; i++) {
            DPXRefEntry& e = t->entries[i];
            if (e.inUse && e.type == DP_XREF_OFFSET && e.offset != DP_XREF_NEVER_LOADED &&
                e.offset != DP_XREF_NEW)
                e.offset += header;
        }
        doc->headerOffset = 0;
    }
    std::unordered_map<uint32_t, int32_t> where;
    where.reserve(size_t(t->count) * 2);
    for (int32_t i = 0; i < t->count; i++) where[t->entries[i].number] = i;

    Findings found;
    Header header;
    bool skipStreams = true;  // off once a stream runs to the end of the file
    const char* s;
    size_t n;
    uint64_t at;
    bool whole;
    while (scan.nextLine(&s, &n, &at, &whole)) {
        uint32_t number, generation;
        size_t after;
        if (whole && xrefObjectLine(s, n, &number, &generation, &after)) {
            header.end(&found);
            auto it = where.find(number);
            int32_t i;
            if (it == where.end()) {
                if (!xrefAppend(t, number)) return kvnErrorCode();
                i = t->count - 1;
                where[number] = i;
            } else {
                i = it->second;
            }
            DPXRefEntry& e = t->entries[i];
            // Of two definitions the higher generation wins, then the later one.
            bool take = e.offset != DP_XREF_NEVER_LOADED && !(e.inUse && e.generation > generation);
            if (take) {
                uint64_t before = e.type == DP_XREF_OFFSET ? e.offset : 0;
                DPObjId oldId = e.id;
                e.generation = uint16_t(generation);
                e.id = dpObjIdMake(number, generation);
                e.inUse = 1;
                e.type = DP_XREF_OFFSET;
                e.offset = at;  // also clears the place in an object stream
                // A copy loaded from the old place is read again from here.
                if (before != 0 && before != at && oldId) dpDocFreeObj(doc, oldId);
            }
            header.begin(at, dpObjIdMake(number, generation), s + after, n - after);
        } else if (header.active) {
            header.add(s, n);
        }
        if (header.active && (contains(s, n, "endobj") || contains(s, n, "stream")))
            header.end(&found);
        if (whole && n >= 7 && memcmp(s, "trailer", 7) == 0) found.trailers.push_back(at);
        // Stream data are no object definitions.
        if (skipStreams && endsWithStream(s, n) && !scan.skipPast("endstream")) skipStreams = false;
    }
    header.end(&found);

    t->prev = 0;
    xrefSort(t);
    // The places of objects changed: what was learnt of object streams, and
    // of objects that could not be read, goes.
    xrefFreeObjStmCache(doc);
    dpObjTableForgetFailures(doc);
    if (!t->rootId) findRoot(doc, t, found);
    xrefSeek(doc, 0);
    if (t->rootId) {
        DPObj* v = dpDocGetObj(doc, t->rootId);
        if (v && v->type == DP_DICT) doc->catalogue = v->u.dict;
    }
    doc->classicOutput = 1;
    return 0;
}
