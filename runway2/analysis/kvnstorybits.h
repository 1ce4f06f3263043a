// What stories gather besides their galleys: scheme galleys, pictures,
// bylines, and the confidence of the analysis.
#pragma once

#include <cstdint>

struct DItem;
struct Galley;
struct KVNPage;

int storiesAddSchemeGalleys(KVNPage* page);
int storiesAddPictures(KVNPage* page);
int storiesFindBylines(KVNPage* page);
int storiesHouseStrayPictures(KVNPage* page);
// Each: 0 or the error code.
int pageCheckAnalysisConfidence(KVNPage* page);
// 1 when the text of the galley or its chain holds "by" or "from" not
// followed by a letter; 0 for null.
int galleyHasBylineWord(Galley* galley);
