// The style sheet a style may write beside its converted text: the settings
// of its "CSS STYLE" section (the sheet's file name and its Format text, and
// the row texts the INFOTABLE macro writes once per font, colour, paragraph
// style, picture, galley and general setting), and the writing of the sheet.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"

struct KVNDoc;
struct KVNPrefs;
struct StyleObject;

// A style's sheet settings ("CSS style storage"); every text owned, null
// until loaded.
struct CSSStyle {
    char* path;  // the sheet's file name, itself a template; "NONE" for none
    ichar* format;
    ichar* fontDef;
    ichar* colorDef;
    ichar* pictureDef;
    ichar* galleyDef;
    ichar* paraDef;
    ichar* genSetDef;
};

// A new empty record (null after 4 "CSS style storage"); freeing accepts
// null.
CSSStyle* cssStyleCreate();
void cssStyleFree(CSSStyle* css);

// Fills the style's record from the "CSS STYLE" section; a style without the
// section keeps an empty record. Every key is required once the section
// exists: the first one missing ends the load with 11 "Error loading CSS
// preferences: <key>" (the keys read before it stay). 0 or 11.
int kvnStyleLoadCSS(StyleObject* style, const KVNPrefs* prefs);
// 1 when the style names a sheet: a path that is not "NONE" (any case).
int kvnStyleHasCSS(const StyleObject* style);
// Writes the sheet: the Format text expanded for the document with the
// style active, into the file its path names (expanded the same way, with
// text of the document kept from leading out of the folder), inside
// `folder` when one is given (taken as it is, not as a template). The folder is made; the file is
// written beside its target and renamed over it, so a failure leaves no partial sheet. 0, or 3 (no
// record, no path, a name of at most one character), 4, 5 "External Style file cannot be opened", 6
// (a name that steps out of its folder), the expansion's or the folder's error, or the write's.
int CSSStyleWrite(KVNDoc* doc, StyleObject* style, const char* folder);
