// Remote login: the "AutoSession" command signs in to the translation
// service's account server and hands back the session id it answers with.
#pragma once

#include "zadevodediz/tscontext.h"

struct EzxmlNode;

// Handler of the command table (see tsdispatch.h). Reads `RegURL` (an
// https:// base address), `Username` and `Password` (scrambled texts in
// hexadecimal), posts them form-encoded to "<RegURL>/accounts/remote_login/"
// and adds `ID` with the reply and Status OK; an empty reply adds no `ID`.
// Errors: 34 naming a missing element, 24 naming a value that is not
// hexadecimal or too long, 48 for an address that is not https:// (before
// any connection), a transfer failure or a reply over 64 KiB, 65 for a
// refused login. Neither the user name, the password nor the session id is
// written to a log or a message.
int tsAutoSession(ServerContext* ctx, EzxmlNode* command, EzxmlNode* result);
