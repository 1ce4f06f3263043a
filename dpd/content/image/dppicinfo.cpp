// The JPEG 2000 decoder's report, written into the image information:
// geometry, the depth and channel count of the delivered samples, and the
// colour space when the decoded data do not have its component count.
#include "dpd/content/image/dppicinfo.h"

#include "dpd/content/colour/dpcolour.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpjp2feed.h"

int dpFeedGetJPXImage(DPFeed* feed, DPPicInfo* info) {
    if (!feed || feed->kind != DP_FEED_JPX) return 0;
    DPJPXGeometry g{};
    if (int rc = dpJP2FeedGetImage(feed, &g)) return rc;
    if (!info) return 0;
    if (DPImageColour* c = info->colour) {
        if (g.components != c->count) {
            if (c->alternate && c->alternate->count == g.components) {
                *c = *c->alternate;
            } else if (g.components == 3) {
                c->space = DP_CS_DEVICE_RGB;
                c->count = 3;
            }
        }
        // The samples as the feed delivers them, whatever the dictionary
        // declared (JPEG 2000 images need not declare their depth).
        c->bitsPerComponent = g.bitsPerComponent;
        c->channels = g.components;
    }
    info->width = g.width;
    info->height = g.height;
    info->decodedWidth = g.fullWidth;
    info->decodedHeight = g.fullHeight;
    return 0;
}
