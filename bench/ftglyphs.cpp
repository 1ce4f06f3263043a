// The FreeType peer of "pdfbench glyphpaths --font": loads every glyph of
// font files unscaled and unhinted and prints, in the same form,
//   file PATH glyphs=N
//   NAME adv=A bbox=X0 Y0 X1 Y1
// (the control box of the outline) or "NAME adv=A none" for a glyph without
// contours. CID-keyed fonts name glyphs by CID. With --gid glyphs are
// named gid=G and advances and boxes are scaled to 1000 units per em (the
// TrueType form of "pdfbench glyphpaths --font"). With --quiet only the
// loads and boxes are made (the speed comparison), and a summary line is
// printed.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_CID_H

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    bool quiet = false, gid = false;
    int first = 1;
    for (; first < argc; first++) {
        if (strcmp(argv[first], "--quiet") == 0)
            quiet = true;
        else if (strcmp(argv[first], "--gid") == 0)
            gid = true;
        else
            break;
    }
    if (first >= argc) {
        fprintf(stderr, "usage: ftglyphs [--quiet] [--gid] FONT...\n");
        return 2;
    }
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) return 1;
    long glyphs = 0, boxes = 0;
    int status = 0;
    for (int f = first; f < argc; f++) {
        FT_Face face;
        if (FT_New_Face(lib, argv[f], 0, &face)) {
            printf("file %s error\n", argv[f]);
            status = 1;
            continue;
        }
        FT_Bool cidKeyed = 0;
        FT_Get_CID_Is_Internally_CID_Keyed(face, &cidKeyed);
        if (!quiet) printf("file %s glyphs=%ld\n", argv[f], long(face->num_glyphs));
        for (FT_Long g = 0; g < face->num_glyphs; g++) {
            glyphs++;
            if (FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING)) {
                if (!quiet) printf("#%ld load-error\n", long(g));
                continue;
            }
            FT_GlyphSlot slot = face->glyph;
            FT_BBox box{};
            bool drawn = slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0;
            if (drawn) {
                FT_Outline_Get_CBox(&slot->outline, &box);
                boxes++;
            }
            if (quiet) continue;
            if (gid) {
                double k = 1000.0 / (face->units_per_EM ? face->units_per_EM : 1000);
                printf("gid=%ld adv=%g", long(g), double(slot->metrics.horiAdvance) * k);
                if (drawn)
                    printf(" bbox=%g %g %g %g\n", double(box.xMin) * k, double(box.yMin) * k,
                           double(box.xMax) * k, double(box.yMax) * k);
                else
                    printf(" none\n");
                continue;
            }
            char name[128] = "";
            if (cidKeyed) {
                FT_UInt cid = 0;
                FT_Get_CID_From_Glyph_Index(face, FT_UInt(g), &cid);
                snprintf(name, sizeof name, "%u", cid);
            } else if (FT_Get_Glyph_Name(face, FT_UInt(g), name, sizeof name) || !name[0]) {
                snprintf(name, sizeof name, "#%ld", long(g));
            }
            printf("%s adv=%ld", name, long(slot->metrics.horiAdvance));
            if (drawn)
                printf(" bbox=%ld %ld %ld %ld\n", long(box.xMin), long(box.yMin), long(box.xMax),
                       long(box.yMax));
            else
                printf(" none\n");
        }
        FT_Done_Face(face);
    }
    if (quiet) printf("glyphs=%ld outlines=%ld\n", glyphs, boxes);
    FT_Done_FreeType(lib);
    return status;
}
