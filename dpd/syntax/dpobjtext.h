// Values as PDF text: the pieces of file syntax that values produce without
// the writer.
#pragma once

#include <cstddef>

// Room for a name in PDF syntax: the slash, 255 bytes of three characters
// each, the terminator.
enum { SZ_NAME_SIZE = 3 * 255 + 2 };

// The name in PDF syntax (slash, "#xx" escapes) in the buffer, cut at a whole
// character when the buffer is too small; answers the buffer.
char* szFormatName(const char* key, char* buffer, size_t size);
