// Named text styles of a document. Not built yet: only the services the
// document module calls at open are declared so far.
#pragma once

#include "dpd/syntax/dptypes.h"

// 1 when the ModDate kept in the private dictionary equals the Info ModDate.
int dpDocStylesAreCurrent(DPDOC* doc);
// 1 when the private dictionary holds NamedStyles.
int dpDocHasNamedStyles(DPDOC* doc);
// The document's named styles, or none.
DPDict* dpDocLoadNamedStyles(DPDOC* doc);
// Before a save (not a final one): puts NamedStyles and MaxGID into the
// private dictionary and hides NamedStyles' Galley entry; 0 or the error code.
int dpDocSaveNamedStyles(DPDOC* doc);
// Copies the Info ModDate into the private dictionary (styles active) or
// removes it there; 0 or the error code.
int dpDocStampStyles(DPDOC* doc);
// Registers a style dictionary (Type Galley, Field, Para or TextAttribs) met
// in a VanduObject mark of the page's content; 0 or the error code. Not
// built yet.
int dpStyleRegisterMarkDict(DPPage* page, DPDict* dict);
