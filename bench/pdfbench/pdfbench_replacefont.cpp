// "pdfbench replacefont [--font-path DIR] [--simple] IN OUT NAME FACE" puts
// the installed face FACE (loaded as a Type 0 font, or as a simple font with
// --simple) in place of every font resource of IN named NAME. Prints
//   replaced OBJ        (the object number of each replaced dictionary, per
//                        resource entry)
//   result=CODE [message]
// and saves OUT only when the result is 0.
#include <cstdio>
#include <optional>
#include <string>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontreplace.h"
#include "dpd/font/system/dpsysfont.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnmem.h"
#include "global/core/kvnscope.h"

namespace {

int runReplaceFont(PbArgs& a) {
    const char* fontPath = a.takeOption("--font-path");
    bool simple = a.takeFlag("--simple");
    if (a.args.size() != 4) return 2;
    const char* in = a.args[0];
    const char* out = a.args[1];
    const char* name = a.args[2];
    const char* face = a.args[3];
    PbFontPath faces(fontPath);
    if (!faces.ok()) return 1;
    pbUseResourceCMaps();
    DPDOC* doc = pbOpenDoc(in, a.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    DPFont* font = dpSystemFontLoadByName(nullptr, 0, doc, face, 1, simple ? 1 : 0);
    if (!font) {
        printf("none error=%d %s\n", kvnErrorCode(), kvnErrorText());
        return 1;
    }
    KVNOwned<KVNBuff, kvnBufferFree> replaced(kvnBufferCreateX(__FILE__, __LINE__));
    if (!replaced) return 1;
    kvnErrorClear();  // the replacing starts clean
    int rc = dpDocReplaceFont(doc, name, font, replaced.get());
    const auto* ids = static_cast<const uint32_t*>(kvnBufferGetData(replaced.get()));
    size_t n = kvnBufferGetLength(replaced.get()) / sizeof(uint32_t);
    for (size_t i = 0; i < n; i++) printf("replaced %u\n", unsigned(dpObjIdNumber(ids[i])));
    printf("result=%d%s%s\n", rc, rc ? " " : "", rc ? kvnErrorText() : "");
    if (rc) return 1;
    if (pbSaveDoc(doc, out)) return 1;
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("replacefont", "replacefont [--font-path DIR] [--simple] IN OUT NAME FACE",
                 runReplaceFont);
