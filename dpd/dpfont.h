// Font records and font names, and the FreeType library.
#pragma once

struct FT_LibraryRec_;

// Writes the normalised form of a font name (the form the font list compares)
// into `out`, which holds at least as many bytes as the name and its
// terminator: normalising only removes characters. `family` receives the
// family name when given; `context` may be none. 0 or an error code.
int dpFontNormaliseName(void* context, char* out, const char* name, char* family, int flag);

// Starts FreeType and answers its library handle; a library older than 2.8
// records error 16 and answers none.
FT_LibraryRec_* dpFtInit();
// Stops FreeType; none is ignored.
void dpFtDone(FT_LibraryRec_* library);
// Reads the EC names file of the CMaps directory and hands the table to the
// global record; 0 or the error code.
int dpReadECNames();
