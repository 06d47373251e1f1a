#pragma once
// A clean configuration environment whose temporary directory is a fresh one, and a
// stand-in program that reports how it was started instead of running a hub.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "autostart/spawn_hub.hpp"
#include "platform/process.hpp"
#include "support/config_fixture.hpp"

namespace quorvex::testing {

class AutostartFixture : public ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        std::filesystem::create_directory(root() / "tmp");
        env_.emplace(
            std::vector<ScopedEnv::Setting>{{"TMPDIR", (root() / "tmp").string()}, {"STAND_IN", std::nullopt}});
    }
    void TearDown() override {
        wait_for_started_hubs();
        env_.reset();
        ConfigFixture::TearDown();
    }

    // Writes its arguments, standard input, session and signal state and its open
    // descriptors to standard output ("fd:N:target"; the one the listing itself used
    // shows as closed), then ends.
    std::filesystem::path stand_in() {
        const auto path = write(root() / "stand-in.sh", R"sh(#!/bin/sh
for a in "$0" "$@"; do printf 'arg:%s\n' "$a"; done
printf 'stdin:%s\n' "$(readlink /proc/$$/fd/0)"
set -- $(cat /proc/$$/stat)
printf 'session-leader:%s\n' "$([ "$6" = "$1" ] && echo yes || echo no)"
# Read by the shell itself: while it waits for a child of its own, its mask is not its own.
while IFS= read -r line; do case "$line" in SigBlk:*|SigIgn:*) printf '%s\n' "$line" ;; esac; done < /proc/$$/status
for f in /proc/$$/fd/*; do
    printf 'fd:%s:' "${f##*/}"
    readlink "$f" || echo closed
done
printf 'end\n'
)sh");
        ::chmod(path.c_str(), 0755);
        ::setenv("STAND_IN", path.c_str(), 1);
        return path;
    }

    // Collects every started process, failing after a bound.
    void wait_for_started_hubs() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (started_.reap() != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "a started process did not end";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::optional<ScopedEnv> env_;
    // What the tests start is remembered here, to be collected.
    autostart::StartedHubs started_;

    // The descriptors above 2 in a stand-in's report, other than the script it runs.
    static std::vector<std::string> leaked_descriptors(const std::string& report, const std::string& script) {
        std::vector<std::string> leaked;
        std::size_t pos = 0;
        while ((pos = report.find("\nfd:", pos)) != std::string::npos) {
            const auto end = report.find('\n', pos + 1);
            const std::string line = report.substr(pos + 4, end - pos - 4);
            pos = end;
            const auto colon = line.find(':');
            const int fd = std::stoi(line.substr(0, colon));
            const std::string target = line.substr(colon + 1);
            if (fd > 2 && target != script && target != "closed") leaked.push_back(line);
        }
        return leaked;
    }

    static mode_t mode_of(const std::filesystem::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }
};

}  // namespace quorvex::testing
