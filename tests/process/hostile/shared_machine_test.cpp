// vorn, the simulator and the demo on a machine shared with another local
// user, run as root's children that became two unprivileged users: the
// attacker plants key files, links a state directory, takes the /tmp name of
// the victim's runtime directory first, and the victim's lock file gets a
// mode of another tool. None of it changes what the victim's dongle holds,
// nothing secret reaches a trace, and every refusal names what and why.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "run_as.h"
#include "support/second_user.h"
#include "support/temp_dir.h"

namespace vorn::testing {
namespace {

constexpr char kVorn[] = VORN_CLI_PATH;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool IsEmptyDirectory(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    int entries = 0;
    while (readdir(dir) != nullptr) ++entries;
    closedir(dir);
    return entries == 2; // . and ..
}

// Two users below a directory everybody may enter, a directory everybody may
// write to (sticky, as /tmp), and the victim's simulated dongle.
class SharedMachine : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to become other users";
        ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
        victim = LocalUser_Make(base.path(), "victim", kThirdUser);
        attacker = LocalUser_Make(base.path(), "attacker", kSecondUser);
        shared = base / "shared";
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        // The build tree must be open to other users for them to run vorn.
        const AsRun probe = Run_As(victim.uid, kVorn, {"--version"}, Environment_For(victim));
        ASSERT_EQ(probe.exitCode, 0) << "vorn cannot run as uid " << victim.uid << ": " << probe.err;
    }

    AsRun Vorn(const LocalUser& user, const std::vector<std::string>& args, const std::string& workDir = "",
               const std::vector<std::string>& extraEnvironment = {}) {
        return Run_As(user.uid, kVorn, args, Environment_For(user, true, extraEnvironment), workDir);
    }
    void StartVictimSim(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"--name", "d", "--state", victim.home + "/d.state"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<SimAs>(victim.uid, args, Environment_For(victim), base / "victim-sim.log");
        ASSERT_TRUE(sim->ready()) << sim->Log();
    }
    std::string VictimLockFile() const { return victim.runtimeDir + "/vorn-sim/d.hid.lock"; }

    TempDir base;
    LocalUser victim{};
    LocalUser attacker{};
    std::string shared;
    std::unique_ptr<SimAs> sim;
};

// 1. Key files in a shared directory: the attacker's pair under the names is
// refused, so is the victim's own private file open to others and a public
// file of another pair; the victim's own pair goes in.
TEST_F(SharedMachine, ImportTakesOnlyTheUsersOwnPrivateMatchingKeyFiles) {
    ASSERT_EQ(Vorn(attacker, {"rsa", "generate", "--files"}, shared).exitCode, 0);
    for (const char* name : {"vorndongle.privkey", "vorndongle.pubkey"}) {
        ASSERT_EQ(Run_As(attacker.uid, "/bin/chmod", {"644", name}, Environment_For(attacker), shared).exitCode, 0);
    }
    StartVictimSim();
    const std::string before = Vorn(victim, {"rsa", "pubkey", "3"}).out;
    const AsRun planted = Vorn(victim, {"rsa", "import", "3", "--files", "--force"}, shared);
    EXPECT_EQ(planted.exitCode, 2) << planted.out;
    EXPECT_TRUE(Has(planted.err, "vorndongle.privkey is refused: it belongs to uid " + std::to_string(attacker.uid)))
        << planted.err;
    EXPECT_EQ(Vorn(victim, {"rsa", "pubkey", "3"}).out, before) << "the attacker's key pair went in";

    const std::string own = victim.home + "/own";
    const std::string other = victim.home + "/other";
    ASSERT_EQ(Vorn(victim, {"rsa", "generate", "--files", "--dir", own + "-not-there"}).exitCode, 6);
    for (const std::string& dir : {own, other}) {
        ASSERT_EQ(Run_As(victim.uid, "/bin/mkdir", {"-m", "700", dir}, Environment_For(victim)).exitCode, 0);
        const AsRun made = Vorn(victim, {"rsa", "generate", "--files", "--dir", dir});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        EXPECT_TRUE(Has(made.out, dir + "/vorndongle.privkey")) << made.out;
    }

    ASSERT_EQ(chmod((own + "/vorndongle.privkey").c_str(), 0640), 0);
    const AsRun open = Vorn(victim, {"rsa", "import", "3", "--files", "--force"}, own);
    EXPECT_EQ(open.exitCode, 2);
    EXPECT_TRUE(Has(open.err, "mode 0640 gives group or others access to a private key")) << open.err;
    ASSERT_EQ(chmod((own + "/vorndongle.privkey").c_str(), 0600), 0);

    ASSERT_EQ(Run_As(victim.uid, "/bin/cp", {"-p", own + "/vorndongle.privkey", other + "/vorndongle.privkey"},
                     Environment_For(victim))
                  .exitCode,
              0);
    const AsRun mismatch = Vorn(victim, {"rsa", "import", "3", "--files", "--force"}, other);
    EXPECT_EQ(mismatch.exitCode, 2);
    EXPECT_TRUE(Has(mismatch.err, "the two files come from different key pairs")) << mismatch.err;
    EXPECT_EQ(Vorn(victim, {"rsa", "pubkey", "3"}).out, before) << "a refused key pair reached the dongle";

    const AsRun imported = Vorn(victim, {"rsa", "import", "3", "--files", "--force"}, own);
    EXPECT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_EQ(Vorn(victim, {"rsa", "pubkey", "3"}).out,
              Vorn(victim, {"rsa", "pubkey", "--in", own + "/vorndongle.pubkey"}).out);

    // A private key file for --in is held to the same rule.
    ASSERT_EQ(Run_As(attacker.uid, "/usr/bin/openssl", {"genrsa", "-out", "theirs.pem", "1024"},
                     Environment_For(attacker), shared)
                  .exitCode,
              0);
    ASSERT_EQ(Run_As(attacker.uid, "/bin/chmod", {"644", "theirs.pem"}, Environment_For(attacker), shared).exitCode, 0);
    const AsRun theirs = Vorn(victim, {"rsa", "import", "2", "--in", shared + "/theirs.pem", "--force"});
    EXPECT_EQ(theirs.exitCode, 2);
    EXPECT_TRUE(Has(theirs.err, "is refused: it belongs to uid")) << theirs.err;
}

// 2. Root runs the simulator with another user's HOME (su without -, sudo
// keeping HOME): a state directory that user linked elsewhere is not
// followed; a state file with a second name is refused before its mode is
// touched.
TEST_F(SharedMachine, SimulatorFollowsNoStateDirectoryOfAnotherUserNorAHardLinkedStateFile) {
    const std::string catchDir = attacker.home + "/catch";
    const std::vector<std::string> environment = Environment_For(attacker, false);
    ASSERT_EQ(Run_As(attacker.uid, "/bin/mkdir", {"-p", catchDir, attacker.home + "/.local/state"}, environment).exitCode,
              0);
    ASSERT_EQ(Run_As(attacker.uid, "/bin/ln", {"-s", catchDir, attacker.home + "/.local/state/vorn-dongle-sim"},
                     environment)
                  .exitCode,
              0);
    TempDir rootRuntime; // 0700, root's
    const std::vector<std::string> rootWithTheirHome{"PATH=/usr/bin:/bin", "HOME=" + attacker.home,
                                                      "XDG_RUNTIME_DIR=" + rootRuntime.path()};
    SimAs followed(0, {"--name", "r"}, rootWithTheirHome, base / "root-sim.log");
    EXPECT_FALSE(followed.ready()) << followed.Log();
    EXPECT_TRUE(Has(followed.Log(), attacker.home + ": belongs to uid " + std::to_string(attacker.uid)))
        << followed.Log();
    followed.Stop();
    EXPECT_TRUE(IsEmptyDirectory(catchDir)) << "the state or its lock went where the link points";

    // The victim's own link is not followed either.
    const std::string elsewhere = victim.home + "/elsewhere";
    ASSERT_EQ(Run_As(victim.uid, "/bin/mkdir", {"-p", elsewhere, victim.home + "/.local/state"}, Environment_For(victim))
                  .exitCode,
              0);
    ASSERT_EQ(Run_As(victim.uid, "/bin/ln", {"-s", elsewhere, victim.home + "/.local/state/vorn-dongle-sim"},
                     Environment_For(victim))
                  .exitCode,
              0);
    SimAs linked(victim.uid, {"--name", "v"}, Environment_For(victim), base / "victim-link.log");
    EXPECT_FALSE(linked.ready());
    EXPECT_TRUE(Has(linked.Log(), "a symbolic link or not a directory; it is not followed")) << linked.Log();
    linked.Stop();
    EXPECT_TRUE(IsEmptyDirectory(elsewhere));

    // A state file with a second name keeps its mode and is not used.
    const std::string state = rootRuntime / "h.state";
    const std::string secondName = rootRuntime / "second-name";
    {
        SimAs maker(0, {"--name", "h", "--state", state}, {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + rootRuntime.path()},
                    base / "maker.log");
        ASSERT_TRUE(maker.ready()) << maker.Log();
    }
    ASSERT_EQ(link(state.c_str(), secondName.c_str()), 0);
    ASSERT_EQ(chmod(secondName.c_str(), 0644), 0);
    SimAs hardLinked(0, {"--name", "h", "--state", state}, {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + rootRuntime.path()},
                     base / "hard.log");
    EXPECT_FALSE(hardLinked.ready());
    EXPECT_TRUE(Has(hardLinked.Log(), "has 2 links")) << hardLinked.Log();
    EXPECT_EQ(ModeOf(secondName), 0644u) << "the other name's mode was changed";
}

// 3. The data areas are secrets: neither the library's trace nor the
// simulator's shows what is written or read.
TEST_F(SharedMachine, TracesShowNoDataAreaContents) {
    StartVictimSim({"--trace"});
    const std::string secret = "TOPSECRETAREADATA";
    const std::vector<std::string> debug{"VORN_DEBUG=1"};
    const AsRun wrote = Vorn(victim, {"area", "write", "1", "--text", secret, "--force"}, "", debug);
    ASSERT_EQ(wrote.exitCode, 0) << wrote.err;
    const AsRun read = Vorn(victim, {"area", "read", "1", "--length", "17", "--out-format", "raw"}, "", debug);
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, secret);
    EXPECT_TRUE(Has(wrote.err, "WriteArea1(50)")) << "the trace is on";
    EXPECT_TRUE(Has(read.err, "ReadArea1(51)"));
    for (const std::string& trace : {wrote.err, read.err, sim->Log()}) {
        EXPECT_FALSE(Has(trace, secret)) << trace;
        EXPECT_FALSE(Has(trace, Hex_Upper(secret.substr(0, 4)))) << trace;
        EXPECT_FALSE(Has(trace, Hex_Upper(secret.substr(9, 4)))) << trace;
    }
}

// 4. Without XDG_RUNTIME_DIR another user made /tmp/vorn-<uid> first: vorn
// list and info, the simulator and the demo name the directory and why.
TEST_F(SharedMachine, ASquattedRuntimeDirectoryIsNamedWithTheReason) {
    const std::string perUser = "/run/user/" + std::to_string(victim.uid);
    if (access(perUser.c_str(), F_OK) == 0) GTEST_SKIP() << perUser << " exists: the /tmp fallback is not used";
    const std::string fallback = "/tmp/vorn-" + std::to_string(victim.uid);
    std::filesystem::remove_all(fallback);
    ASSERT_EQ(Run_As(attacker.uid, "/bin/mkdir", {"-m", "700", fallback}, Environment_For(attacker)).exitCode, 0);
    const std::string reason = fallback + " refused: owned by uid " + std::to_string(attacker.uid);

    const std::vector<std::string> noRuntimeDir = Environment_For(victim, false);
    const AsRun list = Run_As(victim.uid, kVorn, {"list"}, noRuntimeDir);
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_TRUE(Has(list.out, reason)) << list.out << list.err;
    const AsRun info = Run_As(victim.uid, kVorn, {"info"}, noRuntimeDir);
    EXPECT_EQ(info.exitCode, 5); // there but unusable
    EXPECT_TRUE(Has(info.err, reason)) << info.err;
    const AsRun json = Run_As(victim.uid, kVorn, {"list", "--json"}, noRuntimeDir);
    EXPECT_TRUE(Has(json.out, "\"unusable\":[{")) << json.out;

    SimAs refused(victim.uid, {"--name", "d", "--state", victim.home + "/d.state"}, noRuntimeDir, base / "squat.log");
    EXPECT_FALSE(refused.ready());
    EXPECT_TRUE(Has(refused.Log(), reason)) << refused.Log();
    refused.Stop();

#ifdef VORN_DEMO_PATH
    const std::string shots = victim.home + "/shots";
    ASSERT_EQ(Run_As(victim.uid, "/bin/mkdir", {shots}, noRuntimeDir).exitCode, 0);
    std::vector<std::string> demoEnvironment = noRuntimeDir;
    demoEnvironment.push_back("QT_QPA_PLATFORM=offscreen");
    const AsRun demo = Run_As(victim.uid, VORN_DEMO_PATH, {"--screenshots", shots}, demoEnvironment);
    EXPECT_EQ(demo.exitCode, 0) << demo.err;
    EXPECT_TRUE(Has(demo.err, "the single-instance guard could not be taken (" + reason)) << demo.err;
#endif
    std::filesystem::remove_all(fallback);
}

// 5. The lock file of the victim's dongle: one another tool of the victim
// made with mode 0644 (flock(1)) is tightened and used, also after its
// holder ended; one that is not the victim's single file is named with why.
TEST_F(SharedMachine, ALockFileOfAWiderModeIsTightenedAndAForeignOneNamed) {
    StartVictimSim();
    const std::string lock = VictimLockFile();
    ASSERT_EQ(Run_As(victim.uid, "/usr/bin/flock", {lock, "/bin/true"}, Environment_For(victim)).exitCode, 0);
    ASSERT_EQ(ModeOf(lock), 0644u) << "flock(1) made it with the usual umask";
    const AsRun info = Vorn(victim, {"info"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(ModeOf(lock), 0600u);

    const std::string elsewhere = victim.home + "/other-file";
    struct Case {
        const char* what;
        std::vector<std::string> plant; // run as the victim after the lock file is removed
        const char* reason;
    };
    const Case cases[] = {
        {"a second name of another file", {"/bin/ln", elsewhere, lock}, "has 2 links"},
        {"a symbolic link", {"/bin/ln", "-s", elsewhere, lock}, "a symbolic link, not a lock file"},
        {"a directory", {"/bin/mkdir", lock}, "not a regular file"},
    };
    ASSERT_EQ(Run_As(victim.uid, "/usr/bin/touch", {elsewhere}, Environment_For(victim)).exitCode, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(lock);
        ASSERT_EQ(Run_As(victim.uid, c.plant[0], {c.plant.begin() + 1, c.plant.end()}, Environment_For(victim)).exitCode,
                  0);
        const AsRun refused = Vorn(victim, {"info"});
        EXPECT_EQ(refused.exitCode, 5); // there but unusable
        EXPECT_TRUE(Has(refused.err, "its lock file " + lock + " is refused: " + c.reason)) << refused.err;
        const AsRun listed = Vorn(victim, {"list"});
        EXPECT_TRUE(Has(listed.out, "its lock file " + lock + " is refused: " + c.reason)) << listed.out;
    }
}

// Keys pass through vorn and live in the simulator: neither may be read by
// the user's other processes (no ptrace, no /proc/<pid>/mem or environ) nor
// leave a core file. A process that is not dumpable is owned by root in /proc.
TEST_F(SharedMachine, VornAndTheSimulatorAreNotDumpable) {
    StartVictimSim();
    int keyPipe[2]; // vorn gets only the reading end
    ASSERT_EQ(pipe2(keyPipe, O_CLOEXEC), 0);
    // vorn waits for the key on its standard input meanwhile.
    const pid_t vorn = Spawn_As(victim.uid, kVorn, {"hmac", "key", "--force"}, Environment_For(victim), keyPipe[0]);
    close(keyPipe[0]);
    ASSERT_GT(vorn, 0);
    const auto environOwner = [](pid_t pid) {
        struct stat info {};
        const std::string path = "/proc/" + std::to_string(pid) + "/environ";
        return stat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
    };
    // vorn runs once its name is vorn (the child was root before); then it
    // makes itself not dumpable, and /proc gives its files to root.
    const std::string comm = "/proc/" + std::to_string(vorn) + "/comm";
    for (int i = 0; i < 500 && !(File_Read(comm) == "vorn\n" && environOwner(vorn) == 0); ++i) usleep(10 * 1000);
    for (const pid_t pid : {vorn, sim->pid()}) {
        SCOPED_TRACE(pid == vorn ? "vorn" : "vorn-dongle-sim");
        EXPECT_EQ(environOwner(pid), 0u) << "dumpable";
        const std::string environ = "/proc/" + std::to_string(pid) + "/environ";
        const AsRun peek = Run_As(victim.uid, "/bin/cat", {environ}, Environment_For(victim));
        EXPECT_NE(peek.exitCode, 0) << "another process of the user read " << environ;
        EXPECT_FALSE(Has(peek.out, "HOME=")) << peek.out;
    }
    close(keyPipe[1]); // an empty key: vorn refuses it and ends
    EXPECT_EQ(Wait_As(vorn), 2);
}

} // namespace
} // namespace vorn::testing
