// Whole-file Flate compression through zlib.
#pragma once

// Writes the whole input file as one zlib stream (header, deflate data,
// Adler-32) to the output file. 0 (also for an empty input, which creates no
// output), 4 (memory), 5 (a file cannot be opened, the input is missing,
// unreadable or a folder, zlib fails) or 11 (short read or write, failed end
// of the stream). The output is created only after the compression succeeded.
int deflateFileNew2(const char* input, const char* output);
