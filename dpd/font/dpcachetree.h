// The document's stored-font cache of rendered glyphs; it belongs to the
// document and outlives renders.
#pragma once

struct DPDOC;

// Makes the document's cache when it has none; 0 or the error.
int dpDocCreateFontCache(DPDOC* doc);
