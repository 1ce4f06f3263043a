// PDF streams: the stream's dictionary, where its data lie and the chain of
// feeds that decodes them.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/core/kvnmem.h"

struct DPFeed;

struct DPStream {
    uint64_t length;
    uint64_t offset;      // of the data in the file
    uint8_t fromFile;     // data loaded from a separate file, not from the PDF
    uint8_t inlineImage;  // abbreviated keys are accepted
    uint8_t flags;        // the font code's
    DPDOC* doc;
    DPDict* dict;
    DPFeed* chain;  // head of the decode chain; none before the data are opened
    DPName* cryptFilter;
    KVNChain* arena;  // none for a record made as a single block
    // The decode feeds are stacked over the source only when the decoded data
    // are first asked for, so a stream whose filters cannot be decoded still
    // loads (its dictionary and raw data stay usable) and fails on reading.
    uint8_t filtersPending;
    // The feeds were released after use (dpStreamReleaseFeeds); the source
    // is opened again over the same window when the data are next asked for.
    uint8_t sourceReleased;
};

// Record and accessors; all accept a null stream.
DPStream* dpStreamCreate(DPDOC* doc, KVNChain* arena);
void dpStreamFree(DPStream* stream);
DPDict* dpStreamGetDict(const DPStream* stream);
void dpStreamSetDict(DPStream* stream, DPDict* dict);
// The head of the decode chain, stacking pending decode feeds first (a chain
// stacked here is reset); none when they cannot be made.
DPFeed* dpStreamGetFeed(DPStream* stream);
void dpStreamSetFeed(DPStream* stream, DPFeed* feed);
DPDOC* dpStreamGetDoc(const DPStream* stream);
uint64_t dpStreamGetLength(const DPStream* stream);
void dpStreamSetLength(DPStream* stream, uint64_t length);
void dpStreamSetArena(DPStream* stream, KVNChain* arena);
void dpStreamSetInlineImage(DPStream* stream, int flag);
void dpStreamSetFlags(DPStream* stream, int flags);
void dpStreamSetMarked(DPStream* stream, int flag);
DPName* dpStreamGetCryptFilter(const DPStream* stream);
DPObjId dpStreamGetId(const DPStream* stream);
int dpStreamGetFeedKind(DPStream* stream);
// The last feed of the chain: the origin of the raw data.
DPFeed* dpStreamGetSourceFeed(const DPStream* stream);
// The value of a key of a stream or parameter dictionary, a reference
// resolved; none, without an error, when it is absent.
DPObj* dpStreamDictValue(DPDict* dict, const char* key);
// The Filter entry (for an inline image also F), a reference resolved; none
// when it is absent or null.
DPObj* dpStreamGetFilter(DPDOC* doc, const DPStream* stream);
// The DecodeParms (or DP) entry for the i-th filter: element i of an array,
// or a single dictionary for every filter; none unless a dictionary.
DPDict* dpStreamGetDecodeParms(DPDict* dict, int32_t i);
// Data.
// Opens a file feed over the data window of the path as the source; the
// decode feeds follow when the decoded data are first asked for. 0 or the
// error code.
int dpStreamOpenFile(DPDOC* doc, DPStream* stream, const char* path);
// Stacks the filters' decode feeds on the current chain; 0 or the error code.
int dpStreamApplyFilters(DPStream* stream, const DPObj* filter);
// Resets the whole chain, source first; 0 or the error code (0 for none).
int dpStreamReset(DPStream* stream);
// Up to count decoded bytes; the number read, -1 at the end or on failure
// (0 for a null stream).
int64_t dpStreamRead(DPStream* stream, void* buffer, uint32_t count);
// The same; -1 for a null stream.
int64_t dpStreamReadBytes(DPStream* stream, void* buffer, uint32_t count);
// The raw (undecoded) data in a new block the caller frees; the number of
// bytes read goes to count.
uint8_t* dpStreamReadAll(DPStream* stream, uint64_t* count);
void dpStreamCloseFeeds(DPStream* stream);
// Closes the feeds and, for a plain stream of its document's own file, frees
// the whole chain (file feed and decoders); the next use of the data opens
// it again, so the stream reads as before. Streams of other origins are only
// closed. Meant for streams read once in a while, such as page contents.
void dpStreamReleaseFeeds(DPStream* stream);
void dpStreamFreeFeeds(DPStream* stream);
// Frees the feeds from the head down to, not including, stop, which becomes
// the head.
void dpStreamFreeFeedsTo(DPStream* stream, DPFeed* stop);
// Every field but the document and arena, with a duplicate of the chain.
void dpStreamCopy(DPStream* dst, const DPStream* src);

// Interpreter.
// Runs the stream through the interpreter; the execution stack is returned to
// its depth before the run. 0 or the scan's error code.
int dpStreamExecute(DPParseContext* ctx, DPStream* stream, int tolerant);
// Runs the stream from its current position as the definition of an object:
// dpStreamExecute in a strict run, through dpScanObject.
int dpStreamExecuteObject(DPParseContext* ctx, DPStream* stream);
// Operators: stream endstream.
int dpfStream(DPParseContext* ctx);
int dpfEndStream(DPParseContext* ctx);
