// Paths, dates, sorting, random names and external commands.
#include "global/utils_path.h"

#include <cstdlib>
#include <cstring>

#include "global/kvnerror.h"
#include "global/kvnmem.h"

namespace {

template <typename Greater>
void shellSortWith(char* base, size_t n, size_t size, char* tmp, Greater greater) {
    size_t gap = n;
    do {
        gap = gap < 5 ? 1 : (5 * gap - 1) / 11;
        for (size_t i = gap; i < n; i++) {
            memcpy(tmp, base + i * size, size);
            size_t j = i;
            while (j >= gap && greater(base + (j - gap) * size, tmp)) {
                memcpy(base + j * size, base + (j - gap) * size, size);
                j -= gap;
            }
            memcpy(base + j * size, tmp, size);
        }
    } while (gap > 1);
}

}  // namespace

void shell_sort(void* elements, size_t n, size_t size, KVNSortCompare compare) {
    if (n < 2 || !elements || size == 0) return;
    alignas(16) char local[128];
    char* tmp = local;
    if (size > sizeof local) {
        tmp = static_cast<char*>(kvnMalloc(size, "shell_sort"));
        if (!tmp) return;
    }
    shellSortWith(static_cast<char*>(elements), n, size, tmp,
                  [&](const void* a, const void* b) { return compare(a, b) > 0; });
    if (tmp != local) free(tmp);
}

void shell_sort_ctx(void* elements, size_t n, size_t size, KVNSortCompareCtx compare, void* ctx) {
    if (n < 2 || !elements || size == 0 || size > 128) return;
    alignas(16) char tmp[128];
    shellSortWith(static_cast<char*>(elements), n, size, tmp,
                  [&](const void* a, const void* b) { return compare(a, b, ctx) > 0; });
}

// Dates and random names are not built yet: placeholders that report
// themselves as not available.
const char* pdfDateNow() {
    KVN_PENDING("pdfDateNow");
    return "";
}

char* randomName(char* buffer, size_t size) {
    KVN_PENDING("randomName");
    if (buffer && size) buffer[0] = 0;
    return buffer;
}
