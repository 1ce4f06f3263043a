// Life of the replace-info record.
#include "dpd/text/dpreplace.h"
#include "global/core/kvnmem.h"
#include "tests/testutil.h"

namespace {

class ReplaceInfoTest : public KvnTest {};

TEST_F(ReplaceInfoTest, StartsEmptyWithoutAStyle) {
    DPReplaceInfo* info = dpReplaceInfoCreate();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->fontStyle, -1);
    ASSERT_NE(info->changes, nullptr);
    EXPECT_EQ(kvnBufferGetLength(info->changes), 0u);
    EXPECT_EQ(info->text, nullptr);
    EXPECT_EQ(info->count, 0);
    // The fitting record is owned and goes with the record.
    info->fitting = malloc(64);
    dpReplaceInfoFree(info);
    dpReplaceInfoFree(nullptr);
}

}  // namespace
