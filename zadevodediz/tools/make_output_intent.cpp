// make_output_intent PATH: writes the sRGB ICC profile that PDF/A files
// embed as their output intent's destination profile. The build runs it so
// that "outputintent.txt" (a profile, whatever its name says) lies in the
// built-in fonts directory; Little CMS makes the profile, so none is kept
// in the repository.
#include <lcms2.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_output_intent PATH\n");
        return 2;
    }
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    // PDF/A-1 (PDF 1.4) reads ICC profiles of version 2 only.
    if (profile) cmsSetProfileVersion(profile, 2.1);
    if (!profile) {
        fprintf(stderr, "make_output_intent: no sRGB profile\n");
        return 1;
    }
    // The description readers show; the output intent's Info says the same.
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    if (description && cmsMLUsetASCII(description, "en", "US", "sRGB IEC61966-2.1"))
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    const bool saved = cmsSaveProfileToFile(profile, argv[1]);
    cmsCloseProfile(profile);
    if (!saved) {
        fprintf(stderr, "make_output_intent: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
