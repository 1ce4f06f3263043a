// The JPEG 2000 decoder's report, written into the image information:
// geometry, and the colour description when the decoded data do not have
// the colour space's component count.
#include "dpd/content/dppicinfo.h"

#include "dpd/content/dpcolour.h"
#include "dpd/filter/dpfeed.h"
#include "dpd/filter/dpjp2feed.h"

int dpFeedGetJPXImage(DPFeed* feed, DPPicInfo* info) {
    if (!feed || feed->kind != DP_FEED_JPX) return 0;
    DPJPXGeometry g{};
    if (int rc = dpJP2FeedGetImage(feed, &g)) return rc;
    if (!info) return 0;
    if (DPImageColour* c = info->colour; c && g.components != c->count) {
        if (c->alternate && c->alternate->count == g.components) {
            *c = *c->alternate;
        } else if (g.components == 3) {
            c->space = DP_CS_DEVICE_RGB;
            c->count = 3;
        }
        c->bitsPerComponent = g.bitsPerComponent;
        c->channels = g.components;
    }
    info->width = g.width;
    info->height = g.height;
    info->decodedWidth = g.fullWidth;
    info->decodedHeight = g.fullHeight;
    return 0;
}
