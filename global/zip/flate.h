// Whole-file and in-memory Flate compression through zlib.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the whole input file as one zlib stream (header, deflate data,
// Adler-32) to the output file. 0 (also for an empty input, which creates no
// output), 4 (memory), 5 (a file cannot be opened, the input is missing,
// unreadable or a folder, zlib fails) or 11 (short read or write, failed end
// of the stream). The output is created only after the compression succeeded.
int deflateFileNew2(const char* input, const char* output);

// Deflates `length` bytes at `input` into one zlib stream in a new block the
// caller frees (its size in *outLength); an empty input gives a stream too.
// 0, 4 (memory, or an input of 2 GiB or more), 5 (zlib fails) or 11 (failed
// end of the stream); *output is null on failure.
int deflateBytesAlloc(const void* input, size_t length, uint8_t** output, size_t* outLength);
