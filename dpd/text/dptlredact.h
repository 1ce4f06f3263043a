// Redaction of text-line characters: the matched characters become the
// redaction character (measured and named as a space, drawn as nothing)
// under a strike bar as thick as the text is high, so the words leave the
// page's content while the place they held stays marked.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct DPColour;
struct DPTLSelection;

enum : uint16_t { DP_REDACTED_CHAR = 0xE001 };
// The `changed` mark of a Form group holding redacted text: the form's own
// stream is written again even where its objects could be drawn in place,
// since the stream kept as it was would still hold the words.
enum : int32_t { DP_FORM_REDACTED = 2 };

// Redacts the selected characters: every code and Unicode value becomes
// DP_REDACTED_CHAR, except a tab, line feed or carriage return of the
// control font; the strike decoration goes on with width 1.1 times the
// largest size met (automatic width off) and the label; with a colour the
// strike takes it and its own path is drawn. Every Form group around a
// redacted character is marked changed. The number of characters redacted
// goes to *redacted (may be none). 0 or the error code.
int dpTLSelectRedact(DPTLSelection* sel, const DPColour* colour, const ichar* label,
                     int32_t* redacted);
