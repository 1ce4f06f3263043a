// The engine's Decode look-up, registered at start-up, as the foundation's
// kvnImageReadDecodeArray uses it on real dictionaries.
#include "dpd/content/image/dpimagedecode.h"

#include "global/image/kvnimage.h"
#include "tests/dpd/dptest.h"

namespace {

class ImageDecodeTest : public DpTest {
protected:
    // The engine's look-up with a picture record standing in for the image
    // object's, whose own record the display list does not build yet.
    static KVNDecodeValues* recordOf(DPVisObj* image) {
        return reinterpret_cast<KVNDecodeValues*>(image);
    }

    void SetUp() override {
        DpTest::SetUp();
        previous_ = kvnSetImageEngineHooks(&hooks_);
        ASSERT_EQ(previous_, &dpImageEngineHooks);  // what dpdInit registered
    }
    void TearDown() override {
        kvnSetImageEngineHooks(previous_);
        DpTest::TearDown();
    }
    void read(KVNDecodeValues* info, DPDict* dict) {
        kvnImageReadDecodeArray(reinterpret_cast<DPVisObj*>(info), dict);
    }
    DPDict* withDecode(const std::vector<DPObj>& values) {
        DPDict* d = dpDictCreate(&doc);
        DPArray* a = dpArrayCreate(&doc, 0);
        for (const DPObj& v : values) EXPECT_EQ(dpArrayAppend(a, &v), 0);
        Put(d, "Decode", Arr(a));
        return d;
    }
    KVNImageEngineHooks hooks_{recordOf, dpImageLookupDecode, nullptr, nullptr, nullptr, nullptr,
                               nullptr};
    const KVNImageEngineHooks* previous_ = nullptr;
};

TEST_F(ImageDecodeTest, FortyNumbersKeepThirty) {
    std::vector<DPObj> values;
    for (int i = 0; i < 40; i++) values.push_back(i % 2 ? Real(i + 0.5f) : Int(i));
    KVNDecodeValues info{};
    read(&info, withDecode(values));
    EXPECT_EQ(info.present, 1);
    EXPECT_FLOAT_EQ(info.values[0], 0.0f);
    EXPECT_FLOAT_EQ(info.values[1], 1.5f);
    EXPECT_FLOAT_EQ(info.values[29], 29.5f);
}

TEST_F(ImageDecodeTest, IntegersBecomeFloatsAndOthersKeepTheirSlot) {
    KVNDecodeValues info{};
    info.values[2] = 7;
    read(&info, withDecode({Int(1), Int(0), Name("X")}));
    EXPECT_EQ(info.present, 1);
    EXPECT_FLOAT_EQ(info.values[0], 1.0f);
    EXPECT_FLOAT_EQ(info.values[1], 0.0f);
    EXPECT_FLOAT_EQ(info.values[2], 7.0f);
    // A second call after a successful one changes nothing.
    read(&info, withDecode({Int(5), Int(6)}));
    EXPECT_FLOAT_EQ(info.values[0], 1.0f);
}

TEST_F(ImageDecodeTest, NoDecodeLeavesFlagClearAndSlotClean) {
    KVNDecodeValues info{};
    DPDict* plain = dpDictCreate(&doc);
    Put(plain, "Width", Int(4));
    read(&info, plain);
    EXPECT_EQ(info.present, 0);
    EXPECT_EQ(kvnErrorCode(), 0);
    DPDict* nulled = dpDictCreate(&doc);
    DPObj null{};
    null.type = DP_NULL;
    Put(nulled, "Decode", null);
    read(&info, nulled);
    EXPECT_EQ(info.present, 0);
    EXPECT_EQ(kvnErrorCode(), 0);
}

}  // namespace
