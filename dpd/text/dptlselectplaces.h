// A selection's paragraph pieces with where each character stands, for a
// search that comes back to the same paragraph and must not look its
// characters up again from the chain's start. Part of the text selections
// (dptlselect.cpp); apart from dptlselect.h, which most of the text code
// includes.
#pragma once

#include <cstdint>

struct DPTLine;
struct DPTLSelection;
struct DPVisObj;

// The pieces dpTLSelectEnumPara hands over, with lines[i] holding chars[i]
// at indices[i]. The arrays are the walk's (valid during the call). A
// non-zero answer stops the walk, which then answers the current error
// code; else 0.
typedef int (*DPTLSelectParaPlaceProc)(DPVisObj** chars, DPTLine** lines, const int32_t* indices,
                                       int32_t last, void* user);
int dpTLSelectEnumParaPlaces(DPTLSelection* sel, DPTLSelectParaPlaceProc proc, void* user);
