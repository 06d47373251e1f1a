/*
 * Gives each test a fresh temporary working directory and an environment with every configuration
 * variable unset, and undoes both afterwards. Members are built in declaration order, so the
 * directory exists and the variables are cleared before SetUp runs. SetUp then moves into the
 * directory and TearDown moves back, so relative paths in write() and read() resolve inside it.
 */
#pragma once
// A clean configuration environment: every variable the configuration reads unset,
// and the working directory a fresh temporary one (the relative candidates live there).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::testing {

class ConfigFixture : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    // TearDown runs before the members are destroyed, so the process has left the temporary
    // directory before dir_ goes and env_ restores the variables.
    void TearDown() override { std::filesystem::current_path(old_cwd_); }

    // Overwrites any value; only names in clean_config_environment() are put back by env_ after
    // the test.
    static void set(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

    std::filesystem::path write(const std::filesystem::path& path, std::string_view text) {
        // A bare file name has no parent path, so nothing is created for it.
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
        std::ofstream{path, std::ios::binary} << text;
        return path;
    }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream in{path, std::ios::binary};
        // Reads the whole file in binary mode; a missing file yields an empty string because the
        // stream fails at once.
        return {std::istreambuf_iterator<char>(in), {}};
    }

    const std::filesystem::path& root() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv env_{ScopedEnv::clean_config_environment()};
    std::filesystem::path old_cwd_;
};

}  // namespace quorvex::testing
