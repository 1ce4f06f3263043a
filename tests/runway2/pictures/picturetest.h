// Shared fixture of the picture tests: a runway document over a file made
// by the test, its first page held, and the page's first image object.
#pragma once

#include <cstdlib>
#include <string>

#include "dpd/content/image/dpimage.h"
#include "dpd/page/dppageparse.h"
#include "runway2/document/kvndoc.h"
#include "runway2/document/kvnpage.h"
#include "tests/runway2/runwaytest.h"

class RunwayImageTest : public RunwayTest {
protected:
    KVNDoc* doc = nullptr;
    KVNPage* page = nullptr;

    void TearDown() override {
        kvnPageRelease(page);
        kvnDocFree(doc);
        RunwayTest::TearDown();
    }

    // Opens the file and answers the first image object of its page.
    DPVisObj* Load(const std::string& bytes) {
        kvnPageRelease(page);
        kvnDocFree(doc);
        page = nullptr;
        writeTextFile(at("in.pdf"), bytes);
        doc = kvnDocCreate(runway, at("in.pdf").c_str(), 0);
        if (!doc) return nullptr;
        page = kvnDocGetPage(doc, 0);
        if (!page) return nullptr;
        int status = 0;
        dpPageGetFirstVisual(page->enginePage, &status);
        return FirstImage();
    }

    // The page's first image object now; none without one.
    DPVisObj* FirstImage() {
        int32_t count = 0;
        DPVisObj** images = dpPageGetImageArray(page->enginePage, &count, 1);
        DPVisObj* first = count ? images[0] : nullptr;
        free(images);
        return first;
    }
};
