#include "kov/desktop/single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace kov::desktop {

namespace {

constexpr std::string_view kMagic{"KOV1\0", 5};
constexpr std::size_t kMaxMessage = 1 << 20;  // a command line is far smaller; refuse floods
constexpr int kBindAttempts = 5;
constexpr auto kBindRetryDelay = std::chrono::milliseconds(50);
constexpr auto kPeerTimeout = std::chrono::seconds(2);

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Closes the descriptor at scope end unless released.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

socklen_t abstract_address(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);  // sun_path[0] == 0: the abstract namespace
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

// Waits until fd is readable or the deadline passes.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

SingleInstance::HandedOver hand_over(int fd, const Handover& mine, std::chrono::milliseconds wait) {
  if (!write_all(fd, encode_handover(mine))) return SingleInstance::HandedOver::NotConfirmed;
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string got;
  while (got.size() < 3 && wait_readable(fd, deadline)) {
    char buf[8];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got.starts_with("OK\n") ? SingleInstance::HandedOver::Delivered : SingleInstance::HandedOver::NotConfirmed;
}

}  // namespace

std::string SingleInstance::socket_name(const std::string& app_id, unsigned uid) {
  return app_id + ".single-instance." + std::to_string(uid);
}

std::expected<SingleInstance::Acquired, std::string> SingleInstance::acquire(const std::string& app_id,
                                                                           const Handover& mine,
                                                                           std::chrono::milliseconds wait) {
  sockaddr_un addr{};
  const socklen_t len = abstract_address(socket_name(app_id, ::getuid()), addr);
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.fd < 0) return std::unexpected(errno_text("socket"));
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      if (::listen(listener.fd, 16) != 0) return std::unexpected(errno_text("listen"));
      return Acquired(std::unique_ptr<SingleInstance>(new SingleInstance(listener.release())));
    }
    if (errno != EADDRINUSE) return std::unexpected(errno_text("bind"));

    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.fd < 0) return std::unexpected(errno_text("socket"));
    if (::connect(client.fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      // Abstract names carry no permissions: anyone may bind ours. Hand the command line (which can
      // hold a sign-in code) only to a process of our own user.
      const auto owner = peer_uid(client.fd);
      if (!owner || *owner != ::getuid())
        return std::unexpected("the single-instance socket is held by another user's process");
      return Acquired(hand_over(client.fd, mine, wait));
    }
    if (errno != ECONNREFUSED && errno != ENOENT) return std::unexpected(errno_text("connect"));
    // The owner is going away (bound but no longer listening): try to take over.
    std::this_thread::sleep_for(kBindRetryDelay);
  }
  return std::unexpected("the single-instance socket stays busy");
}

SingleInstance::~SingleInstance() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Handover, std::string> SingleInstance::accept_one() {
  Fd conn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (conn.fd < 0) return std::unexpected(errno_text("accept"));
  const auto uid = peer_uid(conn.fd);
  if (!uid || *uid != ::getuid()) return std::unexpected("hand-over refused: peer of another user");

  const auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
  std::string message;
  for (;;) {
    if (!wait_readable(conn.fd, deadline)) return std::unexpected("hand-over timed out");
    char buf[4096];
    const ssize_t n = ::recv(conn.fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(errno_text("recv"));
    }
    if (n == 0) break;
    message.append(buf, static_cast<std::size_t>(n));
    if (message.size() > kMaxMessage) return std::unexpected("hand-over too large");
  }
  auto handover = decode_handover(message);
  if (handover) write_all(conn.fd, "OK\n");
  return handover;
}

std::string encode_handover(const Handover& h) {
  std::string out(kMagic);
  out += h.cwd;
  out.push_back('\0');
  for (const auto& a : h.argv) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

std::expected<Handover, std::string> decode_handover(std::string_view bytes) {
  if (!bytes.starts_with(kMagic)) return std::unexpected("hand-over: unknown format");
  bytes.remove_prefix(kMagic.size());
  if (bytes.empty() || bytes.back() != '\0') return std::unexpected("hand-over: truncated");
  Handover h;
  bool first = true;
  while (!bytes.empty()) {
    const auto end = bytes.find('\0');
    std::string part(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    if (first) h.cwd = std::move(part);
    else h.argv.push_back(std::move(part));
    first = false;
  }
  return h;
}

}  // namespace kov::desktop
