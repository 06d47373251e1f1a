// Small files read whole: the limit holds whatever size the file reports. The lock's
// file is made when missing, private, and refused when it is not a regular file; its
// wait is bounded.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::platform {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// A file that reports no size (as those under /proc do) is still cut off at the limit.
TEST(ReadRegularFile, TheLimitHoldsWhileReadingNotOnlyByTheReportedSize) {
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/cmdline", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    auto whole = read_regular_file("/proc/self/cmdline", 1 << 20);
    ASSERT_TRUE(whole) << whole.error().text();
    ASSERT_GT(whole->size(), 4u);

    auto cut = read_regular_file("/proc/self/cmdline", 4);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, ReadFailure::Kind::too_large);
    EXPECT_EQ(cut.error().text(), "it is larger than 4 bytes");
}

TEST(ReadRegularFile, FailuresSayWhetherTheFileIsMissing) {
    TempDir dir;
    auto missing = read_regular_file(dir / "none", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ReadFailure::Kind::missing);
    EXPECT_EQ(missing.error().error().text(), "No such file or directory (os error 2)");

    std::ofstream(dir / "file") << "x";
    auto below_a_file = read_regular_file(dir / "file" / "below", 10);
    ASSERT_FALSE(below_a_file);
    EXPECT_EQ(below_a_file.error().kind, ReadFailure::Kind::missing);
}

TEST(OpenLocked, CreatesAMissingFilePrivateAndRefusesWhatIsNotARegularFile) {
    TempDir dir;
    auto made = open_locked(dir / "agents.toml", 100ms);
    ASSERT_TRUE(made) << made.error().text();
    struct stat st {};
    ASSERT_EQ(::stat((dir / "agents.toml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    testing::ReleasingFifo fifo(dir / "fifo");
    auto refused = open_locked(fifo.path(), 100ms);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "it is not a regular file");
}

// A second holder waits while the first holds the lock, takes it once it is let go,
// and gives up after its patience when it never is.
TEST(OpenLocked, WaitsForTheHolderButNotForEver) {
    TempDir dir;
    const auto path = dir / "agents.toml";
    auto first = open_locked(path, 100ms);
    ASSERT_TRUE(first);

    const auto asked = std::chrono::steady_clock::now();
    auto refused = open_locked(path, 100ms);
    ASSERT_FALSE(refused);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 100ms);
    EXPECT_EQ(refused.error().text(), "another process holds a lock on it");

    std::jthread release([&] {
        std::this_thread::sleep_for(50ms);
        first = FileHandle{};
    });
    auto second = open_locked(path, 5s);
    EXPECT_TRUE(second);
}

}  // namespace
}  // namespace quorvex::platform
