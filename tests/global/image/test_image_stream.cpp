// The image-stream factory and the Decode-array reader over hooks standing
// in for the engine.
#include <cstring>
#include <string>

#include "global/image/kvnimage.h"
#include "tests/testutil.h"

namespace {

using ImageStreamTest = KvnDirTest;

TEST_F(ImageStreamTest, FactoryCodes) {
    struct Case {
        int32_t code;
        int error;  // 0: a stream of format `code & 0x35`
        const char* message;
    } cases[] = {
        {0, KVN_ERR_UNEXPECTED_FORMAT, "Unknown output format"},
        {5, KVN_ERR_UNEXPECTED_FORMAT, "Unknown output format"},
        {48, KVN_ERR_UNEXPECTED_FORMAT, "Unknown output format"},
        {16, 0, nullptr},
        {32, 0, nullptr},
        {16 | 0x40, 0, nullptr},  // bits outside the mask are ignored
        {1, 0, nullptr},
        {4, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        kvnErrorClear();  // each case starts clean
        KVNImageStream* s = kvnImageStreamCreate(c.code, at("x").c_str());
        if (c.error) {
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(kvnErrorCode(), c.error);
            if (c.message) {
                EXPECT_STREQ(kvnErrorText(), c.message);
            }
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->format, c.code & 0x35);
        EXPECT_EQ(std::string(s->path), at("x"));
        EXPECT_NE(s->open, nullptr);
        EXPECT_NE(s->writeRow, nullptr);
        EXPECT_NE(s->finish, nullptr);
        kvnImageStreamSetQuality(s, 40);
        kvnImageStreamSetInvertBilevel(s);
        EXPECT_EQ(s->quality, 40);
        EXPECT_EQ(s->invertBilevel, 1);
        s->finish(s);
        kvnImageStreamFree(s);  // never opened: nothing written
        EXPECT_FALSE(std::filesystem::exists(at("x")));
    }
    kvnImageStreamFree(nullptr);
}

// A path that does not fit is refused rather than cut to another name.
TEST_F(ImageStreamTest, LongPathRefused) {
    std::string longPath = "/tmp/" + std::string(600, 'a');
    EXPECT_EQ(kvnImageStreamCreate(KVN_IMAGE_PNG, longPath.c_str()), nullptr);
    EXPECT_EQ(kvnErrorCode(), KVN_ERR_NAME_TOO_LONG);
    EXPECT_STREQ(kvnErrorText(), "File name too long");
    KVNImageStream* fits = kvnImageStreamCreate(KVN_IMAGE_BMP, std::string(511, 'b').c_str());
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(strlen(fits->path), 511u);
    kvnImageStreamFree(fits);
}

// ---------------------------------------------------------------------------
// Decode arrays through stand-in hooks: the picture record is the object
// itself, the dictionary a list of elements.

struct FakeDict {
    int32_t count;  // -1: no Decode
    KVNDecodeElement elements[40];
};

KVNDecodeValues* fakeDecodeOf(DPVisObj* image) { return reinterpret_cast<KVNDecodeValues*>(image); }

int32_t fakeLookup(DPDict* dict, KVNDecodeElement* elements, int32_t room) {
    auto* d = reinterpret_cast<FakeDict*>(dict);
    for (int32_t i = 0; i < d->count && i < room; i++) elements[i] = d->elements[i];
    return d->count;
}

class DecodeArrayTest : public KvnTest {
protected:
    void SetUp() override {
        KvnTest::SetUp();
        previous_ = kvnSetImageEngineHooks(&hooks_);
    }
    void TearDown() override {
        kvnSetImageEngineHooks(previous_);
        KvnTest::TearDown();
    }
    void read(KVNDecodeValues* info, FakeDict* dict) {
        kvnImageReadDecodeArray(reinterpret_cast<DPVisObj*>(info), reinterpret_cast<DPDict*>(dict));
    }
    KVNImageEngineHooks hooks_{fakeDecodeOf, fakeLookup, nullptr, nullptr,
                               nullptr,      nullptr,    nullptr};
    const KVNImageEngineHooks* previous_ = nullptr;
};

TEST_F(DecodeArrayTest, FillsThePictureRecordOnce) {
    FakeDict forty{40, {}};
    for (int i = 0; i < 40; i++) forty.elements[i] = {1, float(i)};
    forty.elements[2] = {0, 99};  // not a number: its slot stays
    KVNDecodeValues info{};
    info.values[2] = -5;
    read(&info, &forty);
    EXPECT_EQ(info.present, 1);
    EXPECT_FLOAT_EQ(info.values[29], 29);
    EXPECT_FLOAT_EQ(info.values[2], -5);

    // Already present: nothing changes.
    FakeDict other{2, {{1, 7}, {1, 8}}};
    read(&info, &other);
    EXPECT_FLOAT_EQ(info.values[0], 0);

    KVNDecodeValues none{};
    FakeDict missing{-1, {}};
    read(&none, &missing);
    EXPECT_EQ(none.present, 0);
    EXPECT_EQ(kvnErrorCode(), 0);
}

}  // namespace
