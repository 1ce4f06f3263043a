// Article threads as the page analysis meets them.
#pragma once

struct KVNPage;

// Writes the text of every article thread with a bead on this page from
// that bead (nothing with "Article Sorting"), then clears the page's thread
// mode; 0 or the error code.
int pageFindThreadBeads(KVNPage* page);
