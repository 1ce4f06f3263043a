// Shared test helpers.
#pragma once

#include <gtest/gtest.h>

#include "global/kvncontext.h"

// Fixture for tests that need the process context (error slot) set up.
class KvnTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(kvnInit(nullptr), nullptr); }
    void TearDown() override { kvnTerm(); }
};
