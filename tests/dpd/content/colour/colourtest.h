// Colour records for the colour and paint tests: building one from its
// components and checking one against the components expected.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dpd/content/colour/dpcolour.h"

inline DPColour make(uint8_t space, std::vector<float> comps) {
    DPColour c{};
    c.space = space;
    c.count = uint8_t(comps.size());
    for (size_t i = 0; i < comps.size(); i++) c.comps[i] = comps[i];
    return c;
}

inline void expectComps(const DPColour& c, uint8_t space, const std::vector<float>& want,
                        const std::string& what) {
    EXPECT_EQ(c.space, space) << what;
    ASSERT_EQ(c.count, want.size()) << what;
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_NEAR(c.comps[i], want[i], 1e-4) << what << " component " << i;
}
