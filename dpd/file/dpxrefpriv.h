// Internals shared by the cross-reference reader, the recovery scan and the
// object table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "dpd/file/dpxref.h"
#include "dpd/syntax/dpparse.h"
#include "global/core/kvnerror.h"

struct DPFeed;

// The document's own file feed, and moving it to an offset of the file (a
// feed closed at the end of its data is opened again first).
DPFeed* xrefDocFeed(DPDOC* doc);
// The next non-blank line of the feed (ended by CR, LF, a zero byte or the
// line buffer's size) without leading white space, in the feed's line
// buffer; `start` receives the file offset of its first character.
char* xrefFeedLine(DPFeed* feed, int64_t* start);
void xrefSeek(DPDOC* doc, int64_t offset);

// Entry vector.
//
// A new zeroed entry at the end of the vector (its number noted as present);
// none, after error 28, when the vector cannot grow.
DPXRefEntry* xrefAppend(DPXRef* table, uint32_t number);
// Room for `more` entries beyond the count, allocated at once (none made
// when memory runs out: appending then grows the vector as it goes).
void xrefReserve(DPXRef* table, int64_t more);
bool xrefHasNumber(const DPXRef* table, uint32_t number);
void xrefNoteNumber(DPXRef* table, uint32_t number);
// Sorts the entries by number, then generation.
void xrefSort(DPXRef* table);
// The entry (of the table's vector) may hold a number for a new object now:
// the search for one starts no later than there.
inline void xrefMayBeFree(DPXRef* table, const DPXRefEntry* e) {
    int32_t index = int32_t(e - table->entries);
    if (index < table->freeFrom) table->freeFrom = index;
}
// The entry of the number by bisection over the first `count` entries.
DPXRefEntry* xrefBisect(DPXRef* table, int32_t count, uint32_t number);
// Unique ids, kept beside the entries by object number. Records the id
// (`kept`, in the document arena) of the entry of the number, or removes it
// (none); 0 or error 4.
int xrefSetUID(DPXRef* table, uint32_t number, const char* kept);
// The id of the lowest-numbered entry whose unique id is the text; 0 for none.
DPObjId xrefFindUID(const DPXRef* table, const char* text);
// A table in the document arena with no entries; none when memory runs out.
DPXRef* xrefNewTable(DPDOC* doc, int32_t capacity);
// Takes Root, Info and Encrypt of a trailer dictionary into the table (the
// trailer becomes the table's); 0 or error 12 for an Info of the wrong kind.
int xrefTakeTrailer(DPXRef* table, DPDict* trailer);
// Runs the interpreter over the document's file from the feed's position
// until a cross-reference keyword or the end of an object; the value left on
// top of the operand stack goes to out (null when none). 0 or the error code.
int xrefParseHere(DPDOC* doc, DPObj* out);
// The parse state that reading an object (or a trailer) changes and that
// the parse around it needs back.
struct XRefParseState {
    int32_t opTop, execTop, dictTop, dictFloor, dictLevel, arrayLevel, procDepth, objNumber, objGeneration;
    KVNChain* arena;

    explicit XRefParseState(const DPParseContext* c)
        : opTop(c->opTop),
          execTop(c->execTop),
          dictTop(c->dictTop),
          dictFloor(c->dictFloor),
          dictLevel(c->dictLevel),
          arrayLevel(c->arrayLevel),
          procDepth(c->procDepth),
          objNumber(c->objNumber),
          objGeneration(c->objGeneration),
          arena(c->arena) {}
    void restore(DPParseContext* c) const {
        c->opTop = opTop;
        c->execTop = execTop;
        c->dictTop = dictTop;
        c->dictFloor = dictFloor;
        c->dictLevel = dictLevel;
        c->arrayLevel = arrayLevel;
        c->procDepth = procDepth;
        c->objNumber = objNumber;
        c->objGeneration = objGeneration;
        c->arena = arena;
    }
};

// The Encrypt dictionary the newest trailer names: the object of the
// recorded id (loaded; a stream stands for its dictionary) or a direct
// dictionary. None when there is none; `missing` (may be none) tells that
// the recorded object could not be loaded.
DPDict* xrefEncryptDict(DPDOC* doc, bool* missing);

// Decoded object streams kept for cutting out their objects.
void xrefFreeObjStmCache(DPDOC* doc);

// Reads a file in large chunks, line by line (lines end at CR, LF or a zero
// byte), with forward searches; offsets are offsets of the file.
class XRefFileScan {
public:
    explicit XRefFileScan(const char* path, uint64_t start = 0);
    ~XRefFileScan();
    XRefFileScan(const XRefFileScan&) = delete;
    XRefFileScan& operator=(const XRefFileScan&) = delete;

    bool ok() const { return file_ != nullptr; }
    // The next line that holds more than white space, without its leading
    // white space; `offset` is the file offset of its first character.
    // `whole` is false for a piece of a line longer than the buffer.
    bool nextLine(const char** text, size_t* length, uint64_t* offset, bool* whole);
    // Moves to just past the next occurrence of the word; false, with the
    // position unchanged, when the file holds none.
    bool skipPast(const char* word, uint64_t* found = nullptr);
    void seek(uint64_t offset);
    uint64_t tell() const { return base_ + pos_; }

private:
    bool fill();

    FILE* file_ = nullptr;
    std::vector<char> buf_;
    size_t pos_ = 0;
    size_t len_ = 0;
    uint64_t base_ = 0;  // file offset of buf_[0]
    bool eof_ = false;
    bool midLine_ = false;  // the last piece handed out ended without an end of line
};
