// The process services: the standard streams a process may be started without.
#include "platform/process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvex::platform {
namespace {

// Each case runs in a child: it closes the descriptors of `closed`, opens what is
// missing, and answers whether each of 0, 1 and 2 is then what it should be.
TEST(ProcessTest, MissingStandardStreamsBecomeTheNullDeviceAndOpenOnesStay) {
    struct stat null_device {};
    ASSERT_EQ(::stat("/dev/null", &null_device), 0);
    struct Case {
        std::string name;
        std::vector<int> closed;
    } cases[] = {
        {"standard input closed", {0}},
        {"standard output and error closed", {1, 2}},
        {"all three closed", {0, 1, 2}},
        {"only standard error closed", {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The open ones are the pipe's read end, so that a stream left alone can be told apart.
            for (int fd = 0; fd <= 2; ++fd) ::dup2(p[0], fd);
            for (int fd : c.closed) ::close(fd);
            ::close(p[0]);
            ::close(p[1]);
            open_missing_standard_streams();
            int wrong = 0;
            for (int fd = 0; fd <= 2; ++fd) {
                const bool was_closed = std::find(c.closed.begin(), c.closed.end(), fd) != c.closed.end();
                struct stat status {};
                const int mode = ::fcntl(fd, F_GETFL);
                if (::fstat(fd, &status) != 0 || mode < 0) {
                    wrong |= 1 << fd;
                    continue;
                }
                const bool null = S_ISCHR(status.st_mode) && status.st_rdev == null_device.st_rdev;
                const int wanted_access = fd == 0 ? O_RDONLY : O_WRONLY;
                if (was_closed != null || (was_closed && (mode & O_ACCMODE) != wanted_access)) wrong |= 1 << fd;
            }
            ::_exit(wrong);
        }
        ::close(p[0]);
        ::close(p[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a bit for each descriptor that is wrong";
    }
}

}  // namespace
}  // namespace quorvex::platform
