// What stories gather besides their galleys: scheme galleys, pictures,
// bylines, and the confidence of the analysis.
#pragma once

#include <cstdint>

struct DItem;
struct KVNPage;

int storiesAddSchemeGalleys(KVNPage* page);
int storiesAddPictures(KVNPage* page);
int storiesFindBylines(KVNPage* page);
int storiesHouseStrayPictures(KVNPage* page);
// Each: 0 or the error code.
int pageCheckAnalysisConfidence(KVNPage* page);
