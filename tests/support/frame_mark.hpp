#pragma once
// Counts coroutine frames that are gone, however they went: a task holds one in
// its frame, and the count moves when the frame is destroyed, run to its end or not.

#include <atomic>

namespace quorvex::testing {

struct FrameMark {
    std::atomic<int>& gone;
    ~FrameMark() { ++gone; }
};

}  // namespace quorvex::testing
