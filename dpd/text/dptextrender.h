// Underline and strike-out paths of a page's text, made for drawing and
// taken away afterwards.
#pragma once

struct DPPage;

// Adds the decoration paths of the page's text to its list; 0 or the error.
int dpPageComputeDecorations(DPPage* page);
// Removes them again; 0 or the error.
int dpPageFreeDecorations(DPPage* page);
