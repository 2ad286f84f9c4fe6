#include "kov/desktop/single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace kov::desktop;
using namespace std::chrono_literals;

namespace {

// A private runtime folder, as the session gives every user, removed at the end.
class RuntimeFolder {
 public:
  RuntimeFolder() {
    char tmpl[] = "/tmp/kov-runtime-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);  // mode 0700
  }
  ~RuntimeFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The two kinds of place the program can get: in the user's runtime folder, or (without one) in the
// abstract namespace. Names no other test run shares.
enum class Kind { RuntimeFolder, Abstract };
std::string kind_name(const testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::RuntimeFolder ? "RuntimeFolder" : "Abstract";
}

class SingleInstanceAt : public testing::TestWithParam<Kind> {
 protected:
  SingleInstance::Place place(const char* what, const char* display = ":7") const {
    const std::string id = std::string("test.kov.") + what + "." + std::to_string(::getpid());
    const std::optional<std::string> dir =
        GetParam() == Kind::RuntimeFolder ? std::optional<std::string>(runtime_.path().string()) : std::nullopt;
    return SingleInstance::place_for(id, ::getuid(), dir, display);
  }
  RuntimeFolder runtime_;
};

std::unique_ptr<SingleInstance> must_be_primary(const SingleInstance::Place& place) {
  auto r = SingleInstance::acquire_at(place, Handover{{"/opt/kov/kov_convert"}, "/"});
  EXPECT_TRUE(r) << r.error();
  if (!r) return nullptr;
  auto* p = std::get_if<std::unique_ptr<SingleInstance>>(&*r);
  EXPECT_NE(p, nullptr) << "expected to become the primary";
  return p ? std::move(*p) : nullptr;
}

std::optional<SingleInstance::HandedOver> hands_over(const SingleInstance::Place& place, const Handover& h,
                                                     std::chrono::milliseconds wait = 2s) {
  auto r = SingleInstance::acquire_at(place, h, wait);
  EXPECT_TRUE(r) << r.error();
  if (!r) return std::nullopt;
  auto* outcome = std::get_if<SingleInstance::HandedOver>(&*r);
  EXPECT_NE(outcome, nullptr) << "a second start must not become primary";
  return outcome ? std::optional(*outcome) : std::nullopt;
}

}  // namespace

TEST(SingleInstance, HandoverRoundTrips) {
  const std::vector<Handover> cases{
      {{"/opt/kov/kov_convert"}, "/tmp"},
      {{"/opt/kov/kov_convert", "kovconvert://auth?code=abc&state=xyz"}, "/home/u/my docs"},
      {{"/a", "", "two words", "ünï"}, ""},
      {{}, "/"},
  };
  for (const auto& h : cases) {
    auto back = decode_handover(encode_handover(h));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->argv, h.argv);
    EXPECT_EQ(back->cwd, h.cwd);
  }
  for (std::string_view bad : {std::string_view(""), std::string_view("KOV2\0/\0", 7), std::string_view("KOV1\0/", 6)})
    EXPECT_FALSE(decode_handover(bad));
}

TEST(SingleInstance, PlaceIsPerUserAndSession) {
  RuntimeFolder runtime;
  const std::string dir = runtime.path().string();
  const auto in_folder = [&](const std::string& name) { return SingleInstance::Place{runtime.path(), name}; };
  const auto abstract = [](const std::string& name) { return SingleInstance::Place{{}, name}; };
  const unsigned me = ::getuid();
  const std::string uid = std::to_string(me);
  struct Case {
    const char* what;
    std::optional<std::string> runtime_dir;
    std::optional<std::string> display;
    SingleInstance::Place expected;
  };
  const std::vector<Case> cases{
      {"runtime folder, display :0", dir, ":0", in_folder("com.example.kovconvert.display-0")},
      {"the screen number is the same session", dir, ":0.0", in_folder("com.example.kovconvert.display-0")},
      {"another display is another session", dir, ":1", in_folder("com.example.kovconvert.display-1")},
      {"a remote display", dir, "localhost:10.0", in_folder("com.example.kovconvert.display-localhost_10")},
      {"no display", dir, std::nullopt, in_folder("com.example.kovconvert.nodisplay")},
      {"no runtime folder", std::nullopt, ":0",
       abstract("com.example.kovconvert.single-instance." + uid + ".display-0")},
      {"an empty runtime folder value", "", ":0",
       abstract("com.example.kovconvert.single-instance." + uid + ".display-0")},
      {"a relative runtime folder", "run/user", ":0",
       abstract("com.example.kovconvert.single-instance." + uid + ".display-0")},
      {"a runtime folder that does not exist", dir + "/gone", ":0",
       abstract("com.example.kovconvert.single-instance." + uid + ".display-0")},
      {"a runtime folder too long for a socket path", dir + "/" + std::string(120, 'x'), ":0",
       abstract("com.example.kovconvert.single-instance." + uid + ".display-0")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SingleInstance::place_for("com.example.kovconvert", me, c.runtime_dir, c.display), c.expected) << c.what;

  // A folder others may enter, or one of another user, is not private: the abstract namespace.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_TRUE(SingleInstance::place_for("a.b", me, dir, ":0").folder.empty()) << "a folder others may enter";
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  EXPECT_TRUE(SingleInstance::place_for("a.b", me + 1, dir, ":0").folder.empty()) << "another user's folder";
}

TEST_P(SingleInstanceAt, SecondStartHandsItsCommandLineToTheFirst) {
  const auto at = place("handover");
  auto primary = must_be_primary(at);
  ASSERT_TRUE(primary);

  std::vector<Handover> received;
  std::thread owner([&] {
    for (int i = 0; i < 2; ++i) {
      pollfd p{primary->fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 5000), 1);
      auto h = primary->accept_one();
      ASSERT_TRUE(h) << h.error();
      received.push_back(*h);
    }
  });
  for (const auto& argv : {std::vector<std::string>{"/opt/kov/kov_convert"},
                           std::vector<std::string>{"/opt/kov/kov_convert", "kovconvert://auth?code=1"}})
    EXPECT_EQ(hands_over(at, Handover{argv, "/tmp"}), SingleInstance::HandedOver::Delivered);
  owner.join();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].argv.back(), "kovconvert://auth?code=1");
  EXPECT_EQ(received[1].cwd, "/tmp");
}

TEST_P(SingleInstanceAt, UnansweredHandoverStillEndsTheSecondStart) {
  const auto at = place("silent");
  auto primary = must_be_primary(at);  // never accepts
  ASSERT_TRUE(primary);
  EXPECT_EQ(hands_over(at, Handover{{"/x"}, "/"}, 100ms), SingleInstance::HandedOver::NotConfirmed);
}

TEST_P(SingleInstanceAt, NextStartBecomesPrimaryAfterTheOwnerEnds) {
  const auto at = place("takeover");
  auto first = must_be_primary(at);
  ASSERT_TRUE(first);
  first.reset();
  EXPECT_TRUE(must_be_primary(at));
}

// An owner killed outright leaves its socket file behind; the next start replaces it.
TEST_P(SingleInstanceAt, NextStartBecomesPrimaryAfterTheOwnerIsKilled) {
  const auto at = place("killed");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto r = SingleInstance::acquire_at(at, Handover{{"/x"}, "/"});
    if (!r || !std::holds_alternative<std::unique_ptr<SingleInstance>>(*r)) ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  EXPECT_EQ(hands_over(at, Handover{{"/x"}, "/"}, 100ms), SingleInstance::HandedOver::NotConfirmed)
      << "the owner was alive and listening";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (!at.folder.empty()) {
    EXPECT_TRUE(std::filesystem::exists(at.folder / (at.name + ".socket")));
  }
  EXPECT_TRUE(must_be_primary(at));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_P(SingleInstanceAt, ConcurrentStartsYieldExactlyOnePrimary) {
  const auto at = place("race");
  std::atomic<int> primaries{0};
  std::vector<std::unique_ptr<SingleInstance>> owners(8);
  std::vector<std::thread> starts;
  for (int i = 0; i < 8; ++i)
    starts.emplace_back([&, i] {
      auto r = SingleInstance::acquire_at(at, Handover{{"/x"}, "/"}, 50ms);
      ASSERT_TRUE(r) << r.error();
      if (auto* p = std::get_if<std::unique_ptr<SingleInstance>>(&*r)) {
        owners[i] = std::move(*p);
        ++primaries;
      }
    });
  for (auto& t : starts) t.join();
  EXPECT_EQ(primaries.load(), 1);
}

// Each graphical session of the user runs its own instance.
TEST_P(SingleInstanceAt, AnotherSessionGetsItsOwnInstance) {
  auto first = must_be_primary(place("sessions", ":1"));
  auto second = must_be_primary(place("sessions", ":2"));
  EXPECT_TRUE(first && second);
  EXPECT_EQ(hands_over(place("sessions", ":1.0"), Handover{{"/x"}, "/"}, 100ms),
            SingleInstance::HandedOver::NotConfirmed);
}

// Hand-overs are read on the instance's own thread: a second start that connects and then says
// nothing holds up neither the caller's thread nor, beyond its own time limit, the next start.
TEST_P(SingleInstanceAt, ServesHandoversOffTheCallersThread) {
  const auto at = place("serve");
  auto primary = must_be_primary(at);
  ASSERT_TRUE(primary);
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<Handover, std::thread::id>> got;
  ASSERT_TRUE(primary->serve([&](Handover h) {
    std::lock_guard lock(m);
    got.emplace_back(std::move(h), std::this_thread::get_id());
    cv.notify_all();
  }));

  // A slow start: connected, silent.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socklen_t len = sizeof addr;
  if (at.folder.empty()) {
    std::memcpy(addr.sun_path + 1, at.name.data(), at.name.size());
    len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + at.name.size());
  } else {
    const auto path = (at.folder / (at.name + ".socket")).string();
    std::memcpy(addr.sun_path, path.data(), path.size());
  }
  const int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), len), 0);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(hands_over(at, Handover{{"/opt/kov/kov_convert", "kovconvert://auth?code=2"}, "/"}, 5s),
            SingleInstance::HandedOver::Delivered);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return !got.empty(); }));
  EXPECT_EQ(got.front().first.argv.back(), "kovconvert://auth?code=2");
  EXPECT_NE(got.front().second, std::this_thread::get_id());
  lock.unlock();
  ::close(slow);
  primary.reset();  // stops the serving thread
}

INSTANTIATE_TEST_SUITE_P(Places, SingleInstanceAt, testing::Values(Kind::RuntimeFolder, Kind::Abstract), kind_name);

TEST(SingleInstance, RefusesPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a peer as another user";
  const auto at = SingleInstance::place_for("test.kov.uid." + std::to_string(::getpid()), 0, std::nullopt, ":7");
  auto primary = must_be_primary(at);
  ASSERT_TRUE(primary);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As "nobody", connect straight to the owner's socket name (taken from the owner's uid).
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto& name = at.name;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr),
                  socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0)
      ::_exit(4);
    const auto msg = encode_handover(Handover{{"/evil", "kovconvert://auth?code=stolen"}, "/"});
    (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);  // the owner may already have hung up
    ::shutdown(fd, SHUT_WR);
    char buf[4];
    ::_exit(::read(fd, buf, sizeof buf) > 0 ? 5 : 0);  // must get no "OK"
  }
  pollfd p{primary->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  auto h = primary->accept_one();
  EXPECT_FALSE(h);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SingleInstance, SecondStartRefusesAnOwnerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start an owner as another user";
  const auto at = SingleInstance::place_for("test.kov.squat." + std::to_string(::getpid()), 0, std::nullopt, ":7");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // "nobody" binds the name that belongs to root's instance and waits.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto& name = at.name;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) !=
            0 ||
        ::listen(fd, 4) != 0)
      ::_exit(4);
    (void)!::write(ready[1], "r", 1);
    const int c = ::accept(fd, nullptr, nullptr);
    char buf[256];
    ::_exit(c >= 0 && ::read(c, buf, sizeof buf) > 0 ? 5 : 0);  // must receive nothing
  }
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  auto got = SingleInstance::acquire_at(at, Handover{{"/x", "kovconvert://auth?code=secret"}, "/"},
                                        std::chrono::milliseconds(100));
  EXPECT_FALSE(got) << "handed the command line to another user's process";
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 5);
  ::close(ready[0]);
  ::close(ready[1]);
}
