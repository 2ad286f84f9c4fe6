// The shell's one channel type, as the job queue and the drag watch use it.

#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "drag/drag_watch.hpp"
#include "jobs/job.hpp"

namespace {

using namespace std::chrono_literals;
using kov::app::MouseHookEvent;
using Receiver = kov::app::ChannelReceiver<MouseHookEvent>;

// Each job holds one file under /in, so a job handed back can be recognised by its file name.
kov::app::Job job_of(std::string name) {
  return kov::app::Job{{std::filesystem::path("/in") / name}, kov::core::act::Compress{}};
}

TEST(Channel, HandsTheJobBackOnceTheReceiverIsGone) {
  auto [sender, receiver] = kov::app::make_channel<kov::app::Job>();
  ASSERT_TRUE(sender.send(job_of("a.png")).has_value());
  // close returns 1, the one job sent and not yet received.
  EXPECT_EQ(receiver.close(), 1u);
  auto back = sender.send(job_of("b.png"));
  ASSERT_FALSE(back.has_value());
  // A failed send gives the job back in its error, so the caller does not lose it.
  EXPECT_EQ(back.error().files.front().filename(), "b.png");
}

TEST(Channel, ReceiverEndsWhenNoSenderIsLeft) {
  auto channel = kov::app::make_channel<kov::app::Job>();
  auto& receiver = channel.second;
  {
    // Copying a sender adds a second one, and the receiver ends only once every sender is gone.
    kov::app::ChannelSender<kov::app::Job> extra(channel.first);
    ASSERT_TRUE(extra.send(job_of("a.png")).has_value());
  }
  { kov::app::ChannelSender<kov::app::Job> last(std::move(channel.first)); }
  // The copy's job is still delivered after all senders are gone. Only then does receive come back
  // empty.
  auto got = receiver.receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(receiver.receive().has_value());
}

TEST(Channel, DeliversInOrderAndReportsTimeoutAndClose) {
  auto [sender, ch] = kov::app::make_channel<MouseHookEvent>();
  const MouseHookEvent a{MouseHookEvent::Kind::Press, {1, 2}};
  const MouseHookEvent b{MouseHookEvent::Kind::Release, {}};
  EXPECT_TRUE(sender.send(a).has_value());
  EXPECT_TRUE(sender.send(b).has_value());
  EXPECT_EQ(ch.receive(), a);
  // receive_for gives a variant of the value, Timeout or Closed, and 0ms polls without waiting.
  EXPECT_EQ(std::get<MouseHookEvent>(ch.receive_for(0ms)), b);
  EXPECT_TRUE(std::holds_alternative<Receiver::Timeout>(ch.receive_for(0ms)));
  EXPECT_TRUE(sender.send(a).has_value());
  ch.close();
  // Once the receiver has closed, every send fails.
  EXPECT_FALSE(sender.send(b).has_value());
  EXPECT_EQ(ch.receive(), a);  // what was sent before the close still arrives
  EXPECT_FALSE(ch.receive().has_value());
  EXPECT_TRUE(std::holds_alternative<Receiver::Closed>(ch.receive_for(0ms)));
}

}  // namespace
