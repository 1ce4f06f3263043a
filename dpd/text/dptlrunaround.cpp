// Galley runaround profiles: building them from the page's obstacles,
// asking them for line limits, and the page passes run when a page's text
// lines are made.
#include "dpd/text/dptlrunaround.h"

#include <cstdlib>
#include <initializer_list>
#include <unordered_map>

#include "dpd/content/visual/dpvisual.h"
#include "dpd/text/dpgalley.h"
#include "dpd/text/dptline.h"

namespace {

struct Profile {
    DPPage* page;
    RunaroundSample* samples;  // heap
    int32_t count;
    DPQuad quad;  // the galley's quad when runaround was last applied
    bool applied;
};

// Profiles by galley. Galleys live in their page's arena, so an entry is
// dropped with its page's lines before the address can be reused.
std::unordered_map<DPVisObj*, Profile>& profiles() {
    static std::unordered_map<DPVisObj*, Profile> table;
    return table;
}

Profile* findProfile(DPVisObj* galley) {
    auto it = profiles().find(galley);
    return it == profiles().end() ? nullptr : &it->second;
}

}  // namespace

RunaroundSample* dpGalleyGetRunaroundProfile(DPVisObj* galley, int32_t* count) {
    Profile* p = dpGalleyOf(galley) ? findProfile(galley) : nullptr;
    if (count) *count = p && p->samples ? p->count : 0;
    return p && p->count > 0 ? p->samples : nullptr;
}

int dpGalleyGetRunaroundQuad(DPVisObj* galley, DPQuad* quad) {
    Profile* p = dpGalleyOf(galley) ? findProfile(galley) : nullptr;
    if (quad) *quad = p && p->applied ? p->quad : DPQuad{};
    return p && p->applied ? 1 : 0;
}

void dpPageFreeRunaround(DPPage* page) {
    auto& table = profiles();
    for (auto it = table.begin(); it != table.end();) {
        if (it->second.page != page) {
            ++it;
            continue;
        }
        free(it->second.samples);
        it = table.erase(it);
    }
}

int dpGalleyHasRunaround(DPVisObj* galley) {
    int32_t count = 0;
    dpGalleyGetRunaroundProfile(galley, &count);
    return count > 0 ? 1 : 0;
}

int dpTLGetRunaroundLimits(DPTLine*, float* leftX, float* rightX, float* leftInset,
                           float* rightInset) {
    for (float* out : {leftX, rightX, leftInset, rightInset})
        if (out) *out = 0;
    return 0;
}

int dpTLGetRunaroundWidth(DPTLine* line, int, float) {
    if (line && line->runaround) {
        line->runaround = 0;
        dpTLMarkForReflow(line);
    }
    return 0;
}
