// Security commands.
#include "zadevodediz/commands/tscmd_security.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "dpd/file/dpdoc.h"
#include "dpd/file/dpsecurity.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppagelist.h"
#include "dpd/write/dpserialise.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"
#include "global/text/ichar.h"
#include "global/xml/ezxml.h"
#include "runway2/document/kvndoc.h"
#include "zadevodediz/tsreaders.h"
#include "zadevodediz/tsresult.h"

namespace {

// A lone terminator. It serves as the empty password in the unlock checks, and
// WidePassword::text() falls back to it so that callers get a terminated string and not null.
const ichar kEmpty[1] = {0};

// Null when the context has no document, so a command needs to test only this one pointer.
DPDOC* engineOf(ServerContext* ctx) { return ctx->doc ? kvnDocGetEngineDoc(ctx->doc) : nullptr; }

// A password as UTF-16, wiped and freed when it goes.
class WidePassword {
public:
    // Null input and a conversion that yields nothing both end as no text with length 0, which the
    // rest of the code treats as "no password".
    explicit WidePassword(const char* utf8) : text_(utf8 ? utf8toistrAlloc(utf8) : nullptr) {
        // Counted in UTF-16 units without the terminator. The destructor and the engine calls rely
        // on that unit, and byte sizes must be multiplied by sizeof(ichar).
        length_ = text_ ? uint64_t(istrlen(text_)) : 0;
    }
    ~WidePassword() {
        if (text_) {
            // Writes through a volatile pointer must be carried out. Plain stores into memory that
            // is about to be freed could be dropped as useless.
            volatile ichar* p = text_;
            for (uint64_t i = 0; i < length_; i++) p[i] = 0;
            free(text_);
        }
    }
    // A copy would share the buffer, and the second destructor would wipe and free it again.
    WidePassword(const WidePassword&) = delete;
    WidePassword& operator=(const WidePassword&) = delete;
    const ichar* text() const { return text_ ? text_ : kEmpty; }
    uint64_t length() const { return length_; }

private:
    ichar* text_;
    uint64_t length_ = 0;
};

// Whether the document has an owner password: the empty one does not unlock
// its settings.
bool hasOwnerPassword(DPDOC* doc) { return !dpDocCheckOwnerPassword(doc, kEmpty, 0); }

// The gate before settings change: a document with an owner password needs
// it in Password.
int passwordGate(DPDOC* doc, EzxmlNode* command) {
    // Without an owner password any Password element is ignored and the change may go ahead.
    if (!hasOwnerPassword(doc)) return 0;
    const char* given = tsChildText(command, "Password");
    if (!given)
        return KVN_FAIL(KVN_ERR_INVALID_DATA, "Password not supplied to change security settings");
    WidePassword password(given);
    if (!dpDocCheckOwnerPassword(doc, password.text(), password.length()))
        return KVN_FAIL(KVN_ERR_INVALID_DATA,
                        "Incorrect password supplied to change security settings");
    return 0;
}

// The level words of Encryption.
struct Level {
    const char* word;
    int type;
    // Read only when the type is DP_ENCRYPT_AES_128. It is what separates Acrobat6 from Acrobat7,
    // which share that type.
    bool aes;
    bool shortUserPassword;  // 1 to 3 characters allowed
};
// tsSecurity takes the first entry when no Encryption is given, so None has to stay in front.
const Level kLevels[] = {
    {"None", DP_ENCRYPT_NONE, false, true},         {"Acrobat3", DP_ENCRYPT_RC4_40, false, true},
    {"Acrobat5", DP_ENCRYPT_RC4_128, false, false}, {"Acrobat6", DP_ENCRYPT_AES_128, false, false},
    {"Acrobat7", DP_ENCRYPT_AES_128, true, false},
};

// The changes level of AllowEditing's text at the level.
int changesLevel(const Level& level, const char* text) {
    // Leaving out AllowEditing means no changes are permitted; it is not an error.
    if (!text || level.type == DP_ENCRYPT_NONE) return DP_CHANGES_NONE;
    // This level has its own vocabulary: Content is recognised only here, Assemble and FormFill
    // only below, and Commenting in both places.
    if (level.type == DP_ENCRYPT_RC4_40) {
        if (strcmp(text, "Content") == 0) return DP_CHANGES_MODIFY;
        if (strcmp(text, "Commenting") == 0) return DP_CHANGES_ANNOTATE;
        return DP_CHANGES_ALL;
    }
    if (strcmp(text, "Assemble") == 0) return DP_CHANGES_ASSEMBLE;
    if (strcmp(text, "FormFill") == 0) return DP_CHANGES_FILL_FORMS;
    if (strcmp(text, "Commenting") == 0) return DP_CHANGES_ANNOTATE;
    return DP_CHANGES_ALL;
}

}  // namespace

// Works in two halves: first the gate, the level and the passwords are read and checked, then the
// engine settings are written in one run. A new check belongs before dpDocSetEncryptionType, or a
// refused command would leave the document half changed. Success returns 0 without adding a Status
// here.
int tsSecurity(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    DPDOC* doc = engineOf(ctx);
    if (!doc) return KVN_FAIL(KVN_ERR_NOT_EXIST, "No document open");
    // Everything is checked before any setting changes.
    if (int rc = passwordGate(doc, command)) return rc;
    const char* word = tsChildText(command, "Encryption");
    const Level* level = &kLevels[0];
    if (word) {
        // Cleared so that a word matching no entry can be told from the default. The comparison is
        // exact, including case.
        level = nullptr;
        for (const Level& l : kLevels)
            if (strcmp(word, l.word) == 0) level = &l;
        if (!level)
            return KVN_FAIL(KVN_ERR_INVALID_DATA, "Incorrect Encryption for document security");
    }
    const bool none = level->type == DP_ENCRYPT_NONE;
    const char* userText = tsChildText(command, "UserPassword");
    // Under None the user password is dropped before the length check, so a short one is no error
    // there. An empty element counts as no password.
    WidePassword user(userText && *userText && !none ? userText : nullptr);
    // The length is in UTF-16 units, not UTF-8 bytes: three accented letters take six bytes but
    // count as 3, so Acrobat5 refuses them and Acrobat3 accepts them. Length 0 passes because it
    // means no user password.
    if (!level->shortUserPassword && user.length() >= 1 && user.length() <= 3)
        return KVN_FAIL(KVN_ERR_INVALID_DATA,
                        "Please choose a User Password longer than 3 characters or choose a "
                        "different Security Level.");
    EzxmlNode* master = ezxml_child_named(command, "MasterPassword");
    // Declared outside the branch because ownerText may point into it until the owner password has
    // been converted.
    char made[SZ_OWNER_PASSWORD_SIZE] = {};
    // Registered before the buffer is filled, so the generated password is wiped on every way out.
    KVN_ON_EXIT {
        volatile char* p = made;
        for (size_t i = 0; i < sizeof made; i++) p[i] = 0;
    };
    const char* ownerText = nullptr;
    // With secret="true" a password is generated and the element's own text is ignored; otherwise
    // that text is the password. Under None neither is used.
    if (master && !none) {
        const char* secret = ezxml_attr_plain(master, "secret");
        ownerText =
            secret && strcasecmp(secret, "true") == 0 ? szMakeOwnerPassword(made) : master->txt;
    }
    WidePassword owner(ownerText && *ownerText ? ownerText : nullptr);

    dpDocSetEncryptionType(doc, level->type);
    // Has to follow the type, since Acrobat6 and Acrobat7 differ in nothing but this flag.
    if (level->type == DP_ENCRYPT_AES_128) dpDocSetCryptFilterAES(doc, level->aes);
    // With no MasterPassword the engine is handed the empty text, and the same goes for the user
    // password below.
    dpDocSetOwnerPassword(doc, owner.text(), owner.length(), 1);
    dpDocSetUserPassword(doc, user.text(), user.length(), 1);
    // The saved file is reopened with the new user password: it joins the
    // password the job opened the document with, which stays, and goes with
    // the document like that one.
    if (ctx->addedPassword) {
        // The stored length leaves out the terminator, which holds nothing worth wiping.
        explicit_bzero(ctx->addedPassword, ctx->addedPasswordLength * sizeof(ichar));
        free(ctx->addedPassword);
        ctx->addedPassword = nullptr;
        ctx->addedPasswordLength = 0;
    }
    if (user.length()) {
        // A separate copy is needed because `user` wipes and frees its own buffer on return. The
        // extra unit is for the terminator, which the memcpy below takes along.
        ctx->addedPassword = static_cast<ichar*>(malloc(sizeof(ichar) * (user.length() + 1)));
        if (!ctx->addedPassword) return KVN_FAIL(KVN_ERR_NO_MEMORY, "Security");
        memcpy(ctx->addedPassword, user.text(), sizeof(ichar) * (user.length() + 1));
        ctx->addedPasswordLength = user.length();
    }

    // AllowAll outranks the single Allow elements, which are not looked at in this branch.
    if (ezxml_child_named(command, "AllowAll")) {
        dpDocSetAccessibilityPerm(doc, 1);
        dpDocSetCopyPerm(doc, 1);
        dpDocSetPrintPerm(doc, 1, 1);
        dpDocSetChangesPerm(doc, DP_CHANGES_ALL);
        dpDocSetEncryptFlag(doc, 1);
    } else {
        dpDocSetAccessibilityPerm(doc, ezxml_child_named(command, "AllowAccessibility") != nullptr);
        dpDocSetCopyPerm(doc, ezxml_child_named(command, "AllowCopying") != nullptr);
        EzxmlNode* print = ezxml_child_named(command, "AllowPrinting");
        // The element's presence permits printing, and only the exact text LowQuality withholds
        // high quality. An empty AllowPrinting therefore gives both.
        dpDocSetPrintPerm(doc, print != nullptr, print && strcmp(print->txt, "LowQuality") != 0);
        dpDocSetChangesPerm(doc, changesLevel(*level, tsChildText(command, "AllowEditing")));
        // Searchable metadata is metadata left unencrypted.
        dpDocSetEncryptFlag(doc, ezxml_child_named(command, "AllowSearchMeta") == nullptr);
    }
    // The document counts as changed, so it is written with the settings.
    if (DPPage* first = doc->pageCount > 0 ? dpDocGetPage(doc, 0) : nullptr) {
        // Marking one page is enough to flag the change, so the first is used; a document without
        // pages skips this step.
        dpPageSetDictModified(first);
        dpPageFree(first);
    }
    return 0;
}

// Uses the same gate as tsSecurity but changes no setting. A document without an owner password
// returns 0 before Status OK is added, so that Status means a password was really checked.
int tsCheckPassword(ServerContext* ctx, EzxmlNode* command, EzxmlNode*) {
    DPDOC* doc = engineOf(ctx);
    if (!doc) return kvnErrorOr(KVN_ERR_NOT_EXIST);
    if (!hasOwnerPassword(doc)) return 0;
    if (int rc = passwordGate(doc, command)) return rc;
    kvnErrorClear();  // the password passed
    setResultStatusOK(ctx);
    return 0;
}

// Lists what is granted or set: a permission that is denied or a password that is absent gives no
// element, not a "false" one. The first element that cannot be added ends the report with its
// code.
int tsDumpSecurity(ServerContext* ctx, EzxmlNode*, EzxmlNode* result) {
    DPDOC* doc = engineOf(ctx);
    EzxmlNode* security = nullptr;
    if (tsAddTextElement(ctx->textArena, result, "Security", "", &security))
        return KVN_FAIL(KVN_ERR_WRITE_FAILED, "Unable to write xml file");
    auto add = [&](const char* name, const char* text) {
        return tsAddTextElement(ctx->textArena, security, name, text);
    };
    int revision = 0;
    int type = dpDocGetEncryption(doc, &revision);
    char encryption[32];
    // Type and revision joined by a colon: type 2 with revision 3 reads "2:3".
    snprintf(encryption, sizeof encryption, "%d:%d", type, revision);
    if (int rc = add("Encryption", encryption)) return rc;
    if (dpDocGetAccessibilityPerm(doc))
        if (int rc = add("AllowAccessibility", "true")) return rc;
    if (dpDocGetCopyPerm(doc))
        if (int rc = add("AllowCopying", "true")) return rc;
    // Indexed by the engine's level minus one, so level 3 reads FormFill. The order must not
    // change, and a level outside 1 to 5 adds no AllowEditing.
    static const char* const kChanges[] = {"Content", "Assemble", "FormFill", "Commenting", "All"};
    int changes = dpDocGetChangesPerm(doc);
    if (changes >= 1 && changes <= 5)
        if (int rc = add("AllowEditing", kChanges[changes - 1])) return rc;
    int high = 0;
    if (dpDocGetPrintPerm(doc, &high))
        if (int rc = add("AllowPrinting", high ? "HighQuality" : "LowQuality")) return rc;
    // A user password is inferred from the empty one failing to open the document; the password
    // itself is never reported.
    if (doc && !dpDocCheckUserPassword(doc, kEmpty, 0))
        if (int rc = add("UserPassword", "true")) return rc;
    if (doc && hasOwnerPassword(doc))
        if (int rc = add("MasterPassword", "true")) return rc;
    kvnErrorClear();  // the report is complete
    return 0;
}
