// The annotation commands: "Dump Annots" writes annotation dictionaries as
// XML, "Annot" ("Add Annot") makes one annotation of a type on each page of a
// range, "Update Annots" rewrites dictionaries from XML and "Add Page Annots"
// adds or edits a page's annotations from XML; and the job's Annotations
// section (delete and add notes, dump the notes of a page).
#pragma once

#include <cstdint>

#include "zadevodediz/tscontext.h"

struct DPAnnot;
struct DPDict;
struct EzxmlNode;

int tsDumpAnnots(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsAddAnnot(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsUpdateAnnots(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsAddPageAnnots(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);

// The annotations of page `pageIndex` that pass the command's filters
// (Subtype, Links, OutputId) as Annot elements under `out`. 0 or the code.
int dumpAnnots(ServerContext* ctx, EzxmlNode* command, EzxmlNode* out, int32_t pageIndex);
// One annotation from the command's elements on page `pageIndex`; the new
// record (its dictionary in `outDict` when given), or none with the error
// recorded. Adds the OK status to the current result element.
DPAnnot* addAnnotation(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result,
                       int32_t pageIndex, DPDict** outDict);

// The command document's Annotations section: its DeleteAnnots and Annot
// entries (run before the output), and its DumpAnnots (after the save).
// 0 or the error code.
int annotationsStep(ServerContext* ctx);
int dumpNotesStep(ServerContext* ctx);
