// Document services: catalogue, trailer and name look-ups, path and
// permissions.
#include "dpd/doc/dpdocserv.h"
#include "dpd/syntax/dpentry.h"

#include <cstdint>

#include "dpd/doc/dpdocservpriv.h"
#include "dpd/doc/dpnametree.h"
#include "dpd/file/dpdoc.h"
#include "dpd/file/dpxref.h"
#include "dpd/file/dpxrefpriv.h"
#include "dpd/syntax/dparray.h"
#include "dpd/syntax/dpname.h"
#include "dpd/syntax/dpobj.h"
#include "global/core/kvnerror.h"

namespace {

// Looks things up in a document's catalogue, cross-reference data and save settings. Catalogue
// values are checked for their type before their content is handed out, so a wrongly typed entry
// reads like an absent one. The look-ups keep no state of their own; dpDocRemovePerms is the one
// function here that changes the catalogue.
constexpr int32_t kCopyPermission = 16;

}  // namespace

using dpdocserv::dictCell;

DPDict* dpDocGetCatalog(DPDOC* doc) { return doc ? doc->catalogue : nullptr; }

int32_t dpDocGetThreadCount(DPDOC* doc) {
    DPObj* threads = dpDictValue(dpDocGetCatalog(doc), "Threads");
    return threads && threads->type == DP_ARRAY ? dpArrayLen(threads->u.array) : 0;
}

// Goes by the Root object number and not by doc->catalogue; a number of 0 answers none without
// loading.
DPObj* dpDocGetCatalogObj(DPDOC* doc) {
    DPObjId root = dpDocGetRootId(doc);
    return root ? dpDocGetObj(doc, root) : nullptr;
}

// Also answers a direct Encrypt dictionary held in the trailer.
DPDict* dpDocGetEncryptDict(DPDOC* doc) { return xrefEncryptDict(doc, nullptr); }

DPStream* dpDocGetMetadata(DPDOC* doc) {
    DPObj* v = doc ? dpDictValue(doc->catalogue, "Metadata") : nullptr;
    return v && v->type == DP_STREAM ? v->u.stream : nullptr;
}

int dpDocIsTagged(DPDOC* doc) {
    DPObj* v = doc ? dpDictValue(dpDictValueDict(doc->catalogue, "MarkInfo"), "Marked") : nullptr;
    return v && v->type == DP_BOOL ? v->u.i : 0;
}

DPDict* dpDocGetNamesSubtree(DPDOC* doc, const char* name) {
    if (!doc || !name) return nullptr;
    return dpDictValueDict(dpDictValueDict(doc->catalogue, "Names"), name);
}

DPObj* dpDocLookupNameTree(DPDOC* doc, const char* tree, const char* key) {
    if (!doc || !tree || !key) return nullptr;
    DPDict* names = dpDictValueDict(doc->catalogue, "Names");
    if (!names) return nullptr;
    DPDict* root = dpDictValueDict(names, tree);
    if (!root) {
        KVN_ERROR(KVN_ERR_NO_SUCH_OBJECT, "No '%s' name tree", tree);
        return nullptr;
    }
    // The tree search takes a value cell, so the dictionary is wrapped in a local one that lasts
    // until this function returns.
    DPObj cell = dictCell(root);
    return dpNameTreeGet(&cell, key);
}

void dpDocRemovePerms(DPDOC* doc) {
    DPName* name = doc && doc->catalogue ? dpNameFind("Perms") : nullptr;
    if (name) dpDictRemove(doc->catalogue, name);
}

const char* dpDocGetPath(DPDOC* doc) { return doc ? doc->path : nullptr; }

int32_t dpDocGetPermissions(DPDOC* doc) { return doc ? doc->saveSecurity.P : 0; }

int dpDocAllowsTextCopy(DPDOC* doc) {
    if (!doc) return 0;
    // Tested first, so the permission word has no say in an unencrypted document.
    if (!doc->security.encrypted) return 1;
    // Tests one bit: P = -4 has it set and gives 1, P = -20 has it clear and gives 0.
    return (doc->saveSecurity.P & kCopyPermission) ? 1 : 0;
}
