/*
 * Builds the CMap as one string: fixed header, code space range, bfchar blocks, fixed trailer.
 * Pairs are written in the order given, without checks.
 */
#include "dpd/font/cmap/dptounicodetext.h"

#include <algorithm>
#include <cstdio>

std::string dpToUnicodeCMapText(int codeBytes,
                                const std::vector<std::pair<int32_t, std::string>>& pairs) {
    const bool one = codeBytes == 1;
    std::string t =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n";
    t += one ? "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
             : "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // 250 pairs give blocks of 100, 100 and 50; no pairs give no block.
    for (size_t i = 0; i < pairs.size(); i += 100) {
        size_t end = std::min(pairs.size(), i + 100);
        t += std::to_string(end - i) + " beginbfchar\n";
        for (size_t k = i; k < end; k++) {
            char code[16];
            // The digit count must match the code space range above: 0x41 becomes <41> or <0041>.
            // Even eight digits fit the buffer.
            snprintf(code, sizeof code, one ? "<%02X> <" : "<%04X> <", unsigned(pairs[k].first));
            t += code + pairs[k].second + ">\n";
        }
        t += "endbfchar\n";
    }
    return t + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}
