// Fuzz target: the fuzzer's bytes as a translated file. A one-page
// document with two paragraphs ("Hello world" in TestSans, "Second line"
// in its bold face) has its lines built the simple way and is exported
// through the shipped template, which gives its paragraphs field ids 1 and
// 2. The bytes are then read (XML, or the plain-text form decoded with an
// import template that codes paragraphs, fonts, bold and stories), checked
// by the flight check with the record's own reader, and imported into the
// document (the first byte chooses ignoring the flight check,
// auto-substitution, autofit and a missing-font name). Every engine option
// the import sets must be back afterwards; a changed one aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/tlinewords.h"
#include "bench/translatepages.h"
#include "dpd/doc/dpglobal.h"
#include "dpd/file/dpdoc.h"
#include "dpd/page/dppage.h"
#include "dpd/text/dptranslate.h"
#include "dpd/text/dptranslateimport.h"
#include "fuzz/fuzzdoc.h"
#include "global/core/kvnerror.h"
#include "global/xml/ezxml.h"

namespace {

std::string gDoc;
std::string gXml;
std::string gExport;
std::string gImportTemplate;
const std::string kTemplate = std::string(ZV_RESOURCES_DIR) + "/transXML.cfg";

std::string document() {
    const std::string widths = fuzzSimpleWidths();
    auto font = [&](const char* name) {
        return "<< /Type /Font /Subtype /Type1 /BaseFont /" + std::string(name) +
               " /FirstChar 32 /LastChar 126 /Widths [" + widths + "] >>";
    };
    return fuzzPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << "
        "/Font << /F1 5 0 R /F2 6 0 R >> >> >>",
        fuzzStreamObject("",
                         "BT /F1 12 Tf 1 0 0 1 72 700 Tm (Hello world) Tj /F2 12 Tf "
                         "1 0 0 1 72 600 Tm (Second line) Tj ET"),
        font("TestSans"),
        font("TestSans-Bold"),
    });
}

// The options the import must put back.
struct Options {
    int translate = dpGetTranslateMode(), columns = dpGetDoColumns(),
        runaround = dpGetDoRunaround(), bidi = dpGetDoBidi(), grow = dpGetGalleyCanGrow(),
        subst = dpGetFontSubstMode(), flag = dpGetTranslateFlag();
    bool operator==(const Options&) const = default;
};

// The record's reader and check on the file, the plain-text form decoded
// with the import template.
void readAndCheck(DPDOC* doc) {
    DPTranslate* t = dpTranslateBegin(doc, nullptr, kTemplate.c_str(), nullptr, 1);
    if (!t) return;
    snprintf(t->importPath, sizeof t->importPath, "%s", gXml.c_str());
    snprintf(t->importTemplatePath, sizeof t->importTemplatePath, "%s", gImportTemplate.c_str());
    char* text = nullptr;
    if (EzxmlNode* tree = translationFileParse(t, gXml.c_str(), &text)) {
        for (EzxmlNode* s = tree->child; s; s = s->ordered) storyFindPara(s, 1);
        ezxml_release(tree);
    }
    free(text);
    dpTranslateCheckImport(t);
    dpTranslateEnd(t);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzStartEngine();
    gDoc = fuzzScratch("translate-import-doc", "pdf");
    gXml = fuzzScratch("translate-import", "xml");
    gExport = fuzzScratch("translate-export", "xml");
    gImportTemplate = fuzzScratch("translate-import", "cfg");
    fuzzWriteFile(gImportTemplate,
                  "VANDU PREFS\nOWNER:TARVO\nVERSION:100\n\n"
                  "[PARA MARKUP]\nStart=;\nPrefix={p;\nSuffix=};\n[-- END --]\n"
                  "[FONT MARKUP]\nStart=;\nPrefix={f;\nSuffix=};\n[-- END --]\n"
                  "[BOLD MARKUP]\nStart=;\nPrefix={b;\nSuffix=};\n[-- END --]\n"
                  "[STORY MARKUP]\nStart=;\nPrefix={s;\nSuffix=};\n[-- END --]\n");
    if (!fuzzWriteFile(gDoc, document())) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzWriteFile(gXml, data, size)) return 0;
    kvnErrorClear();  // each input starts clean
    DPDOC* doc = dpDocOpen(gDoc.c_str(), nullptr, 0);
    if (!doc) return 0;
    TranslatePages held{doc, {}};
    if (tlwBuildDocLines(doc, &held.pages, 0) == 0) {
        for (DPPage* p : held.pages) tlwEndChains(p);
        if (DPTranslate* t = dpTranslateOpen(doc, gExport.c_str(), kTemplate.c_str(), 0)) {
            dpTranslateExport(t, 0, 1);
            dpTranslateEnd(t);
        }
        readAndCheck(doc);
        const uint8_t mode = size ? data[0] : 0;
        TranslateImportSetup setup;
        translateImportSetup(&setup, &held, kTemplate.c_str(), mode & 4);
        DPTranslateImportSettings& s = setup.settings;
        snprintf(s.missingFont, sizeof s.missingFont, "%s", mode & 8 ? "NoSuchFace" : "");
        s.ignoreFlightCheck = mode & 1;
        s.autoSubstitute = (mode >> 1) & 1;
        const Options before;
        dpTranslateImportFile(&s, gXml.c_str());
        if (!(Options() == before)) abort();
    }
    translatePagesFree(held);
    dpDocFree(doc);
    kvnErrorTolerate("failures are what is fuzzed; crashes and leaks are the findings");
    return 0;
}
