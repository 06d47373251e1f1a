#pragma once
// The process services the hub start needs (this build has the POSIX ones).

#include <filesystem>
#include <string>
#include <vector>

#include "errors/result.hpp"
#include "platform/files.hpp"

namespace quorvex::platform {

using ProcessId = int;

// The path of the running executable. The error is the system's.
Result<std::filesystem::path> current_executable();

// Starts `argv[0]` with these arguments (no shell) as a process of its own that
// outlives this one: a new session without a controlling terminal, no signal
// blocked, every signal at its default action, standard input the null device,
// standard output and error `output`, no other descriptor of this process, this
// process's environment and working directory. Nothing waits for it; see reap().
// The error is the system's.
Result<ProcessId> spawn_detached(const std::vector<std::string>& argv, const FileHandle& output);

// Collects `pid` if it has ended, without waiting. True once it is gone (collected
// now or before, or not a child of this process); false while it runs.
bool reap(ProcessId pid);

// Opens the null device on each of descriptors 0, 1 and 2 that is not open, so that
// a stream the process was started without reads as empty and takes what is written,
// and no file opened later takes its number. Call first, before anything opens a file.
void open_missing_standard_streams();

}  // namespace quorvex::platform
