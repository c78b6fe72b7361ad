// A private temporary directory removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorn::testing {

class TempDir {
public:
    TempDir() {
        // mkdtemp rewrites the X's in place, so the pattern is a writable array; path_ copies the
        // result before the array goes away.
        char pattern[] = "/tmp/vorn-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Not copyable, since two owners of one path would each delete the directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace vorn::testing
