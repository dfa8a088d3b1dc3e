#pragma once
// A blocking loopback TCP client for process tests: connect (telling refusal apart), send raw
// bytes, and read with a time-out so a silent server fails a test instead of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace kestrum::testing {

class TcpClient {
 public:
  TcpClient() = default;
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;
  ~TcpClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  // False when the connection was refused (or failed otherwise).
  bool connect(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Whatever arrives within `wait` (stopping early at the peer's close).
  std::string read_for(std::chrono::milliseconds wait) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return out;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

  // One complete response with a Content-Length body (or what arrived before the peer closed or
  // `limit` passed). Bytes after it stay unread.
  std::string read_response(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto head_end = pending_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        const std::string head = pending_.substr(0, head_end);
        for (std::string_view key : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
          if (auto at = head.find(key); at != std::string::npos)
            length = std::stoul(head.substr(at + key.size()));
        }
        const std::size_t total = head_end + 4 + length;
        if (pending_.size() >= total) {
          std::string response = pending_.substr(0, total);
          pending_.erase(0, total);
          return response;
        }
      }
      if (closed_ || std::chrono::steady_clock::now() >= deadline) return std::exchange(pending_, {});
      pending_ += read_for(std::chrono::milliseconds(20));
    }
  }

  // Everything until the peer closes the connection, or `limit` passes.
  std::string read_until_close(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::string out = std::exchange(pending_, {});
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed_ && std::chrono::steady_clock::now() < deadline)
      out += read_for(std::chrono::milliseconds(50));
    return out;
  }

  // Whether the peer has closed the connection (as seen by the last read).
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::string pending_;
};

// Whether `port` on 127.0.0.1 can be bound right now; port 0 takes any, and `port` then says which.
inline bool bindable(unsigned short& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  socklen_t len = sizeof a;
  if (ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
  ::close(fd);
  return ok;
}

// A port that was free a moment ago on 127.0.0.1, for a server started next. Taken below the
// ephemeral range where there is room: a port from that range can be handed to another test's
// outgoing connection before the server binds it. Never the same port twice in one process.
inline unsigned short free_port() {
  static std::minstd_rand next(
      static_cast<unsigned>(::getpid()) ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  static std::set<unsigned short> given;
  unsigned low = 0;
  if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%u", &low) != 1) low = 0;
    std::fclose(f);
  }
  constexpr unsigned kFirst = 10000;
  for (int attempt = 0; low > kFirst + 1000 && attempt < 1000; ++attempt) {
    unsigned short port = static_cast<unsigned short>(kFirst + next() % (low - kFirst));
    if (!given.contains(port) && bindable(port)) {
      given.insert(port);
      return port;
    }
  }
  unsigned short port = 0;
  bindable(port);
  given.insert(port);
  return port;
}

// A listening socket on 127.0.0.1 that keeps its port taken for its lifetime.
class HeldPort {
 public:
  HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  unsigned short port() const { return port_; }

 private:
  int fd_;
  unsigned short port_ = 0;
};

}  // namespace kestrum::testing
