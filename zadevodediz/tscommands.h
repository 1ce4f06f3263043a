// The command table: the names of the 77 commands a command document may
// run, and the summary of them printed at start-up.
#pragma once

enum { TS_COMMAND_COUNT = 77 };

// The names in table order; TS_COMMAND_COUNT entries.
extern const char* const tsCommandNames[TS_COMMAND_COUNT];
// "COMMAND SUMMARY:", then the names sorted byte-wise, numbered from 1, two
// to a line, to standard error. 0 or 4.
int dumpCommands();
