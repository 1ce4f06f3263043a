// Security commands: setting the encryption level, passwords and permissions
// the open document is saved with, checking a password that may change them,
// and reporting them.
#pragma once

#include "zadevodediz/tscontext.h"

struct EzxmlNode;

// Handlers of the command table (see tsdispatch.h). "Security" checks its
// level, the password gate and the user password before it changes any
// setting; the new user password becomes the job's password for reopening
// the saved document.
int tsSecurity(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsCheckPassword(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
int tsDumpSecurity(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
