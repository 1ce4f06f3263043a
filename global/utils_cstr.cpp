// C strings and text operations.
#include "global/utils_cstr.h"

#include <cctype>

int kvnStrcasecmp(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    for (;; a++, b++) {
        int ca = tolower(static_cast<unsigned char>(*a));
        int cb = tolower(static_cast<unsigned char>(*b));
        if (ca != cb || !ca) return ca - cb;
    }
}
