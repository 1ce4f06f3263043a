// Shared test helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "global/core/kvncontext.h"

// Lower-case hexadecimal digits of the bytes.
inline std::string HexBytes(const void* data, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", static_cast<const unsigned char*>(data)[i]);
        s += b;
    }
    return s;
}

// Fixture for tests that need the process context (error slot) set up.
class KvnTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(kvnInit(nullptr), nullptr); }
    void TearDown() override { kvnTerm(); }
};

// KvnTest working inside a fresh directory under /tmp, removed afterwards
// (links inside it are removed, never followed).
class KvnDirTest : public KvnTest {
protected:
    void SetUp() override {
        KvnTest::SetUp();
        char tmpl[] = "/tmp/zvtestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd = cwd;
        ASSERT_EQ(chdir(tmpl), 0);
    }
    void TearDown() override {
        if (!oldCwd.empty()) {
            EXPECT_EQ(chdir(oldCwd.c_str()), 0);
        }
        if (!dir.empty()) std::filesystem::remove_all(dir);
        KvnTest::TearDown();
    }
    std::string at(const std::string& name) const { return dir + "/" + name; }
    std::string dir, oldCwd;
};

// Whole files as byte strings.
inline void writeTextFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
inline std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
