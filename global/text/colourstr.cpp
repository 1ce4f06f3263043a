#include "global/text/colourstr.h"

#include <cctype>
#include <cstring>

#include "global/text/utils_num.h"

uint32_t kvnColorStrToRGB(const char* text) {
    if (!text) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p && !(*p < 128 && isalnum(*p))) p++;
    if (strncmp(reinterpret_cast<const char*>(p), "black", 5) == 0) return 0;
    uint32_t v = 0;
    for (int n = 0; n < 6; n++, p++) {
        int d = hexDigitValue(*p);
        if (d < 0) break;
        v = v * 16 + uint32_t(d);
    }
    return v;
}
