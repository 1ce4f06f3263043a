// Font records and font names.
#pragma once

// Writes the normalised form of a font name (the form the font list compares)
// into `out`, which holds at least as many bytes as the name and its
// terminator: normalising only removes characters. `family` receives the
// family name when given; `context` may be none. 0 or an error code.
int dpFontNormaliseName(void* context, char* out, const char* name, char* family, int flag);
