// Page content streams: rebuilding an edited page's content stream from its
// display list, and turning files the engine writes into compressed stream
// objects. Only the file-to-stream services are built so far.
#pragma once

#include <cstddef>

#include "dpd/syntax/dptypes.h"

// Compresses the file at the path with Flate and makes it the data of the
// stream (a new indirect stream object when none is given). The source file
// is replaced by the compressed one, whose path (which may change) is left
// in `path`. None on failure (errors 16 and 32, or the compressor's).
DPStream* _compressFile(DPDOC* doc, char* path, size_t pathCapacity, DPStream* stream, const char* caller);
// Makes the file at the path the data of the stream (a new stream with a new
// dictionary when none is given): Length is the file's size, Filter
// FlateDecode; a dictionary without object id becomes an indirect object.
// None on failure.
DPStream* dpStreamLoadFromFile(DPDOC* doc, const char* path, DPStream* stream);

// Rebuilds the page's content stream from its display list and points its
// Contents at it; 0 or the error code. A page whose parse stopped early
// keeps its content streams (with a progress warning). Not built yet for
// other pages: they keep their content streams too.
int dpPageStreamModify(DPPage* page, int option);
