// The standard security handler of encrypted PDF files: reading the Encrypt
// dictionary and checking passwords (RC4, AES-128 and AES-256), the keys of
// single objects, decryption of strings and streams while a file is read,
// encryption of strings for the writer, and the document's security settings
// with the writer of the Encrypt dictionary.
#pragma once

#include <cstdint>

#include "dpd/syntax/dptypes.h"
#include "global/text/ichar.h"

class CRijndael;
class MD5;
struct RC4State;

// Crypt filter methods.
enum : int32_t { DP_CRYPT_NONE = 0, DP_CRYPT_V2 = 1, DP_CRYPT_AESV2 = 2, DP_CRYPT_AESV3 = 3 };
// Authentication events of a crypt filter.
enum : int32_t { DP_CRYPT_DOCOPEN = 0, DP_CRYPT_EFOPEN = 1 };

struct DPCryptFilter {
    int32_t method;     // DP_CRYPT_*
    int32_t length;     // the filter's Length as read
    int32_t authEvent;  // DP_CRYPT_DOCOPEN or DP_CRYPT_EFOPEN
    DPName* name;       // key in CF; "Identity" in slot 0
};

// Crypt filter slots: 0 Identity, 1 StmF, 2 StrF, 3 EFF, 4 to 9 further
// named filters.
enum {
    DP_CRYPT_FILTER_SLOTS = 10,
    DP_CRYPT_IDENTITY = 0,
    DP_CRYPT_STMF = 1,
    DP_CRYPT_STRF = 2,
    DP_CRYPT_EFF = 3
};

// Room for a password in UTF-16 units: at most 127 and a terminator.
enum { DP_SECURITY_PASSWORD_UNITS = 128 };

// Permission bits of P.
enum : int32_t {
    DP_PERM_PRINT = 0x4,
    DP_PERM_MODIFY = 0x8,
    DP_PERM_COPY = 0x10,
    DP_PERM_ANNOTATE = 0x20,
    DP_PERM_FILL_FORMS = 0x100,
    DP_PERM_ACCESSIBILITY = 0x200,
    DP_PERM_ASSEMBLE = 0x400,
    DP_PERM_PRINT_HIGH = 0x800,
};

// The permission word of a document that was never encrypted.
enum : int32_t { DP_PERMISSIONS_DEFAULT = 0xfffc };

// The state of one standard security handler. A document holds two: as read
// from its file and as it will be written.
struct DPSecurityHandler {
    uint8_t key[140];         // file key: first n bytes (RC4, AES-128) or 32 bytes (AES-256)
    uint8_t encrypted;        // the file has an Encrypt dictionary / output is to be encrypted
    uint8_t R;                // revision
    uint8_t n;                // key length in bytes
    uint8_t V;                // version; in the save settings the encryption type
    uint8_t encryptMetadata;  // the XMP metadata stream is encrypted
    ichar ownerPassword[DP_SECURITY_PASSWORD_UNITS];
    uint64_t ownerPasswordLength;
    ichar userPassword[DP_SECURITY_PASSWORD_UNITS];
    uint64_t userPasswordLength;
    int32_t P;  // permission flags
    DPCryptFilter filters[DP_CRYPT_FILTER_SLOTS];
    int32_t filterCount;
    int32_t changed;  // a password of the save settings changed: new O (and AES-256 key)
    uint32_t
        encryptObject;  // object number of the Encrypt dictionary, whose strings stay as stored
    // Object numbers of the cross-reference streams of the file (document
    // arena): their dictionaries' strings stay as stored too.
    uint32_t* xrefStreams;
    int32_t xrefStreamCount;
};

// A password handed to the opening of one document; never kept process-wide.
struct DPSecurityPassword {
    ichar text[DP_SECURITY_PASSWORD_UNITS];
    uint64_t length;
};

// ---------------------------------------------------------------------------
// The document's security state

// Starts both records of a document: permission word 0xfffc, metadata
// encrypted. Called when a document record is made (opened or new).
void dpSecurityDocInit(DPDOC* doc);
// Notes the object the cross-reference reader took as a section when it is
// a stream of type XRef: the strings of its dictionary are never decrypted,
// also when it is loaded again later. 0 or the error code.
int dpSecurityNoteXRefStream(DPDOC* doc, uint32_t number, const DPObj* obj);
// Keeps the password the opening of this document tries (at most 127 units);
// a null text wipes it. The handler wipes it after its one use.
void dpSecuritySetOpenPassword(DPDOC* doc, const ichar* text, uint64_t length);
// Wipes the keys and passwords of both records and the open password.
// Called when the document is freed.
void dpSecurityDocRelease(DPDOC* doc);

// ---------------------------------------------------------------------------
// Reading and password checks (revisions 2 to 4; AES-256 dispatches below)

// Starts the handler of an opened document with its trailer and Encrypt
// dictionary: tries the document's open password as user, then as owner
// password, and leaves the file key in doc->security. The cross-reference
// reader sets doc->security.encrypted first. Whatever the outcome, the
// security record is copied into the save settings. 0 or the error code.
int dpSecurityHandlerInit(DPDOC* doc, DPDict* trailer, DPDict* encrypt);

// 0 when the password is the user password; the file key is then in the handler.
int dpCheckUserPassword(DPSecurityHandler* handler, DPDict* trailer, DPDict* encrypt,
                        const ichar* password, uint64_t length);
// 0 when the password is the owner password; the file key is then in the handler.
int dpCheckOwnerPassword(DPSecurityHandler* handler, DPDict* trailer, DPDict* encrypt,
                         const ichar* password, uint64_t length);
// Writes the file key of the password into the handler and its U value into `u`.
int dpComputeFileKeyAndU(DPSecurityHandler* handler, uint8_t u[32], DPDict* trailer,
                         DPDict* encrypt, const ichar* password, uint64_t length);
// The RC4 key that encrypts O (first n bytes into `key`, at most 16) from the
// password bytes; an absent or empty password stands for the handler's user
// password. 0 or the error code.
int dpComputeOwnerKey(DPSecurityHandler* handler, uint8_t key[16], const uint8_t* password,
                      uint64_t length);
// Adds the bytes of the first element of the trailer's ID to the digest;
// a trailer without ID adds nothing (an empty identifier).
int dpSecurityHashFileId(DPDict* trailer, MD5* digest);
// Fills one crypt filter slot from the CF entry of the name (no entry: no change).
void dpCryptFilterLoad(DPCryptFilter* slot, DPDict* cf, const DPName* name);
// Fills the crypt filter slots of doc->security from the Encrypt dictionary.
int dpSecurityLoadCryptFilters(DPDOC* doc, DPDict* encrypt);
// The password's first 32 units in PDFDocEncoding: a new zero-terminated
// block that the caller frees; the length is cut to 32. Null when memory runs out.
char* convertiPassword2PDFDocEnc(const ichar* text, uint64_t* length);

// 1 when the password is the document's owner (user) password, else 0; for
// the security commands before they change settings.
int dpDocCheckOwnerPassword(DPDOC* doc, const ichar* password, uint64_t length);
int dpDocCheckUserPassword(DPDOC* doc, const ichar* password, uint64_t length);

// ---------------------------------------------------------------------------
// AES-256 (revisions 5 and 6)

// The password prepared by SASLprep as UTF-8, at most 127 bytes, zero-terminated.
int saslPrepPassword(const ichar* text, uint64_t length, char out[128]);
// The iterated hash of revision 6, in place on `hash`.
void dpHashR6User(const uint8_t* password, uint64_t length, uint8_t hash[32]);
void dpHashR6Owner(const uint8_t* password, uint64_t length, const uint8_t u[48], uint8_t hash[32]);
// 0 when accepted; the file key and P are then in the handler.
int dpCheckUserPasswordR6(DPSecurityHandler* handler, DPDict* trailer, DPDict* encrypt,
                          const ichar* password, uint64_t length);
int dpCheckOwnerPasswordR6(DPSecurityHandler* handler, DPDict* trailer, DPDict* encrypt,
                           const ichar* password, uint64_t length);
// Validates Perms with the handler's file key and stores P in the handler.
int dpCheckPerms(DPSecurityHandler* handler, DPDict* encrypt);
// Puts U, UE and Perms (and sets the settings' file key), then O and OE.
int dpWriteUserKeysR6(DPDOC* doc, DPSecurityHandler* settings, DPDict* encrypt);
int dpWriteOwnerKeysR6(DPDOC* doc, DPSecurityHandler* settings, DPDict* encrypt);

// ---------------------------------------------------------------------------
// Keys of single objects, decryption and encryption

// The RC4 state of the object.
void dpMakeObjectKey(RC4State* state, const uint8_t* fileKey, int n, uint32_t number,
                     uint32_t generation);
// The AES-128 key of the object into `key` (16 bytes, zero-filled); answers
// the number of key bytes derived, min(n + 5, 16).
int dpMakeObjectKeyAES(uint8_t key[16], const uint8_t* fileKey, int n, uint32_t number,
                       uint32_t generation);
// The name of the stream's crypt filter: a first filter named Identity; the
// Name of the Crypt filter's parameters; Identity for a Crypt filter without
// parameters; otherwise none.
DPName* szGetCryptFilterName(DPDict* dict);
// The crypt filter slot of the name; StmF's slot for an unknown name. Never none.
DPCryptFilter* dpCryptGetFilterKey(DPSecurityHandler* handler, const DPName* name);
// Sets up (or switches off) decryption in the stream's source file feed with
// the key of the object. Called for every stream object of an encrypted document.
int dpDecryptStream(DPDOC* doc, DPStream* stream, uint32_t number, uint32_t generation);
// Decrypts the string in place with the key of the object and shortens it.
int dpDecryptString(DPDOC* doc, DPSTRING* string, uint32_t number, uint32_t generation);
// AES-CBC over the buffer whose first 16 bytes are the initialisation vector;
// the plain text is moved to the start of the buffer (length - 16 bytes).
void aesDecryptBuffer(const uint8_t* key, int keyLength, uint8_t* buffer, uint64_t length);
// A new block (released with free()) holding a random initialisation vector
// and the AES-CBC cipher text of the data with PKCS #7 padding; the length
// becomes its size. Null when memory runs out.
uint8_t* aesEncryptBuffer(const uint8_t* key, int keyLength, const uint8_t* data, uint64_t* length);
// The string's bytes encrypted for the object with the document's save
// settings: a new block (released with free()); the length becomes its size.
uint8_t* encryptString(DPDOC* doc, const uint8_t* bytes, uint32_t number, uint32_t generation,
                       uint64_t* length);

// AES contexts for block-wise CBC work (the writer's streams).
CRijndael* aesCreate();
// Keys the context (16- or 32-byte key) with the initialisation vector as chain block.
void aesSetKey(CRijndael* aes, const uint8_t* key, int keyLength, const uint8_t iv[16]);
void aesEncryptBlock(CRijndael* aes, const uint8_t in[16], uint8_t out[16]);
void aesDecryptBlockInPlace(CRijndael* aes, uint8_t block[16]);
void aesFree(CRijndael* aes);

// ---------------------------------------------------------------------------
// Security settings for saving (doc->saveSecurity)

// Encryption types of the save settings.
enum : int32_t {
    DP_ENCRYPT_NONE = 0,
    DP_ENCRYPT_RC4_40 = 1,
    DP_ENCRYPT_RC4_128 = 2,
    DP_ENCRYPT_AES_128 = 4,
    DP_ENCRYPT_AES_256 = 5
};
// Levels of allowed changes.
enum : int32_t {
    DP_CHANGES_NONE = 0,
    DP_CHANGES_MODIFY = 1,
    DP_CHANGES_ASSEMBLE = 2,
    DP_CHANGES_FILL_FORMS = 3,
    DP_CHANGES_ANNOTATE = 4,
    DP_CHANGES_ALL = 5
};

// Every operation accepts a null document and then does nothing (getters answer 0).
void dpDocSetUserPassword(DPDOC* doc, const ichar* text, uint64_t length, int mark);
void dpDocSetOwnerPassword(DPDOC* doc, const ichar* text, uint64_t length, int mark);
void dpDocSetEncryptionType(DPDOC* doc, int type);
int dpDocGetEncryption(DPDOC* doc, int* revision);
void dpDocSetCryptFilterAES(DPDOC* doc, int flag);
void dpDocSetEncryptFlag(DPDOC* doc, int value);
int dpDocGetPrintPerm(DPDOC* doc, int* highQuality);
void dpDocSetPrintPerm(DPDOC* doc, int allow, int highQuality);
int dpDocGetAccessibilityPerm(DPDOC* doc);
void dpDocSetAccessibilityPerm(DPDOC* doc, int allow);
int dpDocGetCopyPerm(DPDOC* doc);
void dpDocSetCopyPerm(DPDOC* doc, int allow);
int dpDocGetChangesPerm(DPDOC* doc);
void dpDocSetChangesPerm(DPDOC* doc, int level);

// Builds or updates the document's Encrypt dictionary from the settings (the
// writer passes &doc->saveSecurity) before any object is written, and leaves
// the file key in the settings. 0 or the error code.
int dpDocCreateEncryptDict(DPDOC* doc, DPSecurityHandler* settings);
// Its body once the dictionaries are found: fills `encrypt` (made, or read
// from the file) from the settings, with the trailer's ID, and sets the
// Crypt filter of the catalogue's Metadata stream (no catalogue: skipped).
int dpSecurityWriteEncryptDict(DPDOC* doc, DPSecurityHandler* settings, DPDict* trailer,
                               DPDict* encrypt, DPDict* catalog);
// A direct crypt filter dictionary of the slot (Length, CFM, AuthEvent); a
// Length of 0 becomes 16 (also in the slot) unless the method is None. None
// when memory runs out.
DPDict* dpCryptFilterToDict(DPDOC* doc, DPCryptFilter* slot);
