#pragma once
// A temporary directory per test with the configuration and data directories
// pointed into it; the environment is restored afterwards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/scoped_env.h"

using test_support::ScopedEnv;

class AppDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vexa-app-XXXXXX";
        root_ = mkdtemp(pattern);
        env_.emplace_back("XDG_CONFIG_HOME", Path("config"));
        env_.emplace_back("VEXA_HOME", Path("home"));
        std::filesystem::create_directories(Path("home"));
    }
    void TearDown() override {
        env_.clear();
        std::error_code ignored;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root_, ignored);
    }
    std::string Path(const std::string& relative) const { return (root_ / relative).string(); }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void Put(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::filesystem::path root_;
    std::deque<ScopedEnv> env_;
};
