/*
 * Gives the Windows tests a throwaway LOCALAPPDATA and programs to run in it. The directory object
 * changes the variable for the whole process, and a child started afterwards inherits that
 * environment, so the directory has to be made before the child. At the end the child should go
 * first, since its destructor ends a process that may still hold files open below the directory.
 * Win32 failures show as an empty path, Started() being false, or a result of -1 or false.
 */
#include "windows_test_support.h"

#include <cstdint>
#include <filesystem>

#include "platform/win_security.h"

namespace vorn::windows_test {

PrivateLocalAppData::PrivateLocalAppData() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring base(temp, n);
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    // A name already taken is followed by one with a higher number; after 100 failed tries path_
    // stays empty.
    for (unsigned attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const std::wstring candidate =
            base + L"\\vorn-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount() + attempt);
        if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES &&
            windows_platform::MakePrivateDirectory(candidate)) {
            path_ = candidate;
        }
    }
    wchar_t previous[32768];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", previous, 32768);
    hadPrevious_ = length > 0 && length < 32768;
    if (hadPrevious_) previous_.assign(previous, length);
    SetEnvironmentVariableW(L"LOCALAPPDATA", path_.c_str());
}

PrivateLocalAppData::~PrivateLocalAppData() {
    SetEnvironmentVariableW(L"LOCALAPPDATA", hadPrevious_ ? previous_.c_str() : nullptr);
    // The error_code overload keeps a file that cannot be removed from throwing out of the
    // destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::wstring ProgramDirectory() {
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    std::wstring text(path, n);
    return text.substr(0, text.find_last_of(L"\\/"));
}

// One command-line argument as CommandLineToArgvW reads it back.
std::wstring QuoteArgument(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(2 * backslashes, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

ChildProcess::ChildProcess(const std::wstring& program, const std::vector<std::wstring>& arguments,
                           const std::wstring& outputFile) {
    std::wstring commandLine = QuoteArgument(program);
    for (const std::wstring& argument : arguments) commandLine += L" " + QuoteArgument(argument);
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!outputFile.empty()) {
        output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // Only the output file is inherited: never the test's own standard
    // handles (ctest reads them until every holder has closed them).
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    SIZE_T size = 0;
    // This first call is expected to fail; it reports the buffer size the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<std::uint8_t> attributes(size);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    const bool listed = InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) != 0;
    // The list keeps a pointer to output, not a copy, so the variable must live until the list is
    // deleted.
    const bool inherit = listed && output != INVALID_HANDLE_VALUE &&
                         UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                   &output, sizeof output, nullptr, nullptr);
    if (inherit) {
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = nullptr;
        startup.StartupInfo.hStdOutput = output;
        startup.StartupInfo.hStdError = output;
    }
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the mutable buffer.
    if (listed && CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, inherit,
                                 CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                 &startup.StartupInfo, &info)) {
        process_ = info.hProcess;
        CloseHandle(info.hThread);
    }
    if (listed) DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
}

ChildProcess::~ChildProcess() {
    Kill();
    if (process_ != nullptr) CloseHandle(process_);
}

// -1 also stands for a program that was not started.
int ChildProcess::Wait(DWORD ms) {
    if (process_ == nullptr || WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
}

void ChildProcess::Kill() {
    if (process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 99);
        // TerminateProcess returns before the process is gone; the wait lets its open files be
        // released first.
        WaitForSingleObject(process_, 10000);
    }
}

bool WaitForFile(const std::wstring& path, DWORD ms) {
    const ULONGLONG deadline = GetTickCount64() + ms;
    while (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount64() >= deadline) return false;
        Sleep(20);
    }
    return true;
}

std::string Narrow(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // n counts the terminating null: "ab" gives 3, so the string gets 2 characters and the second
    // call's null lands on the string's own terminator.
    std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace vorn::windows_test
