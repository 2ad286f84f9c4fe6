#include "kov/desktop/single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

using namespace kov::desktop;

namespace {

// A name no other test run shares.
std::string test_app_id(const char* what) {
  return std::string("test.kov.") + what + "." + std::to_string(::getpid());
}

std::unique_ptr<SingleInstance> must_be_primary(const std::string& id) {
  auto r = SingleInstance::acquire(id, Handover{{"/opt/kov/kov_convert"}, "/"});
  EXPECT_TRUE(r) << r.error();
  if (!r) return nullptr;
  auto* p = std::get_if<std::unique_ptr<SingleInstance>>(&*r);
  EXPECT_NE(p, nullptr) << "expected to become the primary";
  return p ? std::move(*p) : nullptr;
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

TEST(SingleInstance, SocketNameCarriesAppIdAndUser) {
  EXPECT_EQ(SingleInstance::socket_name("com.example.kovconvert", 1000), "com.example.kovconvert.single-instance.1000");
}

TEST(SingleInstance, SecondStartHandsItsCommandLineToTheFirst) {
  const auto id = test_app_id("handover");
  auto primary = must_be_primary(id);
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
                           std::vector<std::string>{"/opt/kov/kov_convert", "kovconvert://auth?code=1"}}) {
    auto r = SingleInstance::acquire(id, Handover{argv, "/tmp"});
    ASSERT_TRUE(r) << r.error();
    auto* outcome = std::get_if<SingleInstance::HandedOver>(&*r);
    ASSERT_NE(outcome, nullptr) << "a second start must not become primary";
    EXPECT_EQ(*outcome, SingleInstance::HandedOver::Delivered);
  }
  owner.join();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].argv.back(), "kovconvert://auth?code=1");
  EXPECT_EQ(received[1].cwd, "/tmp");
}

TEST(SingleInstance, UnansweredHandoverStillEndsTheSecondStart) {
  const auto id = test_app_id("silent");
  auto primary = must_be_primary(id);  // never accepts
  ASSERT_TRUE(primary);
  auto r = SingleInstance::acquire(id, Handover{{"/x"}, "/"}, std::chrono::milliseconds(100));
  ASSERT_TRUE(r) << r.error();
  auto* outcome = std::get_if<SingleInstance::HandedOver>(&*r);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(*outcome, SingleInstance::HandedOver::NotConfirmed);
}

TEST(SingleInstance, NextStartBecomesPrimaryAfterTheOwnerEnds) {
  const auto id = test_app_id("takeover");
  auto first = must_be_primary(id);
  ASSERT_TRUE(first);
  first.reset();
  EXPECT_TRUE(must_be_primary(id));
}

TEST(SingleInstance, ConcurrentStartsYieldExactlyOnePrimary) {
  const auto id = test_app_id("race");
  std::atomic<int> primaries{0};
  std::vector<std::unique_ptr<SingleInstance>> owners(8);
  std::vector<std::thread> starts;
  for (int i = 0; i < 8; ++i)
    starts.emplace_back([&, i] {
      auto r = SingleInstance::acquire(id, Handover{{"/x"}, "/"}, std::chrono::milliseconds(50));
      ASSERT_TRUE(r) << r.error();
      if (auto* p = std::get_if<std::unique_ptr<SingleInstance>>(&*r)) {
        owners[i] = std::move(*p);
        ++primaries;
      }
    });
  for (auto& t : starts) t.join();
  EXPECT_EQ(primaries.load(), 1);
}

TEST(SingleInstance, RefusesPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a peer as another user";
  const auto id = test_app_id("uid");
  auto primary = must_be_primary(id);
  ASSERT_TRUE(primary);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As "nobody", connect straight to the owner's socket name (taken from the owner's uid).
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto name = SingleInstance::socket_name(id, 0);
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0)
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
  const auto id = test_app_id("squat");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // "nobody" binds the name that belongs to root's instance and waits.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto name = SingleInstance::socket_name(id, 0);
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0 ||
        ::listen(fd, 4) != 0)
      ::_exit(4);
    (void)!::write(ready[1], "r", 1);
    const int c = ::accept(fd, nullptr, nullptr);
    char buf[256];
    ::_exit(c >= 0 && ::read(c, buf, sizeof buf) > 0 ? 5 : 0);  // must receive nothing
  }
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  auto got = SingleInstance::acquire(id, Handover{{"/x", "kovconvert://auth?code=secret"}, "/"},
                                     std::chrono::milliseconds(100));
  EXPECT_FALSE(got) << "handed the command line to another user's process";
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 5);
  ::close(ready[0]);
  ::close(ready[1]);
}
