// The simulator socket client against a small server written here: listing,
// framing both ways, "not ready" repeats, replies that are malformed, late
// or cut off, and a simulator that no longer accepts connections.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/device_table.h"
#include "device/link.h"
#include "device/platform.h"
#include "platform/sim_protocol.h"
#include "support/temp_dir.h"

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using vorn::testing::TempDir;

// A frame is a two-byte little-endian body length followed by the body, so Frame({0}) is 01 00 00.
// The body must be no longer than 65535 bytes for its size to fit in the prefix.
Bytes Frame(const Bytes& body) {
    Bytes f = {static_cast<std::uint8_t>(body.size() & 0xFF), static_cast<std::uint8_t>(body.size() >> 8)};
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// A stream socket may deliver fewer bytes than asked, so this loops until n are in. It gives false
// on a hang-up or an error. With n of 0 it succeeds without touching the socket, so an empty body
// is accepted.
bool ReadExactly(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t got = recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Serves one socket; the handler gets each request body and returns the raw
// bytes to write back (frames, or anything else), or nothing to hang up.
class TestServer {
public:
    using Handler = std::function<std::optional<Bytes>(const Bytes&)>;

    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns. A failed bind only records a test failure; the thread still
    // starts, which keeps the join in the destructor valid.
    TestServer(const std::string& socketPath, Handler handler) : handler_(std::move(handler)) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0) {
            ADD_FAILURE() << "cannot serve " << socketPath;
        }
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters: the flag ends both poll loops, the join waits for a handler still
    // running, and only then is the descriptor closed that the thread was polling. The socket file
    // stays on disk, so a path must be unlinked before another server can bind it.
    ~TestServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }

    // Returns a copy taken under the mutex, because the server thread may append at the same time.
    std::vector<Bytes> Requests() {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    int Connections() const { return connections_; }
    // Stays in force for every connection until it is cleared. Atomic, since tests and handlers
    // set it while the server thread runs.
    std::atomic<bool> hangUpAfterReply{false};
    // Works once: the server thread clears it as it acts on it, so the following connection is
    // served normally.
    std::atomic<bool> closeWithRequestUnread{false};

private:
    // Serves one connection at a time; further clients wait in the listen backlog until the
    // current one ends. The 20 ms poll bounds how long a stop request goes unnoticed while idle.
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            ++connections_;
            ServeConnection(client);
            close(client);
        }
    }
    // Handles requests in order until the client hangs up, the handler returns nothing, a flag
    // asks for a close or the server stops. The caller closes the descriptor on every one of these
    // ways out.
    void ServeConnection(int client) {
        while (!stop_) {
            pollfd p{client, POLLIN, 0};
            const int ready = poll(&p, 1, 20);
            // A timeout is no error, only a chance to look at the stop flag again.
            if (ready == 0) continue;
            std::uint8_t length[2];
            if (ready < 0 || !ReadExactly(client, length, 2)) return;
            Bytes body(static_cast<std::size_t>(length[0] | length[1] << 8));
            if (!ReadExactly(client, body.data(), body.size())) return;
            {
                // Recorded before the handler runs, so a request shows up even if the handler then
                // hangs up, and a client that has its reply can rely on finding the request in the
                // list.
                std::lock_guard guard(mutex_);
                requests_.push_back(body);
            }
            std::optional<Bytes> reply = handler_(body);
            if (!reply) return;
            // An empty reply sends nothing but keeps the connection, unlike no reply at all.
            // MSG_NOSIGNAL turns a write to a client that has gone into an error; SIGPIPE would
            // end the whole test process.
            if (!reply->empty() && send(client, reply->data(), reply->size(), MSG_NOSIGNAL) < 0) return;
            if (hangUpAfterReply) return;
            if (closeWithRequestUnread.exchange(false)) {
                // Close once the next request has arrived, without reading it.
                pollfd next{client, POLLIN, 0};
                // Waits up to two seconds for the request to arrive, so that it is lying unread in
                // the socket when the connection closes.
                poll(&next, 1, 2000);
                return;
            }
        }
    }

    int fd_ = -1;
    Handler handler_;
    // Started in the constructor body, when the members declared below it are already initialised.
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<Bytes> requests_;
};

// Gives each test a private runtime directory with an empty vorn-sim inside and points
// XDG_RUNTIME_DIR at it, so a listing sees just the sockets that the test creates there.
class SimClient : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        hadXdg_ = old != nullptr;
        // Copied, because setenv below may invalidate the pointer that getenv returned.
        if (hadXdg_) savedXdg_ = old;
        ASSERT_EQ(chmod(runtime_.path().c_str(), 0700), 0);
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        simDir_ = runtime_ / "vorn-sim";
        ASSERT_EQ(mkdir(simDir_.c_str(), 0700), 0);
    }
    // A variable that was unset is removed again rather than left as an empty string, which is a
    // different state to code that reads it.
    void TearDown() override {
        if (hadXdg_) setenv("XDG_RUNTIME_DIR", savedXdg_.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
    }

    // Offers room for eight entries and shrinks the vector to the number reported, so tests can
    // compare its size directly.
    std::vector<PlatformDeviceEntry> List(std::int32_t kind) {
        std::vector<PlatformDeviceEntry> entries(8);
        std::size_t count = 0;
        EXPECT_TRUE(LinuxPlatform().listDevices(kind, entries.data(), entries.size(), &count));
        entries.resize(count);
        return entries;
    }

    // A failed open is recorded but does not stop the test, which goes on with whatever the handle
    // then holds.
    DeviceHandle Open(const std::string& socketPath) {
        DeviceHandle handle = kInvalidHandle;
        EXPECT_TRUE(LinuxPlatform().openPath(("sim:" + socketPath).c_str(), 1, &handle));
        return handle;
    }

    TempDir runtime_;
    std::string simDir_;
    bool hadXdg_ = false;
    std::string savedXdg_;
};

// The plainest success reply: a body of one result byte 0 with no data after it.
std::optional<Bytes> Done(const Bytes&) { return Frame({0}); }

TEST_F(SimClient, ListsLiveSocketsOfEachKindAndSkipsStaleOnes) {
    TestServer hid(simDir_ + "/one.hid", Done);
    TestServer drv(simDir_ + "/two.drv", Done);
    {
        // Bound, then closed: the socket file remains but refuses connections.
        TestServer gone(simDir_ + "/stale.hid", Done);
    }
    const auto hidEntries = List(kDeviceHid);
    ASSERT_EQ(hidEntries.size(), 1u);
    EXPECT_EQ(std::string(hidEntries[0].path), "sim:" + simDir_ + "/one.hid");
    EXPECT_EQ(hidEntries[0].kind, kDeviceHid);
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix and
    // leaves the rest of the id open.
    EXPECT_EQ(std::string(hidEntries[0].hardwareId).rfind("HID\\VID_0471&PID_485E", 0), 0u);
    const auto drvEntries = List(kDeviceDriver);
    ASSERT_EQ(drvEntries.size(), 1u);
    EXPECT_EQ(std::string(drvEntries[0].path), "sim:" + simDir_ + "/two.drv");

    // A socket directory others can enter lists no dongle, only itself as
    // unusable, with the reason.
    ASSERT_EQ(chmod(simDir_.c_str(), 0755), 0);
    const auto refused = List(kDeviceHid);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(std::string(refused[0].path), "sim:" + simDir_);
    EXPECT_NE(refused[0].openError, 0);
    EXPECT_EQ(std::string(refused[0].openErrorText),
              "no simulated dongle can be reached: " + simDir_ + " refused: mode 0755 gives group or others access");
    // The refusal is reported in the HID listing alone; the driver listing of the same directory
    // is simply empty.
    EXPECT_TRUE(List(kDeviceDriver).empty());
    ASSERT_EQ(chmod(simDir_.c_str(), 0700), 0);
}

// The connection a listing made to see a socket live carries the open that
// follows: one connection per dongle. A socket replaced in between (another
// dongle plugged in) gets a connection of its own, and nothing reaches the
// dongle that was unplugged.
TEST_F(SimClient, ListingConnectionCarriesTheOpenThatFollows) {
    const std::string socketPath = simDir_ + "/d.hid";
    const Bytes report = {20, 5, 0x00, 0xA4, 0x00, 0x00, 0x02, 0};
    {
        TestServer server(socketPath, Done);
        ASSERT_EQ(List(kDeviceHid).size(), 1u);
        const DeviceHandle h = Open(socketPath);
        EXPECT_TRUE(LinuxPlatform().sendFeature(h, report.data(), report.size()));
        LinuxPlatform().closeHandle(h);
        // The listing and the open together made one connection. A client that dropped the
        // listing's connection and dialled again would give 2 here.
        EXPECT_EQ(server.Connections(), 1);
        EXPECT_EQ(server.Requests().size(), 1u);
    }
    // The stopped server left its socket file behind, and bind fails on a path that exists.
    ASSERT_EQ(unlink(socketPath.c_str()), 0);

    // Held by pointer so that this server can be destroyed in the middle of the test, after the
    // listing has connected to it but before the open.
    auto unplugged = std::make_unique<TestServer>(socketPath, Done);
    ASSERT_EQ(List(kDeviceHid).size(), 1u);
    unplugged.reset();
    ASSERT_EQ(unlink(socketPath.c_str()), 0);
    TestServer plugged(socketPath, Done);
    const DeviceHandle h = Open(socketPath);
    EXPECT_TRUE(LinuxPlatform().sendFeature(h, report.data(), report.size()));
    LinuxPlatform().closeHandle(h);
    // The path is the same but the socket behind it is new, so the open must not use the
    // connection made to the first server.
    EXPECT_EQ(plugged.Connections(), 1);
    EXPECT_EQ(plugged.Requests().size(), 1u);
}

// The server answers by the first body byte, 0x01 for sendFeature, 0x02 for getFeature and 0x03
// for ioControl. The test checks what each call returns, then compares the recorded request bodies
// byte for byte.
TEST_F(SimClient, FramesEveryRequestKind) {
    TestServer server(simDir_ + "/d.hid", [](const Bytes& request) -> std::optional<Bytes> {
        switch (request[0]) {
        case 0x01: return Frame({0});
        case 0x02: return Frame({0, 1, 3, 0xAA, 0xBB, 0xCC});
        case 0x03: return Frame({0, 0x3B, 0x00});
        default: return Frame({1});
        }
    });
    const PlatformOps& os = LinuxPlatform();
    const DeviceHandle h = Open(simDir_ + "/d.hid");

    const Bytes report = {20, 5, 0x00, 0xA4, 0x00, 0x00, 0x02, 0};
    EXPECT_TRUE(os.sendFeature(h, report.data(), report.size()));

    // The first byte names the report to read and is sent with the request.
    std::uint8_t buffer[258] = {1};

    std::size_t received = 0;
    EXPECT_EQ(os.getFeature(h, buffer, sizeof buffer, &received), FeatureReadResult::kDone);
    // The result byte is stripped: the buffer starts with the report number, then the data length
    // 3 and the three data bytes.
    EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{1, 3, 0xAA, 0xBB, 0xCC}));

    const Bytes input = {0x40, 1, 2, 0, 0, 0, 8, 0};
    std::uint8_t output[16] = {};
    std::size_t returned = 0;
    EXPECT_TRUE(os.ioControl(h, 0x220028, input.data(), input.size(), output, sizeof output, &returned));
    // The reply body has three bytes, and the leading result byte does not count as output.
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(output[0], 0x3B);
    os.closeHandle(h);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    Bytes setFeature = {0x01};
    setFeature.insert(setFeature.end(), report.begin(), report.end());
    EXPECT_EQ(requests[0], setFeature);
    // After the kind and the report number comes the buffer size, little-endian: 258 is 0x0102,
    // sent as 02 01.
    EXPECT_EQ(requests[1], (Bytes{0x02, 1, 0x02, 0x01}));
    // The control code 0x220028 goes out little-endian as 28 00 22 00, followed by the output
    // capacity 16 as 10 00 and then the input bytes.
    Bytes ioctl = {0x03, 0x28, 0x00, 0x22, 0x00, 16, 0};
    ioctl.insert(ioctl.end(), input.begin(), input.end());
    EXPECT_EQ(requests[2], ioctl);
}

TEST_F(SimClient, LinkRepeatsNotReadyUntilTheResponse) {
    std::atomic<int> reads{0};
    TestServer server(simDir_ + "/d.hid", [&](const Bytes& request) -> std::optional<Bytes> {
        if (request[0] == 0x01) return Frame({0});
        // Result byte 2 means not ready. The first three reads get it and the fourth gets the
        // response, hence the count of 4 checked below.
        if (++reads <= 3) return Frame({2});
        return Frame({0, 1, 2, 0x90, 0x00});
    });
    DeviceSlot slot{};
    slot.kind = kDeviceHid;
    slot.handle = Open(simDir_ + "/d.hid");
    const std::string path = std::string(sim_protocol::kPathPrefix) + simDir_ + "/d.hid";
    slot.lock = LinuxPlatform().lockCreate(path.c_str(), "Global\\vorn-test-sim-client");
    ASSERT_NE(slot.lock, kNoLock);
    const Bytes apdu = {0x80, 0xCA, 0x07, 0x00, 0x01};
    std::uint8_t response[256];
    // Capacity on the way in, response length on the way out: here 255 becomes 2.
    std::size_t length = 255;
    EXPECT_EQ(Link_Apdu(slot, apdu.data(), apdu.size(), response, &length), 0);
    EXPECT_EQ(Bytes(response, response + length), (Bytes{0x90, 0x00}));
    EXPECT_EQ(reads.load(), 4);
    LinuxPlatform().closeHandle(slot.handle);
    LinuxPlatform().lockClose(slot.lock);
}

// Every case must fail the first read and cost the client its connection, since the position in
// the byte stream can no longer be relied on. The second read then has to succeed on a new one.
TEST_F(SimClient, MalformedRepliesFailAndTheNextCallReconnects) {
    struct Case {
        const char* name;
        Bytes reply;
    };
    // Lists not wrapped in Frame are the raw bytes on the wire. 4D 04 announces a body of 0x044D,
    // or 1101, bytes; 05 00 00 01 announces five bytes and delivers two.
    const Case cases[] = {
        {"empty frame", {0, 0}},
        {"frame longer than allowed", {0x4D, 0x04}},
        {"unknown result byte", Frame({7})},
        {"report longer than the buffer", [] {
             // One result byte and twenty report bytes, more than the 16-byte buffer used below
             // can take.
             Bytes body(1 + 20, 1);
             body[0] = 0;
             return Frame(body);
         }()},
        {"another report than asked for", Frame({0, 2, 0})},
        {"done without a report", Frame({0})},
        {"connection closed mid-frame", {5, 0, 0, 1}},
        {"a second frame behind the reply", [] {
             // The first frame is valid by itself, yet the read must fail: the extra frame would
             // otherwise be taken as the answer to the next request.
             Bytes both = Frame({0, 1, 2, 0x90, 0x00});
             const Bytes late = Frame({0, 1, 2, 0x6A, 0x82});
             both.insert(both.end(), late.begin(), late.end());
             return both;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = simDir_ + "/m.hid";
        // Removes the socket file left by the previous case; on the first round there is none and
        // the failure does not matter.
        unlink(path.c_str());
        std::atomic<bool> first{true};
        // The handler needs the server it is passed to, so it goes through this pointer, which is
        // set before any client connects.
        TestServer* serving = nullptr;
        TestServer server(path, [&](const Bytes&) -> std::optional<Bytes> {
            // exchange returns true for the first request only, which gets the malformed reply.
            // The next request turns hanging up off and gets a valid one.
            if (!first.exchange(false)) {
                serving->hangUpAfterReply = false;
                return Frame({0, 1, 2, 0x90, 0x00});
            }
            return c.reply;
        });
        serving = &server;
        server.hangUpAfterReply = true; // a reply cut short must not leave the client waiting
        const DeviceHandle h = Open(path);
        std::uint8_t buffer[16] = {1};
        std::size_t received = 0;
        EXPECT_EQ(LinuxPlatform().getFeature(h, buffer, sizeof buffer, &received), FeatureReadResult::kFailed);
        // Asks for report 1 again, whatever the failed read left in the buffer.
        buffer[0] = 1;
        EXPECT_EQ(LinuxPlatform().getFeature(h, buffer, sizeof buffer, &received), FeatureReadResult::kDone)
            << "a fresh connection serves the next call";
        EXPECT_EQ(server.Connections(), 2);
        LinuxPlatform().closeHandle(h);
    }
}

// A request the simulator closed the connection on without reading never
// reached it: it goes again, once, on a new connection. One it read is never
// repeated.
TEST_F(SimClient, UnreadRequestGoesAgainOnANewConnection) {
    std::atomic<int> handled{0};
    TestServer server(simDir_ + "/c.hid", [&](const Bytes&) -> std::optional<Bytes> {
        ++handled;
        return Frame({0});
    });
    const DeviceHandle h = Open(simDir_ + "/c.hid");
    const Bytes report = {20, 0, 0, 0, 0, 0, 0, 0};
    // Set before the first send, since the server looks at it right after that reply. The second
    // request then meets the close and is delivered on connection two, which makes two handled
    // requests and two connections.
    server.closeWithRequestUnread = true;
    EXPECT_TRUE(LinuxPlatform().sendFeature(h, report.data(), report.size()));
    EXPECT_TRUE(LinuxPlatform().sendFeature(h, report.data(), report.size()))
        << "the unread request is sent again on a second connection";
    EXPECT_EQ(handled.load(), 2);
    EXPECT_EQ(server.Connections(), 2);
    LinuxPlatform().closeHandle(h);
}

// Here the server has consumed the request, so the client cannot know whether it took effect. It
// must report failure and not send again, which a handled count of 2 would reveal.
TEST_F(SimClient, RequestThatWasReadIsNotRepeated) {
    std::atomic<int> handled{0};
    TestServer server(simDir_ + "/r.hid", [&](const Bytes&) -> std::optional<Bytes> {
        ++handled;
        return std::nullopt; // read, then hang up without a reply
    });
    const DeviceHandle h = Open(simDir_ + "/r.hid");
    const Bytes report = {20, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(LinuxPlatform().sendFeature(h, report.data(), report.size()));
    EXPECT_EQ(handled.load(), 1);
    LinuxPlatform().closeHandle(h);
}

// The handler sleeps for 5.6 seconds, so the client has to give up sooner than that. The server's
// destructor waits for the sleep to end, so the test takes at least as long.
TEST_F(SimClient, ReplyThatDoesNotBeginWithinTheBoundFails) {
    TestServer server(simDir_ + "/slow.hid", [](const Bytes&) -> std::optional<Bytes> {
        std::this_thread::sleep_for(std::chrono::milliseconds(5600));
        return Frame({0});
    });
    const DeviceHandle h = Open(simDir_ + "/slow.hid");
    const Bytes report = {20, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(LinuxPlatform().sendFeature(h, report.data(), report.size()));
    LinuxPlatform().closeHandle(h);
}

// Runs body in a child process and returns its result, or -1 when it has
// not finished within a bound of the test harness (it is then ended), so
// that a wait without a bound shows as a failure rather than a hung test.
int InChild(const std::function<int()>& body) {
    const pid_t child = fork();
    // _exit skips destructors and exit handlers, so the child does not clean up what its parent
    // still uses. Only the low eight bits of the result get through, so bodies should return small
    // non-negative numbers.
    if (child == 0) _exit(body());
    int status = 0;
    pid_t done = 0;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        // Collects the killed child so that it does not remain as a zombie.
        waitpid(child, &status, 0);
        return -1;
    }
    // A child ended by a signal, such as a crash, also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A simulator that stopped accepting (stopped, or at its descriptor limit)
// leaves connections in its backlog. Once that is full, connect would wait
// for ever; it must fail within the reply's bound instead. The listing still
// shows the socket as live, without waiting on it.
TEST_F(SimClient, ConnectToAFullBacklogFailsWithinItsBound) {
    const std::string path = simDir_ + "/full.hid";
    // A bare listener, because TestServer would accept the connections and empty the backlog.
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Linux still queues a connection with a backlog of 0, so the loop below gets at least one
    // through before the queue is full.
    ASSERT_EQ(listen(listener, 0), 0); // never accepted
    std::vector<int> waiting;
    for (int i = 0; i < 64; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // On a non-blocking Unix socket a full backlog shows as EAGAIN at once. 64 is only an
        // upper limit on the attempts.
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            close(fd);
            break;
        }
        waiting.push_back(fd);
    }
    ASSERT_FALSE(waiting.empty());
    // Expectations that fail inside the child do not reach this process, so the verdict travels in
    // the exit code.
    EXPECT_EQ(InChild([this] { return List(kDeviceHid).size() == 1 ? 0 : 1; }), 0)
        << "a full backlog is a live simulator, listed without waiting (-1: it hangs)";
    EXPECT_EQ(InChild([&] {
                  DeviceHandle h = kInvalidHandle;
                  return LinuxPlatform().openPath(("sim:" + path).c_str(), 1, &h) ? 1 : 0;
              }),
              0)
        << "the open fails (1: it succeeded, -1: it hangs)";
    for (int fd : waiting) close(fd);
    close(listener);
}

// An absolute path without a socket and a relative path must both be refused, and neither may
// change the caller's handle.
TEST_F(SimClient, OpenFailsForMissingSocketsAndForeignPaths) {
    DeviceHandle h = kInvalidHandle;
    EXPECT_FALSE(LinuxPlatform().openPath(("sim:" + simDir_ + "/none.hid").c_str(), 1, &h));
    EXPECT_FALSE(LinuxPlatform().openPath("sim:relative.hid", 1, &h));
    EXPECT_EQ(h, kInvalidHandle);
}

} // namespace
} // namespace vorn
