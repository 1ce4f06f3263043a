// What the files of the galley-chain module share: a galley's last line, a
// line's height and one chain link.
#pragma once

#include <cstdint>

struct Galley;
struct Line;

// The last line of the galley's last paragraph; null without paragraphs.
Line* galleyLastLine(const Galley* galley);
// Top minus bottom of the bounds of the line's quad; 0 for null.
float lineQuadHeight(const Line* line);
// A -> B; A's former successor loses its chain previous.
void galleyLink(Galley* a, Galley* b);
