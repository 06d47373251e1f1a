#pragma once
// A pseudo-terminal in raw mode, so that a byte written to one side reaches the
// other at once, without a line end and without an echo.

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace quorvex::testing {

struct Terminal {
    int program = -1;  // the side a program is given (the slave)
    int user = -1;     // the side the terminal's user is (the master)
};

// Throws when the system has no pseudo-terminal to give. The caller closes both.
inline Terminal open_raw_terminal() {
    const int user = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (user < 0 || ::grantpt(user) != 0 || ::unlockpt(user) != 0) throw std::runtime_error("no pseudo-terminal");
    const int program = ::open(::ptsname(user), O_RDWR | O_NOCTTY);
    if (program < 0) throw std::runtime_error("the pseudo-terminal's slave side cannot be opened");
    termios mode{};
    ::tcgetattr(program, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(program, TCSANOW, &mode);
    return {program, user};
}

}  // namespace quorvex::testing
