// Character maps of composite fonts: code-space ranges and code lookups.
#pragma once

struct DPCMap;

// The length in bytes (1 or 2) of the character code that begins with the byte.
int dpCMapCodeLength(const DPCMap* cmap, int firstByte);
