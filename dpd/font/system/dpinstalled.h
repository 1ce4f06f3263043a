// The installed-font list: every TrueType, OpenType and collection face
// found under the configured font paths, with the names documents use for
// metric-compatible faces ("fontAliases.txt" at the top of a font path).
// Because the scan opens every font file, the list is written to a text
// cache file (the font cache path setting) and read back while the set of
// font files stays the same.
#pragma once

#include <cstdint>
#include <vector>

#include "dpd/font/system/dpfontlist.h"
#include "dpd/syntax/dptypes.h"

// The installed-font list and its count (0 when there is none). A document,
// when given, keeps and owns the list, and a second call answers the kept
// list without touching the disk; without one the caller destroys it
// (dpFontListDestroy).
DPFontList* dpFontListLoadFromCache(DPDOC* doc, int32_t* count);

// Hash of the font file set: the paths concatenated in order, read as
// 16-bit little-endian units and hashed with istrHash; -1 when memory runs
// out.
int64_t createFontCacheHash(char** paths, int32_t count);

// Fills entry `slot`: copies of the name (cut to fit) and the path, the
// family and sub-family taken over (freed with the list), the family key of
// the name, the collection index and the symbol flag. 0 or error 4.
int dpFontListAddEntry(DPFontList* list, const char* name, const char* path, char* family,
                       char* subFamily, int32_t slot, int32_t ttcIndex, int symbolic);

// Names of face `index` of a font file (0 for single-font files): the full
// name, family and sub-family as new texts the caller frees (each may be
// none), and, where asked, whether the face has CFF outlines ("OTTO") and a
// Microsoft Symbol cmap. 0 or the error code (36 unreadable, 42 no glyf).
int dpFontFileReadInfo(const char* path, char** name, char** family, char** subFamily,
                       int32_t* glyphCount, int* isCFF, int* symbolic, int32_t index);

// Number of faces of a collection file (its name contains ".ttc" or
// ".TTC"); 0 for other files or when it cannot be read.
int32_t dpTTCGetFontCount(const char* path);
// Adds every named face of a collection from `slot` on, at most `room`
// entries; answers the number added.
int32_t dpTTCAddFonts(DPFontList* list, const char* path, int32_t slot, int32_t room);
// The flag when set, else whether the path names a collection.
int dpFontFileIsCollection(const char* path, int flag);
// 1 when face `index` of the file has CFF outlines ("OTTO"); only
// collections and paths containing ".otf" or ".OTF" are looked at.
int dpFontFileIsOpenTypeCFF(const char* path, int32_t index);

// The program of face `index` of a font file as a stand-alone font file: the
// file itself, or for a collection the face's directory onwards with its
// table offsets made relative (tables lying before the directory are copied
// after a new one). 0 or the error code (36 for a damaged collection).
int dpFontFileReadFace(const char* path, int32_t index, std::vector<uint8_t>* face);
