#pragma once
// A small HTTP/1.1 server on a loopback port for the engine tests: fixed replies per path, bodies
// sent in timed pieces when asked, with a hook after each piece, and a count of requests per path.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kov::testing {

struct HttpRoute {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When not 0 the body goes out in pieces of this size, with the delay and hook after each.
  std::size_t piece = 0;
  std::chrono::milliseconds piece_delay{0};
  std::function<void(std::size_t sent)> after_piece;
};

inline HttpRoute body_route(std::string body, int status = 200) {
  HttpRoute r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

inline HttpRoute paced_route(std::string body, std::size_t piece, std::chrono::milliseconds delay,
                             std::function<void(std::size_t)> after_piece = {}) {
  HttpRoute r = body_route(std::move(body));
  r.piece = piece;
  r.piece_delay = delay;
  r.after_piece = std::move(after_piece);
  return r;
}

class TestHttpServer {
 public:
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  void route(const std::string& path, HttpRoute reply);
  std::string url(std::string_view path) const;
  int hits(const std::string& path) const;
  // The head of the latest request for a path (request line and headers), empty when none.
  std::string last_head(const std::string& path) const;

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;

  // Guards routes_, hits_, heads_ and workers_; never held while a reply is being sent.
  mutable std::mutex mu_;
  std::map<std::string, HttpRoute> routes_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::string> heads_;
  std::vector<std::thread> workers_;
};

}  // namespace kov::testing
