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
#include <system_error>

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

// Copies a file over another. A signal of the fuzzer's own (its time-out
// alarm) may interrupt the copy: it is made again.
inline void FuzzCopyFile(const std::string& from, const std::string& to) {
    for (int attempt = 0;; ++attempt) {
        std::error_code error;
        if (std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error)) return;
        if (error != std::errc::interrupted || attempt == 100) {
            std::fprintf(stderr, "cannot copy %s: %s\n", from.c_str(), error.message().c_str());
            std::abort();
        }
    }
}

} // namespace vorn::fuzz
