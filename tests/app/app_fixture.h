/*
 * Gives each test its own directory tree and environment, built in SetUp and dismantled in
 * TearDown. Path() joins onto root_, which is empty until SetUp has run, so a derived SetUp must
 * call this one before using it. Contents and Put then read and write files there.
 */
#pragma once
// A temporary directory per test with the configuration and data directories
// pointed into it; the environment is restored afterwards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

using test_support::ScopedEnv;

class AppDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.emplace("vexa-app");
        root_ = dir_->Path();
        env_.emplace_back("XDG_CONFIG_HOME", Path("config"));
        env_.emplace_back("VEXA_HOME", Path("home"));
        std::filesystem::create_directories(Path("home"));
    }
    void TearDown() override {
        // Goes before the directory, so no variable still points at a removed path.
        env_.clear();
        dir_.reset();
    }
    std::string Path(const std::string& relative) const { return (root_ / relative).string(); }
    static std::string Contents(const std::string& path) { return test_support::ReadFile(path); }
    static void Put(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        test_support::WriteFile(path, bytes);
    }

    std::optional<test_support::TempDir> dir_;
    std::filesystem::path root_;
    // A deque grows without moving its elements, so ScopedEnv need not be movable.
    std::deque<ScopedEnv> env_;
};
