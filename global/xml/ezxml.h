// A small non-validating XML parser and writer holding a document as a tree
// of element nodes. The parser works in place on the caller's text; the
// writer produces tab-indented text with one element per line.
//
// Strings handed to the tree (element names, attribute names and values,
// texts set with ezxml_set_text) are borrowed: the tree neither copies nor
// frees them, so they must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint16_t {
    EZXML_TXTM = 0x40,   // the text is owned by the node
    EZXML_NAMEM = 0x80,  // the name is owned by the node
    EZXML_ROOT = 0x100,  // the node is the element of a document root record
};

struct EzxmlNode {
    char* name;          // element name (borrowed unless EZXML_NAMEM)
    // name, value, name, value, ..., null, then a text holding one mark per
    // pair (EZXML_TXTM: value owned, EZXML_NAMEM: name owned, each or'ed
    // with a space so the text holds no zero). Nodes without attributes
    // share one empty array.
    char** attr;
    char* txt;           // character content (UTF-8), never null
    size_t off;          // position within the parent's text
    EzxmlNode* next;     // next child of the parent with the same name
    EzxmlNode* sibling;  // head of the next group of same-named children
    EzxmlNode* ordered;  // next child of the parent in document order
    EzxmlNode* child;    // first child in document order
    EzxmlNode* parent;   // null for the document root
    uint16_t flags;
    // Kept so that appending a child takes constant time, whatever the
    // number of children before it.
    EzxmlNode* lastChild;  // last child in document order
    EzxmlNode* lastHead;   // last of the children's group heads
    // On a group head: a member of its group from which the last one is
    // reached through `next` (appends behind the group move it lazily).
    EzxmlNode* lastNamed;
};

// Elements nested deeper than this are a parse error: a document cannot make
// the parser's bookkeeping grow without bound.
constexpr int EZXML_MAX_DEPTH = 10000;

// Parses `len` bytes in place. The text must stay alive as long as the tree;
// its last byte is overwritten with the terminator (a final ">" still
// counts). UTF-16 input (first byte 0xFE or 0xFF) is converted to a UTF-8
// copy owned by the tree. Never null unless the root cannot be allocated; a
// syntax error leaves its text in ezxml_error_text. A character reference to
// something XML 1.0 has no character for (a surrogate, a control character
// other than tab, line feed and carriage return, U+FFFE, U+FFFF, beyond
// U+10FFFF) is an error; one to 0 stays as written. Elements nested deeper
// than EZXML_MAX_DEPTH are an error.
EzxmlNode* ezxml_parse_str(char* s, size_t len);
// A new document root with an empty element of that name (may be null).
EzxmlNode* ezxml_new(const char* name);
// A new child inserted at `off` in the parent's text; null for a null parent
// or a name that is not a valid XML name (error 45).
EzxmlNode* ezxml_add_child(EzxmlNode* parent, const char* name, size_t off);
// Links a detached node under `dest` at `off`; returns the node.
EzxmlNode* ezxml_insert_child(EzxmlNode* node, EzxmlNode* dest, size_t off);
// Unlinks the node (with its subtree) from its parent; returns it.
EzxmlNode* ezxml_detach(EzxmlNode* node);
EzxmlNode* ezxml_set_text(EzxmlNode* node, const char* txt);
// Adds or replaces an attribute, or removes it when `value` is null. A name
// that is not a valid XML name is refused (error 45).
EzxmlNode* ezxml_set_attr(EzxmlNode* node, const char* name, const char* value);
// The first child with that name; further ones follow through `next`.
EzxmlNode* ezxml_child_named(EzxmlNode* node, const char* name);
// The attribute's value, else the document type's default for the element.
const char* ezxml_attr_value(EzxmlNode* node, const char* name);
// The attribute's value without defaults.
const char* ezxml_attr_plain(EzxmlNode* node, const char* name);
// The value of the first attribute whose name matches ignoring case.
const char* ezxml_attr_nocase(EzxmlNode* node, const char* name);
// The node and its subtree as text (free it with free()). Elements named
// `plainName` have their content written exactly, without formatting. Every
// text and attribute value is written as XML 1.0 can hold it (see the
// writer's text encoding): the result is always well-formed.
char* ezxml_toxml_formatEx(EzxmlNode* node, const char* plainName);
char* ezxml_toxml_format(EzxmlNode* node);
// Text encoded as the writer puts it into element content (see the writer's
// text encoding), for markup written by other hands: a new string (free);
// none when memory runs out (error 4).
char* ezxml_encode_text(const char* text, size_t len);
// The document's parse error text, "" when parsing succeeded.
const char* ezxml_error_text(EzxmlNode* node);
// Where parsing failed: the reason alone, and the line and column (both from
// 1; the column counts characters) of the place it was found. False, with
// nothing set, when parsing succeeded.
bool ezxml_error_where(EzxmlNode* node, const char** reason, int* line, int* column);
// Frees the node, its children and the siblings that follow it in document
// order; for a document root also everything the document owns. To free one
// element of a larger tree, detach it first.
void ezxml_release(EzxmlNode* node);

// True for a valid XML name (ASCII letters, digits, "_", ":", "-", ".";
// bytes of 0x80 and above are taken as name characters).
bool ezxml_valid_name(const char* name);
