// The names file "ecnames.txt" of the CMaps directory: pairs of an installed
// font name and the name documents use for it. dpReadECNames (declared in
// dpfont.h) reads it; the table is kept in the engine's global record.
#pragma once

#include "global/text/ichar.h"

// One pair; a table ends with a pair of nulls. Both point into the file's
// text, which the global record keeps with the table.
struct DPECName {
    const char* installed;
    const char* document;
};

// Parses the text in place (it must stay alive with the table) into a new
// table the caller frees with free(); null with error 4 when out of memory.
DPECName* dpParseECNames(char* text);

// The installed name paired with a document name equal to the text, or
// none (also without a table); the UTF-16 form converts its argument to
// UTF-8 first.
const char* dpECNameToInstalled(const char* name);
const char* dpECNameToInstalledW(const ichar* name);

// 1 when the name (after a 7-bit subset tag and its "+"; a name whose part
// before "+" is not 7-bit is tested only up to it) is a document name of the
// table, else 0.
int dpECNameIsDocumentName(const char* name);
