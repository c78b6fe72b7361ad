// The few socket calls of the TCP listener, the same on Windows (Winsock)
// and on Linux.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>

namespace vorn::sim::tcp {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
using PollEntry = WSAPOLLFD;
inline int Poll(PollEntry* entries, std::size_t count, int ms) {
    return WSAPoll(entries, static_cast<ULONG>(count), ms);
}
inline void CloseSocket(Socket s) { closesocket(s); }
inline bool StartSockets() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
inline int Send(Socket s, const std::uint8_t* bytes, std::size_t size) {
    return send(s, reinterpret_cast<const char*>(bytes), static_cast<int>(size), 0);
}
inline int Receive(Socket s, std::uint8_t* bytes, std::size_t size) {
    return recv(s, reinterpret_cast<char*>(bytes), static_cast<int>(size), 0);
}
inline Socket NewStreamSocket() {
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
using PollEntry = pollfd;
inline int Poll(PollEntry* entries, std::size_t count, int ms) {
    return poll(entries, static_cast<nfds_t>(count), ms);
}
inline void CloseSocket(Socket s) { close(s); }
inline bool StartSockets() { return true; }
inline int Send(Socket s, const std::uint8_t* bytes, std::size_t size) {
    return static_cast<int>(send(s, bytes, size, MSG_NOSIGNAL));
}
inline int Receive(Socket s, std::uint8_t* bytes, std::size_t size) {
    return static_cast<int>(recv(s, bytes, size, 0));
}
inline Socket NewStreamSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }
#endif

} // namespace vorn::sim::tcp
