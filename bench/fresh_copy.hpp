#pragma once
// The binaries a benchmark compares, each run from a copy made for the run. A binary's file
// pages count in its VmRSS, and how many of them a start maps depends on how much of the file
// the page cache holds: a binary just built, or one a running hub has been reading, starts with
// more resident than one nobody has read for a while. Copies written just now are both wholly
// cached, so neither starts ahead; RssAnon, reported beside VmRSS, holds no file pages at all.

#include <filesystem>
#include <string_view>

namespace quorvex::bench {

// `binary` copied to `dir`/`name`, executable by its owner.
inline std::filesystem::path fresh_copy(const std::filesystem::path& binary, const std::filesystem::path& dir,
                                        std::string_view name) {
    namespace fs = std::filesystem;
    const fs::path copy = dir / name;
    fs::copy_file(binary, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all);
    return copy;
}

}  // namespace quorvex::bench
