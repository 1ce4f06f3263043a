// Loading a command document: from the command file or, one document at a
// time, from standard input; control characters and inline line-break and
// paragraph markup are rewritten before the text is parsed.
#pragma once

#include "zadevodediz/tscontext.h"

// The command file (or the next document of standard input) into
// `commandText`, rewritten and parsed into `commandTree`. 0 or the code.
int tsLoadXML(ServerContext* ctx);
// One document from standard input, up to and including "</ZadevOdediz>";
// bytes read beyond it are kept for the next call. 11 at end of input.
int tsReadStdin(ServerContext* ctx);
// 1 when the last tsReadStdin gave 11 because input ended before any byte
// (white space aside) of a further document: the normal end of a run; 0 when
// it ended inside a document or did not end.
int tsStdinEndedBetweenDocuments();
// Rewrites `commandText` and parses it; the previous tree is replaced only
// on success. 5 without text, 12 when it does not parse.
int tsNormaliseMarkup(ServerContext* ctx);
