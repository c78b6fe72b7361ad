// Helpers of the Windows tests: a private temporary directory set as
// %LOCALAPPDATA% (so that the runtime directory of the test and of the
// programs it starts is a fresh one), and child processes started from the
// directory of the test program.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace vorn::windows_test {

// A fresh directory below %TEMP%, private to this user, made the process's
// LOCALAPPDATA for its life; removed with its content afterwards.
class PrivateLocalAppData {
public:
    PrivateLocalAppData();
    ~PrivateLocalAppData();
    PrivateLocalAppData(const PrivateLocalAppData&) = delete;
    PrivateLocalAppData& operator=(const PrivateLocalAppData&) = delete;
    const std::wstring& path() const { return path_; }
    // <path>\Vorn\vorn-sim
    std::wstring SimDirectory() const { return path_ + L"\\Vorn\\vorn-sim"; }

private:
    std::wstring path_;
    std::wstring previous_;
    bool hadPrevious_ = false;
};

// The directory of this test program (where the build puts every program).
std::wstring ProgramDirectory();

// One command-line argument quoted as CommandLineToArgvW reads it back.
std::wstring QuoteArgument(const std::wstring& argument);

// A program started with arguments, its output to a file; ended when the
// object goes.
class ChildProcess {
public:
    ChildProcess(const std::wstring& program, const std::vector<std::wstring>& arguments,
                 const std::wstring& outputFile = L"");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool Started() const { return process_ != nullptr; }
    // The exit code, or -1 when it did not end within ms.
    int Wait(DWORD ms);
    void Kill();

private:
    HANDLE process_ = nullptr;
};

// Waits up to ms for a file to exist.
bool WaitForFile(const std::wstring& path, DWORD ms);

std::string Narrow(const std::wstring& text);

} // namespace vorn::windows_test
