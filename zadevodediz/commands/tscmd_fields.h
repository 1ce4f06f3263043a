// Forms filled from data: "Replace Fielded Text" (repeatable rows copied per
// data row, then the token pass over the fields), the field and image
// geometry of "Field BBox" and the FieldGeom step, and "Generate Fielded
// XML", which writes a ready-made command document for the fields and
// named images of the open document.
#pragma once

#include <cstdint>

#include "global/text/ichar.h"
#include "zadevodediz/tscontext.h"

struct EzxmlNode;

// Handler of "Replace Fielded Text" (see tsdispatch.h). While a generated
// command is being filled (templateData set) the fields are listed into it
// and nothing changes. 0, 12 "Repeatable field missing Token", or the code
// of the replacement pass.
int repeatFields(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
// One page (0-based) of it: the data merge's token pass with `pattern`
// (UTF-16 wildcard pattern), then the reflow and fit of the galleys it
// changed. 0 or the code.
int repeatFieldsPage(ServerContext* ctx, int32_t page, EzxmlNode* command, EzxmlNode* result,
                     const ichar* pattern);

// Handlers of "Field BBox" and "Generate Fielded XML".
int tsFieldBBox(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsGenerateFieldedXml(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);

// The page's (0-based) fields and named images under `element`: one Field
// (Name, one BBox per line of its run) per field not yet visited, one Image
// (Name, its box, ScaleMode) per named picture. 0 or the code.
int tsFieldGeometry(ServerContext* ctx, int32_t page, EzxmlNode* element);
// The FieldGeom document step: one FieldGeom element per page under
// `parent`, its PageNum counted from 0, holding the page's geometry. 0 or
// the code.
int tsFieldGeomStep(ServerContext* ctx, EzxmlNode* parent);
