// Values as PDF text.
#include "dpd/syntax/dpobjtext.h"

#include <cstring>

namespace {

// Bytes a name writes as "#xx": controls, space, non-ASCII, '#' and the delimiters.
bool needsEscape(unsigned char c) { return c < 0x21 || c > 0x7e || strchr("#%()/<>[]{}", c) != nullptr; }

}  // namespace

char* szFormatName(const char* key, char* buffer, size_t size) {
    if (!buffer || size == 0) return buffer;
    static const char kHex[] = "0123456789abcdef";
    size_t n = 0;
    if (size > 1) buffer[n++] = '/';
    for (const char* p = key ? key : ""; *p; p++) {
        auto c = static_cast<unsigned char>(*p);
        if (!needsEscape(c)) {
            if (n + 1 >= size) break;
            buffer[n++] = char(c);
            continue;
        }
        if (n + 3 >= size) break;
        buffer[n++] = '#';
        buffer[n++] = kHex[c >> 4];
        buffer[n++] = kHex[c & 15];
    }
    buffer[n] = 0;
    return buffer;
}
