#include "runners/line_reader.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>

#include "kov/core/lossy_text.hpp"

namespace kov::engines::detail {

using namespace kov::core;

namespace {

constexpr std::size_t kReadBuffer = 8192;

// Reads the pipe to its end, calling `on_piece` for every non-empty piece between LF/CR
// separators. Returns false when a callback threw (callbacks stop, draining goes on).
template <class OnPiece>
bool drain(int fd, OnPiece&& on_piece) {
  std::array<char, kReadBuffer> buf{};
  std::string line;  // bytes since the last LF
  bool healthy = true;
  auto flush = [&](std::string_view bytes) {
    std::size_t start = 0;
    while (start <= bytes.size()) {
      std::size_t end = bytes.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = bytes.size();
      if (end > start && healthy) {
        try {
          on_piece(lossy_utf8(bytes.substr(start, end - start)));
        } catch (...) {
          healthy = false;
        }
      }
      start = end + 1;
    }
  };
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, lf));
      flush(line);
      line.clear();
      chunk.remove_prefix(lf + 1);
    }
  }
  flush(line);
  ::close(fd);
  return healthy;
}

}  // namespace

void read_stdout_lines(int fd, const LineFn& callback) {
  drain(fd, [&](const std::string& piece) { callback(piece); });
}

std::vector<std::string> read_stderr_lines(int fd, const LineFn& callback) {
  std::deque<std::string> tail;
  const bool healthy = drain(fd, [&](std::string piece) {
    callback(piece);
    tail.push_back(std::move(piece));
    if (tail.size() > kStderrTailLength) tail.pop_front();
  });
  if (!healthy) return {};
  return {std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end())};
}

}  // namespace kov::engines::detail
