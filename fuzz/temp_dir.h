// A private directory for a fuzz target's files (state files, a socket),
// made once per process on a memory file system where there is one (the
// simulator saves with fsync after every change) and removed at exit.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorn::fuzz {

// Never destroyed, so that the removal at exit still has the name.
inline const std::string& FuzzTempDir() {
    static const std::string* const directory = [] {
        std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/vorn-fuzz-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        auto* made = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(FuzzTempDir(), ignored);
        });
        return made;
    }();
    return *directory;
}

} // namespace vorn::fuzz
