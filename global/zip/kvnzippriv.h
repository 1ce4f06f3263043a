// Internals shared by the files of the zip writer (kvnzip.cpp and
// kvnzip_deflate.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "global/zip/kvnzip.h"

// The only path to the archive file for data: encrypts a copy while the
// writer is encrypting. Answers the bytes written; a short write records
// 0x400 in the error word, a writer without a file 0x1000000.
size_t kvnZipWrite(KVNZipWriter* w, const void* bytes, size_t length);
// Reads up to `size` bytes of the current input, adding them to the bytes
// read and the CRC-32; 0 at the end (a read error also sets inputReadFailed).
size_t kvnZipReadInput(KVNZipWriter* w, void* buffer, size_t size);
// Deflates the current input into the archive as one raw deflate stream
// and sets flag bit 1 of the entry. The bytes written are in entryWritten.
// False when the compressor failed or a write fell short.
bool kvnZipDeflateEntry(KVNZipWriter* w, KVNZipEntry* entry);
// Frees the compressor state; accepts null.
void kvnZipDeflateFree(KVNDeflateState* state);
