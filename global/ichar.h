// UTF-16 text: every text inside the program is a zero-terminated array of
// UTF-16 code units.
#pragma once

typedef char16_t ichar;
