#pragma once
// One running instance per user: an abstract Unix socket named from the application identifier and
// the user id. The first start owns it; a later start sends its command line and working folder to
// the owner and ends. The owner only accepts peers of its own user id. Works without a display, so
// the decision is taken before any window system is touched.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "kov/desktop/types.hpp"

namespace kov::desktop {

class SingleInstance {
 public:
  // The outcome of acquire(): this process is the primary (owns the socket), or it handed its
  // command line over (Delivered: the owner confirmed; NotConfirmed: the owner did not answer in time).
  enum class HandedOver { Delivered, NotConfirmed };
  using Acquired = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

  // `app_id` is the reverse-domain application identifier. Fails only on socket errors.
  static std::expected<Acquired, std::string> acquire(const std::string& app_id, const Handover& mine,
                                                      std::chrono::milliseconds wait = std::chrono::seconds(2));

  // The socket's name in the abstract namespace (without the leading NUL byte).
  static std::string socket_name(const std::string& app_id, unsigned uid);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The listening socket, for a main-loop watch (readable: a second start is connecting).
  int fd() const { return fd_; }
  // Accepts one pending connection and reads its hand-over. Fails for a peer of another user id,
  // a malformed or oversized message, or a peer that does not finish in time.
  std::expected<Handover, std::string> accept_one();

 private:
  explicit SingleInstance(int fd) : fd_(fd) {}
  int fd_;
};

// The wire form of a hand-over: "KOV1\0" cwd "\0" then each argument followed by "\0".
std::string encode_handover(const Handover& h);
std::expected<Handover, std::string> decode_handover(std::string_view bytes);

}  // namespace kov::desktop
