// The charstring interpreter: runs one glyph program of a Type 1 font
// (decrypted first) or of a CFF font (Type 2 charstrings, simple or
// CID-keyed) into a glyph-path record: relative path segments in the
// record's arena, advance and sidebearing, stem hints, and at endchar a Path
// object painted as the text object being drawn. Coordinates stay in glyph
// units; no curve is flattened and no font matrix applied.
//
// Charstrings are hostile input: subroutine calls nest at most
// DP_CHARSTRING_MAX_DEPTH deep and one glyph runs at most
// DP_CHARSTRING_MAX_STEPS numbers and operators; past either limit the run
// stops and the glyph has no outline. An operator short of operands draws
// nothing and clears the stack; nothing is read outside the bytes, the
// stack or the subroutine arrays.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/geom/quad.h"

struct DPArray;
struct DPFontPath;
struct DPVisObj;
struct RawFontStruct;

enum {
    DP_CHARSTRING_STACK = 201,  // operand stack entries
    DP_CHARSTRING_STEMS = 100,  // stem values kept per direction
    DP_CHARSTRING_MAX_DEPTH = 10,
    DP_CHARSTRING_MAX_STEPS = 100000,
};

// The glyph's running point and vertical extent in whole units: each point a
// path operator passes moves the running point by its displacement truncated
// toward zero and widens yMax and yMin by the running y.
struct DPGlyphBounds {
    int32_t x, y;
    int32_t yMax, yMin;
};

// Stem operands as they appear: (edge, width) pairs for Type 1, relative
// values for Type 2.
struct DPStemHints {
    float v[DP_CHARSTRING_STEMS];
    int32_t vCount;
    float h[DP_CHARSTRING_STEMS];
    int32_t hCount;
};

// The state of one glyph run, shared by its subroutine runs. Made by
// dpCharStringExecInit; the caller reads the results after the run.
struct DPCharStringExec {
    DPDOC* doc;           // subroutine bodies read on demand live in its arena
    DPVisObj* text;       // source of the path object's graphics state, or none
    RawFontStruct* raw;   // Top dictionary (GSubrs, Bias) and kind
    DPDict* privateDict;  // Subrs, Bias, defaultWidthX, nominalWidthX, lenIV
    DPFontPath* fp;       // receives segments, advance, sidebearing, path object
    DPGlyphBounds bounds;
    DPStemHints stems;
    int32_t kind;  // 2 Type 1, 3 CFF, 8 CID-keyed CFF
    int32_t flex;  // Type 1 flex points still to swallow
    float stack[DP_CHARSTRING_STACK];
    int32_t count;
    int32_t stemCount;     // stems declared, for hintmask and cntrmask
    DPPoint current;       // Type 1 current point
    uint8_t firstMove;     // the glyph's first move is still to come
    uint8_t widthPending;  // Type 2: the width is still to be read
    // A Type 1 seac: asb adx ady bchar achar.
    uint8_t hasSeac;
    float seac[5];
    // Limits.
    int32_t depth;
    int32_t steps;
    uint8_t overLimit;  // a limit was passed: the glyph has no outline
};

// Prepares a run over the raw font with the Private dictionary in force:
// stems, bounds (y maximum 0, y minimum 1200), counts and flex cleared,
// first move and width pending set. `text` may be none.
void dpCharStringExecInit(DPCharStringExec* exec, DPDOC* doc, DPVisObj* text, RawFontStruct* raw,
                          DPDict* privateDict, DPFontPath* fp);
// Runs the bytes from the first to the last (return and endchar do not stop
// it). The record's path object is set by endchar. A limit passed stops the
// run and sets exec->overLimit; nothing is recorded in the error slot.
void dpCharStringRun(DPCharStringExec* exec, const uint8_t* bytes, size_t length);
// Finishes the glyph as endchar does: the record's segments become its path
// object, painted as the text object; nothing without segments. For the
// builders that append segments themselves (TrueType outlines).
void dpCharStringEndChar(DPCharStringExec* exec);

// Look-ups the glyph builders share: the string a value is (an executable
// one counts), the array under a key, the number under a key (false when it
// holds none), and a number truncated toward zero within the int32 range
// (not-a-number reads 0).
DPSTRING* dpCharStringAsString(const DPObj* value);
DPArray* dpCharStringArray(DPDict* dict, const char* key);
bool dpCharStringNumber(DPDict* dict, const char* key, double* out);
int32_t dpCharStringToInt(double value);

// A new copy (the caller frees it; tag "decrypted charstring proc") of a
// Type 1 charstring decrypted with the charstring key and without its lenIV
// leading bytes (lenIV from the Private dictionary, 4 when missing; -1
// copies the string unchanged). `length` receives its length. None when
// memory runs out or the string is shorter than lenIV.
uint8_t* dpType1DecryptCharString(const DPSTRING* string, DPDict* privateDict, size_t* length);
// The same, answering none for an empty string.
uint8_t* dpType1GetDecryptedCharString(const DPSTRING* string, DPDict* privateDict, size_t* length);
