// vorn among other local users: --out never writes through a planted link
// or into another user's file, key files are never written into a planted
// file, secrets get mode 0600, a named input that could keep vorn waiting
// is refused, and a closed pipe on standard output is an I/O error rather
// than a death by SIGPIPE.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorn_cli_fixture.h"

namespace vorn::testing {
namespace {

constexpr uid_t kNobody = 65534;

mode_t ModeOf(const std::string& path) {
    struct stat info{};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// A second user who plants files in a directory everybody may write to and
// keeps them open for reading: what they read after vorn ran is what vorn
// wrote into their files.
class PlantingUser {
public:
    // Plants each name as an empty file of mode 0666 owned by nobody.
    PlantingUser(const std::string& dir, const std::vector<std::string>& names) {
        if (pipe(ready_) != 0 || pipe(go_) != 0 || pipe(report_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) Child(dir, names);
        close(ready_[1]);
        close(go_[0]);
        close(report_[1]);
        char byte = 0;
        planted_ = read(ready_[0], &byte, 1) == 1 && byte == 'r';
    }
    ~PlantingUser() {
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool planted() const { return planted_; }

    // Lets the user read its descriptors; all it read from them.
    std::string ReadBack() {
        if (write(go_[1], "g", 1) != 1) return "no user";
        close(go_[1]);
        std::string got;
        char buffer[512];
        ssize_t n = 0;
        while ((n = read(report_[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return got;
    }

private:
    [[noreturn]] void Child(const std::string& dir, const std::vector<std::string>& names) {
        close(ready_[0]);
        close(go_[1]);
        close(report_[0]);
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
        umask(0);
        std::vector<int> fds;
        for (const std::string& name : names) {
            const int fd = open((dir + "/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            if (fd < 0) _exit(1);
            fds.push_back(fd);
        }
        if (write(ready_[1], "r", 1) != 1) _exit(1);
        char byte = 0;
        if (read(go_[0], &byte, 1) != 1) _exit(1);
        for (int fd : fds) {
            char buffer[512];
            ssize_t n = 0;
            lseek(fd, 0, SEEK_SET);
            while ((n = read(fd, buffer, sizeof buffer)) > 0) {
                if (write(report_[1], buffer, static_cast<std::size_t>(n)) != n) _exit(1);
            }
        }
        _exit(0);
    }

    pid_t pid_ = -1;
    bool planted_ = false;
    int ready_[2] = {-1, -1};
    int go_[2] = {-1, -1};
    int report_[2] = {-1, -1};
};

TEST_F(VornOneDongleTest, OutNeverWritesThroughALinkAndKeepsSecretsPrivate) {
    ASSERT_TRUE(Exited(V({"area", "write", "1", "--text", "secret of area one", "--force"}), 0));
    WriteFile(WorkFile("victim"), "precious");
    ASSERT_EQ(symlink(WorkFile("victim").c_str(), WorkFile("link").c_str()), 0);
    const RunResult linked = V({"area", "read", "1", "--length", "18", "--out", WorkFile("link")});
    EXPECT_TRUE(Exited(linked, 6));
    EXPECT_NE(linked.err.find("symbolic link"), std::string::npos) << linked.err;
    EXPECT_EQ(ReadFile(WorkFile("victim")), "precious");
    EXPECT_TRUE(S_ISLNK(ModeOf(WorkFile("link"))));

    // A secret goes into a file only its owner may read, also over an existing file of the user.
    WriteFile(WorkFile("plain"), "old content, longer than the new one");
    chmod(WorkFile("plain").c_str(), 0644);
    ASSERT_TRUE(Exited(V({"area", "read", "1", "--length", "18", "--out", WorkFile("plain")}), 0));
    EXPECT_EQ(ReadFile(WorkFile("plain")), "secret of area one");
    EXPECT_EQ(ModeOf(WorkFile("plain")) & 07777, 0600u);
    // Public output follows the umask.
    ASSERT_TRUE(Exited(V({"rsa", "generate", "1"}), 0));
    const mode_t old = umask(022);
    const RunResult pem = V({"rsa", "pubkey", "1", "--pem", "--out", WorkFile("pub.pem")});
    umask(old);
    ASSERT_TRUE(Exited(pem, 0));
    EXPECT_EQ(ModeOf(WorkFile("pub.pem")) & 07777, 0644u);
    // A FIFO under the name is not opened (which would hang).
    ASSERT_EQ(mkfifo(WorkFile("fifo").c_str(), 0600), 0);
    EXPECT_TRUE(Exited(V({"area", "read", "1", "--out", WorkFile("fifo")}), 6));
}

// A named input that is not a regular file could keep vorn waiting for ever
// (a FIFO without a writer blocks the open, one with a silent writer the
// read): it is refused before anything is read or sent.
TEST_F(VornOneDongleTest, InputThatIsNotARegularFileIsRefused) {
    ASSERT_EQ(mkfifo(WorkFile("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(WorkFile("dir").c_str(), 0700), 0);
    // A silent writer that never closes.
    const int writer = open(WorkFile("fifo").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::vector<std::string> commands[] = {
        {"hmac", "hash", "--in"},
        {"area", "write", "1", "--force", "--in"},
        {"rsa", "import", "1", "--force", "--in"},
        {"rsa", "pubkey", "--in"},
    };
    for (const char* name : {"fifo", "dir"}) {
        for (std::vector<std::string> args : commands) {
            args.push_back(WorkFile(name));
            SCOPED_TRACE(args[0] + " " + args[1] + " " + name);
            const std::string traceBefore = sim->Trace();
            const RunResult result = V(args);
            EXPECT_TRUE(Exited(result, 6));
            EXPECT_NE(result.err.find("not a regular file"), std::string::npos) << result.err;
            EXPECT_EQ(sim->Trace(), traceBefore) << "the dongle was addressed";
        }
    }
    close(writer);
}

class VornSharedDirectoryTest : public VornOneDongleTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
        VornOneDongleTest::SetUp();
        // World-writable and not sticky: the place where a rename can replace another user's file.
        shared = work / "shared";
        ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
        ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
        ASSERT_EQ(chmod(work.path().c_str(), 0755), 0);
    }
    RunResult InShared(const std::vector<std::string>& args) { return Vorn(args, {runtime.path(), "", shared}); }
    std::string shared;
};

TEST_F(VornSharedDirectoryTest, PlantedOutFileOfAnotherUserReceivesNothing) {
    ASSERT_TRUE(Exited(V({"area", "write", "1", "--text", "secret of area one", "--force"}), 0));
    PlantingUser nobody(shared, {"plain"});
    ASSERT_TRUE(nobody.planted());
    const RunResult result = InShared({"area", "read", "1", "--length", "18", "--out", shared + "/plain"});
    EXPECT_TRUE(Exited(result, 6));
    EXPECT_NE(result.err.find("belongs to another user"), std::string::npos) << result.err;
    EXPECT_EQ(nobody.ReadBack().find("secret"), std::string::npos);
}


TEST_F(VornSharedDirectoryTest, PlantedKeyFilesNeverReceiveTheKey) {
    PlantingUser nobody(shared, {"vorndongle.privkey", "vorndongle.pubkey"});
    ASSERT_TRUE(nobody.planted());
    const RunResult kept = InShared({"rsa", "generate", "--files"});
    EXPECT_TRUE(Exited(kept, 2));
    EXPECT_NE(kept.err.find("exists; --force replaces it"), std::string::npos) << kept.err;

    // With --force the names are replaced by new files of root; the planted
    // inodes stay empty.
    const RunResult forced = InShared({"rsa", "generate", "--files", "--force"});
    const std::string read = nobody.ReadBack();
    EXPECT_EQ(read, "") << read.size() << " bytes of the key pair reached the planted files";
    if (forced.exitCode == 0) {
        struct stat info{};
        ASSERT_EQ(lstat((shared + "/vorndongle.privkey").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_size, 330);
    } else {
        EXPECT_TRUE(Exited(forced, 6));
    }
}

TEST_F(VornOneDongleTest, ClosedPipeOnStandardOutputIsAnIoError) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"info"}, {"errors"}, {"--json", "list"}}) {
        SCOPED_TRACE(args[0]);
        const RunResult result = VornIntoClosedPipe(args, {runtime.path(), "", work.path()});
        EXPECT_EQ(result.exitCode, 6) << result.err;
        EXPECT_NE(result.err.find("cannot write standard output"), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace vorn::testing
