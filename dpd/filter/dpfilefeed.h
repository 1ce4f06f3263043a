// File feed: a window of a file on disk, the origin of every stream's bytes.
// The file is opened at reset and closed as soon as the window has been read,
// so that the many stream feeds of a document do not keep files open; a
// small window read beforehand is read from memory instead. The
// stream decryption of an encrypted document switches RC4 or AES-CBC on
// inside the feed before its reset.
#pragma once

#include <cstdint>

#include "dpd/filter/dpfeed.h"

struct DPStream;
struct RC4State;

// A feed over `length` bytes of the file from `start` (a negative length:
// up to the end of the file). A window that runs past the end of the file
// ends there. None, after error 5, when the file cannot be opened.
DPFeed* dpFileFeedCreate(const char* path, uint64_t start, int64_t length);
// The same over `length` bytes of the file that `open`, a file feed with its
// file open, reads: that the file can be opened is then known. None, and no
// error, when `open` is not such a feed of `path`: the caller makes the feed
// with dpFileFeedCreate. None after error 4 without memory.
DPFeed* dpFileFeedCreateBeside(DPFeed* open, const char* path, uint64_t start, uint64_t length);

// Windows of at most this many bytes may be read beforehand.
constexpr uint64_t DP_FILE_FEED_PRELOAD_MOST = 4096;

// Reads the feed's window now through `source`, a file feed of the same file
// that is open (the document's own feed while it parses the object), so that
// the feed's resets read those bytes instead of opening the file again: a
// page of a thousand small streams otherwise opens its file a thousand
// times. Only a window of at most DP_FILE_FEED_PRELOAD_MOST bytes is read;
// the bytes stand for the window of that length (a later change of the
// feed's length goes back to the file). Nothing happens otherwise or when
// the read or memory fails. Decryption applies to these bytes as to the
// file's.
void dpFileFeedPreload(DPFeed* feed, DPFeed* source);

// Slots.
void dpFileFeedFree(DPFeed* feed);
DPFeed* dpFileFeedDup(DPFeed* feed);
int dpFileFeedEOF(DPFeed* feed);
int dpFileFeedGetc(DPFeed* feed);
int64_t dpFileFeedReadPlain(DPFeed* feed, void* buffer, uint64_t count);
int64_t dpFileFeedReadCrypt(DPFeed* feed, void* buffer, uint64_t count);
// The offset counts in the whole file (whence as stdio); the target is kept
// inside the window.
void dpFileFeedSeek(DPFeed* feed, int64_t offset, int whence);
// The file position while open, the window's start once closed.
int64_t dpFileFeedTell(DPFeed* feed);
int dpFileFeedReset(DPFeed* feed);
void dpFileFeedClose(DPFeed* feed);

// The bytes of a plain (undecrypted) file feed that its file's buffer holds
// from the current position on, within the window: a run a reader may take
// without a call per byte, then report with dpFileFeedAdvance, which leaves
// the feed as that many reads would (closed once the window is read). An
// empty run when nothing is buffered or the feed has ended (the next read
// refills or answers the end). False for any other feed, where the reader
// reads byte by byte. The pushed-back byte, if any, comes before the run.
bool dpFileFeedSpan(DPFeed* feed, const uint8_t** bytes, uint64_t* left);
void dpFileFeedAdvance(DPFeed* feed, uint64_t taken);

// 1 when both feeds exist and their paths are the same text.
int dpFileFeedSameFile(DPFeed* a, DPFeed* b);

// Decryption switches, for a feed that has not been reset since.
int dpFileFeedIsEncrypted(DPFeed* feed);
// Bytes pass undecrypted from the next reset on.
void dpFileFeedClearEncrypted(DPFeed* feed);
// RC4 with the given cipher state (copied; each reset restarts from it).
void dpFileFeedSetRC4(DPFeed* feed, const RC4State* state);
// AES-CBC with the initialisation vector in the first 16 bytes of the window
// and the padding of the last block removed; no key: nothing happens.
void dpFileFeedSetAES128(DPFeed* feed, const uint8_t* key);
void dpFileFeedSetAES256(DPFeed* feed, const uint8_t* key);

// When the source feed of the stream's chain is a file feed, the file is
// deleted from disk when that feed is freed (temporary files).
void dpStreamSetDeleteFile(DPStream* stream, int flag);
