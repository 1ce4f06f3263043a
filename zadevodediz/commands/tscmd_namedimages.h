// "Replace Named Images": pictures named by their VanduName entry swapped
// for image files, either by name on each page, or, with a template PDF, by
// showing the same image as one of the template's named pictures.
#pragma once

#include <cstdint>

#include "zadevodediz/tscontext.h"

struct EzxmlNode;
struct TSImageModel;

// Handler of the command table (see tsdispatch.h). While a generated
// command is being filled (templateData set) the named pictures are listed
// into it and nothing changes. 0, 12 "Template not supplied for Replace
// Named Images", 3 "No tagged images in the template PDF", or the code of
// the template's opening or of an insertion.
int tsReplaceNamedImages(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
// One page (0-based) without a template: the data merge's image
// replacement with the command's Image children. 0 or the code.
int replaceNamedImagesPage(ServerContext* ctx, int32_t page, EzxmlNode* command, EzxmlNode* result);
// One page with the template's models (an array ended by a model without
// name): each picture showing a model's image replaced by that model's
// file. 0 or the code.
int replaceTemplateImagesPage(ServerContext* ctx, int32_t page, EzxmlNode* command,
                              EzxmlNode* result, TSImageModel* models);

// A path a command names for a file it reads or writes: a control character
// (6), or a ".." folder that leaves the job's folder (6 "File name '%s'
// leaves its folder"), is refused. 0 or 6.
int tsCheckCommandPath(const char* path);
