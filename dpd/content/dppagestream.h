// Page content streams: rebuilding an edited page's content stream from its
// display list, and turning files the engine writes into compressed stream
// objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/syntax/dptypes.h"

// Compresses the file at the path with Flate and makes it the data of the
// stream (a new indirect stream object when none is given). The source file
// is replaced by the compressed one, whose path (which may change) is left
// in `path`. None on failure (errors 16 and 32, or the compressor's).
DPStream* _compressFile(DPDOC* doc, char* path, size_t pathCapacity, DPStream* stream, const char* caller);
// Makes the file at the path the data of the stream (a new stream with a new
// dictionary when none is given): Length is the file's size, Filter
// FlateDecode, decode parameters of older data removed; a dictionary
// without object id becomes an indirect object. None on failure.
DPStream* dpStreamLoadFromFile(DPDOC* doc, const char* path, DPStream* stream);

// Streams whose compressed data are at most this many bytes keep them in
// memory; larger ones are held in a temporary file of the document.
constexpr size_t DP_STREAM_MEMORY_MOST = size_t(1) << 20;
// Compresses `length` bytes with Flate and makes them the data of the stream
// (a new stream with a new dictionary when none is given), as
// dpStreamLoadFromFile does for a file: Length, Filter FlateDecode, no
// decode parameters of older data, an indirect object. The compressed bytes
// belong to the stream's source feed and go with it (the stream's next
// data, or the document's end); above DP_STREAM_MEMORY_MOST they go to a
// temporary file the document deletes. None on failure (the compressor's
// error, 4 without memory, or the file's); when the compression or the
// memory for the bytes fails, the stream is left as it was.
DPStream* dpStreamLoadFromBytes(DPDOC* doc, const void* data, size_t length, DPStream* stream);

// Makes the stream an indirect object of the document when it is not one
// yet; 0 or the error code.
int dpStreamMakeIndirect(DPDOC* doc, DPStream* stream);

// Rebuilds the page's content stream from its display list and points its
// Contents at it; 0 or the error code. A page whose list does not hold all
// of its content (its parse stopped early, a word ran through a stand-in,
// or it holds text, which is not written yet) keeps its content streams,
// with a progress warning naming why. On failure the page keeps its old
// Contents. Built by the content-stream writer (dpd/write).
int dpPageStreamModify(DPPage* page, int option);
