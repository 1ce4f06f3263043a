// Document information and option commands: reports on the server and the
// open document ("Info", "Version", "Document Contains Text", "Has Locked
// Objects") and the switches that steer later commands ("Set State", "Set
// Doc Features"), with the hand-over of the text options to the engine and
// the snapshot that puts the switches back after a job.
#pragma once

#include <cstdint>

#include "zadevodediz/tscontext.h"

struct EzxmlNode;

// Handlers of the command table (see tsdispatch.h).
int tsCmdInfo(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdVersion(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdDocContainsText(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdHasLockedObjects(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdSetState(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCmdSetDocFeatures(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);

// Hands the context's text options to the engine: detect bold, tabs, ignore
// and delete text clips, cropped text, bullets, runaround, the installed-font
// cache path and minimise reflow (do columns stays in the context).
void tsApplyTextOptions(ServerContext* ctx);

// The text options and document feature words as a job found them, in the
// context and in the engine.
struct TSOptionSnapshot {
    uint8_t engineOptions[TS_ENGINE_OPTION_COUNT];
    int32_t docFeatures[2];
    uint8_t docFeaturesSet;
    int engine[8];
    char fontCachePath[TS_PATH_FIELD_SIZE];
};
void tsOptionsSave(const ServerContext* ctx, TSOptionSnapshot* out);
void tsOptionsRestore(ServerContext* ctx, const TSOptionSnapshot* saved);

// The command's page range (loadPageRange); a start beyond the last page
// is refused with 19 "StartPage %d is beyond the last page (%d) for <%s>"
// (`name` the command) rather than answered with an empty report.
int tsReadCommandRange(ServerContext* ctx, EzxmlNode* command, const char* name, int32_t* first,
                       int32_t* last, char* restriction);
