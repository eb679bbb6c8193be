#pragma once
// Everything the program trashes goes to $XDG_DATA_HOME/Trash, and GLib reads that variable once
// per process. Including this header points it at a temp folder before any test runs, so no test
// can reach the user's own trash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace dupliscope::testing {

class TrashHome : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "dupliscope-trash-home-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static inline std::filesystem::path dir;
};

[[maybe_unused]] inline auto* const trash_home = ::testing::AddGlobalTestEnvironment(new TrashHome);

}  // namespace dupliscope::testing
