// Word widths of lines, footnote markers and drop caps.
#pragma once

#include <cstdint>

struct DItem;
struct KVNPage;
struct Line;

// The widths of the line's visible words measured on their glyph positions
// (malloc'ed, "getWordWidths"; the caller frees), their number in *count;
// null when memory runs out or the line has no words.
float* getWordWidths(Line* line, int32_t* count);
// The last and the first of those widths; 0 when there is none.
float lineLastWordWidth(Line* line);
float lineFirstWordWidth(Line* line);
// With "Drop Caps": footnote numbers and drop-cap letters that stand as
// paragraphs of their own are put into the lines they belong to (the lines
// they leave are flagged absorbed and dropped from their galleys); 0.
int pageAttachMarkers(KVNPage* page);
