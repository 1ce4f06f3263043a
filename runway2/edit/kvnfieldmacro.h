// Header and footer field texts: the stamping turns the bracketed tokens of
// a stamp text into text fields whose "CalloutName" says what they stand
// for; this fills them. Every handled field of a page range gets the text
// its callout name asks for (page number, Bates number, date, page count,
// document number or count) made from the stamping's settings record, and
// the replace service puts it in place of the field's text.
//
// Callout names handled: "PageNum", "Bates Macro", "Date Macro", "Page
// Count Macro", "Doc Count Macro", "Doc Num Macro"; fields with other names
// are left alone. Field styles read: "PageNumFormat" (0 decimal, 1 roman, 2
// ROMAN), "PageNumOffset", "ReflowMode" and "Align".
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct DPHeaderInfo;
struct DPReplaceInfo;
struct DPTLSelection;
struct KVNDoc;

// Flags of fieldMacroReplaceFields: the texts replace the fields even where
// the font lacks some of their characters.
enum : int32_t { KVN_FIELD_MACRO_GO_AHEAD = 1 };

// Refreshes every handled field of pages first to last (0-based; last -1:
// the document's last page) with settings (may be none: then Bates and
// date fields stay as they are). 0, or the error of the find set-up (4) or
// of the replacement that failed (the fields refreshed before it keep their
// new texts).
int fieldMacroReplaceFields(KVNDoc* doc, DPHeaderInfo* settings, int32_t flags, int32_t first,
                            int32_t last);

// The user data of fieldMacroCallback.
struct FieldMacroUser {
    DPReplaceInfo* info;
    DPHeaderInfo* settings;  // may be none
    ichar* text;             // owned: the text made last (the replace does not keep it)
};

// The replace service's text callback (calloutName is not read: the field's
// own style names it): for a handled field it makes the text, sets the
// info's text, and its reflow mode and alignment from the field's
// "ReflowMode" and "Align" names. Always 0; no text is set when none can be
// made.
int fieldMacroCallback(DPTLSelection* match, const char* calloutName, void* user, int32_t* resume);

// The Bates text: prefix, the number with at least the settings' digits
// (clamped to 0..20; zeros in front) and suffix. It sets fields-changed and
// joins the settings' character buffer. New text (tag
// "kvnFieldMacroGenBatesNumber"; free), or none for no settings or with 4.
ichar* kvnFieldMacroGenBatesNumber(DPHeaderInfo* settings);

// A page-number text. Without settings: value + offset in the format (0
// decimal, 1 lower-case Roman, 2 upper-case Roman; Roman only from 1 to
// 3,999,999, else decimal). With settings: the settings' current page
// number + offset in the format, put into their page-number format when it
// is one "%d" with only text and "%%" besides (else the number alone); it
// sets fields-changed and joins the character buffer. New text (free), or
// none with 4.
ichar* fieldMacroNumberText(int32_t value, int32_t format, int32_t offset, DPHeaderInfo* settings);

// Internal steps, open to the tests.
//
// A count in decimal (no page-number format); with settings as above it
// sets fields-changed and joins the character buffer. New text or none.
ichar* fieldMacroCountText(int64_t count, DPHeaderInfo* settings);
// The date text of the settings' date format (a strftime format of at most
// 100 characters) for the time, or none when it makes no text.
ichar* fieldMacroDateText(DPHeaderInfo* settings, int64_t when);
