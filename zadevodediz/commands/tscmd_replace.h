// Find-and-replace commands: "Replace Text" over the page text, "Replace
// Hyperlinks" over the targets of links and "Replace Properties" over the
// string entries of the document information, with their matching, reflow,
// alignment and fitting options.
#pragma once

#include <cstdint>

#include "zadevodediz/tscontext.h"

struct DPAutofitParams;
struct EzxmlNode;

// Handlers of the command table (see tsdispatch.h).
int tsReplaceText(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsReplaceHyperlinks(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
// Also the document-information pass of "Replace Text". Adds Status OK only
// while a fielded-XML template is being built.
int tsReplaceProperties(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);

// One page of "Replace Text" (links 0) or "Replace Hyperlinks" (links 1):
// the page made editable, then every Replace child of the command applied
// to it. 0 or the code that stopped it.
int replaceTextPage(ServerContext* ctx, int32_t page, EzxmlNode* command, EzxmlNode* result,
                    int links);
// Applies one Replace element to the page (page -1: none), to the page's
// link targets with `links`, or to the document information with
// `docInfo`; logs "Replaced %d occurences, skipped %d". 0 or the code: 12
// for a missing From or To or a regular expression that does not compile
// (the library's reason and offset), 28 for one that runs into the match
// limits, 24 for a FontSize that is no number, the replace's error.
int runReplace(ServerContext* ctx, int32_t page, EzxmlNode* replace, int links, int docInfo);
// Reads the matching, alignment, reflow, Force and ReplaceProperties
// options of one element into the context (values not given stay), and its
// Fitting child into the replace-info's fitting record (allocated on first
// use). An unknown fitting Mode becomes a Warning with code 12 on the
// current result element; the error slot is cleared.
void loadFitting(ServerContext* ctx, EzxmlNode* element);
// False when the element has no Fitting child; else the record gets the
// engine defaults and then the Fitting settings, and the answer is true,
// also when Mode was unknown (then error 12 "Fitting mode - expected
// Old/Gentle/Strong - not '%s'" is recorded).
bool parseFitting(EzxmlNode* element, DPAutofitParams* params);
// parseFitting when a record is given, else false.
bool parseFittingIfAny(EzxmlNode* element, DPAutofitParams* params);
