#include "kov/desktop/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/sha.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "private_folders.hpp"

namespace kov::desktop {

namespace {

constexpr std::string_view kMagic{"KOV1\0", 5};
constexpr std::size_t kMaxMessage = 1 << 20;  // a command line is far smaller; refuse floods
constexpr int kLockAttempts = 40;             // 2 s at kBindRetryDelay
constexpr auto kBindRetryDelay = std::chrono::milliseconds(50);
constexpr auto kPeerTimeout = std::chrono::seconds(2);

std::string errno_text(std::string_view what, int error = errno) {
  return std::string(what) + ": " + std::strerror(error);
}

// Closes the descriptor at scope end unless released.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(other.release()) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

// Waits until fd is readable or the deadline passes.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

// The longest display text a name carries as it is. With the application identifier, the longest
// descriptor number and ".socket", the name still fits a socket address reached through
// /proc/self/fd/N/, however long the folder's path.
constexpr std::size_t kMaxDisplayText = 40;

// The first 16 bytes of the text's SHA-256, in hexadecimal: 32 characters.
std::string digest_of(std::string_view text) {
  unsigned char sum[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), sum);
  std::string hex;
  for (std::size_t i = 0; i < 16; ++i) hex += fmt::format("{:02x}", sum[i]);
  return hex;
}

// The session part of the names: the X display without its screen number. A long one (a remote
// server's host name) is named by its digest, so that every display gives a name that fits; the
// "session-" form never equals a "display-" one.
std::string session_of(const std::optional<std::string>& display) {
  if (!display || display->empty()) return "nodisplay";
  std::string d = *display;
  if (const auto colon = d.rfind(':'); colon != std::string::npos) {
    if (const auto dot = d.find('.', colon); dot != std::string::npos) d.erase(dot);
  }
  if (d.starts_with(':')) d.erase(0, 1);
  if (d.size() > kMaxDisplayText) return "session-" + digest_of(d);
  for (char& c : d)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') c = '_';
  return "display-" + d;
}

// Why the runtime folder cannot hold the socket; nothing when it can: an absolute path to the
// user's own folder that nobody else may enter.
std::optional<std::string> runtime_folder_unfit(const std::optional<std::string>& runtime_dir, unsigned uid) {
  if (!runtime_dir) return "XDG_RUNTIME_DIR is not set";
  if (runtime_dir->empty()) return "XDG_RUNTIME_DIR is empty";
  const std::string named = "the runtime folder " + *runtime_dir;
  if (!std::filesystem::path(*runtime_dir).is_absolute()) return named + " is not an absolute path";
  struct stat st {};
  if (::lstat(runtime_dir->c_str(), &st) != 0) return errno_text(named);
  if (!S_ISDIR(st.st_mode)) return named + " is not a folder";
  if (st.st_uid != uid) return named + " is not this user's own";
  if ((st.st_mode & 077) != 0) return named + " is open to other users";
  return std::nullopt;
}

std::string socket_name(const SingleInstance::Place& place) { return place.name + ".socket"; }
std::string lock_name(const SingleInstance::Place& place) { return place.name + ".lock"; }

// Opens the place's folder, made (mode 0700) when missing: inside its open parent folder when it
// has one, else with its missing parents by path. It must be a real folder of this user's that
// nobody else may enter; one of this user's that others may enter is closed to them first.
// Everything in it is then reached through the descriptor.
[[nodiscard]] std::expected<Fd, std::string> open_private_folder(const SingleInstance::Place& place) {
  const std::filesystem::path& folder = place.folder;
  if (!folder.is_absolute()) return std::unexpected("the single-instance folder is not an absolute path");
  const auto refused = [&](std::string_view why) {
    return std::unexpected("the single-instance folder " + folder.string() + " " + std::string(why));
  };
  const auto cannot_make = [](const std::filesystem::path& part, int error) {
    return std::unexpected(
        errno_text("cannot make the folder " + part.string() + " for the single-instance socket", error));
  };
  // Where it is opened: its last part inside the parent's descriptor, or its whole path.
  const int at = place.parent_fd >= 0 ? place.parent_fd : AT_FDCWD;
  const std::string entry = place.parent_fd >= 0 ? folder.filename().string() : folder.string();
  if (place.parent_fd >= 0) {
    if (::mkdirat(at, entry.c_str(), 0700) != 0 && errno != EEXIST) return cannot_make(folder, errno);
  } else {
    if (const auto not_made = make_private_folders(folder)) return cannot_make(not_made->folder, not_made->error);
  }
  Fd dir(::openat(at, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) {
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR) {
      // Only what the message says: a link is refused like anything else that is not a folder.
      struct stat st {};
      const bool link = ::fstatat(at, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      return refused(link ? "is a link, not a folder" : "is not a folder");
    }
    return std::unexpected(errno_text("cannot open the single-instance folder " + folder.string(), error));
  }
  struct stat st {};
  if (::fstat(dir.fd, &st) != 0) return std::unexpected(errno_text("stat"));
  if (!S_ISDIR(st.st_mode)) return refused("is not a folder");
  if (st.st_uid != ::getuid()) return refused("is not this user's own folder");
  if ((st.st_mode & 077) != 0 && ::fchmod(dir.fd, st.st_mode & 0700) != 0) return std::unexpected(errno_text("chmod"));
  return dir;
}

bool set_address(std::string_view path, sockaddr_un& addr) {
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// The address of the socket file `name` in the folder open as `folder_fd`, reached through this
// process's descriptor of the folder: never by the folder's path again, and it fits however long
// that path is. False only for a name too long on its own.
bool socket_address(int folder_fd, const std::string& name, sockaddr_un& addr) {
  return set_address("/proc/self/fd/" + std::to_string(folder_fd) + "/" + name, addr);
}

// The owner of the socket at `addr` takes the hand-over; fails when it is another user's process.
// Empty when nobody listens there (yet, or any more).
std::optional<std::expected<SingleInstance::Acquired, std::string>> try_hand_over(const sockaddr_un& addr,
                                                                                  socklen_t len, const Handover& mine,
                                                                                  std::chrono::milliseconds wait) {
  using Result = std::expected<SingleInstance::Acquired, std::string>;
  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.fd < 0) return Result(std::unexpected(errno_text("socket")));
  if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) return std::nullopt;
    return Result(std::unexpected(errno_text("connect")));
  }
  // The command line can hold a sign-in code: hand it only to a process of our own user.
  const auto owner = peer_uid(client.fd);
  if (!owner || *owner != ::getuid())
    return Result(std::unexpected("the single-instance socket is held by another user's process"));
  return Result(SingleInstance::Acquired(hand_over(client.fd, mine, wait)));
}

}  // namespace

SingleInstance::Place SingleInstance::place_for(const std::string& app_id, unsigned uid,
                                                const std::optional<std::string>& runtime_dir,
                                                const std::optional<std::string>& display,
                                                const std::expected<Fallback, std::string>& fallback) {
  const std::string name = app_id + "." + session_of(display);
  const auto runtime_unfit = runtime_folder_unfit(runtime_dir, uid);
  if (!runtime_unfit) return Place{std::filesystem::path(*runtime_dir), name, -1, {}};
  // A name in the abstract namespace, or in a folder others may write to, can be taken first by
  // another user, who would then keep every start of ours from running.
  if (fallback && fallback->folder.is_absolute()) return Place{fallback->folder, name, fallback->parent_fd, {}};
  const std::string fallback_unfit =
      fallback ? "the folder " + fallback->folder.string() + " is not an absolute path" : fallback.error();
  return Place{{}, name, -1, *runtime_unfit + "; " + fallback_unfit};
}

[[nodiscard]] std::expected<SingleInstance::Acquired, std::string> SingleInstance::acquire(
    const std::string& app_id, const Handover& mine, const std::expected<Fallback, std::string>& fallback,
    std::chrono::milliseconds wait) {
  const auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  return acquire_at(place_for(app_id, ::getuid(), env("XDG_RUNTIME_DIR"), env("DISPLAY"), fallback), mine, wait);
}

[[nodiscard]] std::expected<SingleInstance::Acquired, std::string> SingleInstance::acquire_at(
    const Place& place, const Handover& mine, std::chrono::milliseconds wait) {
  if (place.folder.empty())
    return std::unexpected("no private folder for the single-instance socket" +
                           (place.unusable.empty() ? std::string() : " (" + place.unusable + ")"));
  auto folder = open_private_folder(place);
  if (!folder) return std::unexpected(folder.error());

  sockaddr_un addr{};
  const std::string socket_file = socket_name(place);
  if (!socket_address(folder->fd, socket_file, addr))
    return std::unexpected("the single-instance socket's name is too long");
  const auto len = static_cast<socklen_t>(sizeof addr);
  Fd lock(::openat(folder->fd, lock_name(place).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return std::unexpected(errno_text("open the single-instance lock"));
  // The owner holds the lock for its life; between its taking the lock and listening, and while it
  // ends, a second start finds no listener and asks again a little later.
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(folder->fd, socket_file.c_str(), 0);  // a stale socket of an owner that was killed
      Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (listener.fd < 0) return std::unexpected(errno_text("socket"));
      if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return std::unexpected(errno_text("bind"));
      if (::listen(listener.fd, 16) != 0) return std::unexpected(errno_text("listen"));
      return Acquired(std::unique_ptr<SingleInstance>(
          new SingleInstance(listener.release(), lock.release(), folder->release(), socket_file)));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(errno_text("lock"));
    if (auto handed = try_hand_over(addr, len, mine, wait)) return std::move(*handed);
    std::this_thread::sleep_for(kBindRetryDelay);
  }
  return std::unexpected("the single-instance socket stays busy");
}

SingleInstance::~SingleInstance() {
  if (server_.joinable()) {
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], "x", 1);
    server_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  if (fd_ >= 0) ::close(fd_);
  // Removed while the lock is still held, so it is never a newer owner's socket.
  ::unlinkat(folder_fd_, socket_name_.c_str(), 0);
  ::close(folder_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

[[nodiscard]] std::expected<void, std::string> SingleInstance::serve(std::function<void(Handover)> deliver) {
  if (server_.joinable()) return {};
  if (::pipe2(wake_, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
  try {
    server_ = std::thread([this, deliver = std::move(deliver)] {
      for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (p[1].revents != 0) return;
        if (p[0].revents & POLLIN) {
          if (auto h = accept_one()) deliver(std::move(*h));
        }
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("failed to spawn thread: ") + e.what());
  }
  return {};
}

[[nodiscard]] std::expected<Handover, std::string> SingleInstance::accept_one() {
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

[[nodiscard]] std::expected<Handover, std::string> decode_handover(std::string_view bytes) {
  if (!bytes.starts_with(kMagic)) return std::unexpected("hand-over: unknown format");
  bytes.remove_prefix(kMagic.size());
  if (bytes.empty() || bytes.back() != '\0') return std::unexpected("hand-over: truncated");
  Handover h;
  bool first = true;
  while (!bytes.empty()) {
    const auto end = bytes.find('\0');
    std::string part(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    if (first)
      h.cwd = std::move(part);
    else
      h.argv.push_back(std::move(part));
    first = false;
  }
  return h;
}

}  // namespace kov::desktop
