// What the files of the collection module share: the members' temporary
// files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/syntax/dptypes.h"

// A new empty temporary file "<temporary folder>/vanduPIDXXXXXX.EXT" made by
// mkstemps and registered with the document (`extension` comes from a fixed
// table, never from a member's name); its open descriptor, or -1 with the
// error recorded.
int dpCollectionMakeTempFile(DPDOC* doc, const char* extension, char* path, size_t size);
// Writes every byte to the descriptor; 0 or error 22.
int dpCollectionWriteAll(int fd, const uint8_t* bytes, size_t length, const char* path);
// A copy of the file in a new temporary file of the document; its path in
// `path` (512 bytes). 0 or the error code.
int dpCollectionCopyToTemp(DPDOC* doc, const char* source, const char* extension, char* path);
