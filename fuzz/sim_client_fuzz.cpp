// Fuzz target: the simulator socket client (src/platform/sim_client.cpp)
// against a peer whose replies come from the input. A thread of the target
// listens on a socket in a private directory, reads each request frame the
// client sends (aborting on one the protocol does not allow) and answers it
// with the next reply chunk. Input:
//   one byte: n (operations, at most 16) in its low bits and, in bit 7, a
//   listing of the simulator directory first; then n records of 8 bytes
//   [kind, report ID, size (u16), capacity (u16), control code (u16)]: kind
//   0 set feature, 1 get feature, 2 I/O control (code 0x0022xxxx);
//   then reply chunks [u16 length][bytes], written as they are: 0xFFFF
//   closes the connection without reading the request, 0xFFFE reads it and
//   closes without a reply. A chunk that is not exactly one frame is followed
//   by closing the connection, so that the client never waits out its bound.
// The results must keep to what was asked: a report no longer than the
// buffer and of the ID asked for, output no longer than the capacity.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/temp_dir.h"
#include "platform/runtime_dir.h"
#include "platform/sim_client.h"
#include "platform/sim_protocol.h"

namespace {

namespace sp = vorn::sim_protocol;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kCloseUnread = 0xFFFF;
constexpr std::uint16_t kCloseRead = 0xFFFE;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "sim_client: %s\n", what);
    std::abort();
}

struct Listener {
    std::string socketPath;
    int fd = -1;
    int wake[2] = {-1, -1}; // written when the client is done: the peer stops at once
};

const Listener& TheListener() {
    static const Listener listener = [] {
        // The socket where the client lists simulated dongles: the runtime
        // directory is the target's own.
        Listener made;
        const std::string runtime = vorn::fuzz::FuzzTempDir();
        const std::string directory = runtime + "/" + vorn::kSimSocketSubdirectory;
        if (setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1) != 0 || mkdir(directory.c_str(), 0700) != 0) {
            Fail("no runtime directory");
        }
        made.socketPath = directory + "/fuzz.hid";
        made.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, made.socketPath.c_str(), made.socketPath.size() + 1);
        if (made.fd < 0 || bind(made.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(made.fd, 8) != 0 || pipe2(made.wake, O_CLOEXEC) != 0) {
            Fail("cannot listen");
        }
        return made;
    }();
    return listener;
}

struct Chunk {
    std::uint16_t length;
    Bytes bytes;
};

// Until fd is readable (true) or the client is done (false).
bool WaitReadable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {TheListener().wake[0], POLLIN, 0}};
    for (;;) {
        const int n = poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p[1].revents & POLLIN) != 0) return false;
        if (p[0].revents != 0) return true;
    }
}

bool ReadExactly(int fd, std::uint8_t* out, std::size_t size) {
    std::size_t have = 0;
    while (have < size) {
        const ssize_t got = recv(fd, out + have, size - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
}

// A request frame as the protocol allows it; anything else is a fault of the client.
void CheckRequest(const Bytes& frame) {
    const std::size_t n = frame.size();
    switch (frame[0]) {
    case sp::kOpSetFeature:
        if (n < 2 || n - 1 > sp::kMaxReport) Fail("a set-feature request of a bad size");
        return;
    case sp::kOpGetFeature: {
        if (n != 4) Fail("a get-feature request of a bad size");
        const std::size_t length = static_cast<std::size_t>(frame[2] | frame[3] << 8);
        if (length < 1 || length > sp::kMaxReport) Fail("a get-feature request for a bad length");
        return;
    }
    case sp::kOpIoControl: {
        if (n < 7 || n - 7 > sp::kMaxIoBytes) Fail("an I/O control request of a bad size");
        if (static_cast<std::size_t>(frame[5] | frame[6] << 8) > sp::kMaxIoBytes) Fail("an I/O control capacity too large");
        return;
    }
    default: Fail("a request of an unknown operation");
    }
}

// Serves one connection until the client closes it or a chunk closes it.
void Serve(int connection, const std::vector<Chunk>& chunks, std::size_t& next) {
    for (;;) {
        if (!WaitReadable(connection)) return;
        const Chunk* chunk = next < chunks.size() ? &chunks[next] : nullptr;
        if (chunk != nullptr && chunk->length == kCloseUnread) {
            ++next;
            return;
        }
        std::uint8_t header[2];
        if (!ReadExactly(connection, header, 2)) return;
        const std::size_t length = static_cast<std::size_t>(header[0] | header[1] << 8);
        if (length < 1 || length > sp::kMaxFrame) Fail("a request frame of a bad length");
        Bytes frame(length);
        if (!ReadExactly(connection, frame.data(), length)) Fail("a request frame cut short");
        CheckRequest(frame);
        ++next;
        if (chunk == nullptr) {
            const std::uint8_t failed[] = {1, 0, sp::kResultFailed};
            if (send(connection, failed, sizeof failed, MSG_NOSIGNAL) != sizeof failed) return;
            continue;
        }
        if (chunk->length == kCloseRead) return;
        if (!chunk->bytes.empty()) send(connection, chunk->bytes.data(), chunk->bytes.size(), MSG_NOSIGNAL);
        const std::size_t announced = chunk->bytes.size() >= 2 ? static_cast<std::size_t>(chunk->bytes[0] | chunk->bytes[1] << 8) : 0;
        if (announced < 1 || announced > sp::kMaxFrame || chunk->bytes.size() != 2 + announced) return;
    }
}

void Peer(const std::vector<Chunk>* chunks) {
    std::size_t next = 0;
    while (WaitReadable(TheListener().fd)) {
        const int connection = accept4(TheListener().fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        Serve(connection, *chunks, next);
        close(connection);
    }
}

struct Operation {
    std::uint8_t kind, reportId;
    std::uint16_t size, capacity, code;
};

void Run(vorn::linux_platform::OpenDevice& device, const Operation& op) {
    switch (op.kind % 3) {
    case 0: {
        Bytes report(op.size % 300 + 1, 0x5A);
        report[0] = op.reportId;
        device.SendFeature(report.data(), report.size());
        return;
    }
    case 1: {
        const std::size_t size = op.size % 300 + 1;
        Bytes buffer(size, 0);
        buffer[0] = op.reportId;
        std::size_t received = 0;
        if (device.GetFeature(buffer.data(), size, &received) == vorn::FeatureReadResult::kDone &&
            (received < 1 || received > size || buffer[0] != op.reportId)) {
            Fail("a report that is not the one asked for");
        }
        return;
    }
    default: {
        const Bytes input(op.size % 1100, 0xA5);
        const std::size_t capacity = op.capacity % 1100;
        Bytes output(capacity);
        std::uint8_t none = 0;
        std::size_t returned = 0;
        if (device.IoControl(0x00220000u | op.code, input.empty() ? nullptr : input.data(), input.size(),
                             output.empty() ? &none : output.data(), capacity, &returned) &&
            returned > capacity) {
            Fail("more output than the capacity");
        }
        return;
    }
    }
}

} // namespace

// The listing must show the target's socket, and only it, as a live dongle.
void CheckListing() {
    vorn::PlatformDeviceEntry entries[4];
    std::size_t count = 0;
    vorn::linux_platform::SimClient_List(vorn::kDeviceHid, entries, 4, &count);
    if (count != 1 || std::string(entries[0].path) != sp::kPathPrefix + TheListener().socketPath) {
        Fail("the listing does not show the one simulated dongle");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::fuzz::FuzzInput in(data, size);
    const std::uint8_t first = in.Byte();
    std::vector<Operation> operations(first % 17);
    for (Operation& op : operations) {
        op.kind = in.Byte();
        op.reportId = in.Byte();
        op.size = in.U16();
        op.capacity = in.U16();
        op.code = in.U16();
    }
    std::vector<Chunk> chunks;
    while (in.Remaining() >= 2) {
        Chunk chunk{in.U16(), {}};
        if (chunk.length < kCloseRead) {
            std::size_t taken = 0;
            const std::uint8_t* at = in.Take(chunk.length, &taken);
            chunk.bytes.assign(at, at + taken);
        }
        chunks.push_back(std::move(chunk));
    }

    const std::string path = sp::kPathPrefix + TheListener().socketPath;
    std::thread peer(Peer, &chunks);
    if ((first & 0x80) != 0) CheckListing(); // the peer takes the probe's connection
    {
        auto device = vorn::linux_platform::SimClient_Open(path.c_str());
        if (!device) Fail("the client cannot open the socket");
        for (const Operation& op : operations) Run(*device, op);
    }
    const std::uint8_t done = 1;
    if (write(TheListener().wake[1], &done, 1) != 1) Fail("cannot wake the peer");
    peer.join();
    std::uint8_t drained = 0;
    if (read(TheListener().wake[0], &drained, 1) != 1) Fail("cannot reset the wake-up");
    return 0;
}
