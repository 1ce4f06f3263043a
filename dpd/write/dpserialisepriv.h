// Inner steps of the writer shared by its source files.
#pragma once

#include <cstdint>

#include "dpd/doc/dpinfo.h"
#include "dpd/file/dpsecurity.h"
#include "dpd/syntax/dptypes.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnmem.h"

// The string's bytes encrypted for the object with the save settings: a new
// block (released with free()) in `out`, or none when strings stay as they
// are (version 4 with an Identity string filter); `length` is updated.
// 0 or the error code.
int szEncryptString(DPDOC* doc, DPSecurityHandler* settings, uint32_t number, uint32_t generation,
                    const uint8_t* bytes, uint64_t* length, uint8_t** out);
// Encrypts the stream data in the buffer in place for the object, as the
// stream's crypt filter and the save settings say. 0 or the error code.
int szEncryptStreamData(DPDOC* doc, DPSecurityHandler* settings, DPDict* dict, uint32_t number,
                        uint32_t generation, KVNBuff* data);
// Before anything is written: the file identifier in the trailer (the file
// key depends on it) and the Encrypt dictionary built from the save
// settings, when the file is to be encrypted. 0 or the error code.
int szPrepareEncryption(DPDOC* doc);
// The process-wide options a file is written with, as they are now.
void szTakeSettings(SzSaveSettings* out);
