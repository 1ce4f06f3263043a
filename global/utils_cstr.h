// C strings (zero-terminated bytes, mostly ASCII or UTF-8) and text operations.
#pragma once

#include <cstddef>

// Compares the lower-case mappings byte by byte; 0 when equal.
int kvnStrcasecmp(const char* a, const char* b);
