// eexec decryption feed: the plaintext of the encrypted part of a Type 1
// font program, stacked by the font reader over the font stream's feed.
#pragma once

#include <cstdint>

#include "dpd/filter/dpfeed.h"

// A feed over the upstream that delivers at most `limit` plain bytes. The
// reader has taken the leading cipher bytes (count of them, normally the
// four random bytes) from the upstream already and passes them in; they
// start the cipher and give no output. None when memory runs out.
DPFeed* dpEExecFeedCreate(DPFeed* upstream, const uint8_t* leading, int count, uint64_t limit);

// One step of the eexec cipher: the plain byte of `cipher`; advances *key
// (55665 at the start of the encrypted part).
uint8_t eexecDecryptByte(uint16_t* key, uint8_t cipher);
