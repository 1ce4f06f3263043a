// The document-information keys the engine keeps for itself.
#pragma once

// 1 for CreationDate, Creator, Producer and ModDate (exact names), which the
// engine writes when it saves; 0 for any other key.
int docInfoKeyIsManaged(const char* key);
