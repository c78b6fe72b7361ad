// vorn-dongle-sim as a process, reached through the client stack's own
// simulator socket client (the Linux platform table) and through raw sockets.
// Every test runs with a private runtime directory, so it never meets another
// simulator.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "device/platform.h"
#include "sim/state_file.h"
#include "sim_test_util.h"
#include "support/temp_dir.h"

namespace vorn::sim::test {
namespace {

using vorn::testing::TempDir;

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls a condition for up to ten seconds (a bound for a stuck process, not a measurement).
template <typename Condition>
bool WaitFor(Condition condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

int ConnectRaw(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// True when the peer closes the connection (rather than answering or timing
// out); a close with our request unread reaches us as a reset.
bool ClosedByPeer(int fd) {
    std::uint8_t byte;
    const ssize_t n = recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Sends one frame on a raw connection and reads the reply's bytes; empty when
// the connection was closed instead.
Bytes RawRequest(int fd, const Bytes& request) {
    Bytes frame = {static_cast<std::uint8_t>(request.size()), static_cast<std::uint8_t>(request.size() >> 8)};
    frame.insert(frame.end(), request.begin(), request.end());
    if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return {};
    std::uint8_t length[2];
    if (recv(fd, length, 2, MSG_WAITALL) != 2) return {};
    Bytes reply(static_cast<std::size_t>(length[0] | length[1] << 8));
    if (recv(fd, reply.data(), reply.size(), MSG_WAITALL) != static_cast<ssize_t>(reply.size())) return {};
    return reply;
}

class SimProcess {
public:
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void Start(const std::string& directory, std::vector<std::string> args) {
        out_ = directory + "/sim-" + std::to_string(++runs_) + ".out";
        err_ = out_ + ".err";
        args.insert(args.begin(), VORN_SIM_EXECUTABLE);
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    // Waits for the exit of a process that is expected to stop by itself.
    int WaitExit() {
        int status = 0;
        if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int Stop(int signal = SIGTERM) {
        kill(pid_, signal);
        return WaitExit();
    }

    bool Running() const { return pid_ > 0 && kill(pid_, 0) == 0; }
    pid_t pid() const { return pid_; }
    std::string Output() const { return ReadFile(out_); }
    std::string Errors() const { return ReadFile(err_); }

private:
    pid_t pid_ = -1;
    int runs_ = 0;
    std::string out_, err_;
};

class SimServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(runtime_.path().empty());
        ASSERT_EQ(chmod(runtime_.path().c_str(), 0700), 0);
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        statePath_ = files_ / "dongle.state";
    }

    std::string SocketPath(const std::string& name = "dongle", const char* suffix = ".hid") const {
        return runtime_ / ("vorn-sim/" + name + suffix);
    }

    // Starts a simulator and waits until its socket accepts connections.
    void StartSim(std::vector<std::string> extra = {}, const std::string& name = "dongle",
                  const char* suffix = ".hid") {
        std::vector<std::string> args = {"--name", name, "--state", files_ / (name + ".state")};
        args.insert(args.end(), extra.begin(), extra.end());
        sim_.Start(files_.path(), args);
        const std::string socket = SocketPath(name, suffix);
        ASSERT_TRUE(WaitFor([&] {
            const int fd = ConnectRaw(socket);
            if (fd >= 0) close(fd);
            return fd >= 0 || !sim_.Running();
        }));
        ASSERT_TRUE(sim_.Running()) << sim_.Errors();
    }

    DeviceHandle Open(const std::string& name = "dongle", const char* suffix = ".hid") {
        DeviceHandle handle = kInvalidHandle;
        const std::string path = "sim:" + SocketPath(name, suffix);
        EXPECT_TRUE(LinuxPlatform().openPath(path.c_str(), 1, &handle)) << path;
        return handle;
    }

    // One APDU out as its report, report 1 back; the response bytes.
    static Bytes Exchange(DeviceHandle handle, const Bytes& apdu) {
        const Bytes report = ApduReport(apdu);
        if (!LinuxPlatform().sendFeature(handle, report.data(), report.size())) return {0xFF};
        return Read(handle);
    }

    static Bytes Read(DeviceHandle handle) {
        std::uint8_t buffer[258] = {1};
        std::size_t received = 0;
        if (LinuxPlatform().getFeature(handle, buffer, sizeof buffer, &received) != FeatureReadResult::kDone) return {0xFE};
        return Bytes(buffer + 2, buffer + 2 + buffer[1]);
    }

    static Bytes CallApplet(DeviceHandle handle, std::uint8_t command, const Bytes& params, const Bytes& data) {
        return Exchange(handle, ExecuteApdu(kAb03, Record(command, AccessFor(command), params, data)));
    }

    TempDir runtime_;
    TempDir files_;
    std::string statePath_;
    SimProcess sim_;
};

const Bytes kVerifiedQuery = {0x80, 0xCA, 0x00, 0x00, 0x01};
const Bytes kGusnQuery = {0x80, 0xCA, 0x02, 0x00, 0x08, 0x00};

TEST(SimProgram, HelpDocumentsEveryOptionAndBadOptionsAreRefused) {
    TempDir dir;
    SimProcess help;
    help.Start(dir.path(), {"--help"});
    EXPECT_EQ(help.WaitExit(), 0);
    const std::string text = help.Output();
    for (const char* option : {"--name", "--kind", "--state", "--trace", "--card-version", "--card-state",
                               "--product-code", "--area1-size", "--area2-size", "--fault", "--help", "--version",
                               "notready=", "not-ready-block=", "delay=", "drop=", "garbage=", "truncate=", "close-after=", "SIGUSR1"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {"--colour", "red"}, {"--kind", "usb"}, {"--card-state", "256"}, {"--area1-size", "40000"},
             {"--product-code", "NINECHARS"}, {"--name", "../x"}, {"--fault", "explode"}, {"--state"}}) {
        SimProcess refused;
        refused.Start(dir.path(), bad);
        EXPECT_EQ(refused.WaitExit(), 2) << bad[0];
        EXPECT_FALSE(refused.Errors().empty()) << bad[0];
    }
    // An unknown option is named as such, whether or not something follows it.
    struct Message {
        std::vector<std::string> args;
        const char* error;
    } messages[] = {
        {{"--colour", "red"}, "vorn-dongle-sim: unknown option: --colour (try --help)\n"},
        {{"--colour"}, "vorn-dongle-sim: unknown option: --colour (try --help)\n"},
        {{"--colour=red"}, "vorn-dongle-sim: unknown option: --colour (try --help)\n"},
        {{"stray", "--name", "x"}, "vorn-dongle-sim: unknown option: stray (try --help)\n"},
        {{"--name", "x", "--state"}, "vorn-dongle-sim: --state needs a value (try --help)\n"},
    };
    for (const Message& m : messages) {
        SimProcess refused;
        refused.Start(dir.path(), m.args);
        EXPECT_EQ(refused.WaitExit(), 2) << m.args[0];
        EXPECT_EQ(refused.Errors(), m.error);
    }
    SimProcess version;
    version.Start(dir.path(), {"--version"});
    EXPECT_EQ(version.WaitExit(), 0);
    EXPECT_EQ(version.Output(), "vorn-dongle-sim " VORN_PROJECT_VERSION "\n");
}

TEST_F(SimServer, ListedAndServedThroughTheClientStacksSocketClient) {
    StartSim({"--trace"});
    PlatformDeviceEntry entries[4];
    std::size_t count = 0;
    ASSERT_TRUE(LinuxPlatform().listDevices(kDeviceHid, entries, 4, &count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::string(entries[0].path), "sim:" + SocketPath());
    EXPECT_EQ(std::string(entries[0].hardwareId).rfind("HID\\VID_0471&PID_485E", 0), 0u);

    const DeviceHandle handle = Open();
    EXPECT_EQ(Exchange(handle, kVerifiedQuery), (Bytes{0x00, 0x90, 0x00}));
    EXPECT_EQ(Exchange(handle, VerifyApdu(AccessCodeBytes())), (Bytes{0x90, 0x00}));
    EXPECT_EQ(Exchange(handle, kVerifiedQuery), (Bytes{0x06, 0x90, 0x00}));
    const Bytes serial = CallApplet(handle, 71, {}, {});
    ASSERT_EQ(serial.size(), 1 + 6 + 4 + 2u);
    EXPECT_EQ(serial[1], 0x00);
    LinuxPlatform().closeHandle(handle);

    const Bytes atr = RequestReport(2, {});
    const DeviceHandle again = Open();
    ASSERT_TRUE(LinuxPlatform().sendFeature(again, atr.data(), atr.size()));
    EXPECT_EQ(Read(again)[0], 0x3B);
    LinuxPlatform().closeHandle(again);

    EXPECT_EQ(sim_.Stop(), 0);
    struct stat info {};
    EXPECT_NE(lstat(SocketPath().c_str(), &info), 0) << "the socket is removed at shutdown";
    const std::string trace = sim_.Errors();
    EXPECT_NE(trace.find("VERIFY P2 AA secret ********"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(Hex_Spaced(AccessCodeBytes().data(), 8)), std::string::npos) << "the code never shows";
    EXPECT_NE(trace.find("GetSerialNo(71)"), std::string::npos);
}

TEST_F(SimServer, DriverKindAnswersIoControls) {
    StartSim({"--kind", "driver"}, "drv", ".drv");
    PlatformDeviceEntry entries[4];
    std::size_t count = 0;
    ASSERT_TRUE(LinuxPlatform().listDevices(kDeviceDriver, entries, 4, &count));
    EXPECT_EQ(count, 1u);
    const DeviceHandle handle = Open("drv", ".drv");
    std::uint8_t out[255];
    std::size_t returned = 0;
    ASSERT_TRUE(LinuxPlatform().ioControl(handle, 0x220024, nullptr, 0, out, sizeof out, &returned));
    EXPECT_EQ(out[0], 0x3B);
    const Bytes message = {0x40, 0, 0, 0, 0, 0, 5, 0, 0x80, 0xCA, 0x00, 0x00, 0x01};
    ASSERT_TRUE(LinuxPlatform().ioControl(handle, 0x220028, message.data(), message.size(), out, sizeof out, &returned));
    EXPECT_EQ(Bytes(out, out + returned), (Bytes{0x00, 0x90, 0x00}));
    const std::uint8_t report[8] = {20, 5, 0x80, 0xCA, 0x00, 0x00, 0x01, 0};
    EXPECT_FALSE(LinuxPlatform().sendFeature(handle, report, sizeof report));
    LinuxPlatform().closeHandle(handle);
}

TEST_F(SimServer, TwoConnectionsShareOneResponseRegister) {
    StartSim();
    const DeviceHandle a = Open();
    const DeviceHandle b = Open();
    const Bytes query = ApduReport(kVerifiedQuery);
    ASSERT_TRUE(LinuxPlatform().sendFeature(a, query.data(), query.size()));
    EXPECT_EQ(Read(b), (Bytes{0x00, 0x90, 0x00})) << "b reads the answer to a's request";
    const Bytes gusn = ApduReport(kGusnQuery);
    ASSERT_TRUE(LinuxPlatform().sendFeature(b, gusn.data(), gusn.size()));
    const Bytes seenByA = Read(a);
    EXPECT_EQ(seenByA.size(), 10u);
    EXPECT_EQ(Read(b), seenByA);
    LinuxPlatform().closeHandle(a);
    LinuxPlatform().closeHandle(b);
}

TEST_F(SimServer, MalformedFramesCloseOnlyTheirConnection) {
    StartSim();
    const DeviceHandle good = Open();
    struct Case {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"length 0", {0x00, 0x00}},
        {"length 1101", {0x4D, 0x04}},
        {"unknown operation", {0x01, 0x00, 0x09}},
        {"get feature of 3 bytes", {0x03, 0x00, 0x02, 0x01, 0x02}},
        {"get feature of length 0", {0x04, 0x00, 0x02, 0x01, 0x00, 0x00}},
        {"get feature of length 259", {0x04, 0x00, 0x02, 0x01, 0x03, 0x01}},
        {"set feature without a report", {0x01, 0x00, 0x01}},
        {"set feature of 259 bytes", [] { Bytes f = {0x04, 0x01, 0x01}; f.resize(2 + 260, 0); return f; }()},
        {"I/O control of 6 bytes", {0x06, 0x00, 0x03, 0x28, 0x00, 0x22, 0x00, 0xFF}},
        {"I/O control capacity 1025", {0x07, 0x00, 0x03, 0x28, 0x00, 0x22, 0x00, 0x01, 0x04}},
    };
    for (const Case& c : cases) {
        const int fd = ConnectRaw(SocketPath());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, c.frame.data(), c.frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.frame.size()));
        EXPECT_TRUE(ClosedByPeer(fd)) << c.what;
        close(fd);
        EXPECT_EQ(Exchange(good, kVerifiedQuery), (Bytes{0x00, 0x90, 0x00})) << "after " << c.what;
    }
    // A frame that arrives in pieces is still one request.
    const int fd = ConnectRaw(SocketPath());
    const Bytes frame = {0x04, 0x00, 0x02, 0x01, 0x02, 0x01};
    for (std::uint8_t byte : frame) {
        ASSERT_EQ(send(fd, &byte, 1, MSG_NOSIGNAL), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::uint8_t reply[300];
    EXPECT_EQ(recv(fd, reply, 2, MSG_WAITALL), 2);
    EXPECT_EQ(reply[0] | reply[1] << 8, 1 + 258);
    close(fd);
    LinuxPlatform().closeHandle(good);
    EXPECT_TRUE(sim_.Running());
}

TEST_F(SimServer, ConnectionsOfOtherUsersAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    StartSim();
    // Let an unprivileged user reach the socket; the peer check must still refuse it.
    ASSERT_EQ(chmod(runtime_.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod((runtime_ / "vorn-sim").c_str(), 0711), 0);
    ASSERT_EQ(chmod(SocketPath().c_str(), 0666), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const int fd = ConnectRaw(SocketPath());
        if (fd < 0) _exit(4);
        const std::uint8_t frame[] = {0x04, 0x00, 0x02, 0x01, 0x02, 0x01};
        send(fd, frame, sizeof frame, MSG_NOSIGNAL);
        _exit(ClosedByPeer(fd) ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no setuid, 4: no connection, 5: answered";
    chmod(runtime_.path().c_str(), 0700);
    chmod((runtime_ / "vorn-sim").c_str(), 0700);
    const DeviceHandle mine = Open();
    EXPECT_EQ(Exchange(mine, kVerifiedQuery), (Bytes{0x00, 0x90, 0x00})) << "this user is still served";
    LinuxPlatform().closeHandle(mine);
    EXPECT_NE(sim_.Errors().find("refused a connection of uid 65534"), std::string::npos);
}

TEST_F(SimServer, StaleSocketIsReplacedAndALiveOneIsNot) {
    ASSERT_EQ(mkdir((runtime_ / "vorn-sim").c_str(), 0700), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath().c_str());
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(stale); // the file stays, nobody listens
    StartSim();

    SimProcess second;
    second.Start(files_.path(), {"--name", "dongle", "--state", files_ / "other.state"});
    EXPECT_EQ(second.WaitExit(), 1);
    EXPECT_NE(second.Errors().find("another simulator"), std::string::npos) << second.Errors();
    const DeviceHandle handle = Open();
    EXPECT_EQ(Exchange(handle, kVerifiedQuery), (Bytes{0x00, 0x90, 0x00}));
    LinuxPlatform().closeHandle(handle);
    EXPECT_EQ(sim_.Stop(SIGINT), 0);
}

TEST_F(SimServer, Sigusr1UnplugsAndPlugsInAgain) {
    StartSim();
    const DeviceHandle handle = Open();
    ASSERT_EQ(Exchange(handle, VerifyApdu(AccessCodeBytes())), (Bytes{0x90, 0x00}));
    const Bytes blink = RequestReport(6, {5});
    ASSERT_TRUE(LinuxPlatform().sendFeature(handle, blink.data(), blink.size()));
    ASSERT_TRUE(WaitFor([&] { return sim_.Output().find("LED blinking (argument 5)") != std::string::npos; }));

    const int raw = ConnectRaw(SocketPath());
    ASSERT_EQ(RawRequest(raw, {0x02, 0x01, 0x02, 0x01}).size(), 259u);

    kill(sim_.pid(), SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return sim_.Output().find("plugged in") != std::string::npos; })) << sim_.Output();
    EXPECT_TRUE(ClosedByPeer(raw)) << "open connections are closed";
    close(raw);
    // A handle of the unplugged dongle stays dead; a new one meets a card
    // that has forgotten the verification.
    const Bytes query = RequestReport(2, {});
    EXPECT_FALSE(LinuxPlatform().sendFeature(handle, query.data(), query.size()));
    LinuxPlatform().closeHandle(handle);
    const DeviceHandle fresh = Open();
    EXPECT_EQ(Exchange(fresh, kVerifiedQuery), (Bytes{0x00, 0x90, 0x00}));
    EXPECT_NE(sim_.Output().find("LED off"), std::string::npos);
    LinuxPlatform().closeHandle(fresh);
}

TEST_F(SimServer, StateSurvivesARestart) {
    StartSim();
    DeviceHandle handle = Open();
    ASSERT_EQ(Exchange(handle, VerifyApdu(AccessCodeBytes())), (Bytes{0x90, 0x00}));
    ASSERT_EQ(CallApplet(handle, 52, {0x10, 0x00}, {0xCA, 0xFE})[1], 0x00);
    const Bytes gusn = Exchange(handle, kGusnQuery);
    LinuxPlatform().closeHandle(handle);
    ASSERT_EQ(sim_.Stop(), 0);

    StartSim();
    handle = Open();
    EXPECT_EQ(Exchange(handle, kGusnQuery), gusn);
    ASSERT_EQ(Exchange(handle, VerifyApdu(AccessCodeBytes())), (Bytes{0x90, 0x00}));
    const Bytes read = CallApplet(handle, 53, {0x10, 0x00, 2}, {});
    ASSERT_EQ(read.size(), 1 + 6 + 2 + 2u);
    EXPECT_EQ(read[7], 0xCA);
    EXPECT_EQ(read[8], 0xFE);
    LinuxPlatform().closeHandle(handle);
}

TEST_F(SimServer, KillDuringWritesLeavesAStateFileThatLoads) {
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 4; ++round) {
        StartSim();
        const DeviceHandle handle = Open();
        ASSERT_EQ(Exchange(handle, VerifyApdu(AccessCodeBytes())), (Bytes{0x90, 0x00}));
        std::uint32_t acknowledged = 0;
        std::uint32_t sent = 0;
        const int killAfter = 20 + static_cast<int>(random() % 200);
        std::thread killer;
        for (int i = 0; i < 400; ++i) {
            if (i == killAfter) {
                // Kill while writes go on, at a moment the test does not choose.
                killer = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
                    kill(sim_.pid(), SIGKILL);
                });
            }
            sent = static_cast<std::uint32_t>(i + 1);
            const Bytes reply = CallApplet(handle, 50, {0, 0}, Le32Bytes(sent));
            if (reply.size() < 2 || reply[1] != 0) break;
            acknowledged = sent;
        }
        if (killer.joinable()) killer.join();
        LinuxPlatform().closeHandle(handle);
        EXPECT_EQ(sim_.WaitExit(), 128 + SIGKILL);

        DongleState state;
        std::string error;
        ASSERT_EQ(StateFile_Load(files_ / "dongle.state", &state, &error), StateLoad::kLoaded) << error;
        const std::uint32_t stored = Le32(state.area1.bytes.data());
        EXPECT_GE(stored, acknowledged) << "an acknowledged write is never lost";
        EXPECT_LE(stored, sent);
    }
}

TEST_F(SimServer, ACorruptStateFileStopsTheSimulatorAndIsKept) {
    const std::string corrupt = "vorn-dongle-sim state 1\nserial 1\n";
    std::ofstream(files_ / "dongle.state") << corrupt;
    sim_.Start(files_.path(), {"--name", "dongle", "--state", files_ / "dongle.state"});
    EXPECT_EQ(sim_.WaitExit(), 1);
    EXPECT_NE(sim_.Errors().find(files_ / "dongle.state"), std::string::npos) << sim_.Errors();
    EXPECT_EQ(ReadFile(files_ / "dongle.state"), corrupt);
    struct stat info {};
    EXPECT_NE(lstat(SocketPath().c_str(), &info), 0) << "no socket was made";
}

// At its descriptor limit the simulator can take no new connection. It
// must neither spin on the listening socket nor leave new clients waiting
// in its backlog: they are closed at once, and open connections are served.
TEST_F(SimServer, AtItsDescriptorLimitItKeepsServing) {
    StartSim();
    const DeviceHandle open = Open();
    ASSERT_EQ(Exchange(open, kVerifiedQuery), (Bytes{0x00, 0x90, 0x00}));
    // A new descriptor takes the lowest free number; with the limit there,
    // none is left.
    std::set<int> used;
    // The simulator is not dumpable: only root may list its descriptors.
    std::error_code denied;
    std::filesystem::directory_iterator descriptors("/proc/" + std::to_string(sim_.pid()) + "/fd", denied);
    if (denied) GTEST_SKIP() << "the simulator's descriptors cannot be listed: " << denied.message();
    for (const auto& entry : descriptors) used.insert(std::stoi(entry.path().filename().string()));
    int lowestFree = 0;
    while (used.count(lowestFree) != 0) ++lowestFree;
    rlimit limit{};
    ASSERT_EQ(prlimit(sim_.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(prlimit(sim_.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

    for (int i = 0; i < 3; ++i) {
        const int refused = ConnectRaw(SocketPath());
        ASSERT_GE(refused, 0) << "the kernel queues the connection";
        const std::uint8_t frame[] = {0x04, 0x00, 0x02, 0x01, 0x02, 0x01};
        send(refused, frame, sizeof frame, MSG_NOSIGNAL);
        EXPECT_TRUE(ClosedByPeer(refused)) << "closed, not left waiting in the backlog";
        close(refused);
        EXPECT_EQ(Exchange(open, kVerifiedQuery), (Bytes{0x00, 0x90, 0x00})) << "the open connection is served";
    }
    EXPECT_NE(sim_.Errors().find("out of file descriptors"), std::string::npos) << sim_.Errors();

    ASSERT_EQ(prlimit(sim_.pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
    const DeviceHandle later = Open();
    EXPECT_EQ(Exchange(later, kVerifiedQuery), (Bytes{0x00, 0x90, 0x00})) << "served again once there is room";
    LinuxPlatform().closeHandle(later);
    LinuxPlatform().closeHandle(open);
    EXPECT_TRUE(sim_.Running());
}

TEST_F(SimServer, AStateFileThatIsNotARegularFileIsRefusedWithoutWaiting) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"a directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
        {"a symbolic link", [this](const std::string& path) {
             std::ofstream(files_ / "target.state") << "x";
             ASSERT_EQ(symlink((files_ / "target.state").c_str(), path.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        const std::string path = files_ / "planted.state";
        c.plant(path);
        SimProcess refused;
        refused.Start(files_.path(), {"--name", "planted", "--state", path});
        EXPECT_EQ(refused.WaitExit(), 1) << c.what << " (-1: still running, it hangs)";
        EXPECT_NE(refused.Errors().find(path), std::string::npos) << c.what << ": " << refused.Errors();
        EXPECT_NE(refused.Errors().find("not a regular file"), std::string::npos) << refused.Errors();
        std::filesystem::remove_all(path);
    }
    EXPECT_EQ(ReadFile(files_ / "target.state"), "x") << "nothing is written through the link";
}

TEST_F(SimServer, AStateFileOpenToOthersIsTightenedAndSaidSo) {
    StartSim();
    ASSERT_EQ(sim_.Stop(), 0);
    ASSERT_EQ(chmod(statePath_.c_str(), 0666), 0);
    StartSim();
    struct stat info {};
    ASSERT_EQ(stat(statePath_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_NE(sim_.Errors().find(statePath_ + ": mode 0666 was open to others; tightened to 0600"), std::string::npos)
        << sim_.Errors();
    const DeviceHandle handle = Open();
    EXPECT_EQ(Exchange(handle, kVerifiedQuery), (Bytes{0x00, 0x90, 0x00})) << "and it serves";
    LinuxPlatform().closeHandle(handle);
}

TEST_F(SimServer, FaultsNotReadyAndCloseAfter) {
    StartSim({"--fault", "notready=2", "--fault", "close-after=4"});
    const DeviceHandle handle = Open();
    const Bytes query = ApduReport(kVerifiedQuery);
    ASSERT_TRUE(LinuxPlatform().sendFeature(handle, query.data(), query.size()));
    std::uint8_t buffer[258] = {1};
    std::size_t received = 0;
    EXPECT_EQ(LinuxPlatform().getFeature(handle, buffer, sizeof buffer, &received), FeatureReadResult::kNotReady);
    buffer[0] = 1;
    EXPECT_EQ(LinuxPlatform().getFeature(handle, buffer, sizeof buffer, &received), FeatureReadResult::kNotReady);
    buffer[0] = 1;
    EXPECT_EQ(LinuxPlatform().getFeature(handle, buffer, sizeof buffer, &received), FeatureReadResult::kDone);
    EXPECT_EQ(buffer[1], 3);
    LinuxPlatform().closeHandle(handle);

    const int raw = ConnectRaw(SocketPath());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(RawRequest(raw, {0x02, 0x01, 0x02, 0x01}).size(), 259u) << i;
    EXPECT_TRUE(ClosedByPeer(raw)) << "closed after four replies";
    close(raw);
}

TEST_F(SimServer, BlockingNotReadyOverTheSocket) {
    StartSim({"--fault", "not-ready-block=150,1"});
    const DeviceHandle handle = Open();
    const Bytes query = ApduReport(kVerifiedQuery);
    ASSERT_TRUE(LinuxPlatform().sendFeature(handle, query.data(), query.size()));
    std::uint8_t buffer[258] = {1};
    std::size_t received = 0;
    const auto start = Clock::now();
    EXPECT_EQ(LinuxPlatform().getFeature(handle, buffer, sizeof buffer, &received), FeatureReadResult::kNotReady);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150)) << "the read blocked first";
    EXPECT_EQ(Read(handle), (Bytes{0x00, 0x90, 0x00}));
    LinuxPlatform().closeHandle(handle);
}

} // namespace
} // namespace vorn::sim::test
