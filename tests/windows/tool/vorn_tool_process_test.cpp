// vorn.exe as a user runs it, against a simulated dongle: the Windows
// simulator started here, or (with the LOCALAPPDATA of a running Linux
// simulator's TCP listener as the argument, linux_sim_client_test.sh) the
// Linux one. Outputs, messages and exit codes are checked, and the access
// lists of the files the tool writes and trusts.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vorn/version.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win_security.h"
#include "windows_test_support.h"

namespace {

namespace wt = vorn::windows_test;

// Filled by wmain before the tests run. Empty means that the suite starts its own simulator.
std::wstring gLinuxSimAppData; // the argument: the Linux simulator's case

// An exitCode of -1 remains when the tool could not be started or was ended after the time limit,
// so it matches no exit code the tests expect.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ReadText(const std::wstring& path) {
    // Binary mode keeps CR, LF and zero bytes as the tool wrote them. A file that cannot be opened
    // reads as an empty string.
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end()); // the tests' texts are ASCII
}

// The SIDs the access list of a file grants anything to.
std::vector<std::wstring> Grantees(const std::wstring& path) {
    // The list returned points into the descriptor, so the descriptor is freed once, after the
    // loop. Entries that do not allow access are skipped. An unreadable list and a missing one
    // (which means access for everybody) each give a text that is no SID, so OnlyThisUser answers
    // false for both.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<std::wstring> sids;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return {L"(unreadable)"};
    }
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        // The SID lies inside the entry itself, starting at SidStart; the cast below is valid for
        // this entry type, which is why others are passed over.
        if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text)) {
            sids.emplace_back(text);
            LocalFree(text);
        }
    }
    if (dacl == nullptr) sids.push_back(L"(no access list: everybody)");
    LocalFree(descriptor);
    return sids;
}

// Whether only this user (and the system's own accounts, which Wine lists
// for every file) may open the file.
bool OnlyThisUser(const std::wstring& path) {
    const std::vector<std::wstring> grantees = Grantees(path);
    // The user must be listed as well: an empty list, which lets nobody in, does not count as
    // private to the user.
    bool mine = false;
    for (const std::wstring& sid : grantees) {
        // S-1-5-18 is the local system account and S-1-5-32-544 the Administrators group; a grant
        // to anybody else decides the answer at once.
        if (sid == vorn::windows_platform::CurrentUserSid()) mine = true;
        else if (sid != L"S-1-5-18" && sid != L"S-1-5-32-544") return false;
    }
    return mine;
}

std::string Listed(const std::wstring& path) {
    std::string text;
    for (const std::wstring& sid : Grantees(path)) text += wt::Narrow(sid) + " ";
    return "access for: " + text;
}

// Gives the file the access list of the SDDL text ("D:P(...)").
bool SetAccess(const std::wstring& path, const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // The protected flag cuts off entries inherited from the folder, so that the file ends up with
    // just the entries of the text. The list lies inside the descriptor, which therefore is freed
    // after this call.
    const DWORD result = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, dacl, nullptr);
    LocalFree(descriptor);
    return result == ERROR_SUCCESS;
}

// The test's own directories and the simulator it runs.
class ToolTest : public ::testing::Test {
protected:
    // Runs once for the suite, so the tests share one simulator and what they write to it. The
    // private directory comes first because the simulator and the tool inherit LOCALAPPDATA from
    // this process.
    static void SetUpTestSuite() {
        appData_ = new wt::PrivateLocalAppData();
        work_ = appData_->path() + L"\\work";
        // A folder that gives every user read access to what is made in it,
        // as a shared one would: private output must not take that up.
        CreateDirectoryW(work_.c_str(), nullptr);
        // P blocks inheritance from above, and OICI passes both entries on to files and folders
        // made inside. FA is full access for this user, FR read access for WD, which is everyone
        // (S-1-1-0). The key file test relies on this to tell private output from ordinary output.
        SetAccess(work_, L"D:P(A;OICI;FA;;;" + vorn::windows_platform::CurrentUserSid() + L")(A;OICI;FR;;;WD)");
        if (!gLinuxSimAppData.empty()) {
            // The tool must find the Linux simulator's directory instead, while work_ and the
            // output files stay in the private one. Deleting appData_ later restores the variable
            // as it was before both changes.
            SetEnvironmentVariableW(L"LOCALAPPDATA", gLinuxSimAppData.c_str());
            return;
        }
        sim_ = new wt::ChildProcess(wt::ProgramDirectory() + L"\\vorn-dongle-sim.exe", {L"--name", L"win"},
                                    appData_->path() + L"\\sim.log");
        // The simulator counts as ready once its win.hid.tcp file appears; when it was not
        // started, the 20 seconds are not waited.
        simReady_ = sim_->Started() && wt::WaitForFile(appData_->SimDirectory() + L"\\win.hid.tcp", 20000);
    }
    static void TearDownTestSuite() {
        // The simulator is ended before its directory is removed, as files it holds open could not
        // be deleted. In the Linux case sim_ is null and the delete does nothing.
        delete sim_;
        sim_ = nullptr;
        delete appData_;
        appData_ = nullptr;
    }
    void SetUp() override {
        if (gLinuxSimAppData.empty()) {
            // A simulator that did not come up fails each test here, with its log as the message,
            // before a command is run.
            ASSERT_TRUE(simReady_) << ReadText(appData_->path() + L"\\sim.log");
        }
    }

    // vorn.exe with the arguments, standard input from a file holding input
    // (none: an empty one), in directory (default: the work directory).
    static ToolRun Run(const std::vector<std::string>& arguments, const std::wstring& directory = L"") {
        // Gives each run files of its own (run1.out, run1.err, run1.in, then run2 and so on), so
        // earlier outputs stay readable and are not overwritten.
        static int counter = 0;
        const std::wstring base = appData_->path() + L"\\run" + std::to_wstring(++counter);
        const std::wstring outPath = base + L".out", errPath = base + L".err", inPath = base + L".in";
        // The input file is made empty, so a tool that reads standard input meets its end at once
        // instead of waiting for the test's console.
        std::ofstream(std::filesystem::path(inPath), std::ios::binary).close();
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE handles[3];
        // The order is input, output, error; the assignments to hStdInput, hStdOutput and
        // hStdError below depend on it. All three are opened as inheritable, which the handle list
        // requires.
        handles[0] = CreateFileW(inPath.c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable, OPEN_EXISTING, 0, nullptr);
        handles[1] = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0, nullptr);
        handles[2] = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0, nullptr);
        ToolRun run;
        std::wstring commandLine = wt::QuoteArgument(wt::ProgramDirectory() + L"\\vorn.exe");
        for (const std::string& argument : arguments) commandLine += L" " + wt::QuoteArgument(Wide(argument));
        // Only these three are inherited, never the test's own handles
        // (ctest reads those until every holder has closed them).
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        SIZE_T size = 0;
        // Asks for the buffer size; the failure of this call is expected.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<std::uint8_t> list(size);
        startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
        InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size);
        // The list refers to the handles array without copying it, so the array must stay in place
        // until the list is deleted. The size is given in bytes for all three handles.
        UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles,
                                  nullptr, nullptr);
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = handles[0];
        startup.StartupInfo.hStdOutput = handles[1];
        startup.StartupInfo.hStdError = handles[2];
        PROCESS_INFORMATION info{};
        // Relative names in the arguments, such as "--out area.bin", are resolved against this
        // directory.
        const std::wstring cwd = directory.empty() ? work_ : directory;
        // With no separate program name, Windows takes it from the first item of the command line,
        // so the quotes around the path matter when it contains spaces. TRUE is needed for the
        // handle list to have effect, and the list then narrows inheritance to its members.
        if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, cwd.c_str(), &startup.StartupInfo,
                           &info)) {
            // A tool that hangs is ended after 60 seconds and leaves exitCode at -1; the code 99
            // given to it is not reported.
            if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0) {
                DWORD code = 0;
                GetExitCodeProcess(info.hProcess, &code);
                run.exitCode = static_cast<int>(code);
            } else {
                TerminateProcess(info.hProcess, 99);
            }
            CloseHandle(info.hProcess);
            CloseHandle(info.hThread);
        }
        DeleteProcThreadAttributeList(startup.lpAttributeList);
        for (HANDLE handle : handles) CloseHandle(handle);
        run.out = ReadText(outPath);
        run.err = ReadText(errPath);
        return run;
    }

    // The text for failure messages: both outputs are shown, since the cause is often in the one
    // not being compared.
    static std::string Show(const ToolRun& run) {
        return "exit " + std::to_string(run.exitCode) + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
    }

    // Owned by the suite: made in SetUpTestSuite and deleted in TearDownTestSuite.
    static wt::PrivateLocalAppData* appData_;
    // Null when the Linux simulator is used.
    static wt::ChildProcess* sim_;
    static bool simReady_;
    // Readable by every user, unlike the directory above it, which holds the outputs of the runs.
    static std::wstring work_;
};

wt::PrivateLocalAppData* ToolTest::appData_ = nullptr;
wt::ChildProcess* ToolTest::sim_ = nullptr;
bool ToolTest::simReady_ = false;
std::wstring ToolTest::work_;

bool Matches(const std::string& text, const std::string& pattern) {
    // Searches rather than matches the whole, so a pattern without ^ and $ may be found anywhere
    // in the text.
    return std::regex_search(text, std::regex(pattern));
}

// The value of a "name: value" line, or an empty string when there is none. In "kind: hid\nserial:
// 42\n" the name serial gives 42: the first group takes the line break before the name, so that a
// longer name ending in serial is not taken, and the second the rest of the line. The name becomes
// part of the pattern and must hold no special characters.
std::string Field(const std::string& text, const std::string& name) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("(^|\n)" + name + ": ([^\n]*)"))) return "";
    return match[2];
}

// The commands whose whole answer is known from the outside.
struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* out; // a pattern stdout must match
    const char* err; // a pattern stderr must match ("" : stderr empty)
};

TEST_F(ToolTest, CommandsAnswerAsDocumented) {
    // A usage error gives exit code 2 and leaves stdout empty, except with --json, where the error
    // also goes to stdout as an object while the plain message stays on stderr.
    const Case cases[] = {
        {{"--version"}, 0, "^vorn " VORN_VERSION_STRING " \\(libvorn " VORN_VERSION_STRING "\\)\n$", ""},
        {{"--json", "--version"}, 0, "^\\{\"vorn\":\"" VORN_VERSION_STRING "\",\"libvorn\":\"" VORN_VERSION_STRING "\"\\}\n$", ""},
        {{"list"}, 0, "^SLOT +KIND +VERSION +SERIAL +PATH\n0 +hid +0x[0-9a-f]{4} +[0-9]+ +sim:[A-Z]:\\\\.*\\\\vorn-sim\\\\[a-z]+\\.hid\\.tcp\n$", ""},
        {{"--json", "info"}, 0, "^\\{.*\"serial\":[0-9]+.*\"area1Size\":[0-9]+.*\\}\n$", ""},
        {{"frobnicate"}, 2, "^$", "^vorn: unknown command 'frobnicate' \\(see vorn --help\\)\r?\n$"},
        {{"area", "read", "3"}, 2, "^$", "^vorn: .*area.*1.*2"},
        {{"hmac", "key", "--hex", "00"}, 2, "^$", "^vorn: the HMAC key must be exactly 25 bytes, not 1\r?\n$"},
        {{"--json", "frobnicate"}, 2, "^\\{\"error\":\\{\"exitCode\":2,\"message\":\"unknown command 'frobnicate'", "^vorn: "},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.arguments) line += a + " ";
        // Names the command in each failure below, as the checks are shared by all rows.
        SCOPED_TRACE("vorn " + line);
        const ToolRun run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << Show(run);
        EXPECT_TRUE(Matches(run.out, c.out)) << Show(run);
        // Compared apart because an empty pattern would be found in any text and prove nothing.
        if (c.err[0] == '\0') EXPECT_EQ(run.err, "") << Show(run);
        else EXPECT_TRUE(Matches(run.err, c.err)) << Show(run);
    }
}

TEST_F(ToolTest, TheSerialIsTheListedDongles) {
    const ToolRun info = Run({"info"});
    ASSERT_EQ(info.exitCode, 0) << Show(info);
    // The serial is not known beforehand, as it depends on the simulator; it is read once and then
    // looked for in the other answers.
    const std::string serial = Field(info.out, "serial");
    ASSERT_TRUE(Matches(serial, "^[1-9][0-9]*$")) << Show(info);
    const ToolRun list = Run({"list"});
    // The space after the serial keeps a longer number that begins with the same digits from
    // matching; [,}] does the same for the JSON answer below.
    EXPECT_TRUE(Matches(list.out, "\n0 +hid +0x[0-9a-f]{4} +" + serial + " ")) << Show(list);
    const ToolRun chosen = Run({"--dongle", serial, "--json", "info"});
    EXPECT_TRUE(Matches(chosen.out, "\"serial\":" + serial + "[,}]")) << Show(chosen);
    // Asks for a serial that is not there and expects exit code 3; this supposes that the
    // simulated dongle does not have the serial 1.
    const ToolRun other = Run({"--dongle", "1", "info"});
    EXPECT_EQ(other.exitCode, 3) << Show(other);
}

TEST_F(ToolTest, AnAreaHoldsWhatWasWrittenAndItsFileIsPrivate) {
    // 22 hex digits, thus 11 bytes. The zero byte at the start and the values above 0x7f would
    // show a text conversion or a string cut at its first null.
    const std::string data = "00ff10203040506070809a";
    const ToolRun write = Run({"area", "write", "2", "--offset", "17", "--hex", data, "--force"});
    ASSERT_EQ(write.exitCode, 0) << Show(write);
    EXPECT_EQ(write.out, "wrote 11 bytes to data area 2 at offset 17\n");
    const ToolRun read = Run({"area", "read", "2", "--offset", "17", "--length", "11"});
    EXPECT_EQ(read.exitCode, 0) << Show(read);
    EXPECT_EQ(read.out, data + "\n") << Show(read);
    // Raw bytes leave as they are (no CR before LF, 0x1A no end).
    const ToolRun raw = Run({"area", "read", "2", "--offset", "17", "--length", "11", "--out", "area.bin"});
    ASSERT_EQ(raw.exitCode, 0) << Show(raw);
    // The length is given because the first byte is zero; without it the expected string would be
    // empty.
    EXPECT_EQ(ReadText(work_ + L"\\area.bin"), std::string("\x00\xff\x10\x20\x30\x40\x50\x60\x70\x80\x9a", 11));
    // Area data are secrets: the file is this user's alone.
    EXPECT_TRUE(OnlyThisUser(work_ + L"\\area.bin")) << Listed(work_ + L"\\area.bin");
    // A file of this user is replaced; a folder under the name is refused.
    const ToolRun again = Run({"area", "read", "2", "--offset", "18", "--length", "2", "--out", "area.bin"});
    EXPECT_EQ(again.exitCode, 0) << Show(again);
    EXPECT_EQ(ReadText(work_ + L"\\area.bin"), std::string("\xff\x10", 2));
    // The name is taken by a folder, which the tool must report with exit code 6 rather than write
    // to.
    ASSERT_TRUE(CreateDirectoryW((work_ + L"\\folder").c_str(), nullptr));
    const ToolRun folder = Run({"area", "read", "2", "--length", "2", "--out", "folder"});
    EXPECT_EQ(folder.exitCode, 6) << Show(folder);
    EXPECT_TRUE(Matches(folder.err, "^vorn: cannot write folder: it exists and is not a regular file")) << Show(folder);
    // The same raw form on standard output: the first three bytes, with no line end added.
    const ToolRun stdoutRaw = Run({"area", "read", "2", "--offset", "17", "--length", "3", "--out-format", "raw"});
    EXPECT_EQ(stdoutRaw.out, std::string("\x00\xff\x10", 3)) << Show(stdoutRaw);
}

TEST_F(ToolTest, HmacSha1OfTheKeyWritten) {
    // RFC 2202, test case 4: key 0x01..0x19, 50 bytes 0xcd.
    std::string key;
    // Two hex digits and the terminating null. The loop writes 01 to 19, which makes the 25 bytes
    // that the tool demands of an HMAC key.
    char hex[3];
    for (int i = 1; i <= 25; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", i);
        key += hex;
    }
    const ToolRun written = Run({"hmac", "key", "--hex", key, "--force"});
    ASSERT_EQ(written.exitCode, 0) << Show(written);
    EXPECT_EQ(written.out, "HMAC key written\n");
    std::string text;
    // Each "cd" is one byte in hex, so the text is 100 digits for 50 bytes.
    for (int i = 0; i < 50; ++i) text += "cd";
    const ToolRun hash = Run({"hmac", "hash", "--hex", text});
    EXPECT_EQ(hash.exitCode, 0) << Show(hash);
    EXPECT_EQ(hash.out, "4c9007f4026250c6bc8414f9bf50c86c2d7235da\n") << Show(hash);
}

TEST_F(ToolTest, KeyFilesAreGeneratedPrivateAndImportedOnlyWhenTrusted) {
    // Made inside work_, this folder inherits read access for everyone. A private key file that
    // took up the folder's list would fail the check below, so a pass shows that the tool sets a
    // list of its own.
    const std::wstring directory = work_ + L"\\keys";
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    const std::string dir = wt::Narrow(directory);
    const ToolRun generated = Run({"rsa", "generate", "--files", "--dir", dir});
    ASSERT_EQ(generated.exitCode, 0) << Show(generated);
    const std::wstring privateKey = directory + L"\\vorndongle.privkey";
    const std::wstring me = vorn::windows_platform::CurrentUserSid();
    EXPECT_TRUE(OnlyThisUser(privateKey)) << Listed(privateKey);
    // Without --force an existing key file is kept, and the command ends with exit code 2.
    const ToolRun again = Run({"rsa", "generate", "--files", "--dir", dir});
    EXPECT_EQ(again.exitCode, 2) << Show(again);
    EXPECT_TRUE(Matches(again.err, "vorndongle.privkey exists; --force replaces it")) << Show(again);

    // A private key others may read is not taken.
    ASSERT_TRUE(SetAccess(privateKey, L"D:P(A;;FA;;;" + me + L")(A;;FR;;;WD)"));
    // Run in the key folder, because the import is given no --dir and looks for vorndongle.privkey
    // where it is started. --force does not override the check of the access list.
    const ToolRun refused = Run({"rsa", "import", "2", "--files", "--force"}, directory);
    EXPECT_EQ(refused.exitCode, 2) << Show(refused);
    EXPECT_TRUE(Matches(refused.err, "^vorn: vorndongle\\.privkey is refused: readable by other users")) << Show(refused);
    // Made anew, it is taken.
    const ToolRun regenerated = Run({"rsa", "generate", "--files", "--dir", dir, "--force"});
    ASSERT_EQ(regenerated.exitCode, 0) << Show(regenerated);
    const ToolRun imported = Run({"rsa", "import", "2", "--files", "--force"}, directory);
    ASSERT_EQ(imported.exitCode, 0) << Show(imported);
    EXPECT_EQ(imported.out, "key pair 2 imported\n") << Show(imported);

    // The dongle holds the public key of the file, and decrypts with its private key.
    const ToolRun onDongle = Run({"rsa", "pubkey", "2"});
    // The two commands print the key in the same form, so the outputs can be compared whole. The
    // pattern above asks for at least 256 hex digits, which is 128 bytes, so that two empty
    // answers cannot pass as equal.
    const ToolRun inFile = Run({"rsa", "pubkey", "--in", "vorndongle.pubkey"}, directory);
    ASSERT_EQ(onDongle.exitCode, 0) << Show(onDongle);
    EXPECT_TRUE(Matches(onDongle.out, "^[0-9a-f]{256,}\n$")) << Show(onDongle);
    EXPECT_EQ(onDongle.out, inFile.out) << Show(inFile);
    const ToolRun encrypted = Run({"rsa", "encrypt", "2", "--text", "ein Geheimnis", "--out", "secret.enc"});
    ASSERT_EQ(encrypted.exitCode, 0) << Show(encrypted);
    // A ciphertext is no secret: it gets the folder's access, read for all.
    const std::vector<std::wstring> readers = Grantees(work_ + L"\\secret.enc");
    // S-1-1-0 is everyone, the WD entry that work_ hands down. Finding it here also proves that
    // the folder really passes the entry on, without which the privacy checks would show little.
    EXPECT_NE(std::find(readers.begin(), readers.end(), L"S-1-1-0"), readers.end()) << Listed(work_ + L"\\secret.enc");
    // Works with the private key imported into pair 2 above; the raw format returns the text with
    // no line end.
    const ToolRun decrypted = Run({"rsa", "decrypt", "2", "--in", "secret.enc", "--out-format", "raw"});
    EXPECT_EQ(decrypted.exitCode, 0) << Show(decrypted);
    EXPECT_EQ(decrypted.out, "ein Geheimnis") << Show(decrypted);
}

TEST_F(ToolTest, ALockedAreaRefusesWritesWithTheApiCode) {
    // The lock is kept by the simulator between runs of the tool, so each step depends on the one
    // before it.
    const ToolRun lock = Run({"area", "lock", "1", "--force"});
    ASSERT_EQ(lock.exitCode, 0) << Show(lock);
    const ToolRun write = Run({"area", "write", "1", "--hex", "01", "--force"});
    // Exit code 4 stands for a refusal by the dongle, here with the API code in the message; usage
    // errors give 2.
    EXPECT_EQ(write.exitCode, 4) << Show(write);
    EXPECT_TRUE(Matches(write.err, "API code -9: ")) << Show(write);
    EXPECT_EQ(write.out, "") << Show(write);
    // Unlocking also restores area 1 for tests that come after, as the simulator is shared. The
    // write that follows shows that the lock was the reason for the refusal.
    const ToolRun unlock = Run({"area", "unlock", "1"});
    EXPECT_EQ(unlock.exitCode, 0) << Show(unlock);
    const ToolRun after = Run({"area", "write", "1", "--hex", "01", "--force"});
    EXPECT_EQ(after.exitCode, 0) << Show(after);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has taken its own options out of argv by now, so what is left at index 1 is
    // the directory of the Linux simulator.
    if (argc > 1) gLinuxSimAppData = argv[1];
    return RUN_ALL_TESTS();
}
