// The standard security handler's state of a document and the decryption of
// its strings and streams. Only the record and the services the interpreter
// and the streams call are here so far; the security module adds the rest.
#pragma once

#include <cstdint>

#include "dpd/dptypes.h"
#include "global/ichar.h"

struct DPCryptFilter {
    int32_t method;  // 0 None, 1 V2 (RC4), 2 AESV2, 3 AESV3
    int32_t length;
    int32_t authEvent;  // 0 DocOpen, 1 EFOpen
    DPName* name;
};

enum { DP_CRYPT_FILTER_SLOTS = 10, DP_CRYPT_STRF = 2 };

struct DPSecurityHandler {
    uint8_t key[140];
    uint8_t encrypted;
    uint8_t R;
    uint8_t n;
    uint8_t V;
    uint8_t encryptMetadata;
    ichar ownerPassword[128];
    uint64_t ownerPasswordLength;
    ichar userPassword[128];
    uint64_t userPasswordLength;
    int32_t P;
    DPCryptFilter filters[DP_CRYPT_FILTER_SLOTS];  // Identity, StmF, StrF, EFF, named ones
    int32_t filterCount;
    int32_t changed;
};

// The crypt filter slot of the name; never none once the module is built.
DPCryptFilter* dpCryptGetFilterKey(DPSecurityHandler* handler, const DPName* name);
// Sets up (or switches off) decryption in the stream's source feed with the
// key of the object.
int dpDecryptStream(DPDOC* doc, DPStream* stream, uint32_t number, uint32_t generation);
// Decrypts the string in place with the key of the object and shortens it.
int dpDecryptString(DPDOC* doc, DPSTRING* string, uint32_t number, uint32_t generation);
// Starts the handler of an opened document with its trailer and Encrypt
// dictionary (the reader sets doc->security.encrypted first); 0 or the error code.
int dpSecurityHandlerInit(DPDOC* doc, DPDict* trailer, DPDict* encrypt);
