// Command names and their summary.
#include "zadevodediz/tscommands.h"

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <vector>

// Holds the command names in a fixed order and prints a sorted, numbered summary of them to
// standard error. The summary sorts a copy of the pointers, so positions in the table never
// change. The array's length is TS_COMMAND_COUNT: one name too many stops the build, while one too
// few leaves a null pointer at the end, which the strcmp in the sort cannot take. Change the count
// in the header together with the list.
const char* const tsCommandNames[TS_COMMAND_COUNT] = {
    "Replace Text",
    "Delete Page",
    "Set BBox",
    "Paste PDF",
    "Place Image",
    "ImageToPDF",
    "Draw",
    "Draw Objects",
    "Render",
    "Watermark",
    "Security",
    "Check Password",
    "Dump Security",
    "Insert Page",
    "Crop",
    "Place Text",
    "Convert PDF/A",
    "Exit",
    "Translate Export",
    "Translate Auto",
    "Get MT Languages",
    "Replace Fielded Text",
    "Generate Fielded XML",
    "Add Page Annots",
    "Field BBox",
    "Replace Named Images",
    "Translate Import",
    "Add Fields",
    "Set Para Attribs",
    "Doc Fields",
    "ConsolidateFonts",
    "Document Contains Text",
    "Impose Files",
    "Info",
    "Place Rapid",
    "Add HeaderFooter",
    "Convert To Black",
    "Export Text Align",
    "Set Object BBox",
    "Doc Fonts",
    "Disc Fonts",
    "Has Locked Objects",
    "Impose PDF",
    "Place PDF",
    "Update Annots",
    "Annot",
    "Import Bookmarks",
    "Link Galleys",
    "Downsample Images",
    "Replace Properties",
    "Impose Booklet",
    "SubsetDocFonts",
    "UniGidMaps",
    "Horizontal Flip",
    "Set State",
    "Set Doc Features",
    "Add Annot",
    "Dump Annots",
    "Num Pages",
    "Page BBox",
    "Extract Page",
    "Font Check",
    "Export Bookmarks",
    "Export Text",
    "Lorvi",
    "Compare",
    "Version",
    "AutoSession",
    "Unzip",
    "Join",
    "Optimise",
    "Replace Hyperlinks",
    "Dump Meta",
    "Dump All Meta",
    "Set Meta",
    "Set All Meta",
    "Rotate Pages",
};

int dumpCommands() {
    std::vector<const char*> names(tsCommandNames, tsCommandNames + TS_COMMAND_COUNT);
    // The order goes by byte value, so a space comes before a letter: 'Doc Fonts' stands before
    // 'Document Contains Text'.
    std::sort(names.begin(), names.end(),
              [](const char* a, const char* b) { return strcmp(a, b) < 0; });
    fputs("COMMAND SUMMARY:\n", stderr);
    for (size_t i = 0; i < names.size(); i += 2) {
        char left[128];
        snprintf(left, sizeof left, "\t%2d. '%s'", int(i + 1), names[i]);
        // With 77 names the last round has i = 76, prints number 77 alone and does not touch
        // names[77].
        if (i + 1 < names.size())
            fprintf(stderr, "%-40s%2d. '%s'\n", left, int(i + 2), names[i + 1]);
        else
            fprintf(stderr, "%s\n", left);
    }
    fputs("\n", stderr);
    return 0;
}
