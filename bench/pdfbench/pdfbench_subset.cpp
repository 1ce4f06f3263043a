// "pdfbench subset IN OUT [--all] [--font NAME [--chars LIST]] [--password PW]"
// cuts the embedded fonts of IN down to the glyphs its pages use and saves
// OUT. --all subsets every font the document's subsetting takes with the
// all-fonts switch (codes from every page); --font subsets the one font
// named NAME to the codes of LIST ("65-2 70"), or to the codes its text
// shows when LIST is not given. Prints, per font with an embedded program,
//   font NAME: BEFORE -> AFTER bytes
// (the decoded program sizes) and "result=CODE [message]".
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/pdfbench/pdfbench.h"
#include "dpd/content/visual/dpvisual.h"
#include "dpd/file/dpdoc.h"
#include "dpd/font/dpfont.h"
#include "dpd/font/dpfontsubset.h"
#include "dpd/font/program/dprawfont.h"
#include "dpd/font/program/dptruetype.h"
#include "dpd/font/system/dpdocfonts.h"
#include "dpd/page/dppage.h"
#include "dpd/page/dppageparse.h"
#include "dpd/syntax/dpentry.h"
#include "dpd/syntax/dpobj.h"
#include "dpd/text/dptext.h"
#include "global/core/kvnerror.h"
#include "global/core/kvnscope.h"

namespace {

struct ProgramSize {
    std::string name;
    size_t bytes;
};

// The decoded program size and name of a font with an embedded program.
bool programSize(DPDOC* doc, DPFont* font, ProgramSize* out) {
    if (!font || !font->dict) return false;
    DPStream* s = dpFontGetFontFileStream(doc, font->dict);
    std::vector<uint8_t> bytes;
    if (!s || !dpFontStreamBytes(s, &bytes)) return false;
    char name[256] = {};
    if (dpFontGetName(font, name, sizeof name)) name[0] = 0;
    *out = {name, bytes.size()};
    return true;
}

// The program size of every listed font with an embedded program, by font
// dictionary.
std::map<DPDict*, ProgramSize> programSizes(DPDOC* doc) {
    std::map<DPDict*, ProgramSize> out;
    int32_t n = 0;
    DPFontList* list = dpDocGetFontList(doc, &n);
    ProgramSize size;
    for (int32_t i = 0; list && i < n; i++) {
        DPFont* font = dpFontListGetFont(list, i);
        if (programSize(doc, font, &size)) out[font->dict] = size;
    }
    kvnErrorTolerate("fonts whose programs cannot be read are not listed");
    return out;
}

int addNamedFont(const char*, DPObj* value, void* user) {
    auto* named = static_cast<std::pair<DPDOC*, std::set<DPDict*>>*>(user);
    if (DPDict* d = dpObjAsDict(dpDocResolve(named->first, value))) named->second.insert(d);
    return 0;
}

// The font dictionaries the pages' resources (and their forms') name, and
// those the text of the pages held loaded shows (a page written again
// names its fonts only then).
std::set<DPDict*> namedFonts(DPDOC* doc) {
    std::pair<DPDOC*, std::set<DPDict*>> named{doc, {}};
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) continue;
        DPDict* res =
            page->resources ? page->resources : dpDictValueDict(page->pageDict, "Resources");
        dpResDictEnumFonts(res, page->pageDict, addNamedFont, &named);
        if (page->editCount) {
            int status = 0;
            for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o))
                if (o->kind == DP_VIS_TEXT && dpTextGetFont(o) && dpTextGetFont(o)->dict)
                    named.second.insert(dpTextGetFont(o)->dict);
        }
        dpPageFree(page);
    }
    kvnErrorTolerate("pages that cannot be read name no fonts");
    return named.second;
}

// A font name without its subset tag.
std::string untagged(const std::string& name) {
    size_t plus = name.find('+');
    return plus == 6 ? name.substr(7) : name;
}

// The codes the text of every page shows in the named font, as a list.
std::string codesShown(DPDOC* doc, const char* fontName) {
    std::string list;
    std::map<uint32_t, bool> seen;
    for (int32_t i = 0; i < doc->pageCount; i++) {
        DPPage* page = dpDocGetPage(doc, i);
        if (!page) continue;
        int status = 0;
        for (DPVisObj* o = dpPageGetFirstVisual(page, &status); o; o = dpVisObjWalkNext(o)) {
            if (o->kind != DP_VIS_TEXT) continue;
            DPFont* font = dpTextGetFont(o);
            char name[256] = {};
            if (!font || dpFontGetName(font, name, sizeof name)) continue;
            const char* plus = strchr(name, '+');
            if (strcmp(plus ? plus + 1 : name, fontName) != 0 && strcmp(name, fontName) != 0)
                continue;
            CharString* cs = dpTextGetCharString(o);
            for (uint64_t k = 0; cs && k < cs->count; k++) seen[uint32_t(cs->chars[k].code)] = true;
        }
        dpPageFree(page);
    }
    kvnErrorTolerate("pages that cannot be read add no codes");
    for (const auto& [code, _] : seen) {
        if (!list.empty()) list += ' ';
        list += std::to_string(code);
    }
    return list;
}

int runSubset(PbArgs& a) {
    bool all = a.takeFlag("--all");
    const char* fontName = a.takeOption("--font");
    const char* chars = a.takeOption("--chars");
    if (a.args.size() != 2 || (!all && !fontName)) return 2;
    const char* in = a.args[0];
    const char* out = a.args[1];
    pbUseResourceCMaps();
    DPDOC* doc = pbOpenDoc(in, a.password);
    if (!doc) return 1;
    KVN_ON_EXIT { dpDocFree(doc); };
    std::map<DPDict*, ProgramSize> before = programSizes(doc);
    kvnErrorClear();  // the subsetting starts clean
    int rc = 0;
    if (all) rc = dpDocSubsetFonts(doc, 1, 0);
    if (!rc && fontName) {
        std::string list = chars ? chars : codesShown(doc, fontName);
        rc = dpDocSubsetFontToCharset(doc, fontName, "None", list.c_str(), nullptr);
    }
    if (!rc) {
        // The fonts the pages name now: a subset font may stand in another's
        // place.
        std::set<DPDict*> named = namedFonts(doc);
        std::map<DPDict*, ProgramSize> after;
        ProgramSize size;
        for (DPDict* dict : named)
            if (programSize(doc, dpFontLoadFromDict(doc, dict), &size)) after[dict] = size;
        kvnErrorTolerate("fonts whose programs cannot be read are not listed");
        std::set<DPDict*> paired;
        for (const auto& [dict, size] : before) {
            auto it = after.find(dict);
            // A font put in another's place goes by the same name, tagged
            // (each new font stands for one old one).
            for (auto f = after.begin(); it == after.end() && f != after.end(); ++f)
                if (!before.count(f->first) && !paired.count(f->first) &&
                    untagged(f->second.name) == untagged(size.name))
                    it = f;
            if (it != after.end()) paired.insert(it->first);
            size_t now = it != after.end() ? it->second.bytes : 0;
            const std::string& name = it != after.end() ? it->second.name : size.name;
            printf("font %s: %zu -> %zu bytes\n", name.c_str(), size.bytes, now);
        }
    }
    printf("result=%d%s%s\n", rc, rc ? " " : "", rc ? kvnErrorText() : "");
    if (rc) return 1;
    if (pbSaveDoc(doc, out)) return 1;
    return 0;
}

}  // namespace

PDFBENCH_COMMAND("subset", "subset IN OUT [--all] [--font NAME [--chars LIST]] [--password PW]",
                 runSubset);
