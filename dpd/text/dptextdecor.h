// The decoration paths of a page: underline and strike paths that the text
// engine adds for decorated text, each known by a unique id, so that the
// content-stream writer can tag them (KvnTDA) and a later read can tell
// them from the page's own drawing.
#pragma once

#include <cstddef>

struct DPPage;
struct DPVisObj;

// Records the path as a decoration of the page with a new random unique id
// (kept in the page's decoration arena, freed with the page). 0 or the
// error code.
int dpPageDecorationAdd(DPPage* page, DPVisObj* path);
// Nonzero, with the path's unique id copied into `out` (at most size - 1
// characters and a terminator), when the path is a decoration of the page;
// 0 otherwise.
int dpPageDecorationGetUID(DPPage* page, const DPVisObj* path, char* out, size_t size);
