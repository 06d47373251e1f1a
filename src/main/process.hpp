#pragma once
// The process entry: what main() hands its arguments to.

namespace quorvex {

// Builds the runtime, runs the main task, reports its result; returns the exit status.
int run_process(int argc, char** argv);

}  // namespace quorvex
