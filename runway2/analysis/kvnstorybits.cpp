// What stories gather besides their galleys: scheme galleys, pictures,
// bylines, and the confidence of the analysis.
#include "runway2/analysis/kvnstorybits.h"

#include "global/core/kvnerror.h"

int storiesAddSchemeGalleys(KVNPage*) { return KVN_PENDING("storiesAddSchemeGalleys"); }

int storiesAddPictures(KVNPage*) { return KVN_PENDING("storiesAddPictures"); }

int storiesFindBylines(KVNPage*) { return KVN_PENDING("storiesFindBylines"); }

int storiesHouseStrayPictures(KVNPage*) { return KVN_PENDING("storiesHouseStrayPictures"); }

int pageCheckAnalysisConfidence(KVNPage*) { return KVN_PENDING("pageCheckAnalysisConfidence"); }

int galleyHasBylineWord(Galley*) {
    KVN_PENDING("galleyHasBylineWord");
    return 0;
}
