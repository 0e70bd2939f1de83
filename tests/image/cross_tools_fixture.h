#pragma once
// A test that builds small Windows images with the MinGW-w64 tools in a
// scratch directory of its own. It skips where the tools are missing and
// keeps the directory, logs included, when it fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "cross_tools.h"

namespace image {

class CrossToolsTest : public testing::Test {
protected:
    void SetUp() override {
        tools_ = findCrossTools();
        if (!tools_) GTEST_SKIP() << "MinGW-w64 gcc-posix or windres not installed";
        scratch_ = makeScratchDirectory("cross-tools-test");
    }

    void TearDown() override {
        if (scratch_.empty()) return;
        if (HasFailure()) std::cerr << "kept " << scratch_.string() << " for inspection\n";
        else std::filesystem::remove_all(scratch_);
    }

    const CrossTools& tools() const { return *tools_; }
    const std::filesystem::path& scratch() const { return scratch_; }

private:
    std::optional<CrossTools> tools_;
    std::filesystem::path scratch_;
};

}  // namespace image
