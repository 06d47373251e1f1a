// The doctor as a user runs it: the report on standard output, status 0 whatever it finds.
#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorvex {
namespace {

// Runs the built binary with HOME in a fresh temporary directory and only a fixed PATH, so no user
// configuration is found; NO_COLOR keeps colour codes out of the output.
TEST(DoctorBinary, ReportsOnStandardOutputAndEndsWithStatusZero) {
    testing::TempDir home;
    const std::vector<std::string> env{"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "NO_COLOR=1"};
    // Both option spellings must give the same report, and both exit with status 0 even though the
    // report ends in an error.
    for (const std::string option : {"--doctor", "--check"}) {
        SCOPED_TRACE(option);
        auto nothing = testing::run_program(QUORVEX_BINARY, {option}, env);
        EXPECT_FALSE(nothing.timed_out);
        EXPECT_EQ(nothing.status, 0);
        EXPECT_TRUE(nothing.out.starts_with("quorvex 0.5.0\n\nconfiguration\n  source:  nothing found\n  looked in:\n"))
            << nothing.out;
        EXPECT_NE(nothing.out.find("\n\u2717 no bot tokens configured."), std::string::npos);
        // Standard error stays empty because the whole report, errors included, goes to standard
        // output.
        EXPECT_EQ(nothing.err, "");
    }

    // A named config file that does not exist still exits with status 0, and its read error is the
    // report's last line.
    auto missing = testing::run_program(QUORVEX_BINARY, {"--doctor", "--config", "missing.toml"}, env);
    EXPECT_EQ(missing.status, 0);
    EXPECT_TRUE(missing.out.ends_with("\n\u2717 reading config file missing.toml: No such file or directory (os error 2)\n"))
        << missing.out;
}

}  // namespace
}  // namespace quorvex
