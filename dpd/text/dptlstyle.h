// Paragraph styles of text lines in written page content, and the
// statistics kept in paragraph dictionaries while text is laid out. When an
// edited page's text is written back, a paragraph's first char is preceded
// by a Para record naming its Para dict as a page resource, and a line's
// first char by the marks that tell how the line before it ended; the
// reader turns both back into paragraphs and line ends. The statistics are
// the space that really follows the paragraphs of a style (to even out
// SpaceAfter) and the extremes of the char and word squeeze used.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dpd/syntax/dptypes.h"

struct DPTLine;
struct DPVisObj;
struct KVNBuff;

// Before the text object is written: when its line (in the galley the page
// is writing) has a Para dict other than the one the page wrote last, the
// dict is listed under a temporary name in the page's Para resources and
// the record "/VanduObject <<", "/Type /Para", "/Name ...", ">> DP" is
// written (the dict loses StatRecord and joins the document's Para styles).
// Otherwise, at the first char of a line met: LineWrap when the line has no
// previous line or that line is on another page, else LineBreak after a
// line break (not when the caller already marked that break, see below),
// else LineHyphen after a soft hyphen; then TabTrailers when the previous
// line carries that mark. The caller writes the mark of a line-break char
// it hands over itself. 1 when a record was written, 0 otherwise, the
// negative error code when the record could not be written.
int dpTLWriteParaStyle(FILE* out, DPPage* page, DPVisObj* text);
// The name under which the page's Para resources (open forms first, then
// the page, then the page's temporary names) list the line's Para dict;
// borrowed from the name table. When none lists it, every unlisted Para
// dict of the page first gets a temporary name, in the order of the page's
// galleys and lines (the names a write keeps). None without a Para dict.
const char* dpPageFindParaOfTLine(DPPage* page, DPTLine* line);

// Statistics.
//
// For each line of the chain that ends with a paragraph break and is
// followed by a line of the same galley: the measured space after (cut to
// hundredths) plus the paragraph's SpaceAfter, at least 0, is counted in
// the Para dict's StatRecord (a pair within 0.0005 raises its count, else
// {value, 1} is added). Then every anonymous dictionary and named Para
// style of the document takes SpaceAfter from its StatRecord, which goes.
// 0 or the error code.
int dpTLSyncSpaceAfter(DPTLine* line);
// Lowers MinCharSqueeze and MinWordSqueeze, raises MaxCharSqueeze and
// MaxWordSqueeze of the line's own Para dict with the given values (a
// stored value, read through the style chain, of 0 or none counts as 1).
// 0 or the error code; 0 for a line without Para dict.
int dpTLRecordSqueezeStats(DPTLine* line, float minChar, float maxChar, float minWord,
                           float maxWord);
// Dictionary-enumeration callback (user: the target DPDict*): copies the
// entry deeply into the target's document when the target lacks the key;
// "Parent" is never copied. 0 or the store's error code.
int paraStyleParentCallback(const char* key, DPObj* value, void* target);

// StatRecord buffers. A Para dict's "StatRecord" is an engine value (never
// written): a buffer of DPTLStatRecord pairs that belongs to the dict's
// document and is freed with it, or when the entry goes.
//
// The dict's buffer; with `create` made (and stored) when missing or not a
// buffer. None when there is none or on failure.
KVNBuff* dpParaGetStatRecord(DPDict* para, int create);
// Frees the dict's buffer (when it is one) and takes the entry out.
void dpParaDropStatRecord(DPDict* para);
// Frees the buffers the document's dicts still hold and forgets what the
// statistics noted of its dicts (every document's for none).
void dpTLStyleForgetDoc(const DPDOC* doc);
