// PDF/A conversion and XMP metadata. Not built yet: only the services the
// save pipeline calls are declared so far.
#pragma once

#include "dpd/syntax/dptypes.h"
#include "dpd/write/dpserialise.h"
#include "global/text/ichar.h"

// Turns the document into one that claims PDF/A-1b when saved; 0 or the
// error code.
int dpDocConvertToPDFA(DPDOC* doc, SzRenderCallback render, SzInlineImageCallback inlineImage, void* user);
// Builds the XMP metadata packet from Info and attaches it to the catalogue;
// 0 or the error code.
int dpDocAddPDFAMetaData(DPDOC* doc);
// The text of an Info entry made fit for the XMP packet: the characters
// that are control characters or that XML cannot hold are dropped (when any
// were, the repaired text is stored back into the Info entry as a PDF text
// string, so that Info and packet agree), the rest is UTF-8 with "&", "<"
// and ">" escaped. A new text the caller frees; none when memory runs out.
char* escapeApersandsInString(DPDOC* doc, const char* key, const ichar* text);
// The Info date under the key in the XMP form, "2021-03-04T05:06:07+01:00"
// or "2021-03-04T05:06:07Z". The Info entry is rewritten where readers
// would not find the packet's instant in it: no zone gets "Z", a "Z" after
// or before a zone goes ("+01'30'Z" gives "+01'30'", "Z00'00'" gives "Z"),
// and a date that cannot be read (fields or zone out of range, no date at
// all) is replaced by the current date in both. A new text the caller frees;
// none when the document has no Info dictionary or no such entry, or when
// memory runs out.
char* infoDateToXMPDate(DPDOC* doc, const char* key);
