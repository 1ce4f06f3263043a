#pragma once
// The text of a ToUnicode CMap the engine writes for a font it made
// (merged or cut-down fonts): an Adobe-Identity-UCS map of bfchar pairs.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// `pairs` hold each code (ascending) with its destination as hexadecimal
// UTF-16 units; `codeBytes` is 1 (codes 00-FF) or 2 (codes 0000-FFFF).
// Pairs go in blocks of at most 100, as the CMap syntax allows.
std::string dpToUnicodeCMapText(int codeBytes,
                                const std::vector<std::pair<int32_t, std::string>>& pairs);
