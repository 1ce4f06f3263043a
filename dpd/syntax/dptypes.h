// Core types of the PDF engine: the value record every PDF value and every
// interpreter stack cell is made of, and the records it points at.
#pragma once

#include <cstdint>

struct DPDOC;
struct DPDict;
struct DPDictEntry;
struct DPArray;
struct DPName;
struct DPSTRING;
struct DPStream;
struct DPPage;
struct DPParseContext;

// Packed object id: object number shifted left by 10, or-ed with the 10-bit
// generation.
typedef uint32_t DPObjId;

inline DPObjId dpObjIdMake(uint32_t number, uint32_t generation) {
    return (number << 10) | (generation & 0x3ff);
}
inline uint32_t dpObjIdNumber(DPObjId id) { return id >> 10; }
inline uint32_t dpObjIdGeneration(DPObjId id) { return id & 0x3ff; }

// An interpreter operator: takes its operands from the context's operand
// stack and answers 0 or an error code.
typedef int (*DPOpHandler)(DPParseContext* ctx);

// Type codes of a value. Bit 0x80 marks executable values; a code whose low
// three bits are 7 is array-shaped.
enum : uint8_t {
    DP_NULL = 0,
    DP_DICT = 1,
    DP_NAME = 2,
    DP_STRING = 3,
    DP_BOOL = 4,
    DP_INT = 5,
    DP_REAL = 6,
    DP_ARRAY = 7,
    DP_REF = 10,
    DP_ARRAY_MARK = 12,
    DP_DICT_MARK = 13,
    DP_MARK = 14,
    DP_SIGPOS = 18,
    DP_EXEC = 0x80,
    DP_PROC = 135,
    DP_STREAM = 136,
    // Also the type of private in-memory dictionary markers, never written.
    DP_OPERATOR = 139,
    DP_STOP = 143,
    DP_UNKNOWN_WORD = 144,
    DP_LOOP_MARK = 145,
};

// A PDF value: a type byte and one 64-bit payload slot, copied by value and
// owning nothing. The setters clear the whole slot first so that payloads
// compare reliably.
struct DPObj {
    uint8_t type;
    union {
        int32_t i;  // integer, boolean (0 or 1), mark levels, private markers
        float r;
        // A real made from an integer token above the signed 32-bit range:
        // the integer's own bits when it fits 32 unsigned bits, else 0.
        struct {
            float r;
            uint32_t bits;
        } wide;
        DPObjId id;
        DPDict* dict;
        DPName* name;
        DPSTRING* str;
        DPArray* array;
        DPStream* stream;
        DPOpHandler op;
        char* word;  // unknown word: a copy of its text
        uint64_t raw;
    } u;
};

static_assert(sizeof(DPObj) == 16, "a value is a type byte and a 64-bit payload");

inline bool dpTypeIsArray(uint8_t type) { return (type & 7) == 7; }
