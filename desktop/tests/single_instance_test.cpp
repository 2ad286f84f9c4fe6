#include "kov/desktop/single_instance.hpp"

#include <fcntl.h>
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
#include <fstream>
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

// A folder path of at least `length` characters under `base`, in parts a file system accepts.
std::filesystem::path long_path(const std::filesystem::path& base, std::size_t length) {
  std::filesystem::path p = base;
  for (char c = 'a'; p.native().size() < length; ++c) p /= std::string(60, c);
  return p;
}

// The kinds of place the program can get: in the user's runtime folder, or (without one) in a
// fallback folder of its own that it makes private; each also as long as a login can make it (a
// runtime folder of 120 characters, a HOME of 200 under the fallback), too long for a socket's own
// path. Names no other test run shares.
enum class Kind { RuntimeFolder, FallbackFolder, LongRuntimeFolder, LongFallbackFolder };
std::string kind_name(const testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::RuntimeFolder: return "RuntimeFolder";
    case Kind::FallbackFolder: return "FallbackFolder";
    case Kind::LongRuntimeFolder: return "LongRuntimeFolder";
    case Kind::LongFallbackFolder: return "LongFallbackFolder";
  }
  return "";
}

class SingleInstanceAt : public testing::TestWithParam<Kind> {
 protected:
  SingleInstanceAt() {
    if (GetParam() == Kind::LongRuntimeFolder) {
      long_runtime_ = long_path(runtime_.path(), 120);
      std::filesystem::create_directories(long_runtime_);
      std::filesystem::permissions(long_runtime_, std::filesystem::perms::owner_all);
    }
  }
  SingleInstance::Place place(const char* what, const char* display = ":7") const {
    const std::string id = std::string("test.kov.") + what + "." + std::to_string(::getpid());
    std::optional<std::string> dir;
    if (GetParam() == Kind::RuntimeFolder) dir = runtime_.path().string();
    if (GetParam() == Kind::LongRuntimeFolder) dir = long_runtime_.string();
    const std::filesystem::path home =
        GetParam() == Kind::LongFallbackFolder ? long_path(fallback_.path(), 200) : fallback_.path();
    return SingleInstance::place_for(id, ::getuid(), dir, display, home / ".local/state/kov-convert/instance");
  }
  RuntimeFolder runtime_;
  RuntimeFolder fallback_;
  std::filesystem::path long_runtime_;
};

// A client connected to the place's socket as a second start would be, whatever the folder's length.
int connect_to(const SingleInstance::Place& place) {
  const int folder = ::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string path = (place.folder / (place.name + ".socket")).string();
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path)
    path = "/proc/self/fd/" + std::to_string(folder) + "/" + place.name + ".socket";
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(folder);
  if (connected) return fd;
  ::close(fd);
  return -1;
}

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
  RuntimeFolder state;
  const std::string dir = runtime.path().string();
  const std::filesystem::path fallback = state.path() / "instance";
  const std::filesystem::path long_runtime = long_path(runtime.path(), 120);
  std::filesystem::create_directories(long_runtime);
  std::filesystem::permissions(long_runtime, std::filesystem::perms::owner_all);
  const auto in_folder = [&](const std::string& name) { return SingleInstance::Place{runtime.path(), name, -1, {}}; };
  const auto in_fallback = [&](const std::string& name) { return SingleInstance::Place{fallback, name, -1, {}}; };
  const unsigned me = ::getuid();
  const std::string name = "com.example.kovconvert.display-0";
  struct Case {
    const char* what;
    std::optional<std::string> runtime_dir;
    std::optional<std::string> display;
    SingleInstance::Place expected;
  };
  const std::vector<Case> cases{
      {"runtime folder, display :0", dir, ":0", in_folder(name)},
      {"the screen number is the same session", dir, ":0.0", in_folder(name)},
      {"another display is another session", dir, ":1", in_folder("com.example.kovconvert.display-1")},
      {"a remote display", dir, "localhost:10.0", in_folder("com.example.kovconvert.display-localhost_10")},
      {"no display", dir, std::nullopt, in_folder("com.example.kovconvert.nodisplay")},
      {"no runtime folder", std::nullopt, ":0", in_fallback(name)},
      {"an empty runtime folder value", "", ":0", in_fallback(name)},
      {"a relative runtime folder", "run/user", ":0", in_fallback(name)},
      {"a runtime folder that does not exist", dir + "/gone", ":0", in_fallback(name)},
      {"a runtime folder too long for a socket's own path", long_runtime.string(), ":0",
       SingleInstance::Place{long_runtime, name, -1, {}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SingleInstance::place_for("com.example.kovconvert", me, c.runtime_dir, c.display, fallback), c.expected)
        << c.what;

  // A long display (a remote server's host name, or leading zeros) is named by a digest of a fixed
  // length, one per session; up to 40 characters it is named as it is.
  const auto name_for = [&](const std::string& display) {
    return SingleInstance::place_for("com.example.kovconvert", me, dir, display, fallback).name;
  };
  const std::string host = "build-agent-0042.ci.eu-west-1.compute.internal.example.com:718";
  const std::string zeros = ":" + std::string(59, '0') + "7";
  const std::string long_host = std::string(190, 'h') + ".example:3";
  const std::string digest_name = "com.example.kovconvert.session-" + std::string(32, '.');
  for (const auto& display : {host, zeros, long_host}) {
    EXPECT_EQ(name_for(display).size(), digest_name.size()) << display;
    EXPECT_TRUE(name_for(display).starts_with("com.example.kovconvert.session-")) << display;
    EXPECT_EQ(name_for(display + ".1"), name_for(display)) << "the screen number is the same session";
  }
  EXPECT_NE(name_for(host), name_for(zeros));
  EXPECT_NE(name_for(host), name_for("build-agent-0042.ci.eu-west-1.compute.internal.example.com:719"));
  EXPECT_EQ(name_for(std::string(38, 'h') + ":1"), "com.example.kovconvert.display-" + std::string(38, 'h') + "_1");

  // A folder others may enter, or one of another user, is not private: the fallback folder.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_EQ(SingleInstance::place_for("a.b", me, dir, ":0", fallback).folder, fallback) << "a folder others may enter";
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  EXPECT_EQ(SingleInstance::place_for("a.b", me + 1, dir, ":0", fallback).folder, fallback) << "another user's folder";

  // However long the fallback folder's path, it is a place.
  const auto long_fallback = long_path(state.path(), 200) / "instance";
  EXPECT_EQ(SingleInstance::place_for("a.b", me, std::nullopt, ":0", long_fallback).folder, long_fallback);

  // No fallback or a relative one: no place at all, never a name anyone could take, and the
  // message says what could not be used and why.
  using Fallback = std::expected<SingleInstance::Fallback, std::string>;
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const struct {
    std::optional<std::string> runtime_dir;
    Fallback fallback;
    std::string why;
  } nowhere[] = {
      {std::nullopt, std::unexpected("no state folder"), "XDG_RUNTIME_DIR is not set; no state folder"},
      {"", SingleInstance::Fallback("state/instance"),
       "XDG_RUNTIME_DIR is empty; the folder state/instance is not an absolute path"},
      {"run", std::unexpected("x"), "the runtime folder run is not an absolute path; x"},
      {dir, std::unexpected("x"), "the runtime folder " + dir + " is open to other users; x"},
      {dir + "/gone", std::unexpected("x"), "the runtime folder " + dir + "/gone: " + strerror(ENOENT) + "; x"},
  };
  for (const auto& c : nowhere) {
    const auto place = SingleInstance::place_for("a.b", me, c.runtime_dir, ":0", c.fallback);
    EXPECT_TRUE(place.folder.empty());
    EXPECT_EQ(SingleInstance::acquire_at(place, Handover{{"/x"}, "/"}).error(),
              "no private folder for the single-instance socket (" + c.why + ")");
  }
}

// A fallback folder inside a folder the caller checked and holds open is made and used through
// that descriptor alone: the checked folder swapped for a link to another folder after the check
// (by someone who can rename entries above it) changes nothing of where the instance lives.
TEST(SingleInstance, AFallbackInsideAnOpenFolderIsReachedThroughIt) {
  RuntimeFolder home;
  const std::filesystem::path state = home.path() / "state";
  const std::filesystem::path elsewhere = home.path() / "elsewhere";
  std::filesystem::create_directories(state);
  std::filesystem::create_directories(elsewhere);
  const int checked = ::open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(checked, 0);
  std::filesystem::rename(state, home.path() / "moved");
  std::filesystem::create_directory_symlink(elsewhere, state);

  const auto at =
      SingleInstance::place_for("test.kov.held", ::getuid(), std::nullopt, ":7", {{state / "instance", checked}});
  ASSERT_EQ(at.parent_fd, checked);
  {
    auto primary = must_be_primary(at);
    ASSERT_TRUE(primary);
    EXPECT_TRUE(std::filesystem::is_socket(home.path() / "moved/instance" / (at.name + ".socket")));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // A second start with its own descriptor of the same folder hands over to it.
    const int again = ::open((home.path() / "moved").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::thread owner([&] {
      pollfd p{primary->fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 5000), 1);
      EXPECT_TRUE(primary->accept_one());
    });
    auto second = at;
    second.parent_fd = again;
    EXPECT_EQ(hands_over(second, Handover{{"/x"}, "/"}), SingleInstance::HandedOver::Delivered);
    owner.join();
    ::close(again);
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

  // A link at the instance folder's own name inside it is refused, as by path.
  std::filesystem::remove_all(home.path() / "moved/instance");
  std::filesystem::create_directory_symlink(elsewhere, home.path() / "moved/instance");
  const auto linked = SingleInstance::acquire_at(at, Handover{{"/x"}, "/"});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "the single-instance folder " + (state / "instance").string() + " is a link, not a folder");
  ::close(checked);
}

// Without a runtime folder the fallback folder is made for the user alone, and one of the user's own
// that others may enter is closed to them before the socket goes in.
TEST(SingleInstance, TheFallbackFolderIsMadePrivate) {
  RuntimeFolder state;
  const std::filesystem::path fallback = state.path() / "state" / "instance";
  const auto at = SingleInstance::place_for("test.kov.private", ::getuid(), std::nullopt, ":7", fallback);
  {
    auto primary = must_be_primary(at);
    ASSERT_TRUE(primary);
    struct stat st {};
    ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((state.path() / "state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_TRUE(std::filesystem::is_socket(fallback / (at.name + ".socket")));
  }
  ASSERT_EQ(::chmod(fallback.c_str(), 0777), 0);
  auto again = must_be_primary(at);
  ASSERT_TRUE(again);
  struct stat st {};
  ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // A link in its place is refused, even one to a folder of the user's own, and called what it is.
  again.reset();
  std::filesystem::remove_all(fallback);
  std::filesystem::create_directory_symlink(state.path(), fallback);
  const auto linked = SingleInstance::acquire_at(at, Handover{{"/x"}, "/"});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "the single-instance folder " + fallback.string() + " is a link, not a folder");
}

// A folder that cannot be made is named in the message, whichever part of its path failed.
TEST(SingleInstance, AFolderThatCannotBeMadeIsNamed) {
  RuntimeFolder state;
  std::ofstream(state.path() / "a file") << "x";
  const std::filesystem::path too_long = state.path() / std::string(300, 'x');
  struct Case {
    std::filesystem::path fallback;
    std::filesystem::path named;
    std::string why;
  };
  const Case cases[] = {
      {too_long / "instance", too_long, strerror(ENAMETOOLONG)},
      {state.path() / "a file/instance", state.path() / "a file/instance", strerror(ENOTDIR)},
  };
  for (const Case& c : cases) {
    const auto at = SingleInstance::place_for("test.kov.named", ::getuid(), std::nullopt, ":7", c.fallback);
    const auto r = SingleInstance::acquire_at(at, Handover{{"/x"}, "/"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot make the folder " + c.named.string() + " for the single-instance socket: " + c.why);
  }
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
  const int slow = connect_to(at);
  ASSERT_GE(slow, 0);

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

// Every DISPLAY value gives a place that starts and takes hand-overs, however long the folder too.
TEST_P(SingleInstanceAt, ALongDisplayStartsAndHandsOver) {
  for (const std::string& display : {":" + std::string(59, '0') + "7", std::string(190, 'h') + ".example:3"}) {
    SCOPED_TRACE(display.size());
    const auto at = place("display", display.c_str());
    auto primary = must_be_primary(at);
    ASSERT_TRUE(primary);
    std::thread owner([&] {
      pollfd p{primary->fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 5000), 1);
      EXPECT_TRUE(primary->accept_one());
    });
    EXPECT_EQ(hands_over(at, Handover{{"/x"}, "/"}), SingleInstance::HandedOver::Delivered);
    owner.join();
  }
}

INSTANTIATE_TEST_SUITE_P(Places, SingleInstanceAt,
                         testing::Values(Kind::RuntimeFolder, Kind::FallbackFolder, Kind::LongRuntimeFolder,
                                         Kind::LongFallbackFolder),
                         kind_name);

// Another user cannot even reach the socket in a private folder; should the folder ever be opened
// up, the peer's user id still keeps the hand-over from being taken.
TEST(SingleInstance, RefusesPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a peer as another user";
  RuntimeFolder runtime;
  const auto at = SingleInstance::place_for("test.kov.uid", 0, runtime.path().string(), ":7", std::unexpected("none"));
  auto primary = must_be_primary(at);
  ASSERT_TRUE(primary);
  const auto socket_path = (at.folder / (at.name + ".socket")).string();
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket_path.c_str(), 0777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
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

// Another user who made the fallback folder first, and listens in it, gets nothing: the folder is
// not this user's, so the start fails rather than hand its command line over.
TEST(SingleInstance, AFallbackFolderOfAnotherUserIsNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder as another user";
  RuntimeFolder state;
  ASSERT_EQ(::chmod(state.path().c_str(), 0755), 0);
  const std::filesystem::path fallback = state.path() / "instance";
  ASSERT_EQ(::mkdir(fallback.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(fallback.c_str(), 0777), 0);
  ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
  const auto at = SingleInstance::place_for("test.kov.squat", 0, std::nullopt, ":7", fallback);
  ASSERT_EQ(at.folder, fallback);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // "nobody" listens where root's instance would.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    const auto path = (at.folder / (at.name + ".socket")).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(4);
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
