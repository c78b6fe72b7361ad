// The process entry of vorn on Windows: the command line comes as UTF-16 and
// goes on as UTF-8, the 8-bit text of the tool; standard input and output
// carry bytes as they are (raw key and area bytes, no CR added or ^Z taken
// as the end); the console shows the UTF-8 the tool writes.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"

namespace {

UINT gConsoleOutputPage = 0;

void RestoreConsoleOutputPage() { SetConsoleOutputCP(gConsoleOutputPage); }

bool ToUtf8(const wchar_t* text, std::string* out) {
    const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return false;
    out->assign(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out->data(), needed, nullptr, nullptr) != needed) {
        return false;
    }
    out->pop_back(); // the NUL
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> words(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        if (!ToUtf8(argv[i], &words[static_cast<std::size_t>(i)])) {
            std::fprintf(stderr, "vorn: argument %d is not valid text (unpaired UTF-16)\n", i);
            return vorn::cli::kExitUsage;
        }
    }
    std::vector<const char*> pointers;
    for (const std::string& word : words) pointers.push_back(word.c_str());
    pointers.push_back(nullptr);

    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    gConsoleOutputPage = GetConsoleOutputCP();
    if (gConsoleOutputPage != 0 && gConsoleOutputPage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        std::atexit(RestoreConsoleOutputPage);
    }
    return vorn::cli::Main(argc, pointers.data());
}
