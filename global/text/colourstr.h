// Colour values written as text in style attributes ("#FF0000", "black").
#pragma once

#include <cstdint>

// A colour value as 0xRRGGBB: characters that are neither letters nor digits
// (blanks, "#") are skipped; a value beginning with "black" is 0; otherwise
// up to six hexadecimal digits are read, stopping at the first other
// character. Null reads as 0. kvnColorStrIsBlack is the same function.
uint32_t kvnColorStrToRGB(const char* text);
inline constexpr auto& kvnColorStrIsBlack = kvnColorStrToRGB;
