/*
 * Fixture helpers that turn relative names into paths under one root, write files there and read
 * them back.
 */
#pragma once
// A fresh temporary directory per test, removed afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

class TempDirTest : public ::testing::Test {
protected:
    std::string Path(const std::string& relative) const { return (root_ / relative).string(); }
    void Put(const std::string& relative, const std::string& bytes = "x") const {
        // Missing parent folders are created first, since opening a stream does not create them.
        std::filesystem::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << bytes;
    }
    static std::string Contents(const std::string& path) { return test_support::ReadFile(path); }

    test_support::TempDir temp_{"vexa-kit"};
    // Initialised from temp_, so it must stay declared after it.
    std::filesystem::path root_ = temp_.Path();
};
