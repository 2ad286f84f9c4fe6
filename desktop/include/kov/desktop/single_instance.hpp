#pragma once
// One running instance per user and graphical session. The first start owns a socket named from the
// application identifier and the session's X display; a later start in the same session sends its
// command line and working folder to the owner and ends. Another session of the same user runs its
// own instance.
//
// The socket lives in the user's private runtime folder ($XDG_RUNTIME_DIR), where no other user can
// create or take the name; ownership is decided by a lock on a file beside it, which the system
// releases when the owner ends in any way, so a stale socket left by a killed owner is simply
// replaced. Without a usable runtime folder (unset, not the user's own, open to others) the socket
// goes to a fallback folder of the program's, made private (0700) to the user, never to a name
// another user could take first. The owner's and the peers' user ids are checked on every
// connection all the same. Works without a display, so the decision is taken before any window
// system is touched.
//
// The folder is opened once and everything in it, the socket included, is reached through that
// descriptor (the socket as /proc/self/fd/N/NAME): nothing can be swapped under its path after the
// check, and the folder's length never matters (a socket address holds at most 107 bytes of path).

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "kov/desktop/types.hpp"

namespace kov::desktop {

class SingleInstance {
 public:
  // The outcome of acquire(): this process is the primary (owns the socket), or it handed its
  // command line over (Delivered: the owner confirmed; NotConfirmed: the owner did not answer in time).
  enum class HandedOver { Delivered, NotConfirmed };
  using Acquired = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

  // Where the instance of one user and one session listens.
  struct Place {
    // The user's private folder holding "<name>.socket" and "<name>.lock"; empty: there is none.
    std::filesystem::path folder;
    std::string name;
    // Open: the folder is the last part of `folder` inside this folder (a checked one, held open by
    // the caller), reached through it alone. Closed (-1): `folder` is opened by its path.
    int parent_fd = -1;
    // Without a folder: what could not be used, and why.
    std::string unusable;
    friend bool operator==(const Place&, const Place&) = default;
  };

  // A folder for the socket when the session has no private runtime folder: an absolute path that
  // acquire_at makes private, perhaps inside an open folder of the caller's (Place::parent_fd).
  struct Fallback {
    Fallback(std::filesystem::path folder_path, int parent = -1) : folder(std::move(folder_path)), parent_fd(parent) {}
    std::filesystem::path folder;
    int parent_fd;
  };

  // The place for `app_id` (the reverse-domain application identifier), the user `uid` and the
  // session on `display` (the DISPLAY value; ":0" and ":0.0" are one session; a long one, a remote
  // server's host name say, is named by a digest, so every value gives a name that fits). `runtime_dir` (the
  // XDG_RUNTIME_DIR value) is used when it is an absolute path to a folder of `uid` that nobody
  // else may enter; otherwise the fallback when it is an absolute path; otherwise none, and why
  // (the fallback's error says why there is none). How long either path is does not matter.
  static Place place_for(const std::string& app_id, unsigned uid, const std::optional<std::string>& runtime_dir,
                         const std::optional<std::string>& display,
                         const std::expected<Fallback, std::string>& fallback);

  // acquire_at() at the place for this process's user, XDG_RUNTIME_DIR and DISPLAY.
  [[nodiscard]] static std::expected<Acquired, std::string> acquire(
      const std::string& app_id, const Handover& mine, const std::expected<Fallback, std::string>& fallback,
      std::chrono::milliseconds wait = std::chrono::seconds(2));
  // Becomes the owner of `place`, or hands `mine` to its owner and waits at most `wait` for the
  // confirmation. The place's folder is made when missing (with its parents, mode 0700) and must be
  // a folder of this user's that nobody else may enter (one of this user's that others may enter is
  // closed to them first; a link in its place is refused). Fails without a place (saying why), for
  // a folder that is not this user's, on socket errors and when the owner is another user's
  // process; every message about the folder names it.
  [[nodiscard]] static std::expected<Acquired, std::string> acquire_at(
      const Place& place, const Handover& mine, std::chrono::milliseconds wait = std::chrono::seconds(2));

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The listening socket (non-blocking; readable: a second start is connecting).
  int fd() const { return fd_; }
  // Accepts one pending connection and reads its hand-over. Fails for a peer of another user id,
  // a malformed or oversized message, a peer that does not finish in time, or nothing pending.
  [[nodiscard]] std::expected<Handover, std::string> accept_one();

  // From now on reads hand-overs on a thread of its own and passes each to `deliver` on that
  // thread, so a slow second start never holds up the caller's thread. Refused peers and broken
  // hand-overs are dropped. The thread ends with this object. Fails when the thread cannot start.
  [[nodiscard]] std::expected<void, std::string> serve(std::function<void(Handover)> deliver);

 private:
  SingleInstance(int fd, int lock_fd, int folder_fd, std::string socket_name)
      : fd_(fd), lock_fd_(lock_fd), folder_fd_(folder_fd), socket_name_(std::move(socket_name)) {}
  int fd_;
  int lock_fd_ = -1;  // held (locked) for the owner's life
  int folder_fd_;     // the place's folder, where the socket file `socket_name_` is removed at the end
  std::string socket_name_;
  int wake_[2] = {-1, -1};  // a byte on wake_[1] ends the serving thread
  std::thread server_;
};

// The wire form of a hand-over: "KOV1\0" cwd "\0" then each argument followed by "\0".
std::string encode_handover(const Handover& h);
[[nodiscard]] std::expected<Handover, std::string> decode_handover(std::string_view bytes);

}  // namespace kov::desktop
