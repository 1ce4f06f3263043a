// Text-line editing and translation. Not built yet: only the exporter
// services the page module calls are declared so far.
#pragma once

#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

struct DPTranslate;
struct DPVisObj;

// Begins an exporter with a prefs text / opens one with a prefs text given by
// the caller; none on failure.
DPTranslate* dpTranslateBegin(DPDOC* doc, const char* prefsText, int flag);
DPTranslate* dpTranslateOpen(DPDOC* doc, const char* prefsText, int flag);
// Selects the whole chain of the galley group for export.
void dpTLSelectChain(DPTranslate* exporter, DPVisObj* galleyGroup);
// Exports the selection with paragraph markup; 0 or the error code.
int dpTranslateExportPara(DPTranslate* exporter);
// The text exported so far; valid until the exporter ends.
const ichar* dpTranslateGetBuffer(DPTranslate* exporter);
void dpTranslateEnd(DPTranslate* exporter);
