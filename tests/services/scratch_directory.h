// A fresh temporary directory as the current directory of one test, with the
// channels closed and the directory cache forgotten on both sides of it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "scratch.h"
#include "services/channels.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/host.h"

namespace kelvane {

class ScratchDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = std::filesystem::current_path();
        root_ = scratch::make_directory("unit");
        ASSERT_FALSE(root_.empty());
        std::filesystem::current_path(root_);
        reset_directory_cache();
    }

    void TearDown() override {
        ::unsetenv("KELVANE_FAULT");
        host_reset_faults();
        try {
            close_all_files();
        } catch (const Failure&) {
        }
        reset_directory_cache();
        std::filesystem::current_path(saved_);
        std::filesystem::remove_all(root_);
    }

    // Writes a file below the scratch directory, making its directories.
    static void put(const std::filesystem::path& path, std::string_view bytes) {
        scratch::put(path, bytes);
    }

    static std::string contents(const std::filesystem::path& path) {
        return scratch::contents(path);
    }

    // The host names in a directory of the scratch directory.
    std::set<std::string> host_names(const std::filesystem::path& directory = ".") const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root_ / directory)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Makes host calls fail as `rules` says (see host.h) until the test ends.
    static void inject_faults(const char* rules) {
        ::setenv("KELVANE_FAULT", rules, 1);
        host_reset_faults();
    }

    std::filesystem::path root_;
    std::filesystem::path saved_;
};

// The error number a statement raises, or 0 when it raises none.
template <typename Body>
int error_of(Body body) {
    try {
        body();
    } catch (const Failure& failure) {
        return failure.number;
    }
    return 0;
}

}  // namespace kelvane
