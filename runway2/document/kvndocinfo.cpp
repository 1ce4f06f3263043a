// Managed document-information keys.
#include "runway2/document/kvndocinfo.h"

#include <cstring>
#include <initializer_list>

// Compares the key with four fixed names, case included; a null key counts as unmanaged.
int docInfoKeyIsManaged(const char* key) {
    if (!key) return 0;
    for (const char* managed : {"CreationDate", "Creator", "Producer", "ModDate"})
        if (strcmp(key, managed) == 0) return 1;
    return 0;
}
