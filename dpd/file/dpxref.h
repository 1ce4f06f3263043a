// The cross-reference reader: where each object of a file lies, the trailer
// and the Encrypt object, the objects cut out of object streams, and the
// damaged-file recovery that rebuilds the table from the file itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/syntax/dptypes.h"

struct DPFeed;
struct XRefImports;
struct XRefUIDs;

// Entry kinds.
enum : uint8_t { DP_XREF_FREE = 0, DP_XREF_OFFSET = 1, DP_XREF_COMPRESSED = 2 };

// Marks used around saving.
enum : uint8_t { DP_XREF_REACHABLE = 0, DP_XREF_UNREACHABLE = 1, DP_XREF_HIDDEN = 255 };

// Offsets with a meaning of their own: an object that is never loaded, and
// one created since the file was read.
constexpr uint64_t DP_XREF_NEVER_LOADED = UINT64_MAX;
constexpr uint64_t DP_XREF_NEW = 1;

// Object numbers have 22 bits.
constexpr uint32_t DP_OBJ_NUMBER_MAX = 4194303;

enum { DP_UID_SIZE = 20 };

// One entry per object of the file: 24 bytes, as large files hold millions.
struct DPXRefEntry {
    // Types 0 and 1 use the offset; type 2 the place in an object stream in
    // its stead. The stream number lies in the upper half, so that an offset
    // written over a type-2 entry (a deleted or reused one) names no stream.
    union {
        // In the file: without the header offset. Free: the next free number.
        uint64_t offset;
        struct {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            uint32_t index;         // type 2: index within the object stream
            uint32_t streamNumber;  // type 2: the object stream
#else
            uint32_t streamNumber;
            uint32_t index;
#endif
        };
    };
    uint32_t number;
    DPObjId id;
    uint16_t generation;
    uint16_t section;  // index of the section that defined the entry
    uint8_t mark;
    uint8_t inUse;
    uint8_t type;
};
static_assert(sizeof(DPXRefEntry) == 24, "entries stay small");

struct DPXRef {
    DPObjId firstId;
    DPObjId rootId;
    DPObjId infoId;        // 0 when none or direct
    DPObj directInfo;      // the trailer's Info when it is a direct dictionary
    int32_t count;
    // Entries the trailer's Size leads the reader to expect; the vector
    // itself grows with what the file holds.
    int32_t capacity;
    int64_t prev;          // Prev of the section read last
    DPObjId encryptId;     // 0 when none or direct
    DPDict* trailer;       // the newest trailer: the document's
    XRefImports* imports;  // objects imported from other documents
    DPXRefEntry* entries;  // sorted by number, then generation
    int32_t allocated;     // entries the vector holds room for
    int32_t size;          // the newest trailer's Size
    uint8_t* present;      // one bit per object number that has an entry
    uint32_t presentBytes;
    uint8_t reading;       // the chain is being read: no recovery yet
    uint8_t chainLost;     // a Prev that names no offset: older sections are found by the recovery
    int32_t section;       // index of the section being read
    // While the XRefStm stream of a hybrid section is read: that section's
    // index, whose free entries the stream's entries replace (the table
    // lists the objects it hides from older readers as free); else -1.
    int32_t hybridSection;
    // The unique ids recorded for objects, by object number (few objects
    // have one); none until the first is recorded.
    XRefUIDs* uids;
    // No entry below this index holds a number a new object may take: the
    // search for one starts here, so that handing out numbers one after
    // another does not walk the table each time. Whatever may free an entry
    // (a deletion, a cleared in-use flag, a sort) moves it back.
    int32_t freeFrom;
};

// Reading.
//
// Reads the whole chain and starts the security handler when the trailer
// names an Encrypt dictionary; 0 or an error code (the document cannot be
// opened).
int dpXRefRead(DPDOC* doc);
// Reads one section at an offset of the file (0: the trailer near the end
// of the file; -1: the first trailer of the file); index 0 marks the first
// section of the chain. 0 or the error code.
int dpXRefReadSection(DPDOC* doc, DPXRef** table, int64_t offset, int index);
// The offset named by startxref near the end of the file, 0 when none.
int64_t dpXRefFindStartXRef(DPStream* stream);
// Position the document's feed at a "trailer" keyword: the one in the last
// KiB of the file (else the first of the file), or the first of the file.
// 0, or error 11 when there is none.
int dpXRefFindTrailerAtEnd(DPDOC* doc);
int dpXRefScanForTrailer(DPDOC* doc);
// Adds the entries of a cross-reference stream; 0 or the error code.
int dpXRefReadStream(DPDOC* doc, DPXRef* table, DPStream* stream);
// The operator of xref, startxref and startref: ends the scan of a trailer.
int dpfXRefStop(DPParseContext* ctx);
// Sort order of entries: number, then generation (qsort style).
int xrefEntryCompare(const void* a, const void* b);
// For an object inside an object stream: a string feed over its text, with
// its definition begun on the document's operand stack; none when it cannot
// be had. The feed owns its text; size receives its length.
DPFeed* dpXRefGetStreamObj(DPDOC* doc, DPObjId id, uint64_t* size);

// A new document's empty table; 0 or the error code.
int dpXRefCreate(DPDOC* doc);
// Releases what the table holds outside the document arena.
void dpXRefFree(DPDOC* doc);
void dpXRefSetRootInfo(DPDOC* doc, DPObjId root, DPObjId info);
DPObjId dpDocGetRootId(DPDOC* doc);
// The document's trailer dictionary (the newest one read).
DPDict* dpDocGetTrailer(DPDOC* doc);
DPObjId dpXRefGetEncryptId(const DPXRef* table);
// Records the object id of the Encrypt dictionary in the table.
void dpXRefSetEncryptId(DPXRef* table, DPObjId id);
// The Info dictionary's object id; a direct Info dictionary is made an
// object first. 0 when there is none.
DPObjId dpDocGetInfoId(DPDOC* doc);

// Look-ups for the object loader.
//
// The entry of the number, or none.
DPXRefEntry* dpXRefFindEntry(DPDOC* doc, uint32_t number);
// For an object in use in the file (not in an object stream) of the same
// generation: its file offset with the header offset added (an entry never
// loaded answers DP_XREF_NEVER_LOADED); otherwise 0.
uint64_t dpXRefGetOffset(DPDOC* doc, DPObjId id);
// The in-use flag of the entry of the number; 0 for none and for object 0
// of a table read from a file.
int dpXRefHasObj(DPDOC* doc, DPObjId id);
// 1 when the object lies in an object stream.
int dpXRefIsCompressed(DPDOC* doc, DPObjId id);

// Damaged-file recovery: rebuilds the table from the object definitions
// found in the file. Runs once per document (not while its no-repair flag
// is set). 0, or 4 when memory runs out.
int dpXRefRepair(DPDOC* doc, DPXRef* table);

// "N G obj" at the start of a line, the one rule for an object header (the
// recovery scan, the opener, the end search of a stream without a usable
// Length): N, the end of its word at a space, white space, G, the end of its
// word at a space, white space, then "obj"; `after` receives the offset
// after "obj".
bool xrefObjectLine(const char* s, size_t n, uint32_t* number, uint32_t* generation, size_t* after);
