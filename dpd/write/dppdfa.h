// PDF/A conversion and XMP metadata. Not built yet: only the services the
// save pipeline calls are declared so far.
#pragma once

#include "dpd/syntax/dptypes.h"
#include "dpd/write/dpserialise.h"

// Turns the document into one that claims PDF/A-1b when saved; 0 or the
// error code.
int dpDocConvertToPDFA(DPDOC* doc, SzRenderCallback render, SzInlineImageCallback inlineImage, void* user);
// Builds the XMP metadata packet from Info and attaches it to the catalogue;
// 0 or the error code.
int dpDocAddPDFAMetaData(DPDOC* doc);
