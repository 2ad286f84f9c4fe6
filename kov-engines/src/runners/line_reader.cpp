#include "runners/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>

#include "kov/core/lossy_text.hpp"

namespace kov::engines::detail {

using namespace kov::core;

namespace {

constexpr std::size_t kReadBuffer = 8192;

// Reads the pipe to its end, calling `on_piece` for every non-empty piece between LF/CR
// separators, each cut to its first kMaxPieceLength bytes (the rest of a longer piece is dropped),
// so a tool that writes without line breaks never makes the reader hold more than that. Returns
// false when a callback threw (callbacks stop, draining goes on).
template <class OnPiece>
bool drain(UniqueFd fd, OnPiece&& on_piece) {
  std::array<char, kReadBuffer> buf{};
  std::string piece;  // bytes since the last separator, at most kMaxPieceLength
  bool healthy = true;
  auto deliver = [&] {
    if (!piece.empty() && healthy) {
      try {
        on_piece(lossy_utf8(piece));
      } catch (...) {
        healthy = false;
      }
    }
    piece.clear();
  };
  while (true) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t end = chunk.find_first_of("\r\n");
      const std::string_view part = chunk.substr(0, end);
      piece.append(part.substr(0, kMaxPieceLength - std::min(piece.size(), kMaxPieceLength)));
      if (end == std::string_view::npos) break;
      deliver();
      chunk.remove_prefix(end + 1);
    }
  }
  deliver();
  return healthy;
}

}  // namespace

void read_stdout_lines(UniqueFd fd, const LineFn& callback) {
  drain(std::move(fd), [&](const std::string& piece) { callback(piece); });
}

std::vector<std::string> read_stderr_lines(UniqueFd fd, const LineFn& callback) {
  std::deque<std::string> tail;
  const bool healthy = drain(std::move(fd), [&](std::string piece) {
    callback(piece);
    tail.push_back(std::move(piece));
    if (tail.size() > kStderrTailLength) tail.pop_front();
  });
  if (!healthy) return {};
  return {std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end())};
}

}  // namespace kov::engines::detail
