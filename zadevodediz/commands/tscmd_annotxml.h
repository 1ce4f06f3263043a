// PDF dictionaries as XML and back: each key an element, each value the
// element's text or children, with the conversions of page references,
// named destinations, rectangles and dates the annotation commands need,
// and the annotation rules applied while XML is read back into an
// annotation dictionary (free-text contents and colour, IC -1, the record
// edits behind C, IC, CA and W).
#pragma once

#include <cstdint>
#include <string>

#include "zadevodediz/tscontext.h"

struct DPDOC;
struct DPDict;
struct DPPage;
struct EzxmlNode;

// Dictionaries nested deeper than this below the converted one fail with
// error 20 (dump and read back alike).
constexpr int TS_DICT_XML_MAX_DEPTH = 10;
// A dump writes at most this many values (error 28 beyond): shared
// dictionaries are written once per reference.
constexpr int TS_DICT_XML_MAX_VALUES = 200000;

// The element name of a dictionary key: bytes that cannot stand in an XML
// name (and a first byte that cannot start one) as "_xHH_"; a "_" that would
// read back as such an escape is escaped itself. Empty for an empty key.
std::string tsXmlNameFromKey(const char* key);
// The key of an element name: every "_xHH_" back to its byte.
std::string tsKeyFromXmlName(const char* name);

// Writes the dictionary's entries under `element`, `depth` levels below the
// dumped dictionary. `kind` 1 is an annotation dump (M as a readable date,
// Popup with its base-62 id on `page`). With `skipParent` the key Parent is
// left out. 0, or the error that stopped the walk (20 beyond the depth
// limit); errors the walk went past are cleared.
int dictToEzxml(ServerContext* ctx, DPPage* page, DPDict* dict, EzxmlNode* element,
                int skipParent, int depth, int kind);
// Reads the children of `element` into the dictionary, an annotation of the
// page `pageIndex` (0-based). Warnings (a free-text box not updated) go to
// the current result element. 0 or the error code that stopped it.
int ezxmlToDict(ServerContext* ctx, DPDOC* doc, DPDict* dict, EzxmlNode* element,
                int32_t pageIndex);

// The document's font substitutions (ReplaceFonts) as a Substitutes element
// in the current result element: one Substitute (FontName, uid, SubFont and,
// when characters were recorded, MappedChars) per entry whose unique id has
// at least 2 bytes. Nothing without ReplaceFonts. 0, 14 for an entry whose
// items are not a name and a string, 22 when an element cannot be added.
int dumpFontSubstitutes(ServerContext* ctx, DPDOC* doc);
